// Whether the libraries under the program may print their own messages.
#pragma once

namespace host {

/// True when the environment has TIRVALUNE_DEBUG=1: the messages of the libraries under the
/// program (SDL, ALSA, FluidSynth, GLib) then reach standard error; otherwise they are kept off
/// it. Read once, on the first call; any thread.
bool libraryMessagesWanted();

}  // namespace host
