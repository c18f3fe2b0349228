// Win32-style serial port calls over termios: the calls the serial port layer makes, with
// their names, argument structures and meanings. Failures set win32::GetLastError().
#pragma once

#include <cstdint>

#include "platform/win32/Win32.h"

namespace win32 {

inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;

// Parity and StopBits values of a DCB.
inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

// Bits of DCB::Flags, the 32-bit word that holds fBinary to fAbortOnError.
inline constexpr DWORD DCB_fBinary = 1u << 0;
inline constexpr DWORD DCB_fParity = 1u << 1;
inline constexpr DWORD DCB_fOutxCtsFlow = 1u << 2;
inline constexpr DWORD DCB_fOutxDsrFlow = 1u << 3;
inline constexpr DWORD DCB_fDtrControlMask = 3u << 4;  // DTR_CONTROL_* << 4
inline constexpr DWORD DCB_fDsrSensitivity = 1u << 6;
inline constexpr DWORD DCB_fTXContinueOnXoff = 1u << 7;
inline constexpr DWORD DCB_fOutX = 1u << 8;
inline constexpr DWORD DCB_fInX = 1u << 9;
inline constexpr DWORD DCB_fErrorChar = 1u << 10;
inline constexpr DWORD DCB_fNull = 1u << 11;
inline constexpr DWORD DCB_fRtsControlMask = 3u << 12;  // RTS_CONTROL_* << 12
inline constexpr DWORD DCB_fAbortOnError = 1u << 14;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                       RTS_CONTROL_TOGGLE = 3;

struct DCB {
  DWORD DCBlength = sizeof(DCB);
  DWORD BaudRate = 0;  // bits per second
  DWORD Flags = 0;     // DCB_f* bits
  WORD wReserved = 0;
  WORD XonLim = 0;
  WORD XoffLim = 0;
  BYTE ByteSize = 0;  // data bits, 5 to 8
  BYTE Parity = 0;    // NOPARITY ... SPACEPARITY
  BYTE StopBits = 0;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  WORD wReserved1 = 0;
};

// All times in milliseconds.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout = 0;
  DWORD ReadTotalTimeoutMultiplier = 0;
  DWORD ReadTotalTimeoutConstant = 0;
  DWORD WriteTotalTimeoutMultiplier = 0;
  DWORD WriteTotalTimeoutConstant = 0;
};

inline constexpr DWORD PURGE_TXABORT = 0x0001, PURGE_RXABORT = 0x0002, PURGE_TXCLEAR = 0x0004,
                       PURGE_RXCLEAR = 0x0008;

// Opens "COMn" (or "\\.\COMn") through the COM namespace for exclusive use. Other names, and
// any access, share mode, disposition or flag other than the serial port layer's, fail.
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                   void* securityAttributes, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL GetCommState(HANDLE handle, DCB* dcb);
BOOL SetCommState(HANDLE handle, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS* timeouts);
// Synchronous; honours the handle's COMMTIMEOUTS. overlapped must be null.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped);
// Discards what the driver holds: PURGE_RXCLEAR the received bytes not yet read,
// PURGE_TXCLEAR the bytes not yet sent. Never blocks.
BOOL PurgeComm(HANDLE handle, DWORD flags);

// Not a Win32 call: the descriptor behind an open port, for an event loop to watch for
// received bytes, as Windows would wait for them with SetCommMask(EV_RXCHAR) and an
// overlapped WaitCommEvent. -1, with ERROR_INVALID_HANDLE set, for any other handle.
int PortReadinessDescriptor(HANDLE handle);

}  // namespace win32
