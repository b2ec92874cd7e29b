/*
 * Converts between 16-bit text and UTF-8, and performs the run time's overflow-checked integer
 * arithmetic. One encoder and one decoder each serve two modes through a flag. The plain mode
 * replaces what it cannot convert with U+FFFD. The file-name mode carries bytes that are not valid
 * UTF-8 through the text as lone surrogates, so a name survives the round trip.
 */
#include "forms/types.h"

#include <limits>

#include "forms/errors.h"

namespace forms {
namespace {

// Lone surrogates that stand for the bytes 0x80 to 0xFF of a file name.
constexpr char16_t kByteEscape = 0xDC00;
bool isByteEscape(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

std::string encode(std::u16string_view text, bool fileName) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A high surrogate followed by a low one combines into one code point, and both units are
    // consumed: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (fileName && isByteEscape(c)) {
      out += static_cast<char>(c - kByteEscape);
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

String decode(std::string_view text, bool fileName) {
  String out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char b = byte(i);
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      // The lead byte sets the length: C2 to DF two, E0 to EF three, F0 to F4 four. The mask then
      // keeps its payload bits, 0x7F >> 2 = 0x1F for two bytes.
      len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t v = b & (0x7F >> len);
      bool ok = i + len <= text.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) ok = false;
        else v = (v << 6) | (byte(i + k) & 0x3F);
      }
      const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past 0x10FFFF and
      // encoded surrogates. A rejected or truncated sequence consumes only its lead byte, so the
      // bytes after it are decoded on their own.
      if (ok && v >= minimum[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) c = v;
      else len = 1;
    }
    // In file-name mode, a stray byte of 0x80 or above becomes its escape surrogate; a lone 0xE9
    // becomes U+DCE9, which encode turns back into 0xE9.
    if (fileName && len == 1 && b >= 0x80) c = kByteEscape + b;  // not part of valid UTF-8
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string toUtf8(std::u16string_view text) { return encode(text, false); }
String fromUtf8(std::string_view text) { return decode(text, false); }
std::string toFileName(std::u16string_view text) { return encode(text, true); }
String fromFileName(std::string_view bytes) { return decode(bytes, true); }

Integer addInteger(Integer a, Integer b) {
  // An int holds the sum of any two 16-bit values, so the range check comes after the addition;
  // 32767 + 1 = 32768 raises 6.
  int r = int{a} + int{b};
  if (r < std::numeric_limits<Integer>::min() || r > std::numeric_limits<Integer>::max())
    raise(err::Overflow);
  return static_cast<Integer>(r);
}

Long addLong(Long a, Long b) {
  Long r;
  if (__builtin_add_overflow(a, b, &r)) raise(err::Overflow);
  return r;
}

Long subLong(Long a, Long b) {
  Long r;
  if (__builtin_sub_overflow(a, b, &r)) raise(err::Overflow);
  return r;
}

}  // namespace forms
