#include "presentation/show.h"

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
  forms::Application application(host);
  registerServices(host);
  int status = 0;
  {
    Video video;
    status = application.run(video);
  }
  return status;
}

}  // namespace presentation
