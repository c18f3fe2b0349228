// LoadLEDBitmap: picks the LED bitmap resource by colour and state and loads it from the
// program's own module. Touches nothing but the bitmap handle table of the platform layer.
#include "window/LEDBitmaps.h"

vcl::HBITMAP LoadLEDBitmap(TLEDColor color, bool on) {
  const char* name = "LED_GRAY";
  switch (color) {
    case lcGreen:
      name = on ? "LED_GREEN_ON" : "LED_GREEN_OFF";
      break;
    case lcRed:
      name = on ? "LED_RED_ON" : "LED_RED_OFF";
      break;
    case lcGray:
      name = "LED_GRAY";
      break;
  }
  return vcl::LoadBitmapA(vcl::HInstance, name);
}
