// The compiled-in resources: the five LED bitmaps byte for byte against their designed picture,
// their decoding and transparency, LoadLEDBitmap's choice, the icon, and the DIB decoder's
// refusal of pictures it cannot read. Touches the bitmap handle table only.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/vcl/OSError.h"
#include "platform/vcl/widgets/DibDecoder.h"
#include "platform/vcl/widgets/Resources.h"
#include "window/LEDBitmaps.h"

namespace {

// The LED, top row first: . silver (transparent), o black outline, x fill, w white highlight.
const char* const kPicture[16] = {
    ".....oooooo.....", "....oxxxxxxo....", "..ooxxxxxxxxoo..", "..oxxxxxxxxxxo..",
    ".oxxxxwwxxxxxxo.", "oxxxxwxxxxxxxxxo", "oxxxwxxxxxxxxxxo", "oxxxwxxxxxxxxxxo",
    "oxxxxxxxxxxxxxxo", "oxxxxxxxxxxxxxxo", "oxxxxxxxxxxxxxxo", ".oxxxxxxxxxxxxo.",
    "..oxxxxxxxxxxo..", "..ooxxxxxxxxoo..", "....oxxxxxxo....", ".....oooooo.....",
};

// The standard 16-colour palette of Windows, as RGB.
constexpr QRgb kPalette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                               0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                               0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The five bitmaps differ only in fillIndex, the kPalette entry for the 'x' pixels; outline,
// highlight and corners have the same index in each. Green on takes entry 10 (0x00FF00), green off
// entry 2 (0x008000).
struct TLed {
  const char* name;
  int fillIndex;
  TLEDColor color;
  bool on;
};
constexpr TLed kLeds[] = {
    {"LED_GREEN_ON", 10, lcGreen, true}, {"LED_GREEN_OFF", 2, lcGreen, false},
    {"LED_RED_ON", 9, lcRed, true},      {"LED_RED_OFF", 1, lcRed, false},
    {"LED_GRAY", 7, lcGray, false},
};

// Silver is entry 8, black 0 and white 15. A letter other than '.', 'o' and 'w' counts as fill, so
// a mistyped pixel in kPicture would be drawn in the fill colour. The gray LED fills with 7
// (0x808080), not with silver 8, which keeps its circle apart from the transparent corners.
int PaletteIndex(char pixel, int fillIndex) {
  switch (pixel) {
    case '.':
      return 8;
    case 'o':
      return 0;
    case 'w':
      return 15;
    default:
      return fillIndex;
  }
}

// Lowest byte first: 40 with size 4 becomes 28 00 00 00 in hex. The size must not exceed 4, since
// a 32-bit value cannot be shifted by 32.
void AppendLittleEndian(QByteArray& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 232-byte DIB of one LED as designed: information header, palette, 4-bit rows bottom-up.
QByteArray DesignedDib(int fillIndex) {
  QByteArray dib;
  // Header size, width and height. The positive height is what declares the rows as bottom-up.
  for (std::uint32_t field : {40u, 16u, 16u}) AppendLittleEndian(dib, field, 4);
  AppendLittleEndian(dib, 1, 2);  // planes
  AppendLittleEndian(dib, 4, 2);  // bits per pixel
  // Compression 0 is uncompressed, and 128 is the pixel size: 16 rows of 8 bytes. The last two
  // zeros are the colour counts; a used count of 0 means the full 16 entries at 4 bits.
  for (std::uint32_t field : {0u, 128u, 0u, 0u, 0u, 0u}) AppendLittleEndian(dib, field, 4);
  // A palette entry is stored as blue, green, red and a zero byte, the reverse of the order in a
  // QRgb literal.
  for (QRgb colour : kPalette) {
    dib.append(static_cast<char>(qBlue(colour)));
    dib.append(static_cast<char>(qGreen(colour)));
    dib.append(static_cast<char>(qRed(colour)));
    dib.append('\0');
  }
  // The left pixel of each pair goes into the high four bits: row 4 starts with ".o", which gives
  // 0x80. A row takes 8 bytes, already a multiple of four, so it needs no padding.
  for (int row = 15; row >= 0; --row) {
    for (int column = 0; column < 16; column += 2) {
      dib.append(static_cast<char>(PaletteIndex(kPicture[row][column], fillIndex) << 4 |
                                   PaletteIndex(kPicture[row][column + 1], fillIndex)));
    }
  }
  return dib;
}

// A handle without a pixmap gives a null image. The fixed ARGB32 format lets two pictures be
// compared whatever format the pixmap converts to.
QImage PictureOf(vcl::HBITMAP bitmap) {
  const QPixmap* pixmap = vcl::BitmapPixmap(bitmap);
  return pixmap == nullptr ? QImage() : pixmap->toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(ResourcesTest, EachLedBitmapIsTheDesignedDibByteForByte) {
  for (const TLed& led : kLeds) {
    SCOPED_TRACE(led.name);
    const QByteArray expected = DesignedDib(led.fillIndex);
    // 40 bytes of header, 64 of palette and 128 of pixels. This checks the expectation itself
    // before the resource is held against it.
    ASSERT_EQ(expected.size(), 232);
    const QByteArray actual = vcl::ResourceData(led.name);
    ASSERT_EQ(actual.size(), expected.size());
    // Going byte by byte lets a failure name the offset: from 40 on it lies in the palette, from
    // 104 on in the pixels.
    for (qsizetype i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(static_cast<unsigned char>(actual[i]), static_cast<unsigned char>(expected[i]))
          << "first difference at byte " << i;
    }
  }
}

TEST(ResourcesTest, LoadedLedShowsItsColoursWithOnlyTheSilverCornersTransparent) {
  // The table may already hold bitmaps, so the test compares with this count and not with zero.
  const std::size_t liveBefore = vcl::LiveBitmapCount();
  for (const TLed& led : kLeds) {
    SCOPED_TRACE(led.name);
    const vcl::HBITMAP bitmap = vcl::LoadBitmapA(vcl::HInstance, led.name);
    ASSERT_NE(bitmap, 0u);
    const QImage picture = PictureOf(bitmap);
    ASSERT_EQ(picture.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const QRgb pixel = picture.pixel(x, y);
        const char designed = kPicture[y][x];
        if (designed == '.') {
          EXPECT_EQ(qAlpha(pixel), 0) << "silver drawn at " << x << "," << y;
        } else {
          EXPECT_EQ(qAlpha(pixel), 255) << "circle not drawn at " << x << "," << y;
          // The mask drops the alpha byte, which kPalette's entries do not carry.
          EXPECT_EQ(pixel & 0xFFFFFF, kPalette[PaletteIndex(designed, led.fillIndex)])
              << "colour at " << x << "," << y;
        }
      }
    }
    EXPECT_TRUE(vcl::DeleteObject(bitmap));
    // A deleted handle must no longer lead to a pixmap.
    EXPECT_EQ(vcl::BitmapPixmap(bitmap), nullptr);
  }
  EXPECT_EQ(vcl::LiveBitmapCount(), liveBefore);
}

TEST(ResourcesTest, LoadLedBitmapPicksTheResourceByColourAndStateAndGivesANewHandleEachTime) {
  struct TChoice {
    TLEDColor color;
    bool on;
    const char* name;
  };
  // Gray has a single picture, so both of its states expect the same resource.
  const TChoice choices[] = {
      {lcGreen, true, "LED_GREEN_ON"}, {lcGreen, false, "LED_GREEN_OFF"},
      {lcRed, true, "LED_RED_ON"},     {lcRed, false, "LED_RED_OFF"},
      {lcGray, true, "LED_GRAY"},      {lcGray, false, "LED_GRAY"},
  };
  const std::size_t liveBefore = vcl::LiveBitmapCount();
  for (const TChoice& c : choices) {
    SCOPED_TRACE(std::string(c.name) + (c.on ? " for on" : " for off"));
    const vcl::HBITMAP chosen = LoadLEDBitmap(c.color, c.on);
    const vcl::HBITMAP again = LoadLEDBitmap(c.color, c.on);
    const vcl::HBITMAP reference = vcl::LoadBitmapA(vcl::HInstance, c.name);
    ASSERT_NE(chosen, 0u);
    EXPECT_NE(chosen, again);
    // Three loads must add exactly three bitmaps; a handle shared between two calls would leave
    // the count short.
    EXPECT_EQ(vcl::LiveBitmapCount(), liveBefore + 3);
    EXPECT_EQ(PictureOf(chosen), PictureOf(reference));
    EXPECT_EQ(PictureOf(again), PictureOf(reference));
    // Released within the round, because the next round again expects liveBefore + 3.
    for (vcl::HBITMAP bitmap : {chosen, again, reference}) vcl::DeleteObject(bitmap);
  }
  EXPECT_EQ(vcl::LiveBitmapCount(), liveBefore);
}

TEST(ResourcesTest, WhatIsNoBitmapOfThisModuleYieldsNoHandle) {
  constexpr win32::DWORD kResourceNotFound = 1814, kInvalidData = 13;
  struct TMiss {
    vcl::HINSTANCE instance;
    const char* name;
    win32::DWORD error;
  };
  // Names are matched with their case, and only under this module's instance. The last row tells a
  // resource of another kind apart from a missing one by its error code.
  const TMiss misses[] = {
      {vcl::HInstance, "LED_BLUE", kResourceNotFound},
      {vcl::HInstance, "led_gray", kResourceNotFound},
      {vcl::HInstance, nullptr, kResourceNotFound},
      {vcl::HInstance + 1, "LED_GRAY", kResourceNotFound},
      {vcl::HInstance, "TMAINFORM", kInvalidData},  // a resource, but no bitmap
  };
  const std::size_t liveBefore = vcl::LiveBitmapCount();
  for (const TMiss& miss : misses) {
    SCOPED_TRACE(miss.name == nullptr ? "null name" : miss.name);
    // Several rows in a row expect the same code, so without the reset an error left by the
    // previous miss could pass for this one's.
    win32::SetLastError(0);
    EXPECT_EQ(vcl::LoadBitmapA(miss.instance, miss.name), 0u);
    EXPECT_EQ(win32::GetLastError(), miss.error);
  }
  EXPECT_EQ(vcl::LiveBitmapCount(), liveBefore);
  const vcl::HBITMAP bitmap = vcl::LoadBitmapA(vcl::HInstance, "LED_GRAY");
  ASSERT_TRUE(vcl::DeleteObject(bitmap));
  EXPECT_FALSE(vcl::DeleteObject(bitmap)) << "released twice";
  EXPECT_FALSE(vcl::DeleteObject(0));
}

TEST(ResourcesTest, MainIconLoadsAtThirtyTwoPixels) {
  const QIcon icon = vcl::LoadIconA(vcl::HInstance, "MAINICON");
  ASSERT_FALSE(icon.isNull());
  // QIcon can scale a larger picture down to 32 pixels, so the pixmap's size alone would not prove
  // that this size is stored.
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  EXPECT_EQ(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
  EXPECT_TRUE(vcl::LoadIconA(vcl::HInstance, "NOICON").isNull());
  EXPECT_TRUE(vcl::LoadIconA(vcl::HInstance, "LED_GRAY").isNull()) << "a DIB is no icon file";
}

// Overwrites in place, so the array must already reach offset + 4. The offsets used below are
// those of the information header: 0 its size, 4 width, 8 height, 16 compression, 20 pixel size,
// 32 colours used.
void PutU32(QByteArray& bytes, int offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutU16(QByteArray& bytes, int offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// The gray LED stored top-down (negative height): the same picture.
QByteArray TopDownDib() {
  const QByteArray bottomUp = DesignedDib(7);
  QByteArray dib = bottomUp.left(40 + 64);
  // Stored as two's complement, 0xFFFFFFF0.
  PutU32(dib, 8, static_cast<std::uint32_t>(-16));
  // The last stored row is the top of the picture, so copying the rows from last to first puts the
  // top one first.
  for (int row = 15; row >= 0; --row) dib.append(bottomUp.mid(40 + 64 + 8 * row, 8));
  return dib;
}

// The gray LED with one byte per pixel and a palette of 16 colours named in the header.
QByteArray EightBitDib() {
  QByteArray dib = DesignedDib(7).left(40 + 64);
  PutU16(dib, 14, 8);
  // One byte per pixel doubles the pixel size to 16 * 16 = 256.
  PutU32(dib, 20, 256);
  // At 8 bits a count of 0 would mean 256 colours, while only 16 entries follow the header.
  PutU32(dib, 32, 16);
  for (int row = 15; row >= 0; --row) {
    for (int column = 0; column < 16; ++column) {
      dib.append(static_cast<char>(PaletteIndex(kPicture[row][column], 7)));
    }
  }
  return dib;
}

TEST(ResourcesTest, DecoderReadsOtherLayoutsAndRefusesDamagedPictures) {
  const QImage gray = vcl::DecodeDIB(DesignedDib(7));
  ASSERT_EQ(gray.size(), QSize(16, 16));
  // Fill in the middle of the circle. The next check finds a picture decoded upside down: the
  // mirrored pixel, row 11 column 6, is fill and not white.
  EXPECT_EQ(gray.pixel(8, 8) & 0xFFFFFF, 0x808080u);
  EXPECT_EQ(gray.pixel(6, 4) & 0xFFFFFF, 0xFFFFFFu);  // the highlight, near the top
  EXPECT_EQ(vcl::DecodeDIB(TopDownDib()), gray);
  EXPECT_EQ(vcl::DecodeDIB(EightBitDib()), gray);

  struct TDamage {
    const char* name;
    std::function<void(QByteArray&)> damage;
  };
  // Each row spoils one thing in an otherwise valid DIB. The cuts stop one byte short: 231 of 232
  // bytes, 103 of the 104 before the pixels, 39 of the 40 header bytes. The huge width times 4
  // bits is 2^32, which would wrap to 0 in 32-bit arithmetic.
  const TDamage damages[] = {
      {"empty", [](QByteArray& d) { d.clear(); }},
      {"pixels cut short", [](QByteArray& d) { d.chop(1); }},
      {"palette cut short", [](QByteArray& d) { d.truncate(40 + 63); }},
      {"header cut short", [](QByteArray& d) { d.truncate(39); }},
      {"core header size", [](QByteArray& d) { PutU32(d, 0, 12); }},
      {"width 0", [](QByteArray& d) { PutU32(d, 4, 0); }},
      {"negative width", [](QByteArray& d) { PutU32(d, 4, static_cast<std::uint32_t>(-16)); }},
      {"height 0", [](QByteArray& d) { PutU32(d, 8, 0); }},
      {"huge height", [](QByteArray& d) { PutU32(d, 8, 0x7FFFFFFF); }},
      {"huge width", [](QByteArray& d) { PutU32(d, 4, 0x40000000); }},
      {"2 planes", [](QByteArray& d) { PutU16(d, 12, 2); }},
      {"24 bits per pixel", [](QByteArray& d) { PutU16(d, 14, 24); }},
      {"RLE4 compression", [](QByteArray& d) { PutU32(d, 16, 2); }},
      {"17 colours of 4 bits", [](QByteArray& d) { PutU32(d, 32, 17); }},
      // A palette of 8 colours, while the pixels use index 8 (silver) and above.
      {"index past the palette", [](QByteArray& d) { PutU32(d, 32, 8); }},
  };
  for (const TDamage& c : damages) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that damages do not add up.
    QByteArray dib = DesignedDib(7);
    c.damage(dib);
    EXPECT_TRUE(vcl::DecodeDIB(dib).isNull());
  }
}

}  // namespace
