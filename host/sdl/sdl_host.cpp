// The real host on SDL2.
//
// The main window is presented through its window surface: each frame is copied (converted to
// the surface's format) and pushed to the screen, and the last frame is kept to repaint the
// window when it is exposed. Input is translated from SDL's queue into InputEvents, which wait
// in our own queue so that `waitUntil` can tell input from the events we handle ourselves.
#include "host/sdl/sdl_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host/codec.h"
#include "host/mixer.h"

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
    // A close from the window system arrives as the window's close event only; SDL_QUIT is
    // then left to signals (Ctrl+C), which are close requests too.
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
    if (audioByName_) SDL_AudioQuit();  // SDL_Quit only ends what SDL_InitSubSystem started
    SDL_Quit();
  }

  // --- window --------------------------------------------------------------------------------
  void openWindow(const WindowOptions& look) override {
    if (window_) closeWindow();
    if (!audio_) openAudio();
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
    if (tooltip_) SDL_HideWindow(tooltip_);
  }

  // --- input ---------------------------------------------------------------------------------
  std::optional<InputEvent> pollEvent() override {
    drainQueue();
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
  // wakes the poll (input, other X traffic, a signal's quit event) is looked at; what is not
  // input sends us back to waiting.
  void waitUntil(double monotonicDeadline) override {
    drainQueue();
    while (pending_.empty()) {
      const double left = monotonicDeadline - monotonicSeconds();
      if (left <= 0) return;
      if (x11_.fd < 0) {
        // Rounded up, so that the wait never ends before the deadline.
        if (SDL_WaitEventTimeout(nullptr, static_cast<int>(std::ceil(left * 1000.0))) == 1)
          drainQueue();
        continue;
      }
      // Repainting in drainQueue waits for the server, and Xlib keeps what arrives meanwhile.
      if (eventsQueuedInXlib(x11_.display) > 0) {
        drainQueue();
        continue;
      }
      const double whole = std::floor(left);
      const timespec timeout{static_cast<time_t>(whole), static_cast<long>((left - whole) * 1e9)};
      pollfd socket{x11_.fd, POLLIN, 0};
      if (ppoll(&socket, 1, &timeout, nullptr) != 0) drainQueue();
    }
  }

  // --- sound ---------------------------------------------------------------------------------
  Mixer& mixer() override { return mixer_; }

  // --- system --------------------------------------------------------------------------------
  std::string programFolder() override {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
      if (char* base = SDL_GetBasePath()) {
        std::string folder(base);
        SDL_free(base);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
      }
      return std::filesystem::current_path(ec).string();
    }
    return exe.parent_path().string();
  }

  void showMessage(std::string_view title, std::string_view text) override {
    const std::string t(title), m(text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, t.c_str(), m.c_str(), window_);
  }

 private:
  void openAudio() {
    SDL_AudioSpec want{};
    want.freq = Mixer::kSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = Mixer::kChannels;
    want.samples = 4096;
    want.callback = &SdlHost::audioCallback;
    want.userdata = this;

    if (!audioSubsystem_ && !audioByName_) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) audioSubsystem_ = true;
    }
    if (audioSubsystem_ || audioByName_)
      audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!audio_ && !audioByName_) {
      // No usable device: SDL's dummy driver still consumes samples in real time, so sounds
      // advance and end as if they had been heard.
      if (audioSubsystem_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioSubsystem_ = false;
      }
      if (SDL_AudioInit("dummy") == 0) {
        audioByName_ = true;
        audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      }
    }
    if (audio_) SDL_PauseAudioDevice(audio_, 0);
  }

  void closeAudio() {
    if (audio_) {
      SDL_CloseAudioDevice(audio_);  // waits for a running callback
      audio_ = 0;
    }
  }

  static void SDLCALL audioCallback(void* self, Uint8* stream, int bytes) {
    const int frames = bytes / static_cast<int>(sizeof(float) * Mixer::kChannels);
    static_cast<SdlHost*>(self)->mixer_.mix(reinterpret_cast<float*>(stream), frames);
  }

  void repaint() {
    if (window_ && !frame_.empty()) blitToWindow(window_, frame_.data(), frameWidth_, frameHeight_);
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

  // Moves SDL's queue into ours: input of the main window is kept, window events are handled
  // here, everything else is dropped.
  void drainQueue() {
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
  SDL_AudioDeviceID audio_ = 0;
  bool audioSubsystem_ = false;  // audio started through SDL_InitSubSystem
  bool audioByName_ = false;     // the dummy driver started through SDL_AudioInit

  SDL_Window* window_ = nullptr;
  Uint32 windowId_ = 0;
  XConnection x11_;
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

}  // namespace host::sdl
