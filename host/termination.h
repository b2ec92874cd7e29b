// The system's request that the process end: SIGTERM, SIGINT and SIGHUP.
//
// The handlers only note the request and make a file descriptor readable, so that any wait
// that polls it wakes at once, whichever thread the signal came to. The program then ends in
// order from its next look (the message pump unloads the window, a blocking sound stops early).
// A watchdog thread makes sure it does end: if the process still runs a short grace time after
// the first signal (a modal message box, an audio device that does not close, a long load), it
// leaves at once with status 0.
//
// SIGPIPE is ignored from then on: a write to a pipe that nobody reads fails with EPIPE, and
// the writer reports it like any other failed write.
#pragma once

namespace host {

/// After a termination signal the process ends at the latest this long after it.
inline constexpr double kTerminationGrace = 0.8;

/// Installs the handlers for SIGTERM, SIGINT and SIGHUP, ignores SIGPIPE and starts the
/// watchdog with `graceSeconds`. A termination signal that the process started out ignoring
/// stays ignored (nohup starts a program ignoring SIGHUP, a shell its background jobs ignoring
/// SIGINT). Once per process: later calls change nothing. The program calls it first thing in
/// main, so that a signal at any moment from then on ends it in order; before main (while the
/// dynamic loader maps the libraries, some milliseconds after exec) a signal still ends the
/// process by its default action.
void installTerminationHandlers(double graceSeconds = kTerminationGrace);

/// True once SIGTERM, SIGINT or SIGHUP has come (after installTerminationHandlers).
bool terminationRequested();

/// Readable from the first termination signal on, and for good; -1 before the handlers are
/// installed. For waits to poll beside their own descriptors; never read it.
int terminationFd();

}  // namespace host
