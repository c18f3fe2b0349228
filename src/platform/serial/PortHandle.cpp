// The table of open port handles, with CreateFileA and CloseHandle for COM ports.
// Touches the handle table: handle number -> device file descriptor and time-outs.
#include "platform/serial/PortHandle.h"

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/ComNamespace.h"

namespace win32 {

namespace {

// Handle numbers are never reused during a run, so a stale handle is always recognised.
constexpr HANDLE kFirstPortHandle = 0x5000;

// Only the main thread opens and closes ports, as with the rest of the serial layer.
struct THandleTable {
  std::map<HANDLE, detail::TPortHandle> Entries;
  HANDLE NextHandle = kFirstPortHandle;
};

THandleTable& Handles() {
  static THandleTable table;
  return table;
}

bool IsSerialLayerOpen(DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                       DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return desiredAccess == (GENERIC_READ | GENERIC_WRITE) && shareMode == 0 &&
         securityAttributes == nullptr && creationDisposition == OPEN_EXISTING &&
         flagsAndAttributes == FILE_FLAG_WRITE_THROUGH && templateFile == 0;
}

// Raw bytes: no echo, no line editing, no character translation, no signals; the receiver on
// and modem status lines ignored. Speed and stop bits stay as the driver holds them until
// SetCommState. VMIN 1 makes a non-blocking read of an empty line fail with EAGAIN; with
// VMIN 0 it would return 0, which reads like a hung-up line.
int MakeLineRaw(int fd) {
  termios line{};
  if (::tcgetattr(fd, &line) != 0) return errno;
  ::cfmakeraw(&line);
  line.c_iflag &= ~(IXOFF | IXANY | INPCK);
  line.c_cflag |= CLOCAL | CREAD;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &line) != 0) return errno;
  return 0;
}

// TIOCEXCL belongs to the line, not to a descriptor: only the handle that set it clears it.
void ReleaseDevice(int fd) {
  ::ioctl(fd, TIOCNXCL);  // fails only on a line already hung up, which close releases anyway
}

// Takes the opened device for this handle alone: flock keeps out every other opener, this
// process included (it holds also for root, whom TIOCEXCL does not stop), TIOCEXCL keeps out
// programs that do not lock. Returns 0 or the errno of the step that failed; on failure the
// line is left as it was found (the lock goes with the descriptor). The line's settings are
// not touched here: port discovery opens and closes every device, and a device that is only
// probed (it may be the machine's console) must keep its settings.
int TakeDevice(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  // Root passes another program's TIOCEXCL; such a line is taken all the same, and closing
  // would clear the other program's claim.
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return EBUSY;
  if (::ioctl(fd, TIOCEXCL) != 0) return errno;
  return 0;
}

// A line whose other side is gone polls POLLHUP (a pseudo-terminal whose master closed, a tty
// the driver hung up) or POLLERR (a USB adapter that was pulled); poll asks for no event,
// since those two are reported whatever is asked for.
bool LineHungUp(int fd) {
  pollfd entry{fd, 0, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

std::optional<std::string> DevicePathOf(const char* fileName) {
  std::optional<int> number = ComPortNumber(fileName);
  if (!number) return std::nullopt;
  return ComDevicePath(*number);
}

}  // namespace

namespace detail {

BOOL FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL FailWithErrno(int errnoValue) { return FailWith(ErrorFromErrno(errnoValue)); }

BOOL FailWithLineError(int fd, int errnoValue) {
  // ENXIO and ENODEV say so themselves; EIO is a hang-up only when the line reports one.
  if (errnoValue == EIO && LineHungUp(fd)) return FailWith(ERROR_DEVICE_REMOVED);
  return FailWithErrno(errnoValue);
}

TPortHandle* FindPortHandle(HANDLE handle) {
  auto found = Handles().Entries.find(handle);
  if (found == Handles().Entries.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &found->second;
}

TPortHandle* FindPortMakingLineRaw(HANDLE handle) {
  TPortHandle* port = FindPortHandle(handle);
  if (port == nullptr || port->Raw) return port;
  if (int error = MakeLineRaw(port->Fd); error != 0) {
    FailWithLineError(port->Fd, error);
    return nullptr;
  }
  port->Raw = true;
  return port;
}

}  // namespace detail

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                   void* securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE templateFile) {
  if (fileName == nullptr ||
      !IsSerialLayerOpen(desiredAccess, shareMode, securityAttributes, creationDisposition,
                         flagsAndAttributes, templateFile)) {
    detail::FailWith(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::optional<std::string> path = DevicePathOf(fileName);
  if (!path) {
    detail::FailWith(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    detail::FailWithErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  if (int error = TakeDevice(fd); error != 0) {
    ::close(fd);
    detail::FailWithErrno(error);
    return INVALID_HANDLE_VALUE;
  }
  THandleTable& table = Handles();
  HANDLE handle = table.NextHandle++;
  table.Entries[handle] = detail::TPortHandle{fd, COMMTIMEOUTS{}};
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL CloseHandle(HANDLE handle) {
  detail::TPortHandle* port = detail::FindPortHandle(handle);
  if (port == nullptr) return FALSE;
  int fd = port->Fd;
  // The handle is gone whatever close reports: Linux releases the descriptor in any case.
  Handles().Entries.erase(handle);
  ReleaseDevice(fd);
  if (::close(fd) != 0) return detail::FailWithErrno(errno);
  return TRUE;
}

}  // namespace win32
