/*
 * Runs a private Xvfb server and child processes on it, and reads and drives their windows through
 * X command-line tools and Xlib. Every child comes from the one fork/exec path in spawn: its own
 * process group, standard input from /dev/null and, if asked, a pipe for standard output. Program
 * wraps that pid and pipe and buffers the output, so lines, the whole output and the exit status
 * can be collected against deadlines; it kills the group once it has the status or when it is
 * destroyed. XvfbSession::run wraps each tool as a short-lived Program and keeps the output only
 * on exit 0, and the query methods parse that text. grab and requestClose open their own Xlib
 * connection on each call.
 */
#include "tests/e2e/xvfb_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Lets environmentWith copy this process's own environment entries.
extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Turns a timeout in seconds, such as 0.25, into a steady-clock deadline that long from now.
Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamps to 0, so a passed deadline never yields a negative poll timeout; callers treat 0 as
  // expired, including when under 1 ms is left, since the cast truncates.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<std::string> findInPath(const std::string& name) {
  // A name with a slash is returned as it stands, without the executable check.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  // With no PATH set, this default list is searched.
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry stands for the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal death maps as a shell reports it: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The environment with `changes` applied (KEY=VALUE each).
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
  // Inherited entries whose key matches any change are dropped, then every change is appended; an
  // entry with no '=' uses the whole entry as its key.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : changes) replaced = replaced || k == key;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [k, v] : changes) env.push_back(k + "=" + v);
  return env;
}

struct SpawnOptions {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::filesystem::path workingFolder;
  // When false, the child keeps this process's standard output and spawn returns -1 for the fd.
  bool captureStdout = true;
  bool quietStderr = false;
  bool stderrToStdout = false;  ///< Standard error goes where standard output goes.
  int passFd = -1;  ///< Given to the child as fd 3.
};

// Starts a process in its own process group. Returns its pid and the read end of its standard
// output (or -1).
std::pair<pid_t, int> spawn(const SpawnOptions& o) {
  // An empty argv makes at() throw std::out_of_range before anything is forked.
  const auto exe = findInPath(o.argv.at(0));
  if (!exe) throw std::runtime_error(o.argv[0] + " not found");
  // The char pointers point into `o`'s strings; the forked child has its own copy of memory, so
  // they stay valid up to execve.
  std::vector<char*> argv, envp;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string folder = o.workingFolder.string();

  int out[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of other children; the dup2 onto fd 1 below gives a copy
  // without the flag, so the program keeps its output end.
  if (o.captureStdout && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child joins its own group here and the parent does the same below, so the group exists
    // whichever of the two runs first, before anyone sends it a signal.
    setpgid(0, 0);
    // Whatever the test runner was started with (a script's background job ignores SIGINT),
    // the program starts with the signals as a terminal would give them.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exit code 126 for a failed chdir and 127 for a failed execve, so wait() reports these
    // failures as exit codes.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    dup2(devnull, 0);
    if (o.captureStdout) dup2(out[1], 1);
    if (o.quietStderr) dup2(devnull, 2);
    // Comes after the stdout redirect, so standard error follows the captured pipe; without
    // capture it goes to the inherited standard output.
    if (o.stderrToStdout) dup2(1, 2);
    if (o.passFd >= 0) {
      // dup2 of fd 3 onto itself would leave close-on-exec set, so the flag is cleared directly;
      // dup2 from another fd gives a fd 3 without the flag.
      if (o.passFd == 3) fcntl(3, F_SETFD, 0);
      else dup2(o.passFd, 3);
    }
    execve(exe->c_str(), argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  // The parent drops its write end so the read end reports end of output once the child and
  // anything it started close theirs.
  close(devnull);
  if (o.captureStdout) close(out[1]);
  return {pid, out[0]};
}

// Signals the whole group, and the pid itself in case it never got its own group.
void killGroup(pid_t pid, int signal) {
  ::kill(-pid, signal);
  ::kill(pid, signal);
}

}  // namespace

// --- Program -------------------------------------------------------------------------------------

Program::Program(pid_t pid, int stdoutFd) : pid_(pid), fd_(stdoutFd) {}

// Kills and reaps a child that still runs before closing the pipe, so no process outlives its
// Program.
Program::~Program() {
  kill();
  if (fd_ >= 0) close(fd_);
}

bool Program::readSome(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout or poll error counts as output still open; only end of output or a read error
  // returns false.
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char chunk[4096];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  // End of output or a read error closes the pipe for good; later reads return false at once.
  if (n <= 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  // Raw bytes are kept as they come; lines are split only by readLine.
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Program::readLine(double timeoutSeconds) {
  const auto deadline = after(timeoutSeconds);
  for (;;) {
    // Lines already buffered are returned without waiting, even after the output has ended.
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const int ms = msUntil(deadline);
    // On timeout or end of output a partial last line stays in the buffer for readToEnd.
    if (ms == 0 || !readSome(ms)) return std::nullopt;
  }
}

std::optional<std::string> Program::readToEnd(double timeoutSeconds) {
  const auto deadline = after(timeoutSeconds);
  while (fd_ >= 0) {
    const int ms = msUntil(deadline);
    if (ms == 0) return std::nullopt;
    readSome(ms);
  }
  // Hands over everything buffered, a partial last line included, and leaves the buffer empty;
  // when the pipe is already closed this returns at once.
  return std::exchange(buffer_, {});
}

std::optional<int> Program::wait(double timeoutSeconds) {
  const auto deadline = after(timeoutSeconds);
  // The cached status makes repeated calls, and kill(), return the same code without waiting
  // again.
  while (!status_) {
    int status = 0;
    // WNOHANG makes this a check; the loop does the waiting, 10 ms at a time.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = exitCode(status);
      ::kill(-pid_, SIGKILL);  // anything it left behind in its group
      break;
    }
    if (msUntil(deadline) == 0) return std::nullopt;
    // Draining the pipe while waiting keeps the child from blocking on a full pipe; once output
    // has ended the loop sleeps 10 ms instead.
    if (!readSome(10)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void Program::kill() {
  if (status_) return;
  killGroup(pid_, SIGKILL);
  int status = 0;
  // Blocks until the killed child is reaped, so its status is always set afterwards.
  waitpid(pid_, &status, 0);
  status_ = exitCode(status);
}

// --- XvfbSession ---------------------------------------------------------------------------------

std::vector<std::string> XvfbSession::missingTools() {
  std::vector<std::string> missing;
  for (const char* tool : {"Xvfb", "xdotool", "xprop", "xwininfo", "xwd", "convert"})
    if (!findInPath(tool)) missing.emplace_back(tool);
  return missing;
}

XvfbSession::XvfbSession() {
  int ready[2];
  // The pipe through which Xvfb reports its display number; Xvfb gets the write end as fd 3.
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
  SpawnOptions o;
  // "-displayfd 3" has Xvfb choose a free display and write its number to fd 3; "-noreset" keeps
  // the server as it is when its last client disconnects; "-nolisten tcp" leaves it on local
  // connections.
  o.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  // Passes on this process's environment unchanged.
  o.env = environmentWith({});
  o.captureStdout = false;
  o.quietStderr = true;
  o.passFd = ready[1];
  server_ = spawn(o).first;
  // With the parent's write end closed, the read below sees end of output if Xvfb dies before
  // writing.
  close(ready[1]);

  // Xvfb writes the display number once it accepts connections.
  std::string number;
  const auto deadline = after(20);
  // Reads until a newline, Xvfb exiting, or 20 s passing, whichever comes first.
  while (number.find('\n') == std::string::npos) {
    pollfd p{ready[0], POLLIN, 0};
    const int ms = msUntil(deadline);
    if (ms == 0 || poll(&p, 1, ms) <= 0) break;
    char c[16];
    const ssize_t n = read(ready[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // The server is killed and reaped here because a throwing constructor never runs the destructor.
  if (number.empty()) {
    killGroup(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  // A reported "1\n" becomes ":1".
  display_ = ":" + number;
}

XvfbSession::~XvfbSession() {
  killGroup(server_, SIGTERM);
  // Up to 200 checks 10 ms apart, about 2 s, for the server to end after SIGTERM before it is
  // killed.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(server_, nullptr, WNOHANG) == server_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  killGroup(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
}

std::unique_ptr<Program> XvfbSession::launch(const LaunchOptions& options) {
  // DISPLAY comes first, then the audio driver, then the caller's pairs; environmentWith appends
  // them in that order.
  std::vector<std::pair<std::string, std::string>> changes{{"DISPLAY", display_}};
  if (!options.audioDriver.empty()) changes.emplace_back("SDL_AUDIODRIVER", options.audioDriver);
  changes.insert(changes.end(), options.environment.begin(), options.environment.end());
  SpawnOptions o;
  o.argv = {options.program};
  o.argv.insert(o.argv.end(), options.args.begin(), options.args.end());
  o.env = environmentWith(changes);
  o.workingFolder = options.workingFolder;
  o.stderrToStdout = options.stderrToStdout;
  const auto [pid, fd] = spawn(o);
  return std::make_unique<Program>(pid, fd);
}

std::optional<std::string> XvfbSession::run(const std::vector<std::string>& argv, double timeoutSeconds) {
  SpawnOptions o;
  o.argv = argv;
  o.env = environmentWith({{"DISPLAY", display_}});
  o.quietStderr = true;
  const auto [pid, fd] = spawn(o);
  // Owning the tool as a Program kills and reaps it on any early return.
  Program tool(pid, fd);
  const auto deadline = after(timeoutSeconds);
  // The output closing is awaited with the whole timeout; the exit then gets what is left of it.
  auto out = tool.readToEnd(timeoutSeconds);
  // With 2500 ms left the wait gets 2.5 s; with none left it checks once and gives up if the tool
  // still runs.
  const auto status = tool.wait(msUntil(deadline) / 1000.0);
  // A nullopt status also differs from 0, so a timeout, like a nonzero exit, discards the output.
  if (!out || status != 0) return std::nullopt;
  return out;
}

std::optional<WindowId> XvfbSession::search(const std::vector<std::string>& criteria, double timeoutSeconds) {
  const auto deadline = after(timeoutSeconds);
  std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
  argv.insert(argv.end(), criteria.begin(), criteria.end());
  for (;;) {
    // Each attempt is capped at 5 s; a failed search counts as not found yet.
    if (const auto out = run(argv, 5)) {
      std::istringstream lines(*out);
      WindowId id = 0;
      // Takes the first id of xdotool's list.
      if (lines >> id) return id;
    }
    if (msUntil(deadline) == 0) return std::nullopt;
    // Retries every 50 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<WindowId> XvfbSession::findWindow(pid_t pid, double timeoutSeconds) {
  return search({"--pid", std::to_string(pid)}, timeoutSeconds);
}

std::optional<WindowId> XvfbSession::findWindow(const std::string& title, double timeoutSeconds) {
  // xdotool takes the name as a regular expression; the anchors make it match the whole title.
  return search({"--name", "^" + title + "$"}, timeoutSeconds);
}

std::vector<WindowId> XvfbSession::windows(pid_t pid) {
  std::vector<WindowId> ids;
  // One attempt with no retry: a failure or no match gives an empty list.
  if (const auto out = run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)})) {
    std::istringstream lines(*out);
    for (WindowId id = 0; lines >> id;) ids.push_back(id);
  }
  return ids;
}

std::optional<WindowGeometry> XvfbSession::geometry(WindowId window) {
  const auto out = run({"xwininfo", "-id", std::to_string(window)});
  if (!out) return std::nullopt;
  // Lines such as "  Absolute upper-left X:  373". With no window manager the window is its
  // own frame: the outer size is the client size plus the X border.
  const auto field = [&](const std::string& name) -> std::optional<int> {
    // "Width:" does not also match "Border width:", whose w is lower case.
    const auto at = out->find(name + ":");
    if (at == std::string::npos) return std::nullopt;
    // atoi skips the spaces after the colon.
    return std::atoi(out->c_str() + at + name.size() + 1);
  };
  const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
  const auto w = field("Width"), h = field("Height"), border = field("Border width");
  if (!x || !y || !w || !h) return std::nullopt;
  const int b = border.value_or(0);
  // Widens by the border on every side: X 373, border 1, width 200 gives x 372 and width 202.
  return WindowGeometry{*x - b, *y - b, *w + 2 * b, *h + 2 * b};
}

std::vector<std::string> XvfbSession::netWmState(WindowId window) {
  std::vector<std::string> atoms;
  const auto out = run({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"});
  // "_NET_WM_STATE(ATOM) = _NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_ABOVE"
  if (!out) return atoms;
  // Without " = " the property is absent or unreadable, and the list stays empty.
  const auto eq = out->find(" = ");
  if (eq == std::string::npos) return atoms;
  std::istringstream list(out->substr(eq + 3));
  for (std::string atom; std::getline(list, atom, ',');) {
    // Trims spaces and the final newline; pieces that are all blank are dropped.
    const auto b = atom.find_first_not_of(" \n"), e = atom.find_last_not_of(" \n");
    if (b != std::string::npos) atoms.push_back(atom.substr(b, e - b + 1));
  }
  return atoms;
}

bool XvfbSession::hasProperty(WindowId window, const std::string& property) {
  // "-len 16" caps how many bytes of the value xprop prints; only the presence of the property
  // matters here.
  const auto out = run({"xprop", "-id", std::to_string(window), "-len", "16", property});
  return out && out->find("not found") == std::string::npos &&
         out->find("no such atom") == std::string::npos;
}

void XvfbSession::moveMouse(WindowId window, int x, int y) {
  // Failures of the tool are ignored; a missing window simply leaves the pointer where it was.
  run({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
}

void XvfbSession::click(WindowId window, int x, int y, int button) {
  run({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
       std::to_string(y), "click", std::to_string(button)});
}

void XvfbSession::requestClose(WindowId window) {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, which for a
  // top-level window is the program.
  XSendEvent(d, window, False, NoEventMask, &e);
  // Flushes and waits for the server so the event is delivered before the connection is closed.
  XSync(d, False);
  XCloseDisplay(d);
}

host::Bitmap XvfbSession::screenshot() {
  // xwd dumps the root window and convert turns it into a binary PPM; a failure at either step
  // gives an empty bitmap.
  const auto ppm = run({"sh", "-c", "xwd -root -silent | convert xwd:- ppm:-"}, 30);
  if (!ppm) return {};
  return parsePpm(*ppm).value_or(host::Bitmap{});
}

host::Bitmap XvfbSession::screenshot(WindowId window) {
  const auto g = geometry(window);
  if (!g) return {};
  const host::Bitmap screen = screenshot();
  host::Bitmap crop;
  // Clamps the rectangle to the screen: x -5 and width 100 give columns 0 to 94, a crop 95 wide.
  const int x0 = std::max(g->x, 0), y0 = std::max(g->y, 0);
  const int x1 = std::min(g->x + g->width, screen.width), y1 = std::min(g->y + g->height, screen.height);
  if (x1 <= x0 || y1 <= y0) return crop;
  crop.width = x1 - x0;
  crop.height = y1 - y0;
  crop.pixels.reserve(static_cast<std::size_t>(crop.width) * crop.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) crop.pixels.push_back(screen.at(x, y));
  return crop;
}

host::Bitmap XvfbSession::grab(WindowId window) {
  host::Bitmap b;
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return b;
  XWindowAttributes a{};
  // XGetWindowAttributes returns zero on failure; a window with no area is not read.
  if (XGetWindowAttributes(d, window, &a) && a.width > 0 && a.height > 0) {
    if (XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap)) {
      // Each mask's lowest set bit, to move its channel down to bit 0.
      const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
        if (mask == 0) return 0;
        while (!(mask & 1)) {
          mask >>= 1;
          pixel >>= 1;
        }
        // Scales the channel to 0 to 255: a 5-bit mask of 31 maps 31 to 255 and 16 to 16 * 255 /
        // 31 = 131.
        return static_cast<std::uint32_t>((pixel & mask) * 255 / mask);
      };
      b.width = a.width;
      b.height = a.height;
      b.pixels.reserve(static_cast<std::size_t>(a.width) * a.height);
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          // Builds each pixel as opaque 0xFFRRGGBB, whatever the image's layout.
          const unsigned long p = XGetPixel(image, x, y);
          b.pixels.push_back(0xFF000000u | channel(p, image->red_mask) << 16 |
                             channel(p, image->green_mask) << 8 | channel(p, image->blue_mask));
        }
      // The image and the connection are freed on every call, so no X state is kept between grabs.
      XDestroyImage(image);
    }
  }
  XCloseDisplay(d);
  return b;
}

// --- helpers -------------------------------------------------------------------------------------

void XvfbTest::SetUp() {
  // GTEST_SKIP returns from SetUp before session_ is made, so fixtures that extend SetUp must
  // check IsSkipped before calling session().
  if (const auto missing = XvfbSession::missingTools(); !missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    GTEST_SKIP() << "missing X tools: " << names;
  }
  // Can throw when Xvfb does not start; gtest then fails the test.
  session_ = std::make_unique<XvfbSession>();
}

std::optional<host::Bitmap> parsePpm(const std::string& bytes) {
  std::size_t pos = 0;
  // The next header number, skipping white space and comments.
  const auto number = [&]() -> std::optional<long> {
    for (;;) {
      while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    long v = 0;
    const std::size_t start = pos;
    // Accumulation stops once v reaches 1,000,000, so a long run of digits cannot overflow;
    // 1234567 is still read whole.
    while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])) && v < 1'000'000)
      v = v * 10 + (bytes[pos++] - '0');
    if (pos == start) return std::nullopt;
    return v;
  };
  if (bytes.compare(0, 2, "P6") != 0) return std::nullopt;
  pos = 2;
  const auto w = number(), h = number(), max = number();
  // A maximum of exactly 255 means one byte per sample.
  if (!w || !h || !max || *w <= 0 || *h <= 0 || *max != 255) return std::nullopt;
  // number() stops right at the single white-space byte that ends the header, so the samples start
  // one byte later.
  ++pos;  // the one white-space byte before the samples
  const std::size_t count = static_cast<std::size_t>(*w) * static_cast<std::size_t>(*h);
  // A 2 x 2 picture needs 12 sample bytes after the header; fewer means a cut-off file.
  if (bytes.size() < pos + count * 3) return std::nullopt;
  host::Bitmap b;
  b.width = static_cast<int>(*w);
  b.height = static_cast<int>(*h);
  b.pixels.resize(count);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
  // Each three bytes R, G, B become opaque 0xFFRRGGBB, row by row.
  for (std::size_t i = 0; i < count; ++i, s += 3)
    b.pixels[i] = 0xFF000000u | std::uint32_t(s[0]) << 16 | std::uint32_t(s[1]) << 8 | s[2];
  return b;
}

std::string firstDifference(const host::Bitmap& actual, const host::Bitmap& expected) {
  std::ostringstream o;
  // A size mismatch is reported before any pixel is compared.
  if (actual.width != expected.width || actual.height != expected.height) {
    o << "size " << actual.width << " x " << actual.height << ", expected " << expected.width
      << " x " << expected.height;
    return o.str();
  }
  // Scans row by row, so the reported pixel is the first difference in reading order.
  for (int y = 0; y < actual.height; ++y)
    for (int x = 0; x < actual.width; ++x)
      if (actual.at(x, y) != expected.at(x, y)) {
        // std::hex prints in lower case without leading zeros, e.g. "(3, 0): 0xff000000, expected
        // 0xffffffff".
        o << "(" << x << ", " << y << "): 0x" << std::hex << actual.at(x, y) << ", expected 0x"
          << expected.at(x, y);
        return o.str();
      }
  // Empty means equal, which is why tests compare the result with "" or call empty() on it.
  return {};
}

}  // namespace e2e
