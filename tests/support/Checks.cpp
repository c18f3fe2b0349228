// The shared checks of the device side's unit tests. Touches only the COM port it probes.
#include "Checks.h"

#include <gtest/gtest.h>

#include "platform/serial/Serial.h"
#include "platform/vcl/Exception.h"

namespace checks {

// Catches by reference and compares typeid, which yields the dynamic type, so a subclass of the
// expected class fails. An exception not derived from vcl::Exception is not caught here and passes
// on to the caller.
void ExpectRaises(const std::function<void()>& call, const std::type_info& type,
                  const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "nothing raised, expected " << message;
  } catch (const vcl::Exception& e) {
    EXPECT_TRUE(typeid(e) == type) << "raised " << typeid(e).name();
    EXPECT_EQ(e.Message(), message);
  }
}

win32::HANDLE OpenComPort(const char* name) {
  // The share mode 0 asks for exclusive use, so the open fails while another holder has the port.
  return win32::CreateFileA(name, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                            win32::OPEN_EXISTING, win32::FILE_FLAG_WRITE_THROUGH, 0);
}

bool ComPortIsFree(const char* name) {
  const win32::HANDLE handle = OpenComPort(name);
  if (handle == win32::INVALID_HANDLE_VALUE) return false;
  // The handle must be closed before returning, or the probe itself would occupy the port.
  win32::CloseHandle(handle);
  return true;
}

std::chrono::milliseconds Since(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start);
}

}  // namespace checks
