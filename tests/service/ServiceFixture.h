// TServiceTest: kestrion-server --service as its own process against a simulated device on a
// pseudo-terminal, with its own port directory, password files and free TCP port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "ServiceProcess.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace servicetest {

inline constexpr const char* kStarted = "Der Server wurde gestartet.";
inline constexpr const char* kStopped = "Der Server wurde angehalten.";
inline constexpr const char* kConnected =
    "Es wurde eine Verbindung zum Kestrion-Interface aufgebaut.";
inline constexpr const char* kDisconnected =
    "Die Verbindung zum Kestrion-Interface wurde getrennt.";
inline constexpr const char* kReadPassword = "Lesen-1";
inline constexpr const char* kReadWritePassword = "Tor-7";

class TServiceTest : public ::testing::Test {
 protected:
  // Above COM96, so that a number without a link maps to no device of the machine.
  static constexpr int kCom = 201;

  void SetUp() override;
  void TearDown() override;

  // A file in the test's own directory; its path.
  std::string WriteFile(const std::string& name, const std::string& content, int mode = 0600);
  std::string FilePath(const std::string& name) const { return Files + "/" + name; }

  // --service --com kCom --ports-dir ... --read-password-file ... --read-write-password-file
  // ... --tcp-port Port; an option of extra that stands there takes the place of its value,
  // the others follow.
  std::vector<std::string> ServiceArguments(const std::vector<std::string>& extra = {}) const;
  std::unique_ptr<TServiceProcess> Start(const std::vector<std::string>& extra = {},
                                         TProcessOptions options = {});
  // Start, then wait until the server runs; fails the test when it does not.
  std::unique_ptr<TServiceProcess> StartRunning(const std::vector<std::string>& extra = {},
                                                TProcessOptions options = {});

  // A client logged in on Port with password; null unless it got rights (and, for readers,
  // the first record, kept in FirstRecord).
  std::unique_ptr<loopback::TLoopbackClient> Login(const std::string& password,
                                                   std::uint8_t rights);
  loopback::TBytes DeviceRecord() const;

  TTestPorts Ports;
  std::unique_ptr<sim::TDeviceSimulator> Device;
  std::string Files;  // the test's own directory: password files, configuration, HOME
  std::uint16_t Port = 0;
  loopback::TBytes FirstRecord;
};

}  // namespace servicetest
