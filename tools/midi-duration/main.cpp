// Prints each MIDI file's duration in seconds (millisecond precision), a tab and its name; or
// "error: <reason>" in place of the number. Exits with 1 when any file failed, or when standard
// output could not be written (a full disk, a closed pipe), which it then says on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "media/smf.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  int writeError = 0;  // the first failed write's errno
  for (int i = 1; i < argc; ++i) {
    media::smf::Error error;
    int written;
    if (auto file = media::smf::load(argv[i], &error)) {
      written = std::printf("%.3f\t%s\n", file->duration, argv[i]);
    } else {
      written = std::printf("error: %s\t%s\n", error.reason.c_str(), argv[i]);
      status = 1;
    }
    if (written < 0 && writeError == 0) writeError = errno;
  }
  // What is still buffered is written, and the output closed, now: a failure is seen here and
  // not lost at exit.
  if (std::ferror(stdout) && writeError == 0) writeError = EIO;
  if (std::fclose(stdout) != 0 && writeError == 0) writeError = errno;
  if (writeError != 0) {
    std::fprintf(stderr, "%s: cannot write the output: %s\n", argv[0], std::strerror(writeError));
    return 1;
  }
  return status;
}
