// The value types of the forms run time, with the widths its programs rely on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace forms {

using Integer = std::int16_t;  ///< 16-bit signed.
using Long = std::int32_t;     ///< 32-bit signed.
using Boolean = std::int16_t;  ///< 16 bits: true is -1, false is 0.
using Single = float;
using Double = double;
using String = std::u16string;  ///< Text of 16-bit characters.

inline constexpr Boolean True = -1;
inline constexpr Boolean False = 0;

/// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string toUtf8(std::u16string_view text);
/// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
String fromUtf8(std::string_view text);

/// A file name's bytes as text, losing none: valid UTF-8 decodes as in `fromUtf8`, and each
/// byte that is not part of valid UTF-8 becomes the lone surrogate U+DC80 + (byte - 0x80).
String fromFileName(std::string_view bytes);
/// Text back to a file name's bytes: the inverse of `fromFileName` (the lone surrogates
/// U+DC80 to U+DCFF become their bytes again); otherwise as `toUtf8`.
std::string toFileName(std::u16string_view text);

/// Integer arithmetic with the run time's overflow check (error 6).
Integer addInteger(Integer a, Integer b);
Long addLong(Long a, Long b);
Long subLong(Long a, Long b);

}  // namespace forms
