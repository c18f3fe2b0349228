// TMqttPeer: the other end of the bridge in the tests and the benchmark, a libmosquitto client
// on its own network thread (mosquitto_loop_start) that records every message it receives.
// Every wait pumps the event loop, where the bridge delivers, and ends by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt_test {

struct TReceived {
  std::string Topic;
  std::string Payload;
  bool Retained = false;
  std::chrono::steady_clock::time_point Time;
};

class TMqttPeer {
 public:
  static constexpr std::chrono::milliseconds kWaitTimeout{5000};

  explicit TMqttPeer(std::string clientId = {});
  ~TMqttPeer();
  TMqttPeer(const TMqttPeer&) = delete;
  TMqttPeer& operator=(const TMqttPeer&) = delete;

  // Connects to 127.0.0.1:port and waits for the CONNACK; false on failure. keepAliveSeconds
  // also bounds how long a frozen broker goes unnoticed.
  bool Connect(std::uint16_t port, const std::string& user = {}, const std::string& password = {},
               int keepAliveSeconds = 30);
  // Subscribes (QoS 1) and waits for the SUBACK.
  bool Subscribe(const std::string& filter);
  bool Publish(const std::string& topic, const std::string& payload, bool retain = false);

  std::vector<TReceived> Messages() const;
  // Received on topic, in order.
  std::vector<std::string> Payloads(const std::string& topic) const;
  // The newest payload per topic.
  std::map<std::string, std::string> Latest() const;
  std::optional<std::string> LatestOf(const std::string& topic) const;
  std::size_t Count() const;
  void Clear();
  // Called on the peer's thread for each message (the benchmark times with it).
  void SetOnMessage(std::function<void(const TReceived&)> onMessage);

  // Pumps the event loop until condition holds; false after timeout.
  static bool WaitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = kWaitTimeout);
  // Until the newest payload on topic is payload.
  bool WaitFor(const std::string& topic, const std::string& payload,
               std::chrono::milliseconds timeout = kWaitTimeout);

 private:
  static void OnConnect(mosquitto*, void* self, int code);
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

  mosquitto* mosq_ = nullptr;
  bool looping_ = false;
  mutable std::mutex mutex_;
  std::vector<TReceived> messages_;
  std::function<void(const TReceived&)> onMessage_;
  int connackCode_ = -1;
  int subackCount_ = 0;
};

}  // namespace mqtt_test
