// The loopback clients of a running server, for both server fixtures (the core's and the
// window's): connect one and wait until the server lists it, log one in, find the server's
// record of one, and the lines of the log that name one; the server's lines and the passwords
// the tests name. Touches the server through its public methods only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// First: the socket stand-in must come before the system's socket headers.
#include "app/Server.h"

#include "LoopbackClient.h"
#include "sim/DeviceSimulator.h"

namespace loopback {

// The server's lines, and the passwords both fixtures give it, that the tests name.
struct TServerLines {
  static constexpr const char* kStarted = "Der Server wurde gestartet.";
  static constexpr const char* kStopped = "Der Server wurde angehalten.";
  static constexpr const char* kStatesSent =
      "Den Clients mit dem Recht für Lesezugriffe werden die veränderten Zustände der Ein- und "
      "Ausgabeleitungen gesendet.";
  static constexpr const char* kWinSockErrorPrefix =
      "Es ist der folgende WinSock-Fehler aufgetreten: ";
  static constexpr const char* kInternalError = "Es ist ein interner Fehler aufgetreten.";
  static constexpr const char* kReadWritePassword = "SRX/42";
  static constexpr const char* kReadPassword = "LKW";

  // "Der Client mit der IP 127.0.0.1 und dem Port <its port>"
  static std::string ClientText(const TLoopbackClient& client);
  // "Die Verbindung zum Client mit der IP 127.0.0.1 und dem Port <its port>"
  static std::string ConnectionText(const TLoopbackClient& client);
};

class TServerClients {
 public:
  // logText: the log so far, for the failure messages.
  TServerClients(const std::unique_ptr<TKestrionServer>& server, const std::uint16_t& port,
                 std::function<std::string()> logText)
      : server_(server), port_(port), logText_(std::move(logText)) {}

  // A client connected to the server and listed by it (null on failure).
  std::unique_ptr<TLoopbackClient> Connect(int receiveBuffer = 0) const;
  // A client logged in with password (the zero byte is added); rights is the rights byte it
  // must receive; a reader's first record goes to firstRecord (emptied otherwise).
  std::unique_ptr<TLoopbackClient> LogIn(std::string_view password, std::uint8_t rights,
                                         int receiveBuffer, TBytes& firstRecord) const;
  // The server's record of a client, found by the client's own port; null when not listed.
  const TClient* ServerSide(const TLoopbackClient& client) const;
  // Pumps until the server has received every byte the client sent (none waits at its end).
  bool WaitUntilServerRead(const TLoopbackClient& client) const;

  // The device's current state as the server sends it.
  static TBytes DeviceRecord(const sim::TDeviceSimulator& device);

 private:
  const std::unique_ptr<TKestrionServer>& server_;
  const std::uint16_t& port_;
  std::function<std::string()> logText_;
};

}  // namespace loopback
