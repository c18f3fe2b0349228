// The operating system's error as the toolkit reports it: the system texts for the codes our
// stand-ins set, and EWin32Error raised from the last-error code.
#pragma once

#include <string>

#include "platform/vcl/Exception.h"
#include "platform/win32/Win32.h"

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
