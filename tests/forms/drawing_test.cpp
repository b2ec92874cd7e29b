// Drawing a form into its pixels: pictures 1:1 on the background colour, children clipped to
// their container, hidden controls left out, labels with and without a box.
#include <gtest/gtest.h>

#include <memory>

#include "forms/application.h"
#include "forms/controls.h"
#include "host/codec.h"
#include "host/sim/sim_host.h"

namespace {

using forms::False;
using forms::True;

constexpr std::uint32_t kFormColour = 0x102030;
constexpr std::uint32_t kBoxColour = 0x0000FF;

forms::Picture solid(int w, int h, std::uint32_t rgb) {
  auto b = std::make_shared<host::Bitmap>();
  b->width = w;
  b->height = h;
  b->pixels.assign(static_cast<std::size_t>(w) * h, 0xFF000000u | rgb);
  return b;
}

std::uint32_t argb(std::uint32_t rgb) { return 0xFF000000u | rgb; }

class Canvas : public forms::Form {
 public:
  Canvas() : forms::Form("Canvas", 30, 20), box(*this, "box"), inner(box, "inner"), label(*this, "label") {
    BackColor = kFormColour;
    box.Move(2, 2, 10, 8);
    box.BackColor = kBoxColour;
    inner.Move(0, 0, 6, 6);
    inner.Picture = solid(6, 6, 0xFF0000);
    label.Move(14, 2, 16, 16);
  }
  forms::Surface draw() {
    forms::Surface s;
    compose(s);
    return s;
  }
  forms::PictureBox box;
  forms::PictureBox inner;
  forms::Label label;
};

std::uint32_t at(const forms::Surface& s, int x, int y) { return s.pixels[y * s.width + x]; }

TEST(Drawing, PicturesShowOneToOneOnTheBackgroundAndChildrenAreClippedToTheirContainer) {
  Canvas c;
  c.inner.Move(7, 5);  // 6x6 at (7,5) inside a 10x8 box: only 3x3 of it shows
  auto s = c.draw();
  EXPECT_EQ(argb(kFormColour), at(s, 0, 0));
  EXPECT_EQ(argb(kFormColour), at(s, 12, 2));   // just right of the box
  EXPECT_EQ(argb(kBoxColour), at(s, 2, 2));     // the box's own colour
  EXPECT_EQ(argb(0xFF0000), at(s, 9, 7));       // the child's first pixel
  EXPECT_EQ(argb(0xFF0000), at(s, 11, 9));      // the box's last pixel, covered by the child
  EXPECT_EQ(argb(kFormColour), at(s, 12, 9));   // the child runs on here, but is clipped
  EXPECT_EQ(argb(kFormColour), at(s, 11, 10));

  c.inner.Move(-20, 0);  // wholly outside: nothing of it shows
  s = c.draw();
  for (int y = 2; y < 10; ++y)
    for (int x = 2; x < 12; ++x) EXPECT_EQ(argb(kBoxColour), at(s, x, y)) << x << "," << y;
}

TEST(Drawing, ABoxPictureIsDrawnAtItsTopLeftAndHiddenControlsAreLeftOut) {
  Canvas c;
  c.box.Picture = solid(4, 3, 0x00FF00);
  c.inner.Visible = False;
  auto s = c.draw();
  EXPECT_EQ(argb(0x00FF00), at(s, 2, 2));
  EXPECT_EQ(argb(0x00FF00), at(s, 5, 4));
  EXPECT_EQ(argb(kBoxColour), at(s, 6, 2));
  EXPECT_EQ(argb(kBoxColour), at(s, 2, 5));

  c.inner.Visible = True;
  c.box.Visible = False;  // a hidden container hides its children too
  s = c.draw();
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(argb(kFormColour), at(s, x, y));
}

TEST(Drawing, StretchedImageScalesItsPictureAndPlainImageTakesThePictureSize) {
  forms::Form f("f", 8, 8);
  forms::Image image(f, "image");
  auto checker = std::make_shared<host::Bitmap>();
  checker->width = checker->height = 2;
  checker->pixels = {argb(0xFF0000), argb(0x00FF00), argb(0x0000FF), argb(0xFFFFFF)};
  image.Stretch = True;
  image.Move(0, 0, 4, 4);
  image.Picture = checker;
  EXPECT_EQ(4.0f, static_cast<float>(image.Width));
  forms::Surface s;
  f.compose(s);
  EXPECT_EQ(argb(0xFF0000), at(s, 1, 1));
  EXPECT_EQ(argb(0x00FF00), at(s, 2, 1));
  EXPECT_EQ(argb(0x0000FF), at(s, 1, 3));
  EXPECT_EQ(argb(0xFFFFFF), at(s, 3, 3));

  image.Stretch = False;
  EXPECT_EQ(2.0f, static_cast<float>(image.Width));
  EXPECT_EQ(2.0f, static_cast<float>(image.Height));
}

TEST(Drawing, TransparentLabelPutsOnlyItsLettersOnWhatLiesBeneath) {
  Canvas plain;
  plain.label.Visible = False;
  auto before = plain.draw();

  Canvas c;
  c.label.Transparent = True;
  c.label.ForeColor = 0x00FFFF;
  c.label.AutoSize = True;
  c.label.Caption = u"Hi";
  auto after = c.draw();

  auto [w, h] = host::DefaultFont::measure("Hi");
  EXPECT_EQ(static_cast<float>(w), static_cast<float>(c.label.Width));
  EXPECT_EQ(static_cast<float>(h), static_cast<float>(c.label.Height));
  int changed = 0, cyanish = 0;
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      if (at(before, x, y) == at(after, x, y)) continue;
      ++changed;
      EXPECT_TRUE(x >= 14 && x < 14 + w && y >= 2 && y < 2 + h) << "outside the label: " << x << "," << y;
      if ((at(after, x, y) & 0xFF) > 0x80 && ((at(after, x, y) >> 16) & 0xFF) <= 0x10) ++cyanish;
    }
  EXPECT_GT(changed, 4);
  EXPECT_GT(cyanish, 0);
  // Letters only: the label's corner, where no letter stands, keeps the form's colour.
  EXPECT_EQ(argb(kFormColour), at(after, 14 + w - 1, 2));
}

TEST(Drawing, OpaqueLabelFillsItsBox) {
  Canvas c;
  c.label.BackColor = 0xFFFF00;
  c.label.Caption = u"";
  auto s = c.draw();
  EXPECT_EQ(argb(0xFFFF00), at(s, 14, 2));
  EXPECT_EQ(argb(0xFFFF00), at(s, 29, 17));
}

TEST(Drawing, PumpPresentsTheComposedWindowAfterAChange) {
  host::sim::SimHost host;
  forms::Application app(host);
  Canvas c;
  c.Load = [&] {
    c.Show();
    EXPECT_EQ(argb(kBoxColour), host.frame().at(10, 9));
    c.box.BackColor = 0x00FF00;
    EXPECT_EQ(argb(kBoxColour), host.frame().at(10, 9));  // not yet on screen
    forms::PumpMessages();
    EXPECT_EQ(argb(0x00FF00), host.frame().at(10, 9));
    forms::End();
  };
  EXPECT_EQ(0, app.run(c));
}

}  // namespace
