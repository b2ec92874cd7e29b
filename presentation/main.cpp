// tirvalune-video: an animated presentation with music in one borderless window.
// Takes nothing from the command line or the environment.

#include <cstdio>
#include <exception>

#include "host/sdl/sdl_host.h"
#include "presentation/show.h"

int main() {
  std::unique_ptr<host::Host> host;
  try {
    host = host::sdl::createHost();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tirvalune-video: %s\n", e.what());
    return 1;
  }
  return presentation::runShow(*host);
}
