// TMqttSession: the MQTT bridge's network thread. It owns its libmosquitto handle, connects
// (name lookup, TCP, TLS: all blocking, all here) with MQTT 5 or, for a broker that refuses
// it, 3.1.1, publishes what the event loop hands over with a bounded number of messages in
// flight, turns commands into events, watches the topic base for another bridge, and
// reconnects with a growing pause. It never touches the host or Qt; everything it learns goes
// through its TMqttLink. Its methods live in one file per concern:
//   MqttSession.cpp     the connection's life: connect, serve, stop, the pause between attempts
//   MqttPublishing.cpp  subscriptions and publications, the bound in flight, refusals
//   MqttInbound.cpp     what the broker delivers: commands, client ids, Home Assistant's status
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/Bridge.h"
#include "bridges/mqtt/MqttIdentity.h"
#include "bridges/mqtt/MqttLink.h"
#include "bridges/mqtt/MqttMessages.h"
#include "bridges/mqtt/MqttOptions.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

class TMqttSession {
 public:
  static constexpr int kKeepAliveSeconds = 30;
  // An accepted TCP connection without CONNACK counts as failed after this.
  static constexpr std::chrono::seconds kConnackTimeout{10};
  // How long a stop waits for the broker to take "offline" and the DISCONNECT.
  static constexpr std::chrono::seconds kStopTimeout{2};
  // How long a new session waits for the one before it (same client id) to end.
  static constexpr std::chrono::seconds kPredecessorTimeout{5};
  // QoS 1 messages sent and not yet acknowledged, at most. Beyond it the bridge publishes no
  // single topics, only remembers that the state changed, and sends the whole state once the
  // broker has taken half of them: a slow or frozen broker costs no memory here.
  static constexpr std::size_t kInFlightLimit = 100;
  static constexpr int kQos = 1;  // of every message the bridge publishes or subscribes to

  // predecessor: the link of the session that ran before this one, or null.
  TMqttSession(TMqttOptions options, TMqttIdentity identity, std::shared_ptr<TMqttLink> link,
               std::shared_ptr<TMqttLink> predecessor, const TDeviceState& initial);
  ~TMqttSession();
  TMqttSession(const TMqttSession&) = delete;
  TMqttSession& operator=(const TMqttSession&) = delete;

  // The network thread's whole life: returns once a stop was requested and carried out.
  void Run();

 private:
  enum class TEnd { Accepted, Stopped, Failed, Lost, Downgraded };

  // --- the connection (MqttSession.cpp)
  // One connection from mosquitto_new to mosquitto_destroy. failure is set for Failed.
  TEnd Connection(TMqttEvent& failure);
  bool Configure(TMqttEvent& failure);
  TEnd AwaitConnack(TMqttEvent& failure);
  TEnd Serve();
  void StopCleanly();
  // Sleeps for the pause before the next attempt; false when a stop came first.
  bool Pause(std::chrono::milliseconds duration);
  void TakeLatestState();

  // --- publications (MqttPublishing.cpp)
  void SubscribeAll();
  void Subscribe(const std::string& filter);
  // What a new connection owes: discovery (or its clearing), the client id, the whole state.
  void PublishEverything();
  void PublishDiscovery();
  void ApplyStates();
  void ApplyState(const TDeviceState& state);
  // Once the broker has taken what was in flight: what was held back meanwhile.
  void CatchUp();
  // Counted in flight; a failure here shows as a lost connection in the loop.
  void Publish(const TMqttMessage& message, int* mid = nullptr);
  bool Fits(std::size_t count) const { return inFlight_.size() + count <= kInFlightLimit; }
  void Acknowledged(int mid, int reason);
  void Subscribed(int mid, int count, const int* granted);
  // A reason code >= 0x80, reported once per topic (or filter) and reason for the session.
  void Refused(TMqttEvent::TKind kind, const std::string& topic, int reason);
  // The topic a refusal is reported for: a discovery config stands for its node's filter.
  std::string RefusalTopic(const std::string& topic) const;

  // --- what the broker delivers (MqttInbound.cpp)
  void HandleMessage(const mosquitto_message& message);
  void ClientIdArrived(std::string_view clientId, bool retained);
  void CheckSharedBase();
  void HandleCommand(std::string_view topic, std::string_view payload, bool retained);
  bool IsFormerConfig(std::string_view topic) const;

  static void OnConnect(mosquitto* mosq, void* self, int code, int flags,
                        const mqtt5__property* properties);
  static void OnPublish(mosquitto* mosq, void* self, int mid, int reason,
                        const mqtt5__property* properties);
  static void OnSubscribe(mosquitto* mosq, void* self, int mid, int count, const int* granted,
                          const mqtt5__property* properties);
  static void OnMessage(mosquitto* mosq, void* self, const mosquitto_message* message,
                        const mqtt5__property* properties);

  const TMqttOptions options_;
  const TMqttIdentity identity_;
  const std::uint16_t port_;
  const TMqttTopics topics_;
  const std::string node_;                 // the discovery node of the device id
  const std::string homeAssistantStatus_;  // PREFIX/status; empty when not watched
  // The former node's configs, PREFIX/+/NODE/+/config, when the client id's node differs
  // from node_ and its configs are cleared; empty otherwise.
  const std::string formerConfigFilter_;
  std::shared_ptr<TMqttLink> link_;
  std::shared_ptr<TMqttLink> predecessor_;

  // For the whole run.
  TDeviceState current_;  // the newest state the event loop handed over
  mosquitto* mosq_ = nullptr;
  int protocol_;  // MQTT_PROTOCOL_V5, or V311 once a broker refused it
  std::set<std::pair<std::string, int>> refusals_;  // reported: topic and reason
  std::set<std::string> sharedWith_;                // other client ids reported

  // Per connection: what subscribers have been told on it.
  std::optional<TDeviceState> published_;
  std::optional<bool> statusOnline_;
  std::optional<std::string> devicePublished_;
  std::map<int, std::string> inFlight_;       // message id -> topic, until acknowledged
  std::map<int, std::string> subscriptions_;  // message id -> filter, until the SUBACK
  bool stateBehind_ = false;  // single topics were held back: the whole state is owed
  bool announceDue_ = false;  // Home Assistant asked for discovery while too much was in flight
  bool retainedStatusOnline_ = false;            // the broker kept "online" on BASE/status
  std::optional<std::string> retainedClientId_;  // another client id the broker kept
  // Set by the callbacks, which run inside mosquitto_loop*.
  bool connackSeen_ = false;
  int connackCode_ = 0;
  int offlineMid_ = -1;
  bool offlineAcked_ = false;
};
