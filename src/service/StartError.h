// How the program ends when it cannot start: the exit codes and the one exception that
// carries a start error's line and code up to the program entry.
#pragma once

#include <stdexcept>
#include <string>

namespace service {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 1;        // a bad option or configuration
inline constexpr int kExitEnvironment = 2;  // what may mend itself: a port in use
// What stays wrong until someone mends it: a password file that is missing or cannot be
// read, a password against a rule. The units do not restart the service for it.
inline constexpr int kExitPasswords = 3;

class EStartError : public std::runtime_error {
 public:
  EStartError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

}  // namespace service
