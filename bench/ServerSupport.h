// The server the benchmarks measure: the core (TKestrionServer) without a window, started up,
// connected to the simulated device and listening on a free port of 127.0.0.1, as a face drives
// it. Touches the server, its log subscription and the application's exception handler.
#pragma once

#include "app/Server.h"  // first: the WinSock names must come before any system socket header

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include <arpa/inet.h>

#include "LoopbackClient.h"
#include "platform/vcl/Application.h"

namespace bench {

class TBenchServer {
 public:
  // The lines kept for a failure's report: as many as the window's log shows, so that a long
  // run does not grow the process by its log.
  static constexpr std::size_t kKeptLogLines = 101;

  // The server with its log watched and its failures logged, as a face has it; not started up.
  TBenchServer() {
    logWatch_ = server_.Events().Messages.Subscribe([this](const TLogLine& line) {
      log_.push_back(line.Text);
      if (log_.size() > kKeptLogLines) log_.pop_front();
    });
    previousHandler_ = vcl::Application->SetOnException(
        [this](vcl::TObject*, const vcl::Exception& e) { server_.ReportFailure(e); });
  }
  ~TBenchServer() {
    server_.ShutDown();
    logWatch_.Cancel();
    vcl::Application->SetOnException(std::move(previousHandler_));
  }
  TBenchServer(const TBenchServer&) = delete;
  TBenchServer& operator=(const TBenchServer&) = delete;

  TKestrionServer& Server() { return server_; }
  const TKestrionServer& Server() const { return server_; }

  // Runs handler as the event loop runs a face's request: a failure goes to the log.
  void Run(const std::function<void()>& handler) { vcl::Application->Guard(&server_, handler); }

  void StartUp() {
    Run([this] { server_.StartUp(); });
  }

  // Connects to the port with that index of the ports found at start-up; false, with the log on
  // standard error, when the device is not open then.
  bool Connect(int portIndex = 0) {
    Run([&] { server_.Connect(portIndex); });
    if (server_.DeviceObject().IsOpen()) return true;
    std::fprintf(stderr, "could not connect to the device; the log says:\n%s\n", LogText().c_str());
    return false;
  }

  // Sets the passwords and starts the TCP server on 127.0.0.1 and a port that freePort names,
  // trying again where another program took the port first. The port, or 0 with the log on
  // standard error.
  std::uint16_t Start(const std::string& read, const std::string& readWrite,
                      const std::function<std::uint16_t()>& freePort = loopback::FreeServerPort) {
    server_.SetPasswords(read, readWrite);
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && !server_.IsServerRunning(); ++attempt) {
      port = freePort();
      TServerStart start;
      start.Port = port;
      start.ListenAddress = htonl(INADDR_LOOPBACK);
      start.Mode = TPasswordMode::Window;
      start.Read.Role = TPasswordRole::Read;
      start.Read.Text = read;
      start.ReadWrite.Role = TPasswordRole::ReadWrite;
      start.ReadWrite.Text = readWrite;
      Run([&] { server_.Start(start); });
    }
    if (server_.IsServerRunning()) return port;
    std::fprintf(stderr, "the server did not start; the log says:\n%s\n", LogText().c_str());
    return 0;
  }

  // The last kKeptLogLines lines of the server's log, one a line.
  std::string LogText() const {
    std::string text;
    for (const std::string& line : log_) text += line + "\n";
    return text;
  }

 private:
  TKestrionServer server_;
  std::deque<std::string> log_;
  TFanOut<TLogLine>::TSubscription logWatch_;
  vcl::TExceptionEvent previousHandler_;
};

}  // namespace bench
