// TImage: shows one bitmap handle unscaled at its top-left corner, transparently (the
// bottom-left pixel's colour is left undrawn), and owns the handle it shows.
#pragma once

#include "platform/vcl/widgets/Resources.h"

class QLabel;

namespace vcl {

class TImage {
 public:
  explicit TImage(QLabel* label) : label_(label) {}
  ~TImage();
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;

  // Takes ownership of bitmap (0 shows nothing), releases the handle held before, repaints.
  void SetBitmap(HBITMAP bitmap);

 private:
  QLabel* label_;
  HBITMAP bitmap_ = 0;
};

}  // namespace vcl
