// Runs the show on a host: the forms run time, the media filter graph and the click sound
// routine wired to the host, then the window `Video` as the start-up object.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "forms/controls.h"
#include "host/host.h"

namespace presentation {

/// Makes the start-up window.
using WindowFactory = std::function<std::unique_ptr<forms::Form>()>;

/// Registers the platform services the window uses with `host`'s audio output.
void registerServices(host::Host& host);

/// Plays the whole show with the window `Video` and returns the program's exit status.
int runShow(host::Host& host);

/// The same with the window that `makeWindow` makes. Every failure ends in an exit status of
/// 1, never an abort: a run-time error (also one raised while the window is being made) takes
/// the run time's error path; any other failure (the host cannot make the window, memory runs
/// out) is reported with reportFailure.
int runShow(host::Host& host, const WindowFactory& makeWindow);

/// Writes "tirvalune-video: " and the failure's text as one line to standard error.
void reportFailure(const std::exception& failure);

}  // namespace presentation
