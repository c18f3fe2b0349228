// The program's resources: raw bytes from Qt's resource system, our own decoder of
// device-independent bitmaps, and the table of live bitmap handles with their pictures.
#include "platform/vcl/widgets/Resources.h"

#include <cstring>
#include <map>
#include <optional>

#include <QBitmap>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "platform/vcl/OSError.h"
#include "platform/vcl/widgets/DibDecoder.h"

namespace vcl {

namespace {

constexpr const char* kResourcePrefix = ":/kestrion/";

// Win32 codes that LoadBitmapA and LoadIconA leave in GetLastError when they fail.
constexpr win32::DWORD kErrorInvalidData = 13;
constexpr win32::DWORD kErrorResourceNameNotFound = 1814;

// BITMAPINFOHEADER and BITMAPFILEHEADER, as stored (little-endian).
constexpr qsizetype kInfoHeaderSize = 40;
constexpr qsizetype kFileHeaderSize = 14;
constexpr std::uint32_t kBiRgb = 0;
// Larger pictures are refused rather than risking size arithmetic on hostile headers.
constexpr std::int32_t kMaxDimension = 4096;

std::uint16_t ReadU16(const QByteArray& data, qsizetype offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + offset);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const QByteArray& data, qsizetype offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + offset);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t ReadI32(const QByteArray& data, qsizetype offset) {
  return static_cast<std::int32_t>(ReadU32(data, offset));
}

// The fields of the information header that the decoder honours.
struct TDibHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;  // positive: bottom row first
  std::uint16_t bitCount = 0;
  std::uint32_t colorsUsed = 0;
};

std::optional<TDibHeader> ReadDibHeader(const QByteArray& data, qsizetype offset) {
  if (offset < 0 || data.size() - offset < kInfoHeaderSize) return std::nullopt;
  if (ReadU32(data, offset) != kInfoHeaderSize) return std::nullopt;
  TDibHeader header;
  header.width = ReadI32(data, offset + 4);
  header.height = ReadI32(data, offset + 8);
  const std::uint16_t planes = ReadU16(data, offset + 12);
  header.bitCount = ReadU16(data, offset + 14);
  const std::uint32_t compression = ReadU32(data, offset + 16);
  header.colorsUsed = ReadU32(data, offset + 32);
  if (planes != 1 || compression != kBiRgb) return std::nullopt;
  if (header.bitCount != 4 && header.bitCount != 8) return std::nullopt;
  if (header.width <= 0 || header.width > kMaxDimension) return std::nullopt;
  if (header.height == 0 || header.height > kMaxDimension || header.height < -kMaxDimension) {
    return std::nullopt;
  }
  if (header.colorsUsed > (1u << header.bitCount)) return std::nullopt;
  return header;
}

// Decodes a 4- or 8-bit uncompressed DIB whose information header starts at headerOffset and
// whose pixels start at pixelOffset (-1: right after the palette). A null image when the data
// is anything else or too short.
QImage DecodeDibAt(const QByteArray& data, qsizetype headerOffset, qsizetype pixelOffset) {
  const std::optional<TDibHeader> header = ReadDibHeader(data, headerOffset);
  if (!header) return QImage();
  const int colors =
      header->colorsUsed != 0 ? static_cast<int>(header->colorsUsed) : 1 << header->bitCount;
  const qsizetype paletteOffset = headerOffset + kInfoHeaderSize;
  if (data.size() - paletteOffset < 4 * colors) return QImage();
  QList<QRgb> palette;
  for (int i = 0; i < colors; ++i) {
    const auto* entry =
        reinterpret_cast<const unsigned char*>(data.constData() + paletteOffset + 4 * i);
    palette.append(qRgb(entry[2], entry[1], entry[0]));  // stored blue, green, red, reserved
  }
  if (pixelOffset < 0) pixelOffset = paletteOffset + 4 * colors;

  const int width = header->width;
  const bool bottomUp = header->height > 0;
  const int height = bottomUp ? header->height : -header->height;
  const qsizetype stride = ((static_cast<qsizetype>(width) * header->bitCount + 31) / 32) * 4;
  if (pixelOffset > data.size() || data.size() - pixelOffset < stride * height) return QImage();

  QImage image(width, height, QImage::Format_RGB32);
  const auto* pixels = reinterpret_cast<const unsigned char*>(data.constData() + pixelOffset);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = pixels + stride * (bottomUp ? height - 1 - y : y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int index = header->bitCount == 8 ? row[x]
                        : (x % 2 == 0)        ? row[x / 2] >> 4
                                              : row[x / 2] & 0x0F;
      if (index >= colors) return QImage();  // an index past a shortened palette
      out[x] = palette[index];
    }
  }
  return image;
}

// The picture with every pixel of the bottom-left pixel's colour left undrawn.
QPixmap TransparentPixmap(const QImage& image) {
  const QRgb transparent = image.pixel(0, image.height() - 1);
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(transparent, Qt::MaskInColor)));
  return pixmap;
}

// The live bitmaps by handle; handles count up from 1 and are never reused.
struct TBitmapTable {
  std::map<HBITMAP, QPixmap> pictures;
  HBITMAP lastHandle = 0;
};

TBitmapTable& Bitmaps() {
  static TBitmapTable table;
  return table;
}

}  // namespace

QImage DecodeDIB(const QByteArray& dib) { return DecodeDibAt(dib, 0, -1); }

QByteArray ResourceData(const char* name) {
  if (name == nullptr || *name == '\0') return QByteArray();
  QFile file(QString::fromLatin1(kResourcePrefix) + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

HBITMAP LoadBitmapA(HINSTANCE instance, const char* name) {
  if (instance != HInstance) {
    win32::SetLastError(kErrorResourceNameNotFound);
    return 0;
  }
  const QByteArray data = ResourceData(name);
  if (data.isEmpty()) {
    win32::SetLastError(kErrorResourceNameNotFound);
    return 0;
  }
  const QImage image = DecodeDibAt(data, 0, -1);
  if (image.isNull()) {
    win32::SetLastError(kErrorInvalidData);
    return 0;
  }
  TBitmapTable& table = Bitmaps();
  const HBITMAP handle = ++table.lastHandle;
  table.pictures.emplace(handle, TransparentPixmap(image));
  return handle;
}

BOOL DeleteObject(HBITMAP bitmap) {
  if (Bitmaps().pictures.erase(bitmap) == 0) {
    win32::SetLastError(win32::ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

const QPixmap* BitmapPixmap(HBITMAP bitmap) {
  const auto& pictures = Bitmaps().pictures;
  const auto found = pictures.find(bitmap);
  return found == pictures.end() ? nullptr : &found->second;
}

std::size_t LiveBitmapCount() { return Bitmaps().pictures.size(); }

// The icon is a BMP file: its file header gives where the pixels start. It is drawn
// transparently by the same rule as the bitmaps.
QIcon LoadIconA(HINSTANCE instance, const char* name) {
  if (instance != HInstance) {
    win32::SetLastError(kErrorResourceNameNotFound);
    return QIcon();
  }
  const QByteArray data = ResourceData(name);
  if (data.isEmpty()) {
    win32::SetLastError(kErrorResourceNameNotFound);
    return QIcon();
  }
  QImage image;
  if (data.size() >= kFileHeaderSize && std::memcmp(data.constData(), "BM", 2) == 0) {
    image = DecodeDibAt(data, kFileHeaderSize, ReadU32(data, 10));
  }
  if (image.isNull()) {
    win32::SetLastError(kErrorInvalidData);
    return QIcon();
  }
  return QIcon(TransparentPixmap(image));
}

}  // namespace vcl
