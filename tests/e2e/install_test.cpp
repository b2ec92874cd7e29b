// `cmake --install` of the build into a temporary prefix, directly and staged under DESTDIR:
// the installed tree, its manifest, the desktop entry and icons, and the installed program run
// through its link in bin/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/program_folder.h"
#include "tests/e2e/xvfb_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct Variant {
  const char* name;
  bool staged;  ///< Installed with DESTDIR (to a prefix that is not where the files land).
  bool strip;   ///< With --strip.
};

std::ostream& operator<<(std::ostream& os, const Variant& v) { return os << v.name; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// The value of `key` in a desktop entry, or empty.
std::string entryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

/// Width and height from a PNG's header, or nothing when the bytes are not a PNG.
std::optional<std::pair<int, int>> pngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::make_pair(be32(16), be32(20));
}

class Install : public ProgramTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(Install, GivesARelocatableTreeThatRuns) {
  const Variant v = GetParam();
  const fs::path prefix = v.staged ? fs::path("/opt/tirvalune-video") : folder_.path() / "prefix";
  const fs::path destdir = folder_.path() / "stage";
  // Where the files land: under DESTDIR when staged.
  const fs::path tree = v.staged ? destdir / prefix.relative_path() : prefix;

  std::vector<std::string> args{"--install", TV_BUILD_DIR, "--prefix", prefix.string()};
  if (v.strip) args.push_back("--strip");
  auto cmake = session().launch({.program = TV_CMAKE,
                                 .args = args,
                                 .environment = {{"DESTDIR", v.staged ? destdir.string() : ""}}});
  const auto log = cmake->readToEnd(120);
  ASSERT_EQ(cmake->wait(10), 0) << log.value_or("");

  // Every installed file is in the manifest, and every path in the manifest was installed.
  std::set<fs::path> manifest, installed;
  std::istringstream lines(readFile(fs::path(TV_BUILD_DIR) / "install_manifest.txt"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) manifest.insert(v.staged ? destdir / fs::path(line).relative_path() : fs::path(line));
  for (const auto& e : fs::recursive_directory_iterator(tree))
    if (e.is_symlink() || !e.is_directory()) installed.insert(e.path());
  EXPECT_EQ(installed, manifest);
  for (const auto& path : manifest)
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;

  // The link in bin/ is relative and leads to the program, which has its sound files beside it.
  const fs::path link = tree / "bin/tirvalune-video";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::read_symlink(link).is_relative()) << fs::read_symlink(link);
  const fs::path program = fs::canonical(link);
  EXPECT_TRUE(std::any_of(manifest.begin(), manifest.end(), [&](const fs::path& p) {
    return !fs::is_symlink(p) && fs::equivalent(p, program);
  })) << program;
  for (const char* sound : {"HI_Lili_Hi_Lo.Mid", "Krumpelvaxen_Hambo.mid", "blip.wav"})
    EXPECT_TRUE(fs::is_regular_file(program.parent_path() / sound)) << sound;
  const auto sections = session().run({"readelf", "-S", "--wide", program.string()});
  ASSERT_TRUE(sections);
  EXPECT_EQ(!v.strip, sections->find(".symtab") != std::string::npos) << "symbol table";

  // The desktop entry is valid, runs the command in bin/ and names an icon installed in sizes.
  const fs::path desktop = tree / "share/applications/tirvalune-video.desktop";
  EXPECT_EQ(session().run({"desktop-file-validate", desktop.string()}), std::optional<std::string>(""));
  const std::string entry = readFile(desktop);
  EXPECT_EQ("tirvalune-video", entryValue(entry, "Exec"));
  const std::string icon = entryValue(entry, "Icon");
  ASSERT_EQ(icon.find('/'), std::string::npos) << "the icon is named, not a path: " << icon;
  for (int size : {16, 32, 48, 256}) {
    const std::string px = std::to_string(size);
    const fs::path png = tree / "share/icons/hicolor" / (px + "x" + px) / "apps" / (icon + ".png");
    EXPECT_EQ(pngSize(readFile(png)), std::make_pair(size, size)) << png;
  }

  // The installed program starts through its link, from another working folder, and closes.
  ASSERT_NO_FATAL_FAILURE(start({.program = link.string()}));
  closeAndExpectExit(2.0);
}

INSTANTIATE_TEST_SUITE_P(Variants, Install,
                         ::testing::Values(Variant{"Prefix", false, false},
                                           Variant{"StagedAndStripped", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
