// Writes the page's pictures as PNG files from the very resources the window draws: the five
// LED bitmaps (transparent where the window leaves them undrawn) and the window's icon. Runs
// at build time. Usage: kestrion-make-led-images OUTPUT-DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/vcl/widgets/Resources.h"

namespace {

struct TPicture {
  const char* Resource;
  const char* File;
};

constexpr TPicture kLeds[] = {
    {"LED_GREEN_ON", "led-green-on.png"}, {"LED_GREEN_OFF", "led-green-off.png"},
    {"LED_RED_ON", "led-red-on.png"},     {"LED_RED_OFF", "led-red-off.png"},
    {"LED_GRAY", "led-gray.png"},
};

bool Save(const QImage& image, const std::string& path) {
  if (image.isNull() || !image.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "kestrion-make-led-images: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrion-make-led-images OUTPUT-DIRECTORY\n");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  const std::string folder = argv[1];
  for (const TPicture& led : kLeds) {
    const vcl::HBITMAP bitmap = vcl::LoadBitmapA(vcl::HInstance, led.Resource);
    const QPixmap* pixmap = vcl::BitmapPixmap(bitmap);
    if (pixmap == nullptr) {
      std::fprintf(stderr, "kestrion-make-led-images: the resource %s is missing\n", led.Resource);
      return 1;
    }
    if (!Save(pixmap->toImage(), folder + "/" + led.File)) return 1;
    vcl::DeleteObject(bitmap);
  }
  const QIcon icon = vcl::LoadIconA(vcl::HInstance, "MAINICON");
  if (icon.isNull()) {
    std::fprintf(stderr, "kestrion-make-led-images: the icon resource is missing\n");
    return 1;
  }
  return Save(icon.pixmap(icon.availableSizes().value(0)).toImage(), folder + "/kestrion-icon.png")
             ? 0
             : 1;
}
