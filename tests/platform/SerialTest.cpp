// The serial stand-in's ports on pseudo-terminals: which names open, exclusive use, stale
// handles, reads against their time-outs, purging, and a line whose device has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "Checks.h"
#include "PseudoTerminal.h"
#include "TestPorts.h"
#include "platform/serial/PortHandle.h"
#include "platform/serial/Serial.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace win32;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using Bytes = pty::TBytes;

HANDLE OpenPort(const char* name, DWORD shareMode = 0, DWORD flags = FILE_FLAG_WRITE_THROUGH) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, shareMode, nullptr, OPEN_EXISTING, flags,
                     0);
}

class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() { ports_.Map(3, pty_.SlavePath()); }
  ~SerialPortTest() override {
    for (HANDLE handle : opened_) CloseHandle(handle);  // fails harmlessly for closed ones
  }

  HANDLE Open(const char* name = "COM3") {
    HANDLE handle = OpenPort(name);
    if (handle != INVALID_HANDLE_VALUE) opened_.push_back(handle);
    return handle;
  }
  // Opens and puts the line in raw mode at once, as its first use would, so that bytes the
  // test sends meet a raw line (a canonical one echoes them and takes 0x03 for a signal).
  HANDLE OpenRaw(const char* name = "COM3") {
    HANDLE handle = Open(name);
    if (handle != INVALID_HANDLE_VALUE) {
      EXPECT_NE(detail::FindPortMakingLineRaw(handle), nullptr);
    }
    return handle;
  }
  // Waits until the driver holds count received bytes for the handle, so that a read finds
  // them there; the pseudo-terminal hands written bytes on asynchronously.
  static void WaitUntilQueued(HANDLE handle, int count) {
    detail::TPortHandle* port = detail::FindPortHandle(handle);
    ASSERT_NE(port, nullptr);
    const auto end = TClock::now() + 5s;
    int queued = -1;
    while (TClock::now() < end) {
      ASSERT_EQ(::ioctl(port->Fd, FIONREAD, &queued), 0);
      if (queued >= count) return;
      ::usleep(1000);
    }
    FAIL() << "only " << queued << " of " << count << " bytes arrived";
  }
  static COMMTIMEOUTS TotalTimeout(DWORD constantMs) {
    COMMTIMEOUTS timeouts;
    timeouts.ReadTotalTimeoutConstant = constantMs;
    return timeouts;
  }

  TTestPorts ports_;
  pty::TPseudoTerminal pty_;  // the device's end; its slave is COM3
  std::vector<HANDLE> opened_;
};

struct TNameCase {
  std::string name;
  DWORD shareMode;
  DWORD flags;
  DWORD error;  // ERROR_SUCCESS: opens
};

TEST_F(SerialPortTest, OpensOnlyComNamesOfMappedPortsWithTheSerialLayersArguments) {
  ports_.Map(6, ports_.Directory() + "/no-such-device");
  const TNameCase cases[] = {
      {"COM3", 0, FILE_FLAG_WRITE_THROUGH, ERROR_SUCCESS},
      {"com3", 0, FILE_FLAG_WRITE_THROUGH, ERROR_SUCCESS},
      {"\\\\.\\COM3", 0, FILE_FLAG_WRITE_THROUGH, ERROR_SUCCESS},
      {"COM03", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"COM3 ", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"COM", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"COM0", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"COM256", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"LPT3", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      // The device's own path is no COM name: nothing outside the namespace opens.
      {pty_.SlavePath(), 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      // Maps to nothing: no link, and the machine's own devices are not in this namespace.
      {"COM1", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"COM4", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},
      {"COM6", 0, FILE_FLAG_WRITE_THROUGH, ERROR_FILE_NOT_FOUND},  // a dangling link
      {"COM3", 1 /* FILE_SHARE_READ */, FILE_FLAG_WRITE_THROUGH, ERROR_INVALID_PARAMETER},
      {"COM3", 0, 0x40000000u /* FILE_FLAG_OVERLAPPED */, ERROR_INVALID_PARAMETER},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    SetLastError(0xDEAD);
    const HANDLE handle = OpenPort(c.name.c_str(), c.shareMode, c.flags);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.error == ERROR_SUCCESS);
    if (handle != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(handle));
    }
  }
}

// Port discovery opens and closes every device it finds, the machine's console among them:
// opening and closing alone must leave a line's settings as they were. The first use of the
// handle makes the line raw.
TEST_F(SerialPortTest, OpeningAndClosingLeaveTheLineSettingsAloneTheFirstUseMakesItRaw) {
  const int observer = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(observer, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(observer, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pseudo-terminal is in canonical mode";
  const auto lineNow = [&] {
    termios line{};
    EXPECT_EQ(::tcgetattr(observer, &line), 0);
    return line;
  };
  HANDLE handle = Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(lineNow().c_lflag, before.c_lflag);
  EXPECT_EQ(lineNow().c_iflag, before.c_iflag);
  ASSERT_TRUE(CloseHandle(handle));
  EXPECT_EQ(lineNow().c_lflag, before.c_lflag);

  handle = Open();
  DCB dcb;
  ASSERT_TRUE(GetCommState(handle, &dcb)) << GetLastError();
  EXPECT_EQ(lineNow().c_lflag & (ICANON | ECHO | ISIG), 0u);
  ::close(observer);
}

// A program that claims the line with TIOCEXCL alone (no lock) keeps it, also against root,
// whom TIOCEXCL does not stop, and keeps its claim after the refused attempt.
TEST_F(SerialPortTest, LineClaimedExclusivelyByAnotherProgramIsRefusedAndKeepsItsClaim) {
  const int other = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  int exclusive = 0;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0) << "the other program's claim was cleared";
  ASSERT_EQ(::ioctl(other, TIOCNXCL), 0);
  ::close(other);
  EXPECT_NE(Open(), INVALID_HANDLE_VALUE);
}

TEST_F(SerialPortTest, SecondOpenFailsWithSharingViolationUntilTheFirstIsClosed) {
  const HANDLE first = Open();
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  for (const char* name : {"COM3", "\\\\.\\COM3"}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << name;
  }
  // Another COM name linked to the same device is the same device.
  ports_.Map(9, pty_.SlavePath());
  EXPECT_EQ(Open("COM9"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  // The refused openers must not have loosened the first one's hold.
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(first));
  const HANDLE again = Open();
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_NE(again, first) << "handle numbers are not reused";
}

TEST_F(SerialPortTest, CallsOnAClosedHandleFailWithInvalidHandle) {
  const HANDLE closed = Open();
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE live = Open();  // a live port must not answer for the stale handle
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
  DCB dcb;
  COMMTIMEOUTS timeouts;
  std::uint8_t byte = 0;
  DWORD count = 0;
  const std::pair<const char*, std::function<BOOL()>> calls[] = {
      {"GetCommState", [&] { return GetCommState(closed, &dcb); }},
      {"SetCommState", [&] { return SetCommState(closed, &dcb); }},
      {"GetCommTimeouts", [&] { return GetCommTimeouts(closed, &timeouts); }},
      {"SetCommTimeouts", [&] { return SetCommTimeouts(closed, &timeouts); }},
      {"ReadFile", [&] { return ReadFile(closed, &byte, 1, &count, nullptr); }},
      {"WriteFile", [&] { return WriteFile(closed, &byte, 1, &count, nullptr); }},
      {"PurgeComm", [&] { return PurgeComm(closed, PURGE_RXCLEAR); }},
      {"CloseHandle", [&] { return CloseHandle(closed); }},
      {"CloseHandle(INVALID_HANDLE_VALUE)", [&] { return CloseHandle(INVALID_HANDLE_VALUE); }},
  };
  for (const auto& [name, call] : calls) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << name;
  }
  EXPECT_TRUE(GetCommState(live, &dcb));
}

struct TReadCase {
  const char* name;
  COMMTIMEOUTS timeouts;
  Bytes waiting;  // in the driver before the read starts
  DWORD count;
  std::chrono::milliseconds atLeast;  // the read must not end earlier
};

// An empty line must wait for the time-out, not pass for a hung-up one: under VMIN 0 Linux
// answers read() on an empty terminal with 0, the same as after a hang-up.
TEST_F(SerialPortTest, ReadEndsWhenAllBytesCameOrWhenTheTotalTimeOutExpires) {
  COMMTIMEOUTS whatIsThere;
  whatIsThere.ReadIntervalTimeout = MAXDWORD;
  const TReadCase cases[] = {
      {"nothing arrives", TotalTimeout(200), {}, 1, 200ms},
      {"part arrives", TotalTimeout(200), {0x10, 0x20}, 4, 200ms},
      {"all there", TotalTimeout(60000), {0x10, 0x20, 0x30, 0x00}, 4, 0ms},
      {"what is there, at once", whatIsThere, {0x7F}, 4, 0ms},
  };
  const HANDLE handle = OpenRaw();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetCommTimeouts(handle, &c.timeouts));
    if (!c.waiting.empty()) {
      pty_.Send(c.waiting);
      WaitUntilQueued(handle, static_cast<int>(c.waiting.size()));
    }
    Bytes buffer(c.count, 0xEE);
    DWORD got = 99;
    const auto start = TClock::now();
    EXPECT_TRUE(ReadFile(handle, buffer.data(), c.count, &got, nullptr)) << GetLastError();
    const auto took = checks::Since(start);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.atLeast + 10s);  // the case's own time-out, not the 60 s one
    buffer.resize(std::min<DWORD>(got, c.count));
    EXPECT_EQ(buffer, c.waiting);
    PurgeComm(handle, PURGE_RXCLEAR);  // a failed case leaves nothing for the next
  }
}

TEST_F(SerialPortTest, ReadReturnsWhenTheLastByteArrivesNotAtTheTimeOut) {
  sim::TDeviceSimulator device;
  device.SetReplyDelay(150ms);
  ports_.Map(5, device.DevicePath());
  const HANDLE handle = Open("COM5");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const COMMTIMEOUTS timeouts = TotalTimeout(60000);
  ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
  device.SetVersion(0x2A);
  const std::uint8_t handshake = 0x01;
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(handle, &handshake, 1, &count, nullptr));
  EXPECT_EQ(count, 1u);

  std::uint8_t reply = 0;
  const auto start = TClock::now();
  ASSERT_TRUE(ReadFile(handle, &reply, 1, &count, nullptr)) << GetLastError();
  EXPECT_GE(checks::Since(start), 100ms) << "returned before the device answered";
  EXPECT_LT(checks::Since(start), 30s);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(reply, 0x2A);
}

TEST_F(SerialPortTest, PurgeRxClearDropsWaitingInputAndNothingElse) {
  const HANDLE handle = OpenRaw();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  pty_.Send({0x01, 0x02, 0x03});
  WaitUntilQueued(handle, 3);
  ASSERT_TRUE(PurgeComm(handle, PURGE_RXCLEAR)) << GetLastError();
  int queued = -1;
  ASSERT_EQ(::ioctl(detail::FindPortHandle(handle)->Fd, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);

  // Bytes after the purge are read, and the way out works as before.
  pty_.Send({0x42});
  WaitUntilQueued(handle, 1);
  const COMMTIMEOUTS timeouts = TotalTimeout(5000);
  ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
  std::uint8_t byte = 0;
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(handle, &byte, 1, &count, nullptr)) << GetLastError();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(byte, 0x42);
  const std::uint8_t out[] = {0x48, 0x00};
  ASSERT_TRUE(WriteFile(handle, out, 2, &count, nullptr));
  EXPECT_EQ(pty_.Receive(2, 5s), (Bytes{0x48, 0x00}));

  for (DWORD refused : {DWORD{0}, DWORD{0x10}, DWORD{PURGE_RXCLEAR | 0x100}}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(PurgeComm(handle, refused)) << refused;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << refused;
  }
}

TEST_F(SerialPortTest, HungUpLineReadsAndWritesAsErrorsAndStillCloses) {
  auto device = std::make_unique<sim::TDeviceSimulator>();
  ports_.Map(5, device->DevicePath());
  const HANDLE handle = OpenPort("COM5");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const COMMTIMEOUTS timeouts = TotalTimeout(200);
  ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
  device.reset();  // the device goes: its end of the line closes

  // Every read reports the lost line; none passes for a quiet line that yields 0 bytes.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::uint8_t byte = 0;
    DWORD count = 99;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr)) << "attempt " << attempt;
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
  }
  const std::uint8_t command = 0x40;
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(handle, &command, 1, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(handle)) << GetLastError();
}

}  // namespace
