/*
 * Converts a Variant to a number. Empty gives 0, numbers are cast, and text is parsed as a whole
 * string. toLong and toSingle add range checks that raise overflow (6).
 */
#include "forms/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "forms/errors.h"

namespace forms {
namespace {

Double parseNumber(const String& text) {
  std::string utf8 = toUtf8(text);
  const char* begin = utf8.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  // Text with no number at its start, or with anything but spaces or tabs after the number, is a
  // type mismatch: "12 " parses and "12a" raises 13.
  if (end == begin) raise(err::TypeMismatch);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') raise(err::TypeMismatch);
  // Only overflow to infinity raises 6; underflow also sets ERANGE but returns a finite value,
  // which passes.
  if (errno == ERANGE && std::isinf(value)) raise(err::Overflow);
  return value;
}

}  // namespace

Double toDouble(const Variant& value) {
  return std::visit(
      [](const auto& v) -> Double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return 0.0;
        else if constexpr (std::is_same_v<T, String>) return parseNumber(v);
        else return static_cast<Double>(v);
      },
      value);
}

Long toLong(const Variant& value) {
  if (const auto* l = std::get_if<Long>(&value)) return *l;
  if (const auto* i = std::get_if<Integer>(&value)) return *i;
  // Round half to even, as the run time's conversions do.
  Double d = std::nearbyint(toDouble(value));
  // Written as a negated range test, this raises for NaN as well.
  if (!(d >= std::numeric_limits<Long>::min() && d <= std::numeric_limits<Long>::max()))
    raise(err::Overflow);
  return static_cast<Long>(d);
}

Single toSingle(const Variant& value) {
  if (const auto* s = std::get_if<Single>(&value)) return *s;
  Double d = toDouble(value);
  // NaN, or a magnitude beyond the largest finite float, raises 6 rather than becoming infinity or
  // NaN.
  if (std::isnan(d) || std::fabs(d) > std::numeric_limits<Single>::max()) raise(err::Overflow);
  return static_cast<Single>(d);
}

}  // namespace forms
