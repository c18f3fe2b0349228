// The program's own resources, compiled in through Qt's resource system: the window
// description, the LED bitmaps (device-independent bitmaps without file header) and the icon.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>

class QIcon;
class QPixmap;

namespace vcl {

using HINSTANCE = std::uintptr_t;
using HBITMAP = std::uintptr_t;  // 0 is no bitmap; handles are never reused during a run
using BOOL = int;

// The program's own module.
inline constexpr HINSTANCE HInstance = 1;

// The raw bytes of a named resource (e.g. "TMAINFORM", "LED_GRAY"); empty when unknown.
QByteArray ResourceData(const char* name);

// Decodes the named DIB resource into a new bitmap; 0 when the resource is missing or is not
// a 4- or 8-bit uncompressed DIB. The caller owns the handle (DeleteObject).
HBITMAP LoadBitmapA(HINSTANCE instance, const char* name);
BOOL DeleteObject(HBITMAP bitmap);
// The picture behind a live handle; nullptr for 0 or a deleted handle.
const QPixmap* BitmapPixmap(HBITMAP bitmap);
// Number of bitmap handles not yet deleted (for leak checks).
std::size_t LiveBitmapCount();

// The icon resource (e.g. "MAINICON"); a null icon when missing.
QIcon LoadIconA(HINSTANCE instance, const char* name);

}  // namespace vcl
