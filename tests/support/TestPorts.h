// TTestPorts: a private COM namespace for one test: its own port directory, no built-in
// devices, so that no serial device of the machine is ever opened. Restores the old one.
#pragma once

#include <string>

#include "TempDirectory.h"
#include "platform/serial/ComNamespace.h"

class TTestPorts {
 public:
  TTestPorts();
  ~TTestPorts();
  TTestPorts(const TTestPorts&) = delete;
  TTestPorts& operator=(const TTestPorts&) = delete;

  const std::string& Directory() const { return directory_; }
  // Makes COMn stand for devicePath (a symbolic link, as a user would map a port).
  void Map(int number, const std::string& devicePath);
  void Unmap(int number);

 private:
  TTempDirectory temporary_;
  std::string directory_;  // temporary_'s path
  win32::TComNamespace previous_;
};
