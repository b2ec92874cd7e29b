// The window `Video` as defined: its pictures, its layout and what it looks like, composed
// from the definition and at key moments of the show.
#include <gtest/gtest.h>

#include <cstring>

#include "host/codec.h"
#include "presentation/pictures.h"
#include "show_harness.h"

namespace {

using presentation::embeddedPicture;
using presentation::Video;

// Records a failure with the decoder's reason and returns an empty Bitmap, so the calling test
// carries on to its other checks.
host::Bitmap decoded(int number) {
  std::string why;
  auto b = host::decodePicture(embeddedPicture(number), &why);
  EXPECT_TRUE(b) << "picture " << number << ": " << why;
  return b ? *b : host::Bitmap{};
}

// The top byte is widened to uint32 before the 24-bit shift, because a byte of 128 or more shifted
// as a promoted int would overflow a signed int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

/// A 24-bit uncompressed BMP of the given size.
void expectBmp24(int number, int w, int h) {
  // Past the 14-byte file header comes a 40-byte info header, with bits per pixel at offset 28 and
  // compression at 30; 0 there means uncompressed.
  auto b = embeddedPicture(number);
  ASSERT_GT(b.size(), 54u);
  EXPECT_EQ('B', b[0]);
  EXPECT_EQ('M', b[1]);
  EXPECT_EQ(24, le16(b, 28)) << "picture " << number;
  EXPECT_EQ(0u, le32(b, 30)) << "picture " << number << " is compressed";
  auto p = decoded(number);
  EXPECT_EQ(w, p.width);
  EXPECT_EQ(h, p.height);
}

TEST(Pictures, FormatsAndSizesAsDefined) {
  {  // 1: an icon with one 32 x 32 image of 256 colours, a palette bitmap with its mask
    // Icon header: reserved 0, type 1 (icon), one image. The single 16-byte directory entry starts
    // at 6 and holds the image offset at 18. The image starts with a 40-byte info header whose bit
    // count, at offset 14, is 8.
    auto b = embeddedPicture(1);
    ASSERT_GT(b.size(), 22u + 40u);
    EXPECT_EQ(0, le16(b, 0));
    EXPECT_EQ(1, le16(b, 2));
    EXPECT_EQ(1, le16(b, 4));
    std::uint32_t offset = le32(b, 18);
    ASSERT_LT(offset + 40, b.size());
    EXPECT_EQ(40u, le32(b, offset));  // a bitmap header, not a PNG
    EXPECT_EQ(8, le16(b, offset + 14));
    auto icon = decoded(1);
    EXPECT_EQ(32, icon.width);
    EXPECT_EQ(32, icon.height);
    int transparent = 0;
    // Only pixels with alpha 0 count, which come from the icon's mask, so at least one must be
    // transparent.
    for (auto px : icon.pixels) transparent += (px >> 24) == 0;
    EXPECT_GT(transparent, 0);
  }
  expectBmp24(2, 276, 218);
  {  // 3: GIF87a, one image, not interlaced, a 256-colour palette
    auto b = embeddedPicture(3);
    EXPECT_EQ(0, std::memcmp(b.data(), "GIF87a", 6));
    // Byte 10 is the screen descriptor's packed field: the high bit flags a global palette, and
    // its low three bits n give 2^(n+1) entries, so 7 means 256.
    EXPECT_EQ(0x80, b[10] & 0x80);         // a global palette
    EXPECT_EQ(7, b[10] & 0x07);            // of 256 entries
    // The 13-byte header plus 768 palette bytes puts the image descriptor, whose introducer is
    // 0x2C, at 781. Its packed byte 9 carries the interlace flag 0x40.
    std::size_t image = 13 + 3 * 256;
    ASSERT_EQ(0x2C, b[image]);             // the image follows the palette directly
    EXPECT_EQ(0, b[image + 9] & 0x40);     // not interlaced
    auto title = decoded(3);
    EXPECT_EQ(201, title.width);
    EXPECT_EQ(148, title.height);
  }
  expectBmp24(4, 100, 148);
  expectBmp24(5, 101, 148);
  expectBmp24(6, 43, 14);
  // Pictures 7 to 42 are the 36 frames; frame 32 (picture 39) is the JPEG checked below.
  for (int i = 0; i < 36; ++i) {
    if (i == 32) continue;
    expectBmp24(7 + i, 200, 148);
  }
  {  // frame 32: a progressive JFIF JPEG, three components at full resolution
    auto b = embeddedPicture(7 + 32);
    EXPECT_EQ(0, std::memcmp(b.data() + 6, "JFIF", 4));
    // Walks the segments after the start marker at 0. Each segment is 0xFF, a marker, then a
    // big-endian length that counts its own two bytes. The walk stops at a byte that is not 0xFF
    // or at the end.
    std::size_t at = 2;
    bool progressive = false;
    while (at + 4 < b.size() && b[at] == 0xFF) {
      std::uint8_t marker = b[at + 1];
      std::size_t len = b[at + 2] << 8 | b[at + 3];
      if (marker == 0xC2) {
        progressive = true;
        // In the SOF2 segment, precision, height and width put the component count at offset 9.
        // Each component is three bytes (id, sampling, table), so its sampling byte is at 11 + 3c,
        // and 0x11 means 1x1.
        EXPECT_EQ(3, b[at + 9]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(0x11, b[at + 11 + 3 * c]) << "component " << c;
        break;
      }
      at += 2 + len;
    }
    EXPECT_TRUE(progressive);
    auto frame = decoded(7 + 32);
    EXPECT_EQ(200, frame.width);
    EXPECT_EQ(148, frame.height);
  }
}

TEST(Pictures, ExitButtonIsTheBackgroundItCovers) {
  // The button's 43 x 14 picture must match the background at (174, 189) pixel for pixel.
  auto background = decoded(2), button = decoded(6);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 43; ++x) ASSERT_EQ(background.at(174 + x, 189 + y), button.at(x, y)) << x << "," << y;
}

TEST(Pictures, FramesAreOneMotionThatJumpsBackAtTheEnd) {
  // Counts differing pixels, assuming both bitmaps have the same size.
  auto difference = [](const host::Bitmap& a, const host::Bitmap& b) {
    long d = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) d += a.pixels[i] != b.pixels[i];
    return d;
  };
  long largestStep = 0;
  for (int i = 0; i < 35; ++i) {
    long d = difference(decoded(7 + i), decoded(8 + i));
    EXPECT_GT(d, 0) << "frames " << i << " and " << i + 1 << " are the same";
    // Steps 31 and 32 both touch the JPEG frame, whose lossy noise would inflate the largest step.
    // The wrap from the last frame to the first must differ more than any other step.
    if (i != 31 && i != 32) largestStep = std::max(largestStep, d);  // 32 is a JPEG: noisy
  }
  EXPECT_GT(difference(decoded(7 + 35), decoded(7)), largestStep);
}

// A window composed without running the show: draw composes onto a fresh Surface, and at reads its
// row-major pixels.
struct Composed : ::testing::Test {
  host::sim::SimHost host;
  forms::Application app{host};
  Video video;
  forms::Surface draw() {
    forms::Surface s;
    video.compose(s);
    return s;
  }
  static std::uint32_t at(const forms::Surface& s, int x, int y) { return s.pixels[y * s.width + x]; }
};

// The arena starts at (36, 21). Door 4 (100 wide) fills x < 100 and door 5 (101 wide) the rest.
// titlePixels counts spots where the title card shows through where it differs from the doors,
// which must be none. Hiding the button must not change a pixel.
TEST_F(Composed, ClosedDoorsCoverTheArenaWithOnePictureAndTheButtonIsInvisible) {
  auto s = draw();
  auto left = decoded(4), right = decoded(5), title = decoded(3);
  int titlePixels = 0;
  for (int y = 0; y < 148; ++y)
    for (int x = 0; x < 201; ++x) {
      std::uint32_t expected = x < 100 ? left.at(x, y) : right.at(x - 100, y);
      ASSERT_EQ(expected, at(s, 36 + x, 21 + y)) << x << "," << y;
      titlePixels += title.at(x, y) == at(s, 36 + x, 21 + y) && title.at(x, y) != expected;
    }
  EXPECT_EQ(0, titlePixels);
  video.Button.Visible = forms::False;
  EXPECT_EQ(s.pixels, draw().pixels);
}

TEST_F(Composed, WindowColourShowsOnlyInTheRightAndBottomStrips) {
  video.BackColor = 0xFF00FF;
  auto s = draw();
  for (int y = 0; y < 220; ++y)
    for (int x = 0; x < 277; ++x) {
      // The background is 276 x 218 inside a 277 x 220 surface, so only column 276 and rows 218
      // and 219 show the window colour, drawn opaque as 0xFFFF00FF.
      bool strip = x == 276 || y >= 218;
      ASSERT_EQ(strip, at(s, x, y) == 0xFFFF00FFu) << x << "," << y;
    }
}

TEST_F(Composed, LabelLettersStandOnTheBackgroundWithoutABox) {
  auto s = draw();
  auto background = decoded(2);
  float w = video.Videotext.Width, h = video.Videotext.Height;
  EXPECT_NEAR(72, w, 14);
  EXPECT_NEAR(13, h, 3);
  int letters = 0;
  for (int y = 0; y < 220; ++y)
    for (int x = 0; x < 277; ++x) {
      if (x >= 276 || y >= 218) continue;
      // The label sits at (76, 190). Outside the label and the arena every pixel must equal the
      // background. Inside the label, changed pixels count as letters, and fewer than 80% may
      // change so no filled box is drawn.
      bool inLabel = x >= 76 && x < 76 + w && y >= 190 && y < 190 + h;
      bool inArena = x >= 36 && x <= 236 && y >= 21 && y <= 168;
      if (inArena) continue;
      std::uint32_t bg = background.at(x, y), px = at(s, x, y);
      if (!inLabel) {
        ASSERT_EQ(bg, px) << "outside the label " << x << "," << y;
        continue;
      }
      if (px == bg) continue;
      ++letters;
      // A letter pixel moves toward cyan: red no higher, green and blue no lower.
      EXPECT_LE((px >> 16) & 0xFF, (bg >> 16) & 0xFF);
      EXPECT_GE((px >> 8) & 0xFF, (bg >> 8) & 0xFF);
      EXPECT_GE(px & 0xFF, bg & 0xFF);
    }
  EXPECT_GT(letters, 60);
  EXPECT_LT(letters, w * h * 0.8);  // letters, not a box
}

TEST_F(Composed, AFrameInTheArenaShowsAtItsOwnSizeWithColumn200Black) {
  // Both doors are hidden so the arena picture shows. Store(5) holds picture 12, which is 200
  // wide, so the arena's 201st column stays black.
  video.Vänster.Visible = forms::False;
  video.Höger.Visible = forms::False;
  video.Arena.Picture = video.Store(5).Picture;
  auto s = draw();
  auto frame = decoded(7 + 5);
  for (int y = 0; y < 148; ++y) {
    for (int x = 0; x < 200; ++x) ASSERT_EQ(frame.at(x, y), at(s, 36 + x, 21 + y));
    ASSERT_EQ(0xFF000000u, at(s, 36 + 200, 21 + y));
  }
  EXPECT_EQ(17.0f, static_cast<float>(video.Store(5).Width));  // the image keeps its own size
}

// Every field starts empty or 0, and all four timers start off with intervals of 1000, 400, 100
// and 100. Store has 36 entries, one per frame.
TEST_F(Composed, BeforeTheLoadEveryFieldIsClear) {
  EXPECT_TRUE(video.AppFolder.empty() && video.FirstTune.empty() && video.SecondTune.empty() &&
              video.CurrentTune.empty() && video.BlipFile.empty());
  EXPECT_EQ(0, video.BlipFlags);
  EXPECT_EQ(0, video.ClosingDone);
  EXPECT_EQ(0, video.FallingX);
  EXPECT_EQ(0, video.RisingX);
  EXPECT_EQ(0, video.Playing);
  EXPECT_FALSE(video.MediaControl || video.MediaPosition || video.AudioControl);
  EXPECT_EQ(0, video.FrameIndex);
  for (auto* t : {&video.playTimer, &video.Art, &video.Stäng, &video.Öppna}) EXPECT_FALSE(t->Enabled.get());
  EXPECT_EQ(1000, static_cast<forms::Long>(video.playTimer.Interval));
  EXPECT_EQ(400, static_cast<forms::Long>(video.Art.Interval));
  EXPECT_EQ(100, static_cast<forms::Long>(video.Stäng.Interval));
  EXPECT_EQ(100, static_cast<forms::Long>(video.Öppna.Interval));
  EXPECT_EQ(u"Exit button", static_cast<forms::String>(video.Button.ToolTipText));
  EXPECT_EQ(36u, video.Store.size());
}

/// The composed window at key moments of the show.
TEST(ShowFrames, DoorsPartlyOpenThenTheTitleCardThenAFrame) {
  show_test::ShowRun run({});
  auto title = decoded(3), left = decoded(4), right = decoded(5);
  forms::Surface at25, at40, at60;
  // Builds a callback that copies the host's current frame into s, fixing the height at 220 since
  // the frame's height is not read.
  auto grab = [&run](forms::Surface& s) { return [&run, &s] { s.pixels = run.host.frame().pixels; s.width = run.host.frame().width; s.height = 220; }; };
  run.at(25.05, grab(at25));  // 50 ticks: doors drawn at -49 and 149
  run.at(40.0, grab(at40));
  run.at(60.0, grab(at60));
  run.host.scheduleCloseRequest(61);
  run.run();
  // Reads a pixel relative to the arena's origin (36, 21) on a 277-wide surface.
  auto px = [](const forms::Surface& s, int x, int y) { return s.pixels[(21 + y) * 277 + 36 + x]; };
  ASSERT_EQ(277 * 220u, at25.pixels.size());
  for (int y = 0; y < 148; ++y)
    for (int x = 0; x < 201; ++x) {
      // For example, at 25.05 s the left door is drawn from -49, so screen column x shows its
      // column x + 49 for x < 51. The right door starts at 149, and the title card shows between
      // them.
      std::uint32_t expected = x < 51 ? left.at(x + 49, y) : x >= 149 ? right.at(x - 149, y) : title.at(x, y);
      ASSERT_EQ(expected, px(at25, x, y)) << x << "," << y;
      ASSERT_EQ(title.at(x, y), px(at40, x, y));
    }
  // At 60 s the frames run: a frame, not the title card, with column 200 black.
  for (int y = 0; y < 148; ++y) EXPECT_EQ(0xFF000000u, px(at60, 200, y));
  EXPECT_NE(title.at(100, 70), px(at60, 100, 70));
}

}  // namespace
