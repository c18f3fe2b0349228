// The operating system's error: the per-thread last-error code of the Win32 calls, the
// system texts for the codes our stand-ins report, and EWin32Error raised from them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/Exception.h"

namespace win32 {

using DWORD = std::uint32_t;

// The Win32 codes our stand-ins set; errno values are translated into these (ErrorFromErrno).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_DEVICE_REMOVED = 1617;

DWORD GetLastError();
void SetLastError(DWORD code);

// The one translation of errno values into Win32 error codes for the whole platform layer.
DWORD ErrorFromErrno(int errnoValue);

}  // namespace win32

namespace vcl {

// The system's text for a Win32 error code, in German, without a trailing line break.
std::string SysErrorMessage(win32::DWORD code);

class EWin32Error : public Exception {
 public:
  explicit EWin32Error(win32::DWORD code);
  win32::DWORD ErrorCode() const noexcept { return code_; }

 private:
  win32::DWORD code_;
};

// Raises EWin32Error for win32::GetLastError(). Does not return.
[[noreturn]] void RaiseLastOSError();

}  // namespace vcl
