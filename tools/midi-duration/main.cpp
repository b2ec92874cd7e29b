// Prints each MIDI file's duration in seconds (millisecond precision), a tab and its name; or
// "error: <reason>" in place of the number. Exits with 1 when any file failed.
#include <cstdio>

#include "media/smf.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    media::smf::Error error;
    if (auto file = media::smf::load(argv[i], &error)) {
      std::printf("%.3f\t%s\n", file->duration, argv[i]);
    } else {
      std::printf("error: %s\t%s\n", error.reason.c_str(), argv[i]);
      status = 1;
    }
  }
  return status;
}
