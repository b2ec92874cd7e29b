/*
 * Wires a host to the forms run time, the media filter graph and the click sound routine, then
 * runs the start-up window; any escaping std::exception becomes exit status 1.
 */
#include "presentation/show.h"

#include <cstdio>

#include "forms/application.h"
#include "media/quartz.h"
#include "presentation/video.h"
#include "sound/winmm.h"

namespace presentation {

void registerServices(host::Host& host) {
  media::registerFilterGraph(host.mixer());
  sound::registerWinmm(host);
}

int runShow(host::Host& host) {
  return runShow(host, [] { return std::make_unique<Video>(); });
}

int runShow(host::Host& host, const WindowFactory& makeWindow) {
  try {
    forms::Application application(host);
    // Registering inside the try sends its failures to the same report.
    registerServices(host);
    return application.run(makeWindow);
  } catch (const std::exception& failure) {
    reportFailure(failure);
    return 1;
  }
}

void reportFailure(const std::exception& failure) {
  std::fprintf(stderr, "tirvalune-video: %s\n", failure.what());
}

}  // namespace presentation
