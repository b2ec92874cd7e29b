/*
 * Decodes picture bytes once and wraps the bitmap in a shared const pointer; a decode failure
 * becomes error 481 with the decoder's reason.
 */
#include "forms/picture.h"

#include <string>

#include "forms/errors.h"
#include "host/codec.h"

namespace forms {

Picture LoadPicture(std::span<const std::uint8_t> bytes) {
  std::string reason;
  auto bitmap = host::decodePicture(bytes, &reason);
  if (!bitmap) raise(err::InvalidPicture, "Invalid picture: " + reason);
  return std::make_shared<const host::Bitmap>(std::move(*bitmap));
}

}  // namespace forms
