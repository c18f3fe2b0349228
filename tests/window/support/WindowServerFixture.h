// TWindowServerTest: the real window, as the face of its server, connected to a simulated
// device on COM1, with helpers to run the server through its controls and to connect, log in
// and watch loopback clients. Builds on TWindowTest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "LoopbackClient.h"
#include "ServerClients.h"
#include "WindowFixture.h"
#include "protocol/WireProtocol.h"

// The passwords are typed into the window by SetUp: the server does not start with the preset
// ones.
class TWindowServerTest : public TWindowTest, public loopback::TServerLines {
 protected:
  // The device on COM1, the window, connected to the device, the passwords above typed in.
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

  // Pumps until the server has received every byte the client sent (none waits at its end).
  bool WaitUntilServerRead(const loopback::TLoopbackClient& client);
  // Hands the window a socket notification directly, under the guard, as the loop would.
  void RunSocketEvent(winsock::SOCKET socket, std::uint16_t event, std::uint16_t error = 0);
  // Posts a socket notification to the window; it arrives with the next pump.
  void PostSocketEvent(winsock::SOCKET socket, std::uint16_t event);

  // The device's current state as the server sends it.
  loopback::TBytes DeviceRecord() const;

  int CountLog(const std::string& line) const;
  int CountLogStartingWith(const std::string& prefix) const;

  sim::TDeviceSimulator* Device = nullptr;
  std::uint16_t Port = 0;
  loopback::TBytes FirstRecord;

 private:
  loopback::TServerClients clients_{Server, Port, [this] { return LogText(); }};
};
