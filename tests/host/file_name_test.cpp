#include "host/file_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace host {
namespace {

namespace fs = std::filesystem;

// A small tree of real folders and files, some with backslashes in their names.
class FileNameTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "tirvalune-names-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    root_ = pattern;
    for (const char* folder : {"plain", "back\\slash", "ends\\", "a", "a/b", "a\\b"})
      fs::create_directory(root_ / folder);
    for (const char* file : {"plain/f", "back\\slash/f", "ends\\/f", "a/b/f", "a\\b/f", "x\\y"})
      std::ofstream(root_ / file) << "x";
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  static fs::path root_;
};
fs::path FileNameTree::root_;

TEST_F(FileNameTree, ReadsEachBackslashAsWhatExists) {
  const struct {
    const char* written;
    const char* opened;
  } rows[] = {
      {"/plain\\f", "/plain/f"},              // the separator a program adds
      {"/back\\slash\\f", "/back\\slash/f"},  // a backslash inside a folder's name
      {"/ends\\f", "/ends\\/f"},              // a folder whose name ends in one: none added
      {"/x\\y", "/x\\y"},                     // the name as written exists
      {"/a\\b\\f", "/a\\b/f"},              // both readings exist: the name as written wins
      {"/plain/\\f", "/plain/f"},             // a folder ending in '/', then a backslash
      {"\\plain\\\\f", "/plain/f"},         // separators only, one of them doubled
      {"/missing\\f", "/missing/f"},          // nothing exists: every backslash separates
  };
  const std::string root = root_.string();
  for (const auto& row : rows)
    EXPECT_EQ(root + row.opened, resolveFileName(root + row.written)) << row.written;
}

TEST(FileName, AHostileNameCostsABoundedNumberOfLookUps) {
  // Every folder exists and the file never does: the worst case for the search.
  int probes = 0;
  const PathProbe probe = [&probes](const std::string& path) {
    ++probes;
    return path.back() == 'f' ? PathKind::Missing : PathKind::Folder;
  };
  std::string name = "/d";
  for (int i = 0; i < 200; ++i) name += "\\x";
  name += "\\f";
  std::string fallback = "/d";
  for (int i = 0; i < 200; ++i) fallback += "/x";
  EXPECT_EQ(fallback + "/f", resolveFileName(name, probe));
  EXPECT_LE(probes, kMaxProbes);
  EXPECT_GT(probes, 1);
}

}  // namespace
}  // namespace host
