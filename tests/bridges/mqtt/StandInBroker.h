// TStandInBroker: a broker of the test's own, on a free port of 127.0.0.1, that speaks just
// enough MQTT over raw sockets to answer as mosquitto 2.0 cannot be made to: as a 3.1.1-only
// broker that refuses an MQTT 5 CONNECT with CONNACK 1, and with chosen SUBACK and PUBACK
// reason codes. It keeps no retained messages and forwards nothing. One thread of its own,
// every wait bounded, ended by the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mqtt_test {

struct TStandInSettings {
  bool SpeaksMqtt5 = false;                // false: MQTT 3.1.1 only
  int ConnackCode = 0;                     // what a CONNECT it takes is answered with
  std::map<std::string, int> SubackCodes;  // filter -> code; every other filter gets QoS 1
  std::map<std::string, int> PubackCodes;  // topic -> MQTT 5 reason; every other one success
};

class TStandInBroker {
 public:
  explicit TStandInBroker(TStandInSettings settings);
  ~TStandInBroker();
  TStandInBroker(const TStandInBroker&) = delete;
  TStandInBroker& operator=(const TStandInBroker&) = delete;

  std::uint16_t Port() const { return port_; }
  bool Listening() const { return listener_ >= 0; }
  // The protocol level of every CONNECT so far (4: 3.1.1, 5: MQTT 5), in order.
  std::vector<int> ProtocolLevels() const;
  // Every PUBLISH's topic and payload, in order.
  std::vector<std::pair<std::string, std::string>> Published() const;
  // Ends every connection it holds, as a broker restarting would.
  void DropAll() { drop_.store(true); }

 private:
  struct TConnection {
    int Fd = -1;
    int Level = 0;
    std::string In;
    std::string Out;
    bool Closing = false;   // its sending side shut once Out is written
    bool ShutDown = false;  // so it was: closed at the peer's end
  };

  void Serve();
  // Takes whole packets from the connection's input; false when it must be closed at once.
  bool TakePackets(TConnection& connection);
  void Answer(TConnection& connection, std::uint8_t type, const std::string& body);
  static bool Flush(TConnection& connection);

  const TStandInSettings settings_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  mutable std::mutex mutex_;
  std::vector<int> levels_;
  std::vector<std::pair<std::string, std::string>> published_;
  std::thread thread_;
};

}  // namespace mqtt_test
