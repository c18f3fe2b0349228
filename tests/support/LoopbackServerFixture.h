// TServerTest: the real window connected to a simulated device on COM1, with helpers to run
// the server and to connect, log in and watch loopback clients. Builds on TWindowTest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "LoopbackClient.h"
#include "WindowFixture.h"

class TServerTest : public TWindowTest {
 protected:
  static constexpr const char* kStarted = "Der Server wurde gestartet.";
  static constexpr const char* kStopped = "Der Server wurde angehalten.";
  static constexpr const char* kStatesSent =
      "Den Clients mit dem Recht für Lesezugriffe werden die veränderten Zustände der Ein- und "
      "Ausgabeleitungen gesendet.";
  static constexpr const char* kWinSockErrorPrefix =
      "Es ist der folgende WinSock-Fehler aufgetreten: ";
  static constexpr const char* kReadWritePassword = "WBN/RX";  // the window's defaults
  static constexpr const char* kReadPassword = "QVK";

  // The device on COM1, the window, connected to the device.
  void SetUp() override;

  // Runs a handler of the window the way the window runs it: under the application's guard,
  // so that a failure is logged instead of thrown.
  void Run(const std::function<void()>& handler);
  void SetText(const char* editName, const std::string& utf8);
  // Starts the server on a free port (returned); fails the test when it does not run.
  std::uint16_t StartServer();
  void StopServer();

  // A client connected to the server and listed by it (null on failure).
  std::unique_ptr<loopback::TLoopbackClient> ConnectClient(int receiveBuffer = 0);
  // A client logged in with password (the zero byte is added); rights is the rights byte it
  // must receive; readers also receive their first record, stored in FirstRecord.
  std::unique_ptr<loopback::TLoopbackClient> LoginClient(std::string_view password,
                                                         std::uint8_t rights,
                                                         int receiveBuffer = 0);
  // The server's record of a client, found by the client's own port; null when not listed.
  const TClient* ServerSide(const loopback::TLoopbackClient& client) const;

  // The device's current state as the server sends it.
  loopback::TBytes DeviceRecord() const;

  int CountLog(const std::string& line) const;
  int CountLogStartingWith(const std::string& prefix) const;
  // "Der Client mit der IP 127.0.0.1 und dem Port <its port>"
  static std::string ClientText(const loopback::TLoopbackClient& client);

  sim::TDeviceSimulator* Device = nullptr;
  std::uint16_t Port = 0;
  loopback::TBytes FirstRecord;
};
