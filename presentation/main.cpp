// tirvalune-video: an animated presentation with music in one borderless window.
// Takes nothing from the command line or the environment (TIRVALUNE_DEBUG=1 lets the libraries
// under it print their own messages).

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "host/sdl/sdl_host.h"
#include "host/termination.h"
#include "presentation/show.h"

int main() {
  // First of all, so that a termination signal at any moment from here on ends the program in
  // order, and a write to a closed pipe is a failed write.
  host::installTerminationHandlers();
  // One heap for every thread. By default each thread that allocates gets a heap of its own,
  // which reserves 64 MB of address space: a capped address space (ulimit -v) spent on those
  // leaves too little for the SoundFont's description, and the library that reads it does not
  // survive every failed allocation.
  mallopt(M_ARENA_MAX, 1);
  std::unique_ptr<host::Host> host;
  try {
    host = host::sdl::createHost();
  } catch (const std::exception& failure) {
    presentation::reportFailure(failure);
    return 1;
  }
  const int status = presentation::runShow(*host);
  host.reset();
  // An audio device that did not close is still open, and what runs at exit could wait for
  // it: the process leaves without that. Only our own streams are flushed: every other one
  // (the stuck driver's own file, say) may be locked by the thread that is stuck.
  if (host::sdl::audioLeftBehind()) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}
