// GetCommState and SetCommState: the DCB's line settings translated to and from termios,
// and the DTR and RTS lines. Touches the device's termios and modem lines only.
#include <algorithm>
#include <cerrno>
#include <iterator>

#include <sys/ioctl.h>
#include <termios.h>

#include "platform/serial/PortHandle.h"

namespace win32 {

using detail::FailWith;

namespace {

struct TBaudRate {
  DWORD bitsPerSecond;
  speed_t speed;
};
constexpr TBaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

struct TByteSize {
  BYTE bits;
  tcflag_t csize;
};
constexpr TByteSize kByteSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

struct TParityBits {
  BYTE parity;
  tcflag_t cflag;  // under kParityMask
};
constexpr tcflag_t kParityMask = PARENB | PARODD | CMSPAR;
constexpr TParityBits kParities[] = {
    {NOPARITY, 0},
    {ODDPARITY, PARENB | PARODD},
    {EVENPARITY, PARENB},
    {MARKPARITY, PARENB | CMSPAR | PARODD},
    {SPACEPARITY, PARENB | CMSPAR},
};

// termios has no 1.5 stop bits.
struct TStopBitsBits {
  BYTE stopBits;
  tcflag_t cflag;
};
constexpr TStopBitsBits kStopBits[] = {{ONESTOPBIT, 0}, {TWOSTOPBITS, CSTOPB}};

// DCB flags that are one termios input flag each.
struct TInputFlag {
  DWORD flag;
  tcflag_t iflag;
};
constexpr TInputFlag kInputFlags[] = {
    {DCB_fParity, INPCK},
    {DCB_fOutX, IXON},
    {DCB_fInX, IXOFF},
};

// What termios has no counterpart for: DSR flow and sensitivity, replacing bytes with errors
// by ErrorChar, dropping null bytes, aborting I/O on an error. A DCB asking for one is refused.
constexpr DWORD kUnsupportedFlags =
    DCB_fOutxDsrFlow | DCB_fDsrSensitivity | DCB_fErrorChar | DCB_fNull | DCB_fAbortOnError;

constexpr int kDtrControlShift = 4;
constexpr int kRtsControlShift = 12;
constexpr DWORD kAcceptedDtrControls[] = {DTR_CONTROL_DISABLE, DTR_CONTROL_ENABLE};

// CRTSCTS is CTS output flow and RTS input flow at once; either one alone, and RTS toggling,
// has no termios form.
struct THandshake {
  bool ctsOutputFlow;
  DWORD rtsControl;
  tcflag_t cflag;
};
constexpr THandshake kHandshakes[] = {
    {false, RTS_CONTROL_DISABLE, 0},
    {false, RTS_CONTROL_ENABLE, 0},
    {true, RTS_CONTROL_HANDSHAKE, CRTSCTS},
};

constexpr tcflag_t kLineCflags = CSIZE | kParityMask | CSTOPB | CRTSCTS;
constexpr tcflag_t kLineIflags = INPCK | IXON | IXOFF;

// Modem-line calls a device without modem lines (a pseudo-terminal) refuses with these.
bool IsWithoutModemLines(int errnoValue) { return errnoValue == ENOTTY || errnoValue == EINVAL; }

template <class Table, class Matches>
auto FindIn(const Table& table, Matches matches) -> decltype(std::begin(table)) {
  auto found = std::find_if(std::begin(table), std::end(table), matches);
  return found == std::end(table) ? nullptr : found;
}

DWORD DtrControl(DWORD flags) { return (flags & DCB_fDtrControlMask) >> kDtrControlShift; }
DWORD RtsControl(DWORD flags) { return (flags & DCB_fRtsControlMask) >> kRtsControlShift; }

bool UsesSoftwareFlow(DWORD flags) { return (flags & (DCB_fOutX | DCB_fInX)) != 0; }

// Linux goes on sending after it has sent XOFF for its own input: fInX only with
// fTXContinueOnXoff. Win32 refuses equal XON and XOFF characters.
bool SoftwareFlowHonoured(const DCB& dcb) {
  if ((dcb.Flags & DCB_fInX) && !(dcb.Flags & DCB_fTXContinueOnXoff)) return false;
  return !UsesSoftwareFlow(dcb.Flags) || dcb.XonChar != dcb.XoffChar;
}

bool FlagsHonoured(const DCB& dcb) {
  // fBinary: there is no other mode.
  if (!(dcb.Flags & DCB_fBinary) || (dcb.Flags & kUnsupportedFlags)) return false;
  if (!FindIn(kAcceptedDtrControls, [&](DWORD c) { return c == DtrControl(dcb.Flags); })) {
    return false;
  }
  return SoftwareFlowHonoured(dcb);
}

const THandshake* HandshakeOf(DWORD flags) {
  bool ctsFlow = (flags & DCB_fOutxCtsFlow) != 0;
  return FindIn(kHandshakes, [&](const THandshake& h) {
    return h.ctsOutputFlow == ctsFlow && h.rtsControl == RtsControl(flags);
  });
}

bool SameLineSettings(const termios& wanted, const termios& taken) {
  return ::cfgetospeed(&wanted) == ::cfgetospeed(&taken) &&
         ::cfgetispeed(&wanted) == ::cfgetispeed(&taken) &&
         (wanted.c_cflag & kLineCflags) == (taken.c_cflag & kLineCflags) &&
         (wanted.c_iflag & kLineIflags) == (taken.c_iflag & kLineIflags) &&
         wanted.c_cc[VSTART] == taken.c_cc[VSTART] && wanted.c_cc[VSTOP] == taken.c_cc[VSTOP];
}

// Applies the line settings, then reads them back: a driver that keeps a setting of its own
// (a pseudo-terminal keeps 8 data bits without parity) has refused it, and the former settings
// are put back. Returns 0, EINVAL for a refusal, or the errno of a failed call.
int ApplyLine(int fd, const termios& former, const termios& wanted) {
  if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return errno;
  termios taken{};
  if (::tcgetattr(fd, &taken) != 0) return errno;
  if (SameLineSettings(wanted, taken)) return 0;
  ::tcsetattr(fd, TCSANOW, &former);
  return EINVAL;
}

int SwitchModemLine(int fd, int line, bool on) {
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return 0;
  return IsWithoutModemLines(errno) ? 0 : errno;
}

// DTR and RTS as the DCB asks; under RTS handshake the driver drives RTS itself.
int ApplyModemLines(int fd, DWORD flags) {
  if (int error = SwitchModemLine(fd, TIOCM_DTR, DtrControl(flags) == DTR_CONTROL_ENABLE)) {
    return error;
  }
  if (RtsControl(flags) == RTS_CONTROL_HANDSHAKE) return 0;
  return SwitchModemLine(fd, TIOCM_RTS, RtsControl(flags) == RTS_CONTROL_ENABLE);
}

// Adds the DTR and RTS states to the flags; a device without modem lines reports them off.
int ReadModemLines(int fd, DWORD& flags) {
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) return IsWithoutModemLines(errno) ? 0 : errno;
  if (lines & TIOCM_DTR) flags |= DTR_CONTROL_ENABLE << kDtrControlShift;
  if ((lines & TIOCM_RTS) && RtsControl(flags) != RTS_CONTROL_HANDSHAKE) {
    flags |= RTS_CONTROL_ENABLE << kRtsControlShift;
  }
  return 0;
}

}  // namespace

namespace detail {

void TermiosToDcb(const termios& line, DCB& dcb) {
  dcb = DCB{};
  speed_t speed = ::cfgetospeed(&line);
  if (auto rate = FindIn(kBaudRates, [&](const TBaudRate& r) { return r.speed == speed; })) {
    dcb.BaudRate = rate->bitsPerSecond;
  }
  tcflag_t csize = line.c_cflag & CSIZE;
  dcb.ByteSize = FindIn(kByteSizes, [&](const TByteSize& b) { return b.csize == csize; })->bits;
  tcflag_t parityBits = (line.c_cflag & PARENB) ? line.c_cflag & kParityMask : 0;
  dcb.Parity =
      FindIn(kParities, [&](const TParityBits& p) { return p.cflag == parityBits; })->parity;
  dcb.StopBits = (line.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;

  dcb.Flags = DCB_fBinary;
  for (const TInputFlag& input : kInputFlags) {
    if (line.c_iflag & input.iflag) dcb.Flags |= input.flag;
  }
  if (line.c_iflag & IXOFF) dcb.Flags |= DCB_fTXContinueOnXoff;
  if (line.c_cflag & CRTSCTS) {
    dcb.Flags |= DCB_fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << kRtsControlShift);
  }
  dcb.XonChar = static_cast<char>(line.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(line.c_cc[VSTOP]);
}

bool DcbToTermios(const DCB& dcb, termios& line) {
  auto rate =
      FindIn(kBaudRates, [&](const TBaudRate& r) { return r.bitsPerSecond == dcb.BaudRate; });
  auto size = FindIn(kByteSizes, [&](const TByteSize& b) { return b.bits == dcb.ByteSize; });
  auto parity = FindIn(kParities, [&](const TParityBits& p) { return p.parity == dcb.Parity; });
  auto stop = FindIn(kStopBits, [&](const TStopBitsBits& s) { return s.stopBits == dcb.StopBits; });
  const THandshake* handshake = HandshakeOf(dcb.Flags);
  if (!rate || !size || !parity || !stop || !handshake || !FlagsHonoured(dcb)) return false;
  // Five data bits with two stop bits make a UART send 1.5; Win32 refuses the pair as well.
  if (dcb.ByteSize == 5 && dcb.StopBits == TWOSTOPBITS) return false;

  termios result = line;
  ::cfsetospeed(&result, rate->speed);
  ::cfsetispeed(&result, rate->speed);
  result.c_cflag = (result.c_cflag & ~kLineCflags) | size->csize | parity->cflag | stop->cflag |
                   handshake->cflag;
  result.c_iflag &= ~kLineIflags;
  for (const TInputFlag& input : kInputFlags) {
    if (dcb.Flags & input.flag) result.c_iflag |= input.iflag;
  }
  result.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  result.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  line = result;
  return true;
}

}  // namespace detail

BOOL GetCommState(HANDLE handle, DCB* dcb) {
  detail::TPortHandle* port = detail::FindPortMakingLineRaw(handle);
  if (port == nullptr) return FALSE;
  if (dcb == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  termios line{};
  if (::tcgetattr(port->Fd, &line) != 0) return FailWith(ErrorFromErrno(errno));
  DCB result;
  detail::TermiosToDcb(line, result);
  if (int error = ReadModemLines(port->Fd, result.Flags)) return FailWith(ErrorFromErrno(error));
  *dcb = result;
  return TRUE;
}

BOOL SetCommState(HANDLE handle, const DCB* dcb) {
  detail::TPortHandle* port = detail::FindPortMakingLineRaw(handle);
  if (port == nullptr) return FALSE;
  if (dcb == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  termios former{};
  if (::tcgetattr(port->Fd, &former) != 0) return FailWith(ErrorFromErrno(errno));
  termios wanted = former;
  if (!detail::DcbToTermios(*dcb, wanted)) return FailWith(ERROR_INVALID_PARAMETER);
  if (int error = ApplyLine(port->Fd, former, wanted)) return FailWith(ErrorFromErrno(error));
  if (int error = ApplyModemLines(port->Fd, dcb->Flags)) return FailWith(ErrorFromErrno(error));
  return TRUE;
}

}  // namespace win32
