// The system's request that the process end: SIGTERM and SIGINT.
//
// The handlers only note the request and make a file descriptor readable, so that any wait
// that polls it wakes at once, whichever thread the signal came to. The program then ends in
// order from its next look (the message pump unloads the window, a blocking sound stops early).
// A watchdog thread makes sure it does end: if the process still runs a short grace time after
// the first signal (a modal message box, an audio device that does not close, a long load), it
// leaves at once with status 0.
#pragma once

namespace host {

/// Installs the handlers for SIGTERM and SIGINT and starts the watchdog with `graceSeconds`.
/// A signal that the process started out ignoring stays ignored. Once per process: later
/// calls change nothing.
void installTerminationHandlers(double graceSeconds);

/// True once SIGTERM or SIGINT has come (after installTerminationHandlers).
bool terminationRequested();

/// Readable from the first SIGTERM or SIGINT on, and for good; -1 before the handlers are
/// installed. For waits to poll beside their own descriptors; never read it.
int terminationFd();

}  // namespace host
