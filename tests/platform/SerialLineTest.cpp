// The serial stand-in's line settings: DCB <-> termios as tables of cases, and SetCommState and
// GetCommState on a pseudo-terminal (what the driver keeps, what it refuses, what survives).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <termios.h>

#include "PseudoTerminal.h"
#include "TestPorts.h"
#include "platform/serial/PortHandle.h"
#include "platform/serial/Serial.h"

namespace {

using namespace win32;

// Checks the translation between DCB and termios twice: first as plain functions on structures in
// memory, then through SetCommState and GetCommState on an open pseudo-terminal. The tables hold
// one setting per row and start from a known line, so a failure points at a single field. Refused
// settings are tested for what they leave behind as well as for the error. The parity mask here
// picks out the three bits that together encode the five kinds of parity.
constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

// A line as a raw device driver reports it, with bits outside the line settings set, so that a
// translation that drops them shows.
termios RawLine() {
  termios line{};
  ::cfmakeraw(&line);
  // The translation must keep these three bits; the first table test looks for them afterwards.
  line.c_cflag |= CREAD | CLOCAL | HUPCL;
  ::cfsetospeed(&line, B9600);
  ::cfsetispeed(&line, B9600);
  return line;
}

DCB LineDcb(DWORD baudRate, BYTE byteSize, BYTE parity, BYTE stopBits) {
  DCB dcb;
  dcb.BaudRate = baudRate;
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  // Needed in every accepted DCB: one with fBinary clear is among the refused cases below.
  dcb.Flags = DCB_fBinary;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

// The device line of the system: 19200 baud, 8 data bits, no parity, 2 stop bits, fParity.
DCB DeviceDcb() {
  DCB dcb = LineDcb(19200, 8, NOPARITY, TWOSTOPBITS);
  // fParity asks for checking of received parity (INPCK in termios) and is independent of the
  // Parity field, so it can stand beside NOPARITY.
  dcb.Flags = DCB_fBinary | DCB_fParity;
  return dcb;
}

struct TLineCase {
  DWORD baudRate;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
  // Expected in both directions, output and input.
  speed_t speed;
  tcflag_t csize;
  // CMSPAR turns odd into mark and even into space: mark parity is PARENB | CMSPAR | PARODD, space
  // parity the same without PARODD.
  tcflag_t parityBits;  // under PARENB | PARODD | CMSPAR
};

TEST(DcbToTermiosTest, LineSettingsTranslateAndReadBackUnchanged) {
  const TLineCase cases[] = {
      {50, 8, NOPARITY, ONESTOPBIT, B50, CS8, 0},
      {19200, 8, NOPARITY, TWOSTOPBITS, B19200, CS8, 0},
      {115200, 7, EVENPARITY, ONESTOPBIT, B115200, CS7, PARENB},
      {9600, 7, ODDPARITY, TWOSTOPBITS, B9600, CS7, PARENB | PARODD},
      {4000000, 6, MARKPARITY, ONESTOPBIT, B4000000, CS6, PARENB | CMSPAR | PARODD},
      {300, 5, SPACEPARITY, ONESTOPBIT, B300, CS5, PARENB | CMSPAR},
      {230400, 6, NOPARITY, TWOSTOPBITS, B230400, CS6, 0},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.baudRate) + " " + std::to_string(c.byteSize) + " parity " +
                 std::to_string(c.parity) + " stop " + std::to_string(c.stopBits));
    termios line = RawLine();
    line.c_cflag |= PARENB | PARODD | CMSPAR | CSTOPB;  // every one must be cleared or set anew
    // Changes the line in place, so bits it does not own stay as RawLine set them.
    ASSERT_TRUE(detail::DcbToTermios(LineDcb(c.baudRate, c.byteSize, c.parity, c.stopBits), line));
    EXPECT_EQ(::cfgetospeed(&line), c.speed);
    EXPECT_EQ(::cfgetispeed(&line), c.speed);
    EXPECT_EQ(line.c_cflag & CSIZE, c.csize);
    EXPECT_EQ(line.c_cflag & kParityBits, c.parityBits);
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.stopBits == TWOSTOPBITS);
    EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL | HUPCL), tcflag_t{CREAD | CLOCAL | HUPCL});

    // The way back starts from the translated line, not from the case, so a setting lost on the
    // way there shows here too.
    DCB back;
    detail::TermiosToDcb(line, back);
    EXPECT_EQ(back.BaudRate, c.baudRate);
    EXPECT_EQ(back.ByteSize, c.byteSize);
    EXPECT_EQ(back.Parity, c.parity);
    EXPECT_EQ(back.StopBits, c.stopBits);
  }
}

struct TFlagCase {
  const char* name;
  DWORD flags;
  tcflag_t iflags;  // under INPCK | IXON | IXOFF
  bool rtsCts;
};

TEST(DcbToTermiosTest, FlagsTranslateToInputFlagsAndHardwareFlowAndBack) {
  // The RTS control is a field of several bits within Flags that starts at bit 12; the DTR control
  // starts at bit 4. The constants are plain values and must be shifted into place.
  constexpr DWORD kRtsHandshake = RTS_CONTROL_HANDSHAKE << 12;
  // The XOFF input case sets fTXContinueOnXoff as well, because fInX without it is refused.
  const TFlagCase cases[] = {
      {"binary only", DCB_fBinary, 0, false},
      {"parity check", DCB_fBinary | DCB_fParity, INPCK, false},
      {"XON/XOFF output", DCB_fBinary | DCB_fOutX, IXON, false},
      {"XON/XOFF input", DCB_fBinary | DCB_fInX | DCB_fTXContinueOnXoff, IXOFF, false},
      {"RTS/CTS", DCB_fBinary | DCB_fOutxCtsFlow | kRtsHandshake, 0, true},
      // DTR and RTS are modem lines, not termios: accepted, no trace in the line.
      {"DTR and RTS on", DCB_fBinary | (DTR_CONTROL_ENABLE << 4) | (RTS_CONTROL_ENABLE << 12), 0,
       false},
  };
  for (const TFlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    termios line = RawLine();
    line.c_iflag |= INPCK | IXON | IXOFF;  // set before: a DCB without them must clear them
    line.c_cflag |= CRTSCTS;
    DCB dcb = DeviceDcb();
    dcb.Flags = c.flags;
    ASSERT_TRUE(detail::DcbToTermios(dcb, line));
    EXPECT_EQ(line.c_iflag & (INPCK | IXON | IXOFF), c.iflags);
    EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts);
    // The two characters are written even in the cases that use no XON/XOFF flow.
    EXPECT_EQ(line.c_cc[VSTART], 0x11);
    EXPECT_EQ(line.c_cc[VSTOP], 0x13);

    DCB back;
    detail::TermiosToDcb(line, back);
    EXPECT_EQ((back.Flags & DCB_fParity) != 0, (c.flags & DCB_fParity) != 0);
    EXPECT_EQ((back.Flags & DCB_fOutX) != 0, (c.flags & DCB_fOutX) != 0);
    EXPECT_EQ((back.Flags & DCB_fInX) != 0, (c.flags & DCB_fInX) != 0);
    // CRTSCTS is one bit for both directions, so reading it back gives CTS output flow and RTS
    // handshake together or neither.
    EXPECT_EQ((back.Flags & DCB_fOutxCtsFlow) != 0, c.rtsCts);
    // Only the handshake value is compared. For "DTR and RTS on" the field need not come back as
    // enabled, since termios has no place for it.
    EXPECT_EQ((back.Flags & DCB_fRtsControlMask) == kRtsHandshake, c.rtsCts);
    EXPECT_TRUE(back.Flags & DCB_fBinary);
  }
}

struct TRefusedCase {
  const char* name;
  // Spoils one setting of an otherwise valid DCB, so that the refusal can have no other cause.
  std::function<void(DCB&)> change;
};

// Half a hardware handshake is refused in either form, CTS flow alone or RTS handshake alone,
// because CRTSCTS cannot express one without the other.
const TRefusedCase kRefusedDcbs[] = {
    {"baud rate 12345", [](DCB& d) { d.BaudRate = 12345; }},
    {"baud rate 0", [](DCB& d) { d.BaudRate = 0; }},
    {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
    {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
    {"parity 5", [](DCB& d) { d.Parity = 5; }},
    {"1.5 stop bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
    {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
    {"5 data bits with 2 stop bits",
     [](DCB& d) {
       d.ByteSize = 5;
       d.StopBits = TWOSTOPBITS;
     }},
    {"fBinary clear", [](DCB& d) { d.Flags &= ~DCB_fBinary; }},
    {"DSR output flow", [](DCB& d) { d.Flags |= DCB_fOutxDsrFlow; }},
    {"DSR sensitivity", [](DCB& d) { d.Flags |= DCB_fDsrSensitivity; }},
    {"error character", [](DCB& d) { d.Flags |= DCB_fErrorChar; }},
    {"null stripping", [](DCB& d) { d.Flags |= DCB_fNull; }},
    {"abort on error", [](DCB& d) { d.Flags |= DCB_fAbortOnError; }},
    {"DTR handshake", [](DCB& d) { d.Flags |= DTR_CONTROL_HANDSHAKE << 4; }},
    {"CTS flow without RTS handshake", [](DCB& d) { d.Flags |= DCB_fOutxCtsFlow; }},
    {"RTS handshake without CTS flow", [](DCB& d) { d.Flags |= RTS_CONTROL_HANDSHAKE << 12; }},
    {"RTS toggle", [](DCB& d) { d.Flags |= RTS_CONTROL_TOGGLE << 12; }},
    {"XOFF input without sending on", [](DCB& d) { d.Flags |= DCB_fInX; }},
    {"XON equal to XOFF",
     [](DCB& d) {
       // Turns on XON/XOFF output flow, so that the two characters are really in use when they
       // clash.
       d.Flags |= DCB_fOutX;
       d.XoffChar = d.XonChar;
     }},
};

TEST(DcbToTermiosTest, RefusesWhatTermiosCannotHonourAndLeavesTheLineUntouched) {
  for (const TRefusedCase& c : kRefusedDcbs) {
    SCOPED_TRACE(c.name);
    DCB dcb = DeviceDcb();
    c.change(dcb);
    termios line = RawLine();
    const termios before = line;
    EXPECT_FALSE(detail::DcbToTermios(dcb, line));
    // Compares the whole structure, control characters and speeds included, so a translation that
    // writes some fields before it refuses is caught.
    EXPECT_EQ(std::memcmp(&line, &before, sizeof line), 0);
  }
}

// One pseudo-terminal pair made by the test, its slave mapped as COM3 in a private namespace.
class SerialLineTest : public ::testing::Test {
 protected:
  SerialLineTest() {
    // The mapping must exist before the open below, which finds the pseudo-terminal by the name
    // COM3.
    ports_.Map(3, pty_.SlavePath());
    handle_ = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_WRITE_THROUGH, 0);
  }
  // The body runs before the members are destroyed, so the handle is closed while the
  // pseudo-terminal and the mapping still exist.
  ~SerialLineTest() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // Checked here rather than in the constructor, because a fatal assertion needs a function
  // returning void; a failure here also skips the test's body.
  void SetUp() override { ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError(); }

  DCB State() {
    DCB dcb;
    // Not a fatal assertion, since this function returns a value; after a failure the caller goes
    // on with whatever the DCB holds.
    EXPECT_TRUE(GetCommState(handle_, &dcb)) << GetLastError();
    return dcb;
  }
  static void ExpectSameLine(const DCB& actual, const DCB& expected) {
    EXPECT_EQ(actual.BaudRate, expected.BaudRate);
    EXPECT_EQ(actual.ByteSize, expected.ByteSize);
    EXPECT_EQ(actual.Parity, expected.Parity);
    EXPECT_EQ(actual.StopBits, expected.StopBits);
    // The DTR and RTS fields are masked out on both sides, since a pseudo-terminal has no modem
    // lines to keep them.
    EXPECT_EQ(actual.Flags & ~DCB_fDtrControlMask & ~DCB_fRtsControlMask,
              expected.Flags & ~DCB_fDtrControlMask & ~DCB_fRtsControlMask);
  }

  TTestPorts ports_;
  pty::TPseudoTerminal pty_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialLineTest, OpenedPortIsRawEightBitsWithoutParity) {
  const DCB dcb = State();
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_TRUE(dcb.Flags & DCB_fBinary);
  EXPECT_FALSE(dcb.Flags & (DCB_fOutX | DCB_fInX | DCB_fOutxCtsFlow | DCB_fParity));
}

TEST_F(SerialLineTest, AppliedBaudRatesStopBitsAndModemLinesReadBack) {
  const DWORD rates[] = {50, 9600, 19200, 115200, 4000000};
  const BYTE stopBits[] = {ONESTOPBIT, TWOSTOPBITS};
  for (DWORD rate : rates) {
    for (BYTE stop : stopBits) {
      SCOPED_TRACE(std::to_string(rate) + " baud, stop bits " + std::to_string(stop));
      // Starts from the device's settings each time, so only the rate and the stop bits differ
      // among the ten combinations.
      DCB wanted = DeviceDcb();
      wanted.BaudRate = rate;
      wanted.StopBits = stop;
      ASSERT_TRUE(SetCommState(handle_, &wanted)) << GetLastError();
      // Asks the driver anew through GetCommState, so a setting accepted but not kept fails here.
      ExpectSameLine(State(), wanted);
    }
  }
  // A pseudo-terminal has no modem lines: switching them is no error, and they read as off.
  DCB modem = DeviceDcb();
  modem.Flags |= (DTR_CONTROL_ENABLE << 4) | (RTS_CONTROL_ENABLE << 12);
  EXPECT_TRUE(SetCommState(handle_, &modem)) << GetLastError();
  ExpectSameLine(State(), DeviceDcb());
}

TEST_F(SerialLineTest, RefusedSettingFailsWithInvalidParameterAndKeepsTheFormerOnes) {
  const DCB former = DeviceDcb();
  // Applied first, so that the line has known settings to fall back to: 19200 baud, 8 data bits, 2
  // stop bits.
  ASSERT_TRUE(SetCommState(handle_, &former)) << GetLastError();
  const TRefusedCase cases[] = {
      {"baud rate 12345", [](DCB& d) { d.BaudRate = 12345; }},
      {"1.5 stop bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
      {"null stripping", [](DCB& d) { d.Flags |= DCB_fNull; }},
      // termios takes these, but a pseudo-terminal keeps 8 data bits without parity: the
      // driver refuses them, and the read-back must notice.
      {"7 data bits", [](DCB& d) { d.ByteSize = 7; }},
      {"even parity", [](DCB& d) { d.Parity = EVENPARITY; }},
  };
  for (const TRefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    DCB wanted = former;
    // With 7 data bits, for example, the driver could take the new rate and drop only the size;
    // the line must still read 19200 afterwards. In the first case the change overwrites this rate
    // with 12345.
    wanted.BaudRate = 115200;  // changed along with the refused field: must not stick either
    c.change(wanted);
    // Clears the last error, so that the code checked below cannot be left over from the previous
    // case.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetCommState(handle_, &wanted));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Also makes sure that the next case starts from the former settings.
    ExpectSameLine(State(), former);
  }
}

}  // namespace
