// ReadFile, WriteFile, PurgeComm and the per-handle COMMTIMEOUTS: Win32's synchronous reads
// and writes with their time-outs, over the non-blocking descriptor and poll.
// Touches the handle's time-outs and the device's queues.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/PortHandle.h"

namespace win32 {

using detail::FailWith;
using detail::FailWithLineError;

namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// When a read ends, after the Win32 rules for COMMTIMEOUTS.
struct TReadLimits {
  std::optional<TClock::time_point> deadline;  // total time-out; none: wait for every byte
  std::optional<milliseconds> interval;        // longest gap after the first byte
  bool returnWhenAny = false;                  // done as soon as one byte is there
};

// A total of multiplier * count + constant ms; both 0 means no total limit.
std::optional<TClock::time_point> TotalDeadline(TClock::time_point start, DWORD multiplier,
                                                DWORD constant, DWORD count) {
  if (multiplier == 0 && constant == 0) return std::nullopt;
  std::uint64_t total = std::uint64_t{multiplier} * count + constant;
  return start + milliseconds(static_cast<std::int64_t>(total));
}

TReadLimits ReadLimits(const COMMTIMEOUTS& t, DWORD count, TClock::time_point start) {
  TReadLimits limits;
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
      t.ReadTotalTimeoutConstant == 0) {
    limits.deadline = start;  // what has arrived, at once
    limits.returnWhenAny = true;
    return limits;
  }
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
      t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
    limits.deadline = start + milliseconds(t.ReadTotalTimeoutConstant);  // for the first byte
    limits.returnWhenAny = true;
    return limits;
  }
  limits.deadline =
      TotalDeadline(start, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
  if (t.ReadIntervalTimeout != 0) limits.interval = milliseconds(t.ReadIntervalTimeout);
  return limits;
}

// The poll time-out until the earlier limit, rounded up so that poll never wakes early;
// -1 for no limit, 0 when a limit has passed.
int PollTimeout(std::optional<TClock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<milliseconds>(*deadline - TClock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

std::optional<TClock::time_point> Earlier(std::optional<TClock::time_point> a,
                                          std::optional<TClock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Waits for the descriptor to become ready for `events`; false when the time-out passed.
// Returns the errno of a failed poll through `error`.
bool WaitReady(int fd, short events, int timeoutMs, int& error) {
  pollfd entry{fd, events, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeoutMs);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
}

}  // namespace

BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  detail::TPortHandle* port = detail::FindPortHandle(handle);
  if (port == nullptr) return FALSE;
  if (timeouts == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  *timeouts = port->Timeouts;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS* timeouts) {
  detail::TPortHandle* port = detail::FindPortHandle(handle);
  if (port == nullptr) return FALSE;
  if (timeouts == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  // The one combination Win32 refuses: "return on the first byte" with an endless wait.
  if (timeouts->ReadIntervalTimeout == MAXDWORD &&
      timeouts->ReadTotalTimeoutMultiplier == MAXDWORD &&
      timeouts->ReadTotalTimeoutConstant == MAXDWORD) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  port->Timeouts = *timeouts;
  return TRUE;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
  if (bytesRead != nullptr) *bytesRead = 0;
  detail::TPortHandle* port = detail::FindPortMakingLineRaw(handle);
  if (port == nullptr) return FALSE;
  if (overlapped != nullptr || bytesRead == nullptr || (buffer == nullptr && bytesToRead > 0)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  TReadLimits limits = ReadLimits(port->Timeouts, bytesToRead, TClock::now());
  std::optional<TClock::time_point> intervalDeadline;
  DWORD got = 0;
  while (got < bytesToRead) {
    ssize_t n = ::read(port->Fd, bytes + got, bytesToRead - got);
    if (n > 0) {
      got += static_cast<DWORD>(n);
      if (limits.returnWhenAny) break;
      if (limits.interval) intervalDeadline = TClock::now() + *limits.interval;
      continue;
    }
    // A hung-up line reads end-of-file: the device is gone (ENXIO). What arrived before an
    // error is handed out; the next read reports the error.
    int error = n == 0 ? ENXIO : errno;
    if (error == EINTR) continue;
    if (error != EAGAIN) {
      if (got > 0) break;
      return FailWithLineError(port->Fd, error);
    }
    int timeoutMs = PollTimeout(Earlier(limits.deadline, intervalDeadline));
    if (timeoutMs == 0) break;
    int pollError = 0;
    if (!WaitReady(port->Fd, POLLIN, timeoutMs, pollError) && pollError != 0) {
      return FailWith(ErrorFromErrno(pollError));
    }
  }
  *bytesRead = got;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  detail::TPortHandle* port = detail::FindPortMakingLineRaw(handle);
  if (port == nullptr) return FALSE;
  if (overlapped != nullptr || bytesWritten == nullptr || (buffer == nullptr && bytesToWrite > 0)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::optional<TClock::time_point> deadline =
      TotalDeadline(TClock::now(), port->Timeouts.WriteTotalTimeoutMultiplier,
                    port->Timeouts.WriteTotalTimeoutConstant, bytesToWrite);
  DWORD sent = 0;
  while (sent < bytesToWrite) {
    ssize_t n = ::write(port->Fd, bytes + sent, bytesToWrite - sent);
    if (n > 0) {
      sent += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      *bytesWritten = sent;
      return FailWithLineError(port->Fd, errno);
    }
    // The driver's buffer is full: wait until it takes more, or until the write time-out.
    int timeoutMs = PollTimeout(deadline);
    if (timeoutMs == 0) break;
    int pollError = 0;
    if (!WaitReady(port->Fd, POLLOUT, timeoutMs, pollError) && pollError != 0) {
      *bytesWritten = sent;
      return FailWith(ErrorFromErrno(pollError));
    }
  }
  *bytesWritten = sent;
  return TRUE;
}

int PortReadinessDescriptor(HANDLE handle) {
  const detail::TPortHandle* port = detail::FindPortHandle(handle);
  return port == nullptr ? -1 : port->Fd;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) {
  detail::TPortHandle* port = detail::FindPortMakingLineRaw(handle);
  if (port == nullptr) return FALSE;
  if (flags == 0 || (flags & ~kPurgeFlags) != 0) return FailWith(ERROR_INVALID_PARAMETER);
  // The abort flags end pending overlapped operations; with synchronous I/O there are none.
  bool input = (flags & PURGE_RXCLEAR) != 0;
  bool output = (flags & PURGE_TXCLEAR) != 0;
  if (!input && !output) return TRUE;
  int queue = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  if (::tcflush(port->Fd, queue) != 0) return FailWithLineError(port->Fd, errno);
  return TRUE;
}

}  // namespace win32
