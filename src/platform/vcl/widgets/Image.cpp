// TImage: one LED image on its label; owns the bitmap handle it shows and releases it when
// the next one comes or the image goes.
#include "platform/vcl/widgets/Image.h"

#include <QLabel>
#include <QPixmap>

namespace vcl {

TImage::~TImage() {
  // The label may already be gone with its window; only the handle is ours to release.
  if (bitmap_ != 0) DeleteObject(bitmap_);
}

void TImage::SetBitmap(HBITMAP bitmap) {
  if (bitmap == bitmap_) return;  // already shown and owned: releasing it would lose it
  const HBITMAP previous = bitmap_;
  bitmap_ = bitmap;
  if (label_ != nullptr) {
    // The pixmap carries the mask, so the label draws it unscaled and transparently at the
    // corner its alignment names; without a picture it shows nothing.
    const QPixmap* pixmap = BitmapPixmap(bitmap);
    if (pixmap != nullptr) {
      label_->setPixmap(*pixmap);
    } else {
      label_->clear();
    }
  }
  if (previous != 0) DeleteObject(previous);
}

}  // namespace vcl
