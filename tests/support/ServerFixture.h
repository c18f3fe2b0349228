// TServerTest: the server object without a window, connected to a simulated device on COM1
// of a private COM namespace, with helpers to run the TCP server and to connect, log in and
// watch loopback clients. Its log is every line the server announces, in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EventLoop.h"
#include "LoopbackClient.h"
#include "ServerClients.h"
#include "TestPorts.h"
#include "app/Server.h"
#include "protocol/WireProtocol.h"
#include "sim/DeviceSimulator.h"

// The passwords are set by SetUp: the server does not start with the preset ones.
class TServerTest : public ::testing::Test, public loopback::TServerLines {
 protected:
  // The device on COM1, the server started up and connected to it, the passwords above set.
  void SetUp() override;
  void TearDown() override;

  // A simulated device that stands behind COMn; call before MakeServer.
  sim::TDeviceSimulator& AddDevice(int comNumber);
  // The server, started up (its first lines logged) with its failures going to its log, as a
  // face would have it; not connected. For tests that set things up their own way.
  TKestrionServer& MakeServer();
  // Connects the server to the port with that index; fails the test when it does not connect.
  void Connect(int portIndex = 0);

  // Runs a handler the way the event loop runs it: under the application's guard, so that a
  // failure is logged instead of thrown.
  void Run(const std::function<void()>& handler);
  // One poll tick, as the timer gives it, until its exchanges are done.
  void Poll();
  // The passwords the next StartServer starts with (UTF-8); a login compares with them at
  // once, also while the server is stopped.
  void SetPasswords(const std::string& read, const std::string& readWrite);
  // Starts the server on a free port (returned), with the passwords set, as the window's
  // Start would; fails the test when it does not run.
  std::uint16_t StartServer();
  // The start StartServer makes, for a test to change before Start.
  TServerStart StartOn(std::uint16_t port) const;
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
  // Hands the server a socket notification directly, under the guard, as the loop would.
  void RunSocketEvent(winsock::SOCKET socket, std::uint16_t event, std::uint16_t error = 0);
  // Posts a socket notification to the server; it arrives with the next pump.
  void PostSocketEvent(winsock::SOCKET socket, std::uint16_t event);

  // The device's current state as the server sends it.
  loopback::TBytes DeviceRecord() const;

  // The log: every line so far, joined by CR LF, the last one.
  std::vector<std::string> LogLines() const;
  std::string LogText() const;
  std::string LastLogLine() const;
  int CountLog(const std::string& line) const;
  int CountLogStartingWith(const std::string& prefix) const;

  TTestPorts Ports;
  std::vector<std::unique_ptr<sim::TDeviceSimulator>> Devices;
  std::unique_ptr<TKestrionServer> Server;
  std::vector<TLogLine> Log;  // with their severities
  sim::TDeviceSimulator* Device = nullptr;
  std::uint16_t Port = 0;
  loopback::TBytes FirstRecord;

 private:
  loopback::TServerClients clients_{Server, Port, [this] { return LogText(); }};
  std::string readPassword_ = kReadPassword;
  std::string readWritePassword_ = kReadWritePassword;
  TFanOut<TLogLine>::TSubscription logWatch_;
  vcl::TExceptionEvent previousHandler_;
};
