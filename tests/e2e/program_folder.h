// Support for running the real program on Xvfb: a fresh program folder holding a copy of the
// binary and its sound files, the window's pictures decoded, and pixel comparisons of regions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/codec.h"
#include "host/host.h"
#include "presentation/pictures.h"
#include "tests/e2e/xvfb_session.h"
#include "tests/sound/wav_builder.h"

namespace e2e {

/// A temporary folder with a copy of the program in it, removed with the object. The program
/// looks for its sound files beside itself, so each test can give it its own.
class ProgramFolder {
 public:
  ProgramFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "tirvalune-e2e-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = name;
    std::filesystem::copy_file(TV_PROGRAM, program());
  }
  ~ProgramFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string program() const { return (path_ / "tirvalune-video").string(); }

  /// Copies one of the program's own sound files (assets/sounds) into the folder.
  void addSound(const std::string& name) const {
    std::filesystem::copy_file(std::filesystem::path(TV_SOURCE_DIR) / "assets/sounds" / name, path_ / name);
  }
  void addAllSounds() const {
    for (const char* name : {"HI_Lili_Hi_Lo.Mid", "Krumpelvaxen_Hambo.mid", "blip.wav"}) addSound(name);
  }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::filesystem::path path_;
};

/// A click sound of `seconds`: a soft 440 Hz tone, 8 kHz mono.
inline wav_builder::Bytes longClick(double seconds) {
  auto w = wav_builder::Wav::pcm(1, 8000, 16);
  for (int i = 0; i < static_cast<int>(seconds * 8000); ++i)
    w.sample16(static_cast<std::int16_t>(3000 * std::sin(2 * std::numbers::pi * 440 * i / 8000)));
  return w.bytes();
}

/// Window picture `number` (1 the icon ... 42 the last frame), decoded as the program decodes it.
inline host::Bitmap decodedPicture(int number) {
  std::string why;
  auto b = host::decodePicture(presentation::embeddedPicture(number), &why);
  if (!b) throw std::runtime_error("picture " + std::to_string(number) + ": " + why);
  return *b;
}

/// The w x h region of `b` at (x, y).
inline host::Bitmap region(const host::Bitmap& b, int x, int y, int w, int h) {
  host::Bitmap r{w, h, {}};
  if (x < 0 || y < 0 || x + w > b.width || y + h > b.height) return {};
  r.pixels.reserve(static_cast<std::size_t>(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) r.pixels.push_back(b.at(x + i, y + j));
  return r;
}

/// Seconds since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Sleeps until `seconds` after `start` (returns at once when that has passed).
inline void sleepUntil(std::chrono::steady_clock::time_point start, double seconds) {
  std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(seconds)));
}

/// A test that runs the real program from a ProgramFolder of its own on a private X server.
class ProgramTest : public XvfbTest {
 protected:
  /// Starts the program from its folder (working in another one, so that it must find its
  /// files beside itself) and waits for its window; `shown_` is when the window was found.
  /// `options` may choose the program (a copy elsewhere, or a link to one; by default the
  /// folder's), the audio driver, the environment and where standard error goes.
  void start(LaunchOptions options = {}) {
    if (options.program.empty()) options.program = folder_.program();
    options.workingFolder = std::filesystem::temp_directory_path();
    program_ = session().launch(options);
    const auto w = session().findWindow(program_->pid(), 30);
    ASSERT_TRUE(w) << "no visible window";
    window_ = *w;
    shown_ = std::chrono::steady_clock::now();
  }
  /// Asks the window to close and checks that the program then ends with status 0 within
  /// `limitSeconds`.
  void closeAndExpectExit(double limitSeconds) {
    session().requestClose(window_);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(program_->wait(10), 0);
    EXPECT_LT(secondsSince(asked), limitSeconds);
  }

  ProgramFolder folder_;
  std::unique_ptr<Program> program_;
  WindowId window_ = 0;
  std::chrono::steady_clock::time_point shown_;
};

}  // namespace e2e
