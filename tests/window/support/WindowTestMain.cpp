// Entry of the window's test program: the widget application on Qt's offscreen platform, so
// that the real window can be built without a display, then GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/Application.h"
#include "platform/vcl/widgets/WidgetApplication.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  vcl::TApplication application(vcl::WidgetApplication(argc, argv));
  return RUN_ALL_TESTS();
}
