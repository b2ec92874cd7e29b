// File names as text: every byte survives the round trip, and nothing else about text changes.
#include <gtest/gtest.h>

#include "forms/types.h"

namespace forms {
namespace {

TEST(FileNameText, EveryByteSurvivesTheRoundTrip) {
  const struct {
    std::string bytes;
    String text;
  } rows[] = {
      {"/tmp/J\xf6rg", u"/tmp/J\xdcf6rg"},                  // a Latin-1 byte
      {"Vid\xc3\xa9o \xf0\x9f\x8e\xb5", u"Vidéo \U0001F3B5"},  // valid UTF-8 decodes as usual
      {"\xc3", u"\xdcc3"},                                  // a sequence cut short
      {"\xc0\xaf", u"\xdcc0\xdcaf"},                        // an overlong '/'
      {"\xed\xb2\x80", u"\xdced\xdcb2\xdc80"},              // an encoded lone surrogate
      {"\xf0\x9f\x8e\xb5\x80", u"\U0001F3B5\xdc80"},        // a pair, then a stray byte
      {"back\\slash", u"back\\slash"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.text, fromFileName(row.bytes)) << row.bytes;
    EXPECT_EQ(row.bytes, toFileName(fromFileName(row.bytes))) << row.bytes;
  }
  // Captions and labels are not file names: there a stray byte is still U+FFFD.
  EXPECT_EQ(u"/tmp/J\xfffdrg", fromUtf8("/tmp/J\xf6rg"));
  EXPECT_EQ("J\xef\xbf\xbdrg", toUtf8(fromFileName("J\xf6rg")));
  // Every byte on its own.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(all, toFileName(fromFileName(all)));
}

}  // namespace
}  // namespace forms
