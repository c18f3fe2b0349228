// Writes the desktop icons of the window as PNG files, from the very icon the window shows
// (the MAINICON resource, transparent where it is meant to be), at 32 x 32 and scaled up by
// whole pixels. Runs at build time. Usage: kestrion-make-icons OUTPUT-DIRECTORY SIZE...
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/vcl/widgets/Resources.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrion-make-icons OUTPUT-DIRECTORY SIZE...\n");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  const QIcon icon = vcl::LoadIconA(vcl::HInstance, "MAINICON");
  if (icon.isNull()) {
    std::fprintf(stderr, "kestrion-make-icons: the icon resource is missing\n");
    return 1;
  }
  const QImage source = icon.pixmap(icon.availableSizes().value(0)).toImage();
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0 || size % source.width() != 0) {
      std::fprintf(stderr, "kestrion-make-icons: %s is no multiple of %d\n", argv[i],
                   source.width());
      return 1;
    }
    // Whole pixels, no smoothing: the 16-colour drawing stays as sharp as in the window.
    const QImage scaled = source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const std::string path = std::string(argv[1]) + "/kestrion-server-" + argv[i] + ".png";
    if (!scaled.save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "kestrion-make-icons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
