// The operating system's error as the user reads it in the log: EWin32Error's message for a
// code and for code 0, and RaiseLastOSError carrying the last-error code.
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/OSError.h"

namespace {

// Builds the exception for a handful of codes and compares its whole text, then lets
// RaiseLastOSError throw and inspects what arrives. Code 0 gets a general sentence without a
// number; the other codes give the decimal number on the first line and the system's text on the
// second. Both ways of reading the text, Message() and what(), must agree.
TEST(OSErrorTest, MessageNamesTheCodeAndTheSystemsTextOrTheGeneralFailure) {
  struct TCase {
    win32::DWORD code;
    const char* message;
  };
  const TCase cases[] = {
      {0, "Eine Win32-API-Funktion ist fehlgeschlagen"},
      {win32::ERROR_ACCESS_DENIED, "Win32-Fehler.  Code: 5.\nZugriff verweigert"},
      {win32::ERROR_INVALID_PARAMETER, "Win32-Fehler.  Code: 87.\nFalscher Parameter."},
      {win32::ERROR_SHARING_VIOLATION,
       "Win32-Fehler.  Code: 32.\nDer Prozess kann nicht auf die Datei zugreifen, da sie von "
       "einem anderen Prozess verwendet wird."},
      {win32::ERROR_DEVICE_REMOVED, "Win32-Fehler.  Code: 1617.\nDas Gerät wurde entfernt."},
  };
  for (const TCase& c : cases) {
    const vcl::EWin32Error error(c.code);
    EXPECT_EQ(error.Message(), c.message) << c.code;
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_STREQ(error.what(), c.message);
  }
}

TEST(OSErrorTest, RaiseLastOSErrorRaisesTheLastErrorAsTheCommonException) {
  win32::SetLastError(win32::ERROR_INVALID_HANDLE);
  try {
    vcl::RaiseLastOSError();
  } catch (const vcl::Exception& raised) {
    // Caught as the base class, as general handlers do; the cast shows that the code still travels
    // with it.
    const auto* error = dynamic_cast<const vcl::EWin32Error*>(&raised);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->ErrorCode(), win32::ERROR_INVALID_HANDLE);
    EXPECT_EQ(error->Message(), "Win32-Fehler.  Code: 6.\nDas Handle ist ungültig.");
    return;
  }
  FAIL() << "nothing raised";
}

}  // namespace
