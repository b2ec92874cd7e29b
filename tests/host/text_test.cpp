/*
 * Checks that DefaultFont::measure and render agree: a short label measures like a small UI font,
 * its bitmap has exactly the measured size with coverage only in the alpha byte and anti-aliased
 * edges, and empty text keeps the font's height with no width.
 */
#include <gtest/gtest.h>

#include "host/codec.h"

namespace host {
namespace {

TEST(DefaultFont, MeasuresASmallUiFont) {
  const auto [width, height] = DefaultFont::measure("Tirvalune Video");
  EXPECT_GE(width, 70);
  EXPECT_LE(width, 85);
  EXPECT_GE(height, 13);
  EXPECT_LE(height, 15);
}

TEST(DefaultFont, RendersCoverageOnlyAtTheMeasuredSize) {
  const auto [width, height] = DefaultFont::measure("Tirvalune Video");
  const Bitmap text = DefaultFont::render("Tirvalune Video");
  ASSERT_EQ(text.width, width);
  ASSERT_EQ(text.height, height);
  ASSERT_EQ(text.pixels.size(), static_cast<std::size_t>(width) * height);

  int solid = 0, partial = 0, clear = 0;
  for (std::uint32_t p : text.pixels) {
    ASSERT_EQ(p & 0x00FFFFFFu, 0u) << "colour bits must be 0";
    const std::uint32_t a = p >> 24;
    // Alpha of 200 or more counts as solid ink; anything lower but above zero counts as an edge.
    if (a >= 200) ++solid;
    else if (a > 0) ++partial;
    else ++clear;
  }
  EXPECT_GT(solid, 20);
  EXPECT_GT(partial, 20) << "glyph edges should be anti-aliased";
  EXPECT_GT(clear, width * height / 2);
}

TEST(DefaultFont, EmptyTextHasNoWidthButTheFontsHeight) {
  const int height = DefaultFont::measure("Tirvalune Video").second;
  EXPECT_EQ(DefaultFont::measure(""), std::make_pair(0, height));
  const Bitmap empty = DefaultFont::render("");
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, height);
  EXPECT_TRUE(empty.pixels.empty());
}

}  // namespace
}  // namespace host
