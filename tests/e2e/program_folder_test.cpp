// The real program takes its files from its own folder, and from no other: a copy of it with
// its files at the bottom of folders whose full path is longer than PATH_MAX, started by a
// relative path from a folder higher up that holds files of the same names, plays its own tune
// and click sound; a copy run from memory, which has no folder, plays neither the tune nor the
// click sound that lie in its working folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_folder.h"
#include "tests/e2e/xvfb_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Removes everything inside the folder `fd` (which it closes), a level at a time through
// descriptors, so that no path is ever longer than one name.
void emptyAndClose(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) emptyAndClose(child);
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

// A chain of `depth` folders with names of `nameBytes` bytes under a fresh temporary folder,
// made one at a time with mkdirat, and removed the same way.
class DeepFolders {
 public:
  DeepFolders(int depth, std::size_t nameBytes) {
    std::string top = (fs::temp_directory_path() / "tirvalune-deep-XXXXXX").string();
    if (!::mkdtemp(top.data())) throw std::runtime_error("cannot make a temporary folder");
    top_ = top;
    folders_.push_back(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < depth; ++i) {
      std::string name = std::to_string(i) + '-';
      name.resize(nameBytes, 'f');
      if (::mkdirat(folders_.back(), name.c_str(), 0700) != 0) {
        refusal_ = "mkdirat of a " + std::to_string(nameBytes) + "-byte name at depth " +
                   std::to_string(i + 1) + ": " + std::strerror(errno);
        return;
      }
      folders_.push_back(
          ::openat(folders_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      names_.push_back(name);
      bytes_ += 1 + name.size();
    }
  }
  ~DeepFolders() {
    for (std::size_t i = 1; i < folders_.size(); ++i) ::close(folders_[i]);
    if (!folders_.empty() && folders_[0] >= 0) emptyAndClose(folders_[0]);
    ::rmdir(top_.c_str());
  }
  DeepFolders(const DeepFolders&) = delete;
  DeepFolders& operator=(const DeepFolders&) = delete;

  /// Why the file system refused the chain, or empty.
  const std::string& refusal() const { return refusal_; }
  /// The bytes of the deepest folder's full path.
  std::size_t deepestPathBytes() const { return top_.string().size() + bytes_; }
  /// The full path of the folder `level` down (level 0: the temporary folder); for short ones.
  fs::path path(std::size_t level) const {
    fs::path p = top_;
    for (std::size_t i = 0; i < level; ++i) p /= names_[i];
    return p;
  }
  /// The path from the folder `from` levels down to `name` in the deepest folder.
  std::string relativePath(std::size_t from, const std::string& name) const {
    std::string p;
    for (std::size_t i = from; i < names_.size(); ++i) p += names_[i] + '/';
    return p + name;
  }
  /// Writes a file into the folder `level` down.
  void write(std::size_t level, const std::string& name, const std::vector<std::uint8_t>& bytes,
             mode_t mode = 0600) const {
    const int fd =
        ::openat(folders_.at(level), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << name;
    ::close(fd);
  }
  std::size_t depth() const { return names_.size(); }

 private:
  fs::path top_;
  std::vector<int> folders_;
  std::vector<std::string> names_;
  std::size_t bytes_ = 0;
  std::string refusal_;
};

std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The loudest sample of the first `seconds` of float stereo at 44100 Hz.
float peakOfFirst(const std::vector<std::uint8_t>& raw, double seconds) {
  const std::size_t samples =
      std::min(raw.size() / sizeof(float), static_cast<std::size_t>(seconds * 44100 * 2));
  float peak = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    float s;
    std::memcpy(&s, raw.data() + i * sizeof(float), sizeof s);
    peak = std::max(peak, std::abs(s));
  }
  return peak;
}

class ProgramFolderOnly : public ProgramTest {
 protected:
  /// Starts `program` from `workingFolder` with its output going to `audio_`.
  void launchWithAudio(const std::string& program, const fs::path& workingFolder) {
    LaunchOptions options{.program = program,
                          .audioDriver = "disk",
                          .environment = {{"SDL_DISKAUDIOFILE", audio_.string()}}};
    options.workingFolder = workingFolder;
    program_ = session().launch(options);
    const auto w = session().findWindow(program_->pid(), 30);
    ASSERT_TRUE(w) << "no visible window; status " << program_->wait(1).value_or(-1);
    window_ = *w;
  }
  /// Clicks the exit button 1.5 s into the first tune, asks the window to close 1 s later, and
  /// tells whether the program then still runs 1 s on: still inside a 3-s click sound. The
  /// program ends with status 0 either way.
  bool stillInTheClickAfterACloseRequest() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    session().click(window_, 195, 195);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    session().requestClose(window_);
    const bool inTheClick = !program_->wait(1.0);
    EXPECT_EQ(program_->wait(10), 0);
    return inTheClick;
  }
  /// Whether the first 1.5 s of the output hold sound.
  bool tuneSounded() { return peakOfFirst(readFile(audio_), 1.5) > 0.01f; }

  const fs::path audio_ = folder_.path() / "audio.raw";
};

using DeepProgramFolder = ProgramFolderOnly;
using UnknownProgramFolder = ProgramFolderOnly;

TEST_F(DeepProgramFolder, StartedFromAFolderHigherUpItPlaysItsOwnTuneAndClick) {
  // 22 names of 200 bytes; the program is started from 3 folders down, by a relative path
  // that the kernel still takes (under PATH_MAX), while its own folder's path is not.
  constexpr std::size_t kStartLevel = 3;
  DeepFolders tree(22, 200);
  if (!tree.refusal().empty())
    GTEST_SKIP() << "the file system refuses the folders: " << tree.refusal();
  ASSERT_GT(tree.deepestPathBytes(), static_cast<std::size_t>(PATH_MAX));
  const std::size_t bottom = tree.depth();
  ASSERT_NO_FATAL_FAILURE(tree.write(bottom, "tirvalune-video", readFile(TV_PROGRAM), 0700));
  const fs::path sounds = fs::path(TV_SOURCE_DIR) / "assets/sounds";
  for (const char* name : {"HI_Lili_Hi_Lo.Mid", "Krumpelvaxen_Hambo.mid"})
    ASSERT_NO_FATAL_FAILURE(tree.write(bottom, name, readFile(sounds / name)));
  // Its own click lasts long enough to be told from the default sound by when the program ends.
  ASSERT_NO_FATAL_FAILURE(tree.write(bottom, "blip.wav", longClick(3)));
  // Decoys where the program is started from: taken, they would leave the tune silent and play
  // the default click sound.
  const std::vector<std::uint8_t> decoy{'n', 'o', 't', ' ', 'i', 't'};
  for (const char* name : {"HI_Lili_Hi_Lo.Mid", "Krumpelvaxen_Hambo.mid", "blip.wav"})
    ASSERT_NO_FATAL_FAILURE(tree.write(kStartLevel, name, decoy));

  ASSERT_NO_FATAL_FAILURE(
      launchWithAudio(tree.relativePath(kStartLevel, "tirvalune-video"), tree.path(kStartLevel)));
  EXPECT_TRUE(stillInTheClickAfterACloseRequest())
      << "the click was not the program's own blip.wav";
  EXPECT_TRUE(tuneSounded()) << "the first tune did not sound (the decoy is silent)";
}

TEST_F(UnknownProgramFolder, RunFromMemoryItTakesNoFileFromItsWorkingFolder) {
  // The program as an anonymous file in memory, started by a name in /proc, in a folder that
  // holds a tune and a 3-s click sound.
  const int memory = ::memfd_create("tirvalune-video", 0);
  ASSERT_GE(memory, 0) << std::strerror(errno);
  const std::vector<std::uint8_t> program = readFile(TV_PROGRAM);
  const bool written =
      ::write(memory, program.data(), program.size()) == static_cast<ssize_t>(program.size());
  if (!written) ::close(memory);
  ASSERT_TRUE(written);
  folder_.addSound("HI_Lili_Hi_Lo.Mid");
  folder_.addSound("Krumpelvaxen_Hambo.mid");
  folder_.write("blip.wav", longClick(3));

  launchWithAudio("/proc/self/fd/" + std::to_string(memory), folder_.path());
  ::close(memory);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(stillInTheClickAfterACloseRequest()) << "the working folder's blip.wav played";
  EXPECT_FALSE(tuneSounded()) << "the working folder's tune played";
}

}  // namespace
}  // namespace e2e
