// LoadLEDBitmap: the LED pictures of the state display, one new bitmap handle per call from
// the program's resources. Keeps no state; the caller owns every handle it gets.
#pragma once

#include "platform/vcl/widgets/Resources.h"

enum TLEDColor { lcGreen, lcRed, lcGray };

// A new handle of the LED bitmap for the colour, lit or dark (gray has one picture and
// ignores on); 0 when the bitmap cannot be loaded. The caller releases it or hands it on.
vcl::HBITMAP LoadLEDBitmap(TLEDColor color, bool on);
