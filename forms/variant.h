// Values passed to and from members called by name, with the run time's conversions.
#pragma once

#include <variant>

#include "forms/types.h"

namespace forms {

/// Empty, Integer (also Boolean), Long, Single, Double or String.
using Variant = std::variant<std::monostate, Integer, Long, Single, Double, String>;

/// Conversion to a 32-bit integer: numbers round half to even, numeric text is parsed;
/// out of range raises 6 (overflow), text that is not a number raises 13 (type mismatch).
/// Empty converts to 0.
Long toLong(const Variant& value);
/// Conversion to a single-precision number (13 for text that is not a number, 6 when the value
/// is beyond the range of a single).
Single toSingle(const Variant& value);
Double toDouble(const Variant& value);

}  // namespace forms
