/*
 * Looks up an embedded picture's bytes by its number from 1 to kPictureCount.
 */
#include "presentation/pictures.h"

#include <stdexcept>

namespace presentation {

std::span<const std::uint8_t> embeddedPicture(int number) {
  if (number < 1 || number > kPictureCount) throw std::out_of_range("no such picture");
  // Number 1 is entry 0.
  const auto& r = detail::kPictures[number - 1];
  return {r.begin, static_cast<std::size_t>(r.end - r.begin)};
}

}  // namespace presentation
