// The window finds and plays its files from any program folder that Linux allows: each row runs
// the show from a folder of that name holding the three files, clicks the exit button during
// the first tune and checks that the tune and the click sound came from the folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "forms/types.h"
#include "host/codec.h"
#include "show_harness.h"
#include "sound/winmm.h"

namespace show_test {
namespace {

struct Folder {
  const char* name;    ///< Test name.
  std::string folder;  ///< The folder's name, as bytes.
};

std::ostream& operator<<(std::ostream& os, const Folder& f) { return os << f.name; }

double blipFileSeconds() {
  std::ifstream in(std::string(TV_SOURCE_DIR) + "/assets/sounds/blip.wav", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto pcm = host::decodeWav(bytes);
  return pcm ? pcm->seconds() : -1;
}

class ProgramFolder : public ::testing::TestWithParam<Folder> {};

TEST_P(ProgramFolder, FindsAndPlaysItsFiles) {
  ShowRun run({.firstTune = 6.0, .folderName = GetParam().folder});
  ASSERT_EQ(GetParam().folder, run.host.folder().filename().string());
  run.clickButton(2);
  EXPECT_EQ(0, run.run());
  EXPECT_FALSE(run.stoppedByLimit);

  // The folder as the system gives it, with one backslash after it unless it ends in one.
  const std::string folder = run.host.programFolder();
  const std::string appFolder = folder.back() == '\\' ? folder : folder + '\\';
  EXPECT_EQ(appFolder, forms::toFileName(run.video->AppFolder));

  auto renders = run.calls("render");
  ASSERT_FALSE(renders.empty());
  EXPECT_EQ("HI_Lili_Hi_Lo.Mid", renders[0].file);
  EXPECT_TRUE(renders[0].ok) << "the first tune did not render";

  ASSERT_EQ(1u, run.blipCalls.size());
  EXPECT_EQ(appFolder + "blip.wav", run.blipCalls[0].path);
  const double blip = blipFileSeconds();
  ASSERT_GT(std::abs(blip - sound::defaultSound().seconds()), 0.1);  // the two can be told apart
  EXPECT_NEAR(blip, run.blipCalls[0].seconds, 0.005) << "the default sound played, not blip.wav";
}

INSTANTIATE_TEST_SUITE_P(
    Names, ProgramFolder,
    ::testing::Values(Folder{"Latin1Byte", "J\xf6rg"}, Folder{"Backslash", "back\\slash"},
                      Folder{"Spaces", " my program  folder "},
                      Folder{"NonAsciiLetters", "Tirvalune Vidéo ÅÄÖ"},
                      Folder{"EndsInBackslash", "ends in\\"},
                      Folder{"Mixed", "\\a\\\xff\\b\\"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace show_test
