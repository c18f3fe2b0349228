// The private COM namespace of a test: a temporary port directory, removed afterwards.
// Touches the process-wide COM namespace only.
#include "TestPorts.h"

#include <filesystem>

TTestPorts::TTestPorts()
    : temporary_("kestrion-ports"),
      directory_(temporary_.Path().string()),
      previous_(win32::ComNamespace()) {
  win32::TComNamespace own;
  own.portDirectory = directory_;
  own.builtinDevices = false;
  win32::SetComNamespace(own);
}

TTestPorts::~TTestPorts() { win32::SetComNamespace(previous_); }

void TTestPorts::Map(int number, const std::string& devicePath) {
  std::filesystem::create_symlink(devicePath, directory_ + "/com" + std::to_string(number));
}

void TTestPorts::Unmap(int number) {
  std::filesystem::remove(directory_ + "/com" + std::to_string(number));
}
