// Pictures: decoded once, shared by every control that shows them, never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "host/host.h"

namespace forms {

/// A shared immutable picture; empty means "no picture". Assigning shares, it does not copy.
using Picture = std::shared_ptr<const host::Bitmap>;

/// Decodes picture bytes (BMP, GIF, JPEG, ICO); raises 481 (invalid picture) on failure.
Picture LoadPicture(std::span<const std::uint8_t> bytes);

}  // namespace forms
