// The COM namespace: parses "COMn" names and finds the device file behind each number.
// Touches the process-wide namespace (a plain global: only the main thread uses it).
#include "platform/serial/ComNamespace.h"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

namespace {

constexpr int kFirstComNumber = 1;
constexpr int kLastComNumber = 255;
constexpr std::string_view kDevicePrefix = "\\\\.\\";  // \\.\COMn names the device itself

// COM numbers that stand for the machine's own serial devices when no link says otherwise.
struct TBuiltinRange {
  int firstNumber;
  int lastNumber;
  const char* devicePrefix;  // the device of firstNumber is devicePrefix + "0"
};
constexpr TBuiltinRange kBuiltinRanges[] = {
    {1, 32, "/dev/ttyS"},
    {33, 64, "/dev/ttyUSB"},
    {65, 96, "/dev/ttyACM"},
};

TComNamespace& CurrentNamespace() {
  static TComNamespace current = DefaultComNamespace();
  return current;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithComIgnoringCase(std::string_view name) {
  return name.size() >= 3 && (name[0] == 'C' || name[0] == 'c') &&
         (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm');
}

std::optional<std::string> LinkPath(int number) {
  const std::string& directory = CurrentNamespace().portDirectory;
  if (directory.empty()) return std::nullopt;
  std::string path = directory + "/com" + std::to_string(number);
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return std::nullopt;
  return path;  // also a dangling link: the port is then named but cannot be opened
}

std::optional<std::string> BuiltinPath(int number) {
  if (!CurrentNamespace().builtinDevices) return std::nullopt;
  for (const TBuiltinRange& range : kBuiltinRanges) {
    if (number >= range.firstNumber && number <= range.lastNumber) {
      return range.devicePrefix + std::to_string(number - range.firstNumber);
    }
  }
  return std::nullopt;
}

}  // namespace

TComNamespace DefaultComNamespace() {
  TComNamespace result;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    result.portDirectory = std::string(home) + "/.kestrion-server/ports";
  }
  result.builtinDevices = true;
  return result;
}

void SetComNamespace(TComNamespace comNamespace) { CurrentNamespace() = std::move(comNamespace); }

const TComNamespace& ComNamespace() { return CurrentNamespace(); }

std::optional<int> ComPortNumber(const std::string& name) {
  std::string_view rest = name;
  if (rest.starts_with(kDevicePrefix)) rest.remove_prefix(kDevicePrefix.size());
  if (!StartsWithComIgnoringCase(rest)) return std::nullopt;
  rest.remove_prefix(3);
  // One to three digits without a leading zero: COM1 to COM255 and nothing else.
  if (rest.empty() || rest.size() > 3 || rest[0] == '0') return std::nullopt;
  int number = 0;
  for (char c : rest) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number < kFirstComNumber || number > kLastComNumber) return std::nullopt;
  return number;
}

std::optional<std::string> ComDevicePath(int number) {
  if (number < kFirstComNumber || number > kLastComNumber) return std::nullopt;
  const TComNamespace& current = CurrentNamespace();
  if (current.onlyPort != 0) {
    if (number != current.onlyPort) return std::nullopt;
    if (!current.onlyPortDevice.empty()) return current.onlyPortDevice;
  }
  if (std::optional<std::string> link = LinkPath(number)) return link;
  return BuiltinPath(number);
}

std::string ComDeviceDescription(int number) {
  std::optional<std::string> path = ComDevicePath(number);
  if (!path) return {};
  std::string target(4096, '\0');
  ssize_t length = ::readlink(path->c_str(), target.data(), target.size());
  if (length < 0) return *path;  // not a link: the device file itself
  target.resize(static_cast<std::size_t>(length));
  return target;
}

}  // namespace win32
