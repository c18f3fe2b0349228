// The table of open port handles, the error helpers and the DCB <-> termios translation,
// shared by the files of the serial stand-in and by its tests; the serial port layer itself
// does not use them.
#pragma once

#include "platform/serial/Serial.h"

struct termios;

namespace win32 {

namespace detail {

// One open port: the device file and the time-outs its reads and writes honour.
struct TPortHandle {
  int Fd = -1;  // owned; O_NONBLOCK, flock'ed and TIOCEXCL while open
  COMMTIMEOUTS Timeouts;
  bool Raw = false;  // the line has been put in raw mode (at its first use, not at opening)
};

// Sets the last error and yields FALSE, so that a failing call can end with
// `return FailWith(code);`.
BOOL FailWith(DWORD code);
BOOL FailWithErrno(int errnoValue);
// The same for a call on an open line: an error that comes with a hang-up of the line fails
// with ERROR_DEVICE_REMOVED, so that the layer above can tell a device that went away (a
// pulled USB adapter, a pseudo-terminal whose other side closed) from one that failed.
BOOL FailWithLineError(int fd, int errnoValue);

// The entry of an open handle; null, with ERROR_INVALID_HANDLE set, for any other handle.
TPortHandle* FindPortHandle(HANDLE handle);
// The same for a call that uses the line, which changes the line's settings: it is put in raw
// mode first, once per handle; null with the error set when that fails.
TPortHandle* FindPortMakingLineRaw(HANDLE handle);

// The line settings of a DCB as termios holds them. The DTR and RTS lines are not in termios:
// TermiosToDcb reports them disabled (RTS as handshake under CRTSCTS), and DcbToTermios
// only checks that their modes are ones a driver can follow.
void TermiosToDcb(const ::termios& line, DCB& dcb);
// False when termios cannot honour the DCB; `line` is then left unchanged.
bool DcbToTermios(const DCB& dcb, ::termios& line);

}  // namespace detail

}  // namespace win32
