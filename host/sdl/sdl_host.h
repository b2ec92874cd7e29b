// The real host on SDL2: the window, input, clocks and the audio device.
#pragma once

#include <memory>

#include "host/host.h"

namespace host::sdl {

/// Initialises SDL's video, events and audio, takes over the termination signals (see
/// host/termination.h) and finds the program's folder, once per process: from the name the
/// program was started by when need be, so before anything changes the working folder.
/// Without an audio device (none opens, or SDL's "dummy" driver is asked for), sound sources
/// are pulled by a ClockedOutput, so they still advance in real time. Throws std::runtime_error when no video is available.
std::unique_ptr<Host> createHost();

/// True once an audio device has not closed in time (its driver stopped taking sound): it was
/// left behind, open, and SDL's teardown with it. The process should then leave with
/// std::_Exit, since what runs at exit might wait for the device too.
bool audioLeftBehind();

}  // namespace host::sdl
