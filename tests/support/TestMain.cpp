// Entry of every test program of the core and below: the application object without a
// window system, then GoogleTest.
#include <gtest/gtest.h>

#include "platform/vcl/Application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vcl::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
