// The COM namespace: which device file stands behind "COMn". A link in the port directory
// (~/.kestrion-server/ports/com<n>) wins; otherwise the built-in mapping of serial devices.
#pragma once

#include <optional>
#include <string>

namespace win32 {

struct TComNamespace {
  std::string portDirectory;   // holds the links com1 ... com255; empty for none
  bool builtinDevices = true;  // COM1-32 ttyS, COM33-64 ttyUSB, COM65-96 ttyACM
  // 1 to 255: the namespace holds this one port and nothing else, so that an unattended
  // program never touches another device; 0: every number as above.
  int onlyPort = 0;
  std::string onlyPortDevice;  // with onlyPort: the device file itself, in place of the
                               // link and the built-in mapping; empty: those as usual
};

// ~/.kestrion-server/ports with the built-in devices (HOME unset: no port directory).
TComNamespace DefaultComNamespace();
// Process-wide; tests and benchmarks pass their own directory and no built-in devices.
void SetComNamespace(TComNamespace comNamespace);
const TComNamespace& ComNamespace();

// The number n of "COMn" or "\\.\COMn" (1 to 255); nothing for any other name.
std::optional<int> ComPortNumber(const std::string& name);
// The device path behind COMn in the current namespace; nothing when n maps to nothing.
// A link is returned as the link's own path (the device it points to is opened through it).
std::optional<std::string> ComDevicePath(int number);
// What a user reads: the link's target for a link, else the device path; empty for none.
std::string ComDeviceDescription(int number);

}  // namespace win32
