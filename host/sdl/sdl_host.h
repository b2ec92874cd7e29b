// The real host on SDL2: the window, input, clocks and the audio device.
#pragma once

#include <memory>

#include "host/host.h"

namespace host::sdl {

/// Initialises SDL's video, events and audio. The audio device falls back to SDL's "dummy"
/// driver when no real device opens, so sound sources still advance in real time.
/// Throws std::runtime_error when no video is available.
std::unique_ptr<Host> createHost();

}  // namespace host::sdl
