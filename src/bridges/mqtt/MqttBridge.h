// TMqttBridge: the device state on an MQTT broker, and switch commands from it, beside the TCP
// server. The bridge itself lives on the event loop's thread; its network thread (TMqttSession)
// does every broker exchange, so nothing here waits for the network: not a name lookup, not a
// connect, not a TLS handshake, not a stop. It does not queue anything while the broker is
// away; it publishes the whole current state when a connection is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/Bridge.h"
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

  const std::string& ClientId() const { return clientId_; }
  const std::string& BrokerText() const { return brokerText_; }
  bool IsRunning() const { return link_ != nullptr; }

 private:
  void CheckSettings() const;
  // Every state the host announces while running goes to the network thread.
  void DeviceStateChanged(const TDeviceState& state);
  void DeliverEvents();
  void Deliver(const TMqttEvent& event);
  void SwitchFromCommand(const TMqttEvent& event);

  const TMqttOptions options_;
  const std::string clientId_;
  const std::string brokerText_;         // "host:port" for the log
  TBridgeHost* host_ = nullptr;          // while running; not owned
  std::shared_ptr<TMqttLink> link_;      // of the running session; null while stopped
  std::shared_ptr<TMqttLink> previous_;  // of the session stopped last, which may still end
  std::unique_ptr<QObject> receiver_;    // the network thread's wake-ups are delivered to it
  TFanOut<TDeviceState>::TSubscription stateWatch_;  // while running
};
