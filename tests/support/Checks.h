// Small checks shared by the unit tests of the device side: an exception of one exact class
// with its fixed message, whether a COM port is free for another opener, elapsed time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <typeinfo>

#include "platform/win32/Win32.h"

namespace checks {

using TClock = std::chrono::steady_clock;

// call must raise a vcl::Exception of exactly type (no subclass) with message.
void ExpectRaises(const std::function<void()>& call, const std::type_info& type,
                  const std::string& message);
template <class E>
void ExpectRaises(const std::function<void()>& call, const std::string& message) {
  ExpectRaises(call, typeid(E), message);
}

// The COM port (say "COM3") opened as the port layer opens it; INVALID_HANDLE_VALUE on failure.
win32::HANDLE OpenComPort(const char* name);
// Whether another opener could take the COM port now; opens and closes it.
bool ComPortIsFree(const char* name);

// Milliseconds since start, for the reads that must wait out a time-out.
std::chrono::milliseconds Since(TClock::time_point start);

}  // namespace checks
