// The failures of kestrion-client and the exit code each one ends the program with.
// Every failure is raised as an EClientError subclass and reported once, by main.
#pragma once

#include <stdexcept>
#include <string>

namespace client {

// Exit codes, as the help text documents them for scripts.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 1;       // bad argument or bad switch command
inline constexpr int kExitConnection = 2;  // cannot connect, connection lost, protocol error
inline constexpr int kExitRights = 3;      // login refused, or a command without write rights
inline constexpr int kExitPassword = 4;    // cannot read the password, not encodable, too long

class EClientError : public std::runtime_error {
 public:
  EClientError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

class EUsageError : public EClientError {
 public:
  explicit EUsageError(const std::string& message) : EClientError(kExitUsage, message) {}
};

class EConnectionError : public EClientError {
 public:
  explicit EConnectionError(const std::string& message) : EClientError(kExitConnection, message) {}
};

class ERightsError : public EClientError {
 public:
  explicit ERightsError(const std::string& message) : EClientError(kExitRights, message) {}
};

class EPasswordError : public EClientError {
 public:
  explicit EPasswordError(const std::string& message) : EClientError(kExitPassword, message) {}
};

}  // namespace client
