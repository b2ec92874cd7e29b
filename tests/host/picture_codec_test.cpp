/*
 * Builds tiny BMP, GIF and classic icon files byte by byte, decodes them with decodePicture and
 * checks every pixel as 0xAARRGGBB: opaque for BMP and GIF, and zero alpha where the icon's AND
 * mask is set. JPEG files read from the TV_HOST_FIXTURES directory are only checked near two
 * points, since that coding is lossy. Prefixes of each built file must be refused, with a reason
 * written to the error string when one is given.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/codec.h"

namespace host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as BMP, GIF and ICO store their header fields.
void le16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void le32(Bytes& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

// The pictures below are 0xRRGGBB colours or palette indices, top row first.
using Rows = std::vector<std::vector<std::uint32_t>>;

// A 24-bit bottom-up BMP; rows are padded to 4 bytes.
Bytes makeBmp(const Rows& rgb) {
  // Takes every row to be as wide as the first. For the 3×2 picture below, stride is (9 + 3) / 4 *
  // 4 = 12, so each row gets 3 padding bytes and the file is 54 + 24 = 78 bytes.
  const int h = static_cast<int>(rgb.size()), w = static_cast<int>(rgb[0].size());
  const int stride = (w * 3 + 3) / 4 * 4;
  Bytes b{'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels start right after them.
  le32(b, 54 + stride * h);
  le32(b, 0);
  le32(b, 54);
  le32(b, 40);
  le32(b, w);
  le32(b, h);
  le16(b, 1);
  le16(b, 24);
  for (int i = 0; i < 6; ++i) le32(b, 0);
  // A positive height means bottom-up, so the last row goes first; each pixel is written blue,
  // green, red.
  for (int y = h - 1; y >= 0; --y) {
    for (std::uint32_t c : rgb[y]) b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
    b.resize(b.size() + stride - w * 3, 0);
  }
  return b;
}

// A GIF87a with a four-colour global table. The LZW stream sends a clear code before every
// second pixel, so every code stays 3 bits wide.
Bytes makeGif(const std::vector<std::uint32_t>& palette, const Rows& index) {
  const int h = static_cast<int>(index.size()), w = static_cast<int>(index[0].size());
  Bytes b{'G', 'I', 'F', '8', '7', 'a'};
  le16(b, w);
  le16(b, h);
  b.insert(b.end(), {0x81, 0, 0});  // global table of 4 entries
  for (std::uint32_t c : palette) b.insert(b.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
  b.push_back(0x2C);
  le16(b, 0);
  le16(b, 0);
  le16(b, w);
  le16(b, h);
  b.push_back(0);
  b.push_back(2);  // minimum code size

  // With a minimum code size of 2, clear is 4, end is 5 and the first free entry is 6. A decoder
  // adds an entry only at the second code after a clear, so the table never reaches 8 entries and
  // the width stays 3 bits.
  std::vector<unsigned> codes;
  int n = 0;
  for (const auto& row : index)
    for (std::uint32_t i : row) {
      if (n++ % 2 == 0) codes.push_back(4);  // clear
      codes.push_back(i);
    }
  codes.push_back(5);  // end of information
  Bytes packed;
  unsigned acc = 0, bits = 0;
  // Packed least significant bit first: the first row's codes 4, 0, 1 give 4 + (1 << 6) = 0x44 as
  // the first byte.
  for (unsigned c : codes) {
    acc |= c << bits;
    bits += 3;
    while (bits >= 8) {
      packed.push_back(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  // A last partial byte keeps its leftover bits in the low end.
  if (bits) packed.push_back(acc & 0xFF);
  // One sub-block, whose length byte fits while fewer than 256 bytes are packed; the 6-pixel
  // picture needs 10 codes, 30 bits, so 4 bytes.
  b.push_back(static_cast<std::uint8_t>(packed.size()));
  b.insert(b.end(), packed.begin(), packed.end());
  // A zero-length sub-block ends the image data; 0x3B is the trailer.
  b.insert(b.end(), {0x00, 0x3B});
  return b;
}

// A classic icon: 8-bit palette (256 entries) and a 1-bit AND mask (1 = transparent).
Bytes makeIco(const std::vector<std::uint32_t>& palette, const Rows& index, const Rows& mask) {
  const int h = static_cast<int>(index.size()), w = static_cast<int>(index[0].size());
  // For the 5×3 icon below, xorStride is 8 and andStride is ((5 + 7) / 8 + 3) / 4 * 4 = 4, so size
  // is 40 + 1024 + 12 * 3 = 1100.
  const int xorStride = (w + 3) / 4 * 4, andStride = ((w + 7) / 8 + 3) / 4 * 4;
  const std::uint32_t size = 40 + 256 * 4 + (xorStride + andStride) * h;
  Bytes b;
  le16(b, 0);
  le16(b, 1);
  le16(b, 1);
  b.insert(b.end(), {std::uint8_t(w), std::uint8_t(h), 0, 0});
  le16(b, 1);
  le16(b, 8);
  le32(b, size);
  // The image starts after the 6-byte header and one 16-byte directory entry.
  le32(b, 22);
  le32(b, 40);
  le32(b, w);
  // Doubled because the colour rows are followed by the mask rows.
  le32(b, 2 * h);
  le16(b, 1);
  le16(b, 8);
  for (int i = 0; i < 6; ++i) le32(b, 0);
  // Palette entries past the given colours are black; each is blue, green, red, then a zero byte.
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t c = i < static_cast<int>(palette.size()) ? palette[i] : 0;
    b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0});
  }
  for (int y = h - 1; y >= 0; --y) {
    for (std::uint32_t i : index[y]) b.push_back(static_cast<std::uint8_t>(i));
    b.resize(b.size() + xorStride - w, 0);
  }
  for (int y = h - 1; y >= 0; --y) {
    Bytes row(andStride, 0);
    for (int x = 0; x < w; ++x)
      if (mask[y][x]) row[x / 8] |= 0x80 >> (x % 8);
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// A missing file leaves the stream failed, so the result is empty.
Bytes readFixture(const std::string& name) {
  std::ifstream in(std::string(TV_HOST_FIXTURES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Sizes are asserted first so the loop never reads outside either picture.
void expectPixels(const Bitmap& bmp, const Rows& argb) {
  ASSERT_EQ(bmp.height, static_cast<int>(argb.size()));
  ASSERT_EQ(bmp.width, static_cast<int>(argb[0].size()));
  ASSERT_EQ(bmp.pixels.size(), static_cast<std::size_t>(bmp.width) * bmp.height);
  for (int y = 0; y < bmp.height; ++y)
    for (int x = 0; x < bmp.width; ++x)
      EXPECT_EQ(bmp.at(x, y), argb[y][x]) << std::hex << "at (" << std::dec << x << ", " << y << ")";
}

// Four colours, matching the GIF's four-entry table.
const std::vector<std::uint32_t> kPalette{0x102030, 0xFF0000, 0x00FF00, 0x0000FF};

TEST(DecodePicture, Bmp24BitWithPaddedRowsIsExact) {
  const Rows rgb{{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x123456}};
  std::string error;
  const auto bmp = decodePicture(makeBmp(rgb), &error);
  ASSERT_TRUE(bmp) << error;
  // BMP pixels carry no alpha, so each comes back opaque.
  expectPixels(*bmp, {{0xFFFF0000, 0xFF00FF00, 0xFF0000FF}, {0xFFFFFFFF, 0xFF000000, 0xFF123456}});
}

TEST(DecodePicture, Gif87aIsExact) {
  const Rows index{{0, 1, 2}, {3, 0, 1}};
  std::string error;
  const auto gif = decodePicture(makeGif(kPalette, index), &error);
  ASSERT_TRUE(gif) << error;
  expectPixels(*gif, {{0xFF102030, 0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFF102030, 0xFFFF0000}});
}

TEST(DecodePicture, IconMaskGivesTransparentPixels) {
  const Rows index{{1, 2, 3, 1, 2}, {3, 3, 3, 3, 3}, {0, 1, 0, 1, 0}};
  const Rows mask{{1, 0, 0, 0, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}};
  std::string error;
  const auto ico = decodePicture(makeIco(kPalette, index, mask), &error);
  ASSERT_TRUE(ico) << error;
  ASSERT_EQ(ico->width, 5);
  ASSERT_EQ(ico->height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      SCOPED_TRACE(testing::Message() << "at (" << x << ", " << y << ")");
      if (mask[y][x])
        EXPECT_EQ(ico->at(x, y) >> 24, 0u);
      else
        EXPECT_EQ(ico->at(x, y), 0xFF000000u | kPalette[index[y][x]]);
    }
}

TEST(DecodePicture, JpegBaselineAndProgressive) {
  for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = readFixture(name);
    ASSERT_FALSE(bytes.empty());
    std::string error;
    const auto jpg = decodePicture(bytes, &error);
    ASSERT_TRUE(jpg) << error;
    ASSERT_EQ(jpg->width, 16);
    ASSERT_EQ(jpg->height, 16);
    // Every JPEG pixel must be opaque; colours get a tolerance of 24 per channel.
    for (std::uint32_t p : jpg->pixels) ASSERT_EQ(p >> 24, 0xFFu);
    // Lossy: the halves' middles are near pure red and pure blue.
    const auto near = [](std::uint32_t p, std::uint32_t rgb) {
      for (int shift : {16, 8, 0})
        if (std::abs(int((p >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > 24) return false;
      return true;
    };
    EXPECT_TRUE(near(jpg->at(3, 8), 0xFF0000)) << std::hex << jpg->at(3, 8);
    EXPECT_TRUE(near(jpg->at(12, 8), 0x0000FF)) << std::hex << jpg->at(12, 8);
  }
}

TEST(DecodePicture, RefusesGarbageAndTruncatedDataWithAReason) {
  const Rows rgb{{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x123456}};
  const Rows index{{1, 2, 3, 1, 2}, {3, 3, 3, 3, 3}, {0, 1, 0, 1, 0}};
  const Bytes bmp = makeBmp(rgb);
  const Bytes gif = makeGif(kPalette, {{0, 1, 2}, {3, 0, 1}});
  const Bytes ico = makeIco(kPalette, index, Rows(3, std::vector<std::uint32_t>(5, 0)));
  const Bytes jpg = readFixture("baseline.jpg");
  const Bytes progressive = readFixture("progressive.jpg");
  const std::string text = "this is not a picture at all, just some words";
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Each cut lands inside its named part: a GIF's fixed header is 13 bytes before its 12-byte
  // palette, so 10 stops in the header and 16 in the palette; the icon's palette spans bytes 62 to
  // 1085.
  const Case cases[] = {
      {"nothing", {}},
      {"text", Bytes(text.begin(), text.end())},
      {"BMP signature only", Bytes(bmp.begin(), bmp.begin() + 2)},
      {"BMP cut in its pixels", Bytes(bmp.begin(), bmp.end() - 8)},
      {"GIF cut in its header", Bytes(gif.begin(), gif.begin() + 10)},
      {"GIF cut in its palette", Bytes(gif.begin(), gif.begin() + 16)},
      {"ICO directory only", Bytes(ico.begin(), ico.begin() + 22)},
      {"ICO cut in its palette", Bytes(ico.begin(), ico.begin() + 300)},
      {"JPEG cut in its header", Bytes(jpg.begin(), jpg.begin() + 20)},
      {"progressive JPEG cut in its scans", Bytes(progressive.begin(), progressive.begin() + progressive.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(decodePicture(c.bytes, &error));
    EXPECT_FALSE(error.empty());
    // A refusal must not depend on getting a string to write into.
    EXPECT_FALSE(decodePicture(c.bytes));  // no place for the reason is fine too
  }
}

}  // namespace
}  // namespace host
