// The desktop's default sans-serif font, found through fontconfig and drawn with SDL_ttf.
//
// The font is opened once, on first use, and kept for the life of the process. SDL_ttf is not
// safe to use from two threads at once, so every call goes through one lock.
#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "host/codec.h"

namespace host {
namespace {

// 8 pt at 96 dpi with light hinting (the desktop's usual hint style): the small UI font the
// forms run time draws with. With DejaVu Sans "Tirvalune Video" is 84 x 13 pixels; full
// hinting would round the size up to 11 pixels and make it 90 wide.
constexpr int kPointSize = 8;
constexpr int kDpi = 96;
constexpr int kFallbackHeight = 13;
constexpr const char* kFallbackPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string matchSansSerif() {
  std::string path;
  if (!FcInit()) return path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pattern) return path;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
      path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return path;
}

class FontCache {
 public:
  static FontCache& instance() {
    static FontCache cache;
    return cache;
  }

  std::mutex mutex;

  /// The opened font, or null when none could be opened. Call with `mutex` held.
  TTF_Font* font() {
    if (!tried_) {
      tried_ = true;
      open();
    }
    return font_;
  }

 private:
  // Never closed: the font lives as long as the process, and closing it during static
  // destruction could run after SDL_ttf's own teardown.
  void open() {
    if (!TTF_WasInit() && TTF_Init() != 0) return;
    for (const std::string& path : {matchSansSerif(), std::string(kFallbackPath)}) {
      std::error_code ec;
      if (path.empty() || !std::filesystem::is_regular_file(path, ec)) continue;
      font_ = TTF_OpenFontDPI(path.c_str(), kPointSize, kDpi, kDpi);
      if (font_) {
        TTF_SetFontHinting(font_, TTF_HINTING_LIGHT);
        return;
      }
    }
  }

  bool tried_ = false;
  TTF_Font* font_ = nullptr;
};

}  // namespace

std::pair<int, int> DefaultFont::measure(std::string_view utf8Text) {
  FontCache& cache = FontCache::instance();
  std::lock_guard lock(cache.mutex);
  TTF_Font* font = cache.font();
  if (!font) return {0, kFallbackHeight};
  const int height = TTF_FontHeight(font);
  if (utf8Text.empty()) return {0, height};
  std::string text(utf8Text);
  int w = 0, h = 0;
  if (TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return {0, height};
  return {w, height};
}

Bitmap DefaultFont::render(std::string_view utf8Text) {
  FontCache& cache = FontCache::instance();
  std::lock_guard lock(cache.mutex);
  Bitmap out;
  TTF_Font* font = cache.font();
  if (!font) return out;
  out.height = TTF_FontHeight(font);
  if (utf8Text.empty()) return out;
  std::string text(utf8Text);
  int w = 0, h = 0;
  if (TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0 || w <= 0) return out;
  out.width = w;
  out.pixels.assign(static_cast<std::size_t>(w) * out.height, 0u);

  // Black text: the blended surface then holds the coverage in alpha and 0 in the colour bits.
  SDL_Surface* glyphs = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{0, 0, 0, 255});
  if (!glyphs) return out;
  if (glyphs->format->format != SDL_PIXELFORMAT_ARGB8888) {
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(glyphs, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(glyphs);
    glyphs = converted;
    if (!glyphs) return out;
  }
  if (SDL_MUSTLOCK(glyphs)) SDL_LockSurface(glyphs);
  const int rows = std::min(glyphs->h, out.height);
  const int cols = std::min(glyphs->w, out.width);
  for (int y = 0; y < rows; ++y) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(glyphs->pixels) + static_cast<std::size_t>(y) * glyphs->pitch);
    std::uint32_t* dst = &out.pixels[static_cast<std::size_t>(y) * out.width];
    for (int x = 0; x < cols; ++x) dst[x] = src[x] & 0xFF000000u;
  }
  if (SDL_MUSTLOCK(glyphs)) SDL_UnlockSurface(glyphs);
  SDL_FreeSurface(glyphs);
  return out;
}

}  // namespace host
