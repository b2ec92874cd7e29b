// Pictures from memory through SDL_image, converted to plain ARGB.
//
// SDL_image recognises BMP, GIF, JPEG and ICO by their first bytes. Icons come out with their
// AND mask as alpha 0; GIF's transparent index (a colour key) turns into alpha 0 in the
// conversion as well.
#include <algorithm>
#include <SDL.h>
#include <SDL_image.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/codec.h"

namespace host {
namespace {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

void ensureImageLibrary() {
  static std::once_flag once;
  // Loads the JPEG decoder up front; BMP, GIF and ICO are built into SDL_image.
  std::call_once(once, [] { IMG_Init(IMG_INIT_JPG); });
}

bool fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

}  // namespace

std::optional<Bitmap> decodePicture(std::span<const std::uint8_t> bytes, std::string* error) {
  if (bytes.empty()) {
    fail(error, "no picture data");
    return std::nullopt;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    fail(error, "picture data too large");
    return std::nullopt;
  }
  ensureImageLibrary();

  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw) {
    fail(error, std::string("cannot read picture data: ") + SDL_GetError());
    return std::nullopt;
  }
  SDL_ClearError();
  SurfacePtr loaded(IMG_Load_RW(rw, 0));
  SDL_RWclose(rw);
  if (!loaded) {
    const char* why = SDL_GetError();
    fail(error, std::string("not a picture that can be read: ") +
                    (why && *why ? why : "unknown format"));
    return std::nullopt;
  }
  if (loaded->w <= 0 || loaded->h <= 0) {
    fail(error, "picture has no pixels");
    return std::nullopt;
  }

  SurfacePtr argb(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0));
  if (!argb) {
    fail(error, std::string("cannot convert picture: ") + SDL_GetError());
    return std::nullopt;
  }

  Bitmap out;
  out.width = argb->w;
  out.height = argb->h;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  if (SDL_MUSTLOCK(argb.get())) SDL_LockSurface(argb.get());
  const auto* src = static_cast<const std::uint8_t*>(argb->pixels);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(&out.pixels[static_cast<std::size_t>(y) * out.width],
                src + static_cast<std::size_t>(y) * argb->pitch,
                static_cast<std::size_t>(out.width) * 4);
  if (SDL_MUSTLOCK(argb.get())) SDL_UnlockSurface(argb.get());
  out.opaque = std::all_of(out.pixels.begin(), out.pixels.end(),
                           [](std::uint32_t p) { return (p >> 24) == 0xFF; });
  return out;
}

}  // namespace host
