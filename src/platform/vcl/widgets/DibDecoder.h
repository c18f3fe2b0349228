// The decoder behind LoadBitmapA, for a device-independent bitmap without file header.
// Internal to the resources: no platform call, so Resources.h does not declare it; the
// resource tests decode with it pictures that the resources do not hold.
#pragma once

#include <QByteArray>
#include <QImage>

namespace vcl {

// A 4- or 8-bit uncompressed DIB as an RGB image (LoadBitmapA makes the corners transparent
// afterwards); a null image for anything else: damaged or unsupported headers, short data.
QImage DecodeDIB(const QByteArray& dib);

}  // namespace vcl
