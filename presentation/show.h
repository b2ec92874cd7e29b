// Runs the show on a host: the forms run time, the media filter graph and the click sound
// routine wired to the host, then the window `Video` as the start-up object.
#pragma once

#include "host/host.h"

namespace presentation {

/// Registers the platform services the window uses with `host`'s audio output.
void registerServices(host::Host& host);

/// Plays the whole show and returns the program's exit status.
int runShow(host::Host& host);

}  // namespace presentation
