// TMqttSession: the MQTT bridge's network thread. It owns its libmosquitto handle, connects
// (name lookup, TCP, TLS: all blocking, all here), publishes what the event loop hands over,
// turns commands into events, and reconnects with a growing pause. It never touches the host
// or Qt; everything it learns goes through its TMqttLink.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/Bridge.h"
#include "bridges/mqtt/MqttLink.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttOptions.h"

struct mosquitto;
struct mosquitto_message;

class TMqttSession {
 public:
  static constexpr int kKeepAliveSeconds = 30;
  // An accepted TCP connection without CONNACK counts as failed after this.
  static constexpr std::chrono::seconds kConnackTimeout{10};
  // How long a stop waits for the broker to take "offline" and the DISCONNECT.
  static constexpr std::chrono::seconds kStopTimeout{2};
  // How long a new session waits for the one before it (same client id) to end.
  static constexpr std::chrono::seconds kPredecessorTimeout{5};

  // predecessor: the link of the session that ran before this one, or null.
  TMqttSession(TMqttOptions options, std::string clientId, std::shared_ptr<TMqttLink> link,
               std::shared_ptr<TMqttLink> predecessor, const TDeviceState& initial);
  ~TMqttSession();
  TMqttSession(const TMqttSession&) = delete;
  TMqttSession& operator=(const TMqttSession&) = delete;

  // The network thread's whole life: returns once a stop was requested and carried out.
  void Run();

 private:
  enum class TEnd { Accepted, Stopped, Failed, Lost };

  // One connection from mosquitto_new to mosquitto_destroy. failure is set for Failed.
  TEnd Connection(TMqttEvent& failure);
  bool Configure(TMqttEvent& failure);
  TEnd AwaitConnack(TMqttEvent& failure);
  TEnd Serve();
  void PublishEverything();
  void ApplyStates();
  void ApplyState(const TDeviceState& state);
  void PublishStatus(bool online);
  void Publish(const TMqttMessage& message, int* mid = nullptr);
  void StopCleanly();
  // Sleeps for the pause before the next attempt; false when a stop came first.
  bool Pause(std::chrono::milliseconds duration);
  void TakeLatestState();

  static void OnConnect(mosquitto* mosq, void* self, int code);
  static void OnPublish(mosquitto* mosq, void* self, int mid);
  static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message);
  void HandleMessage(const mosquitto_message& message);

  const TMqttOptions options_;
  const std::string clientId_;
  const std::uint16_t port_;
  const TMqttTopics topics_;
  std::shared_ptr<TMqttLink> link_;
  std::shared_ptr<TMqttLink> predecessor_;

  TDeviceState current_;  // the newest state the event loop handed over
  mosquitto* mosq_ = nullptr;
  // Per connection: what subscribers have been told on it.
  std::optional<TDeviceState> published_;
  std::optional<bool> statusOnline_;
  // Set by the callbacks, which run inside mosquitto_loop*.
  bool connackSeen_ = false;
  int connackCode_ = 0;
  int offlineMid_ = -1;
  bool offlineAcked_ = false;
};
