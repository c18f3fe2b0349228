// The private COM namespace of a test: a temporary port directory, removed afterwards.
// Touches the process-wide COM namespace only.
#include "TestPorts.h"

#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

TTestPorts::TTestPorts() : previous_(win32::ComNamespace()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrion-ports-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  win32::TComNamespace own;
  own.portDirectory = directory_;
  own.builtinDevices = false;
  win32::SetComNamespace(own);
}

TTestPorts::~TTestPorts() {
  win32::SetComNamespace(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void TTestPorts::Map(int number, const std::string& devicePath) {
  std::filesystem::create_symlink(devicePath, directory_ + "/com" + std::to_string(number));
}

void TTestPorts::Unmap(int number) {
  std::filesystem::remove(directory_ + "/com" + std::to_string(number));
}
