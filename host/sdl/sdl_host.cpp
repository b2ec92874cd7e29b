// The real host on SDL2.
//
// The main window is presented through its window surface: each frame is copied (converted to
// the surface's format) and pushed to the screen, and the last frame is kept to repaint the
// window when it is exposed. Input is translated from SDL's queue into InputEvents, which wait
// in our own queue so that `waitUntil` can tell input from the events we handle ourselves.
#include "host/sdl/sdl_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/clocked_output.h"
#include "host/codec.h"
#include "host/library_messages.h"
#include "host/mixer.h"
#include "host/termination.h"

namespace host::sdl {
namespace {

// What waitUntil needs of the window's X11 connection: its socket, and Xlib's count of events
// already read from it. Both are macros over Xlib's Display, so nothing links against Xlib.
struct XConnection {
  Display* display = nullptr;
  int fd = -1;
};

XConnection xConnectionOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, ConnectionNumber(info.info.x11.display)};
}

int eventsQueuedInXlib(Display* display) { return QLength(display); }

}  // namespace
}  // namespace host::sdl

#undef None  // Xlib's, in the way of InputEvent::Button::None
#undef Status
#undef Bool

namespace host::sdl {
namespace {

// The longest the audio device may take to close before it is left behind.
constexpr auto kAudioCloseLimit = std::chrono::seconds(1);
// SDL's queue is looked at in full at least this often, even while the X socket is quiet.
constexpr double kHousekeepingPeriod = 0.25;

std::atomic<bool> audioWasLeftBehind{false};

void sayNothing(void*, int, SDL_LogPriority, const char*) {}
void alsaSaysNothing(const char*, int, const char*, int, const char*, ...) {}

// What the libraries under SDL print stays off standard error, unless TIRVALUNE_DEBUG=1 asks
// for it: SDL's log, and ALSA's complaints about a machine without a sound card. ALSA is
// loaded here only to set its handler (SDL loads the same library later and keeps it); where
// it is not installed there is nothing to quiet.
void quietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (libraryMessagesWanted()) return;
    SDL_LogSetOutputFunction(sayNothing, nullptr);
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
      using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
      using SetHandler = int (*)(Handler);
      if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(alsaSaysNothing);
    }
  });
}

// --- the program's folder --------------------------------------------------------------------
//
// The folder is the one that holds the file the process runs, found once, at start, and checked:
// a way to it is taken only when the file found at its end is that very file (same device and
// inode as /proc/self/exe). Two ways are tried: the path the kernel gives for /proc/self/exe,
// and the name the program was started by (as passed to execve, relative to the folder it was
// started in), following symbolic links such as the command in bin/. The first fails when the
// path is longer than a page (the folder lies deep), the second when the file was moved since.
//
// The folder is then named by its path when every file in it can be opened by that path, else
// as /proc/self/fd/N over a descriptor of the folder that stays open for the whole run: a short
// name bound to that very folder, under which names of any depth open. When no way leads to the
// program, its folder is not known and is named by a path under which nothing opens, so that
// its files are missing rather than taken from another folder.

constexpr const char* kUnknownFolder = "/dev/null";
// Symbolic links followed from the start name to the program, at most (as the kernel's ELOOP).
constexpr int kMaxLinks = 40;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The target of the link `name` in `folder`, or nothing.
std::optional<std::string> readLinkAt(int folder, const char* name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// A descriptor of the folder that holds `program`, reached by `path` from `base` (a path
// shorter than PATH_MAX, as the kernel takes it; links at its end are followed), or nothing.
Descriptor folderHolding(int base, const std::string& path, const struct stat& program,
                         int linksLeft) {
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Descriptor();
  Descriptor folder(::openat(base, folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!folder || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Descriptor();
  if (S_ISLNK(st.st_mode)) {
    const auto target = readLinkAt(folder.get(), name.c_str());
    if (!target || linksLeft == 0) return Descriptor();
    return folderHolding(folder.get(), *target, program, linksLeft - 1);
  }
  return sameFile(st, program) ? std::move(folder) : Descriptor();
}

std::string findProgramFolder() {
  struct stat program {};
  {
    Descriptor self(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
    if (!self || ::fstat(self.get(), &program) != 0) return kUnknownFolder;
  }
  // The path the kernel gives, while it fits its page; else the name the program was started
  // by, from the folder it was started in (the working folder still: nothing has changed it).
  Descriptor folder;
  const auto path = readLinkAt(AT_FDCWD, "/proc/self/exe");
  if (path && !path->empty() && path->front() == '/') {
    folder = folderHolding(AT_FDCWD, *path, program, 0);
    const std::size_t slash = path->rfind('/');
    const std::string name = slash == 0 ? "/" : path->substr(0, slash);
    // Room for a separator, any one file name and the terminating null.
    if (folder && name.size() + 1 + NAME_MAX + 1 <= PATH_MAX) return name;
  }
  const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (!folder && started && *started) folder = folderHolding(AT_FDCWD, started, program, kMaxLinks);
  if (!folder) return kUnknownFolder;
  return "/proc/self/fd/" + std::to_string(folder.release());
}

// The program's folder, found once per process (see above).
const std::string& programFolderName() {
  static const std::string name = findProgramFolder();
  return name;
}

constexpr std::uint32_t kTooltipBackground = 0xFFFFFFE1;
constexpr std::uint32_t kTooltipBorder = 0xFF000000;
constexpr int kTooltipPadX = 3;
constexpr int kTooltipPadY = 2;
constexpr int kTooltipOffsetY = 20;  // below the pointer's client point

// Copies an ARGB buffer onto a window's surface and shows it.
void blitToWindow(SDL_Window* window, const std::uint32_t* argb, int width, int height) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface) return;
  const int w = std::min(width, surface->w);
  const int h = std::min(height, surface->h);
  if (w <= 0 || h <= 0) return;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, argb, width * 4, surface->format->format,
                    surface->pixels, surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(window);
}

class SdlHost final : public Host {
 public:
  SdlHost() {
    // SIGTERM, SIGINT and SIGHUP are ours (they end the program, even inside a blocking
    // sound); SDL would turn them into a quit event that waits for the message loop. The
    // program installs them before anything else; a host made without it does it here.
    installTerminationHandlers();
    programFolderName();
    quietLibraries();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A close from the window system arrives as the window's close event only.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    // The window surface stays a plain X11 image (shared memory) instead of an OpenGL texture:
    // the pixels arrive unchanged, and no GL driver is loaded for a small window.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      const std::string why = SDL_GetError();
      SDL_Quit();
      throw std::runtime_error("cannot open the display: " + why);
    }
    // With no display SDL settles for its invisible drivers; unless asked for by name, that is
    // no display at all.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if ((!asked || !*asked) && driver &&
        (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy")) {
      SDL_Quit();
      throw std::runtime_error("cannot open the display: no display to show a window on");
    }
    openAudio();
  }

  ~SdlHost() override {
    closeWindow();
    // With an audio device left behind, SDL_Quit would wait for it like the close did.
    if (!audioWasLeftBehind) SDL_Quit();
  }

  // --- window --------------------------------------------------------------------------------
  void openWindow(const WindowOptions& look) override {
    if (window_) closeWindow();
    if (!device_ && !clocked_) openAudio();
    lookAgain_ = true;
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (look.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (look.skipTaskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    const int pos = look.centred ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
    window_ = SDL_CreateWindow(look.title.c_str(), pos, pos, look.width, look.height, flags);
    if (!window_) throw std::runtime_error(std::string("cannot open a window: ") + SDL_GetError());
    windowId_ = SDL_GetWindowID(window_);
    x11_ = xConnectionOf(window_);
    if (look.icon && look.icon->width > 0 && look.icon->height > 0) {
      SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<std::uint32_t*>(look.icon->pixels.data()), look.icon->width,
          look.icon->height, 32, look.icon->width * 4, SDL_PIXELFORMAT_ARGB8888);
      if (icon) {
        SDL_SetWindowIcon(window_, icon);  // copies the pixels
        SDL_FreeSurface(icon);
      }
    }
    frame_.clear();
    frameWidth_ = frameHeight_ = 0;
  }

  void showWindow() override {
    if (!window_) return;
    lookAgain_ = true;
    SDL_ShowWindow(window_);
    repaint();
  }

  void present(const std::uint32_t* argb, int width, int height) override {
    if (!argb || width <= 0 || height <= 0) return;
    frame_.assign(argb, argb + static_cast<std::size_t>(width) * height);
    frameWidth_ = width;
    frameHeight_ = height;
    repaint();
  }

  void closeWindow() override {
    lookAgain_ = true;
    destroyTooltip();
    if (window_) {
      SDL_DestroyWindow(window_);
      window_ = nullptr;
      windowId_ = 0;
      x11_ = {};
    }
    closeAudio();
    frame_.clear();
    pending_.clear();
  }

  void showTooltip(std::string_view utf8Text, int x, int y) override {
    if (!window_) return;
    lookAgain_ = true;
    const auto [textWidth, textHeight] = DefaultFont::measure(utf8Text);
    const int w = textWidth + 2 * (kTooltipPadX + 1);
    const int h = textHeight + 2 * (kTooltipPadY + 1);
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window_, &wx, &wy);
    const int sx = wx + x, sy = wy + y + kTooltipOffsetY;

    if (tooltip_ && (tooltipWidth_ != w || tooltipHeight_ != h)) destroyTooltip();
    if (!tooltip_) {
      tooltip_ = SDL_CreateWindow("", sx, sy, w, h,
                                  SDL_WINDOW_TOOLTIP | SDL_WINDOW_BORDERLESS |
                                      SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN);
      if (!tooltip_) return;
      tooltipId_ = SDL_GetWindowID(tooltip_);
      tooltipWidth_ = w;
      tooltipHeight_ = h;
    } else {
      SDL_SetWindowPosition(tooltip_, sx, sy);
    }

    tooltipPixels_.assign(static_cast<std::size_t>(w) * h, kTooltipBackground);
    for (int i = 0; i < w; ++i) {
      tooltipPixels_[i] = kTooltipBorder;
      tooltipPixels_[static_cast<std::size_t>(h - 1) * w + i] = kTooltipBorder;
    }
    for (int j = 0; j < h; ++j) {
      tooltipPixels_[static_cast<std::size_t>(j) * w] = kTooltipBorder;
      tooltipPixels_[static_cast<std::size_t>(j) * w + w - 1] = kTooltipBorder;
    }
    const Bitmap text = DefaultFont::render(utf8Text);
    const int ox = kTooltipPadX + 1, oy = kTooltipPadY + 1;
    for (int ty = 0; ty < text.height && oy + ty < h - 1; ++ty) {
      for (int tx = 0; tx < text.width && ox + tx < w - 1; ++tx) {
        const std::uint32_t coverage = text.at(tx, ty) >> 24;
        std::uint32_t& p = tooltipPixels_[static_cast<std::size_t>(oy + ty) * w + ox + tx];
        // Black over the background: each channel scales by (255 - coverage).
        const auto scale = [coverage](std::uint32_t c) { return c * (255 - coverage) / 255; };
        p = 0xFF000000u | scale((p >> 16) & 0xFF) << 16 | scale((p >> 8) & 0xFF) << 8 |
            scale(p & 0xFF);
      }
    }
    SDL_ShowWindow(tooltip_);
    blitToWindow(tooltip_, tooltipPixels_.data(), w, h);
  }

  void hideTooltip() override {
    if (!tooltip_) return;
    lookAgain_ = true;
    SDL_HideWindow(tooltip_);
  }

  // --- input ---------------------------------------------------------------------------------
  std::optional<InputEvent> pollEvent() override {
    if (pending_.empty() && mayHaveEvents(true)) drainQueue();
    if (pending_.empty()) return std::nullopt;
    InputEvent e = pending_.front();
    pending_.pop_front();
    return e;
  }

  // --- time ----------------------------------------------------------------------------------
  double monotonicSeconds() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  double secondsSinceMidnight() override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto whole = floor<seconds>(now);
    const std::time_t t = system_clock::to_time_t(whole);
    // Polling loops read the clock hundreds of times a second: the local time of day is worked
    // out once for each whole second.
    if (t != clockSecond_) {
      std::tm local{};
      localtime_r(&t, &local);
      clockSecond_ = t;
      clockSecondOfDay_ = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    }
    const double s = clockSecondOfDay_ + duration<double>(now - whole).count();
    return std::clamp(s, 0.0, std::nextafter(86400.0, 0.0));
  }

  // On X11 the wait is a ppoll on the display's socket, to the nanosecond; SDL_WaitEventTimeout
  // counts whole milliseconds, which made a timer's ticks up to a millisecond late. Whatever
  // wakes the poll (input, other X traffic) is looked at; what is not input sends us back to
  // waiting. A termination signal ends the wait.
  void waitUntil(double monotonicDeadline) override {
    if (pending_.empty() && mayHaveEvents(false)) drainQueue();
    while (pending_.empty() && !terminationRequested()) {
      const double left = monotonicDeadline - monotonicSeconds();
      if (left <= 0) return;
      if (x11_.fd < 0) {
        // Rounded up, so that the wait never ends before the deadline; in steps, so that a
        // termination signal is seen.
        const int ms = static_cast<int>(std::min(std::ceil(left * 1000.0), 10.0));
        if (SDL_WaitEventTimeout(nullptr, ms) == 1) drainQueue();
        continue;
      }
      if (mayHaveEvents(false)) {
        drainQueue();
        continue;
      }
      const double whole = std::floor(left);
      const timespec timeout{static_cast<time_t>(whole), static_cast<long>((left - whole) * 1e9)};
      pollfd fds[2] = {{x11_.fd, POLLIN, 0}, {terminationFd(), POLLIN, 0}};
      if (ppoll(fds, fds[1].fd >= 0 ? 2 : 1, &timeout, nullptr) > 0 && fds[0].revents != 0)
        drainQueue();
    }
  }

  // --- the process ---------------------------------------------------------------------------
  bool terminationRequested() override { return host::terminationRequested(); }

  // --- sound ---------------------------------------------------------------------------------
  Mixer& mixer() override { return mixer_; }

  // --- system --------------------------------------------------------------------------------
  std::string programFolder() override { return programFolderName(); }

  void showMessage(std::string_view title, std::string_view text) override {
    lookAgain_ = true;
    const std::string t(title), m(text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, t.c_str(), m.c_str(), window_);
  }

 private:
  // A device of SDL's when one opens; else the clocked output, which consumes the sound in real
  // time without a device, so that sounds advance and end as if they had been heard. SDL's own
  // "dummy" driver is replaced by it too (also when asked for by name): it sleeps a whole
  // block after each callback, so its sound falls behind the clock by the time spent mixing.
  void openAudio() {
    if (audioWasLeftBehind) return;
    if (!audioSubsystem_ && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) audioSubsystem_ = true;
    const char* driver = audioSubsystem_ ? SDL_GetCurrentAudioDriver() : nullptr;
    if (driver && std::string_view(driver) != "dummy") {
      SDL_AudioSpec want{};
      want.freq = Mixer::kSampleRate;
      want.format = AUDIO_F32SYS;
      want.channels = Mixer::kChannels;
      want.samples = 4096;
      want.callback = &SdlHost::audioCallback;
      want.userdata = this;
      device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    if (device_) {
      SDL_PauseAudioDevice(device_, 0);
      return;
    }
    if (audioSubsystem_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      audioSubsystem_ = false;
    }
    clocked_ = std::make_unique<ClockedOutput>(mixer_);
  }

  // Closing a device waits for its thread, and a driver that has stopped taking sound (a
  // device that hangs, a full pipe) never lets it go. So the close runs on a thread of its
  // own, and a device that has not closed in time is left behind, still open: the program
  // can end without it. Nothing else waits for that thread: it holds no lock of ours while the
  // driver blocks (the mixer is locked only while it mixes).
  void closeAudio() {
    clocked_.reset();
    if (!device_) return;
    const SDL_AudioDeviceID device = std::exchange(device_, 0);
    // Paused, the device never calls back again, even if its thread wakes after the host has
    // gone. (Pausing takes the lock that SDL holds around the callback only.)
    SDL_PauseAudioDevice(device, 1);
    // Without a thread to spare (a capped address space), the device is left behind at once:
    // nothing may wait for it on this thread.
    try {
      auto closed = std::make_shared<std::promise<void>>();
      std::future<void> done = closed->get_future();
      std::thread closer([device, closed] {
        SDL_CloseAudioDevice(device);
        closed->set_value();
      });
      if (done.wait_for(kAudioCloseLimit) == std::future_status::ready) {
        closer.join();
        return;
      }
      closer.detach();
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    audioWasLeftBehind = true;
  }

  static void SDLCALL audioCallback(void* self, Uint8* stream, int bytes) {
    const int frames = bytes / static_cast<int>(sizeof(float) * Mixer::kChannels);
    static_cast<SdlHost*>(self)->mixer_.mix(reinterpret_cast<float*>(stream), frames);
  }

  void repaint() {
    if (!window_ || frame_.empty()) return;
    lookAgain_ = true;
    blitToWindow(window_, frame_.data(), frameWidth_, frameHeight_);
  }

  void destroyTooltip() {
    if (!tooltip_) return;
    SDL_DestroyWindow(tooltip_);
    tooltip_ = nullptr;
    tooltipId_ = 0;
  }

  static std::optional<InputEvent::Button> button(Uint8 sdlButton) {
    switch (sdlButton) {
      case SDL_BUTTON_LEFT: return InputEvent::Button::Left;
      case SDL_BUTTON_MIDDLE: return InputEvent::Button::Middle;
      case SDL_BUTTON_RIGHT: return InputEvent::Button::Right;
      default: return std::nullopt;
    }
  }

  // Whether asking SDL could find anything. Asking pumps the X connection: a dozen system
  // calls, most of the cost of an idle pump's wake. With nothing in SDL's or Xlib's queue,
  // nothing drawn since the last look (drawing waits for the server, and what arrives
  // meanwhile is read then) and the socket quiet, there is nothing to find. `pollSocket` false
  // leaves the socket to the caller's own poll. A full look still comes now and then, for
  // SDL's own housekeeping.
  bool mayHaveEvents(bool pollSocket) {
    if (x11_.fd < 0 || lookAgain_) return true;
    if (eventsQueuedInXlib(x11_.display) > 0 || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
      return true;
    if (monotonicSeconds() - lastLook_ >= kHousekeepingPeriod) return true;
    if (!pollSocket) return false;
    pollfd socket{x11_.fd, POLLIN, 0};
    return ::poll(&socket, 1, 0) > 0;
  }

  // Moves SDL's queue into ours: input of the main window is kept, window events are handled
  // here, everything else is dropped.
  void drainQueue() {
    lookAgain_ = false;
    lastLook_ = monotonicSeconds();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT:
          pending_.push_back({InputEvent::Kind::CloseRequest});
          break;
        case SDL_MOUSEMOTION:
          if (windowId_ && e.motion.windowID == windowId_)
            pending_.push_back({InputEvent::Kind::MouseMove, InputEvent::Button::None,
                                e.motion.x, e.motion.y});
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          if (windowId_ && e.button.windowID == windowId_) {
            if (auto b = button(e.button.button))
              pending_.push_back({e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Kind::MouseDown
                                                               : InputEvent::Kind::MouseUp,
                                  *b, e.button.x, e.button.y});
          }
          break;
        case SDL_WINDOWEVENT:
          if (windowId_ && e.window.windowID == windowId_) {
            switch (e.window.event) {
              case SDL_WINDOWEVENT_LEAVE:
                pending_.push_back({InputEvent::Kind::MouseLeave});
                break;
              case SDL_WINDOWEVENT_CLOSE:
                pending_.push_back({InputEvent::Kind::CloseRequest});
                break;
              case SDL_WINDOWEVENT_EXPOSED:
              case SDL_WINDOWEVENT_SHOWN:
              case SDL_WINDOWEVENT_RESTORED:
              case SDL_WINDOWEVENT_SIZE_CHANGED:
                repaint();
                break;
              default:
                break;
            }
          } else if (tooltipId_ && e.window.windowID == tooltipId_ &&
                     e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            lookAgain_ = true;
            blitToWindow(tooltip_, tooltipPixels_.data(), tooltipWidth_, tooltipHeight_);
          }
          break;
        default:
          break;
      }
    }
  }

  Mixer mixer_;
  std::time_t clockSecond_ = -1;    // the whole second last turned into local time
  double clockSecondOfDay_ = 0.0;   // and its local seconds since midnight
  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<ClockedOutput> clocked_;  // the output when there is no device
  bool audioSubsystem_ = false;

  SDL_Window* window_ = nullptr;
  Uint32 windowId_ = 0;
  XConnection x11_;
  bool lookAgain_ = true;   // something was drawn or asked of the server since the last look
  double lastLook_ = 0.0;   // when SDL's queue was last drained
  std::vector<std::uint32_t> frame_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;

  SDL_Window* tooltip_ = nullptr;
  Uint32 tooltipId_ = 0;
  int tooltipWidth_ = 0;
  int tooltipHeight_ = 0;
  std::vector<std::uint32_t> tooltipPixels_;

  std::deque<InputEvent> pending_;
};

}  // namespace

std::unique_ptr<Host> createHost() { return std::make_unique<SdlHost>(); }

bool audioLeftBehind() { return audioWasLeftBehind; }

}  // namespace host::sdl
