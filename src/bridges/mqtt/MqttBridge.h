// TMqttBridge: the device state on an MQTT broker, and switch commands from it, beside the TCP
// server. The bridge itself lives on the event loop's thread; its network thread (TMqttSession)
// does every broker exchange, so nothing here waits for the network: not a name lookup, not a
// connect, not a TLS handshake, not a stop. It does not queue anything while the broker is
// away or slow; it publishes the whole current state when a connection is made, and when a
// slow broker has caught up again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/Bridge.h"
#include "app/RepeatedLines.h"
#include "bridges/mqtt/MqttIdentity.h"
#include "bridges/mqtt/MqttOptions.h"

class QObject;
class TMqttLink;
struct TMqttEvent;

class TMqttBridge : public TBridge {
 public:
  // tcpPort: the TCP server's port, part of the default client id.
  TMqttBridge(TMqttOptions options, std::uint16_t tcpPort);
  // Stops, then gives the network thread a moment to say "offline" (at exit only).
  ~TMqttBridge() override;
  TMqttBridge(const TMqttBridge&) = delete;
  TMqttBridge& operator=(const TMqttBridge&) = delete;

  // Raises vcl::Exception for settings that cannot work; never because of the broker.
  void Start(TBridgeHost& host) override;
  void Stop() override;

  const std::string& ClientId() const { return identity_.ClientId; }
  const std::string& DeviceId() const { return identity_.DeviceId; }
  const std::string& BrokerText() const { return brokerText_; }
  bool IsRunning() const { return link_ != nullptr; }

 private:
  // The outputs as this bridge's switches still on their way will leave them, so that a
  // TOGGLE after another one that has not reached the device yet toggles again.
  struct TPendingSwitches {
    int Count = 0;
    std::uint8_t Outputs = 0;
  };

  void CheckSettings() const;
  // Every state the host announces while running goes to the network thread.
  void DeviceStateChanged(const TDeviceState& state);
  void DeliverEvents();
  void Deliver(const TMqttEvent& event);
  void SwitchFromCommand(const TMqttEvent& event);
  // An ignored command's line, by the rule for repeated lines of its topic.
  void Ignored(const std::string& topic, const std::string& line);
  // The counts of the rule: of a topic's ignored commands, or of the broker's spells behind.
  void RepeatedAgain(const std::string& key, int count);

  const TMqttOptions options_;
  const TMqttIdentity identity_;
  const std::string brokerText_;         // "host:port" for the log
  TBridgeHost* host_ = nullptr;          // while running; not owned
  std::shared_ptr<TMqttLink> link_;      // of the running session; null while stopped
  std::shared_ptr<TMqttLink> previous_;  // of the session stopped last, which may still end
  std::unique_ptr<QObject> receiver_;    // the network thread's wake-ups are delivered to it
  TFanOut<TDeviceState>::TSubscription stateWatch_;  // while running
  // While running: the lines by the rule for repeated lines, keyed by the command's topic, or
  // by kBehindKey for the broker's spells behind; and whether the last spell's start was
  // written, so that its end is written too.
  std::unique_ptr<TRepeatedLines> repeatedLines_;
  bool behindWritten_ = false;
  std::shared_ptr<TPendingSwitches> pending_;  // while running; shared with the Dones
  std::uint64_t brokerPeer_ = 0;  // the broker's row in the host's peers while connected
};
