// The test peer over libmosquitto's threaded interface. Touches its handle and its record.
#include "MqttPeer.h"

#include <mosquitto.h>

#include <atomic>

#include <unistd.h>

#include "LoopbackClient.h"

namespace mqtt_test {

namespace {

// A broker drops an existing connection when another client connects under the same id, so peers
// must not share one. The process id separates test processes running at once, the atomic counter
// peers within one: the first peer of process 4711 is "test-peer-4711-1".
std::string UniqueId() {
  static std::atomic<int> counter{0};
  return "test-peer-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

TMqttPeer::TMqttPeer(std::string clientId) {
  mosquitto_lib_init();
  // true asks for a clean session, so nothing from an earlier connection under this id is
  // replayed. this comes back as self in the static callbacks.
  mosq_ = mosquitto_new(clientId.empty() ? UniqueId().c_str() : clientId.c_str(), true, this);
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Sends small packets at once instead of letting TCP gather them, which would distort measured
  // times.
  mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_connect_callback_set(mosq_, &TMqttPeer::OnConnect);
  mosquitto_subscribe_callback_set(mosq_, &TMqttPeer::OnSubscribe);
  mosquitto_message_callback_set(mosq_, &TMqttPeer::OnMessage);
}

TMqttPeer::~TMqttPeer() {
  // The thread runs only after a successful loop start. Disconnecting first lets it end by itself;
  // loop_stop without force just joins it. It must be gone before the handle and the members its
  // callbacks use.
  if (looping_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
  }
  mosquitto_destroy(mosq_);
}

bool TMqttPeer::Connect(std::uint16_t port, const std::string& user, const std::string& password,
                        int keepAliveSeconds) {
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  // Returns before the broker has answered; the CONNACK is read by the network thread started
  // next.
  if (mosquitto_connect(mosq_, "127.0.0.1", port, keepAliveSeconds) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
  looping_ = true;
  // connackCode_ starts at -1, so any code from 0 up is an answer. A refusal such as 5 ends the
  // wait at once and gives false, without using up the timeout.
  return WaitUntil([this] {
           std::lock_guard lock(mutex_);
           return connackCode_ >= 0;
         }) &&
         connackCode_ == 0;
}

bool TMqttPeer::Subscribe(const std::string& filter) {
  // Read before sending, as the SUBACK may arrive before the wait begins. With one earlier
  // subscription before is 1 and the wait ends at 2.
  int before = 0;
  {
    std::lock_guard lock(mutex_);
    before = subackCount_;
  }
  if (mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
  return WaitUntil([&] {
    std::lock_guard lock(mutex_);
    return subackCount_ > before;
  });
}

bool TMqttPeer::Publish(const std::string& topic, const std::string& payload, bool retain) {
  // Success means that libmosquitto took the message; the PUBACK is not awaited.
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

std::vector<TReceived> TMqttPeer::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> TMqttPeer::Payloads(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> payloads;
  for (const TReceived& message : messages_) {
    if (message.Topic == topic) payloads.push_back(message.Payload);
  }
  return payloads;
}

std::map<std::string, std::string> TMqttPeer::Latest() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> latest;
  // messages_ is in order of arrival, so a later payload overwrites an earlier one: online, then
  // offline leaves offline.
  for (const TReceived& message : messages_) latest[message.Topic] = message.Payload;
  return latest;
}

std::optional<std::string> TMqttPeer::LatestOf(const std::string& topic) const {
  // Latest() takes mutex_ itself, and std::mutex is not recursive, so it must not be held here.
  const auto latest = Latest();
  const auto found = latest.find(topic);
  if (found == latest.end()) return std::nullopt;
  return found->second;
}

std::size_t TMqttPeer::Count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

void TMqttPeer::Clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

void TMqttPeer::SetOnMessage(std::function<void(const TReceived&)> onMessage) {
  std::lock_guard lock(mutex_);
  onMessage_ = std::move(onMessage);
}

bool TMqttPeer::WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout) {
  return loopback::PumpUntil(condition, timeout);
}

bool TMqttPeer::WaitFor(const std::string& topic, const std::string& payload,
                        std::chrono::milliseconds timeout) {
  // A topic without a message gives nullopt, which equals no payload, not even an empty one.
  return WaitUntil([&] { return LatestOf(topic) == payload; }, timeout);
}

void TMqttPeer::OnConnect(mosquitto*, void* self, int code) {
  auto* peer = static_cast<TMqttPeer*>(self);
  std::lock_guard lock(peer->mutex_);
  peer->connackCode_ = code;
}

void TMqttPeer::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
  auto* peer = static_cast<TMqttPeer*>(self);
  std::lock_guard lock(peer->mutex_);
  ++peer->subackCount_;
}

void TMqttPeer::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* peer = static_cast<TMqttPeer*>(self);
  // Copied because libmosquitto frees the message after the callback, and timed before waiting for
  // the lock. An empty message may carry a null payload.
  TReceived received{message->topic,
                     std::string(static_cast<const char*>(message->payload),
                                 message->payload != nullptr ? message->payloadlen : 0),
                     message->retain, std::chrono::steady_clock::now()};
  std::lock_guard lock(peer->mutex_);
  // Runs with mutex_ held and before the message is recorded, so the function must not call
  // Messages(), Clear() or another method that locks.
  if (peer->onMessage_) peer->onMessage_(received);
  peer->messages_.push_back(std::move(received));
}

}  // namespace mqtt_test
