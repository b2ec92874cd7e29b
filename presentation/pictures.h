// The pictures of the window `Video`, embedded in the program at build time.
#pragma once

#include <cstdint>
#include <span>

namespace presentation {

inline constexpr int kPictureCount = 42;

/// The bytes of picture `number` (1 to 42) as stored in its file: 1 the icon, 2 the
/// background, 3 the title card, 4 and 5 the left and right door, 6 the exit button, 7 to 42
/// the animation frames 0 to 35.
std::span<const std::uint8_t> embeddedPicture(int number);

namespace detail {
struct EmbeddedRange {
  const unsigned char* begin;
  const unsigned char* end;
};
extern const EmbeddedRange kPictures[kPictureCount];
}  // namespace detail

}  // namespace presentation
