// TMqttLink: the only place where the event loop's thread and the bridge's network thread
// meet. The event loop hands device states and the stop over; the network thread hands back
// events (connection changes, commands) and a wake-up. Nothing else is shared between them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/Bridge.h"
#include "bridges/mqtt/MqttMessages.h"

struct TMqttEvent {
  enum class TKind {
    Connected,         // CONNACK accepted
    Unreachable,       // no connection could be made (refused, timed out, no CONNACK)
    NameUnknown,       // the broker's host name did not resolve
    TlsFailed,         // the TLS handshake or the certificate check failed
    Refused,           // the broker answered CONNACK with Code
    Lost,              // an accepted connection ended
    ProtocolFallback,  // the broker refused MQTT 5: 3.1.1 from now on
    PublishRefused,    // a PUBACK with the reason Code (>= 0x80) for Topic
    SubscribeRefused,  // a SUBACK with the reason Code (>= 0x80) for the filter Topic
    SharedBase,        // another live bridge with the client id Other uses our topic base
    Behind,            // the bound in flight was reached: single topics are held back
    CaughtUp,          // the broker took half of them: the whole state went out
    Command,           // switch as Command says
    BadPayload,        // a command in none of its topic's forms
    RetainedCommand,   // a command that came with the retain flag
    UnknownLine,       // a command for a level under BASE/output/+/set that is no line 0-7
  };
  TKind Kind = TKind::Connected;
  std::string Topic;  // commands: the topic it came on; refusals: the topic or filter
  int Line = 0;       // commands on BASE/output/N/set: N; on BASE/outputs/set: -1
  TMqttCommand Command;
  int Code = 0;
  std::string Other;  // SharedBase: the other bridge's client id
};

class TMqttLink {
 public:
  // States waiting for the network thread, at most; older ones are dropped beyond it.
  static constexpr std::size_t kStateBacklog = 1024;
  // Events waiting for the event loop, at most: beyond it the network thread stops reading
  // from the broker until the event loop has taken them, as a TCP client's socket would, so
  // that a flood of commands (good or bad) cannot grow the queue without bound.
  static constexpr std::size_t kEventBacklog = 256;

  TMqttLink();
  ~TMqttLink();
  TMqttLink(const TMqttLink&) = delete;
  TMqttLink& operator=(const TMqttLink&) = delete;

  // --- the event loop's side
  // notify runs on the network thread, with the link locked, whenever events become pending;
  // it must only post a wake-up to the event loop.
  void Attach(std::function<void()> notify);
  // After it returns, notify is never called again.
  void Detach();
  void PushState(const TDeviceState& state);
  void RequestStop();
  std::deque<TMqttEvent> TakeEvents();
  // Waits until the network thread has ended its work, at most timeout; true when it has.
  bool WaitFinished(std::chrono::milliseconds timeout);

  // --- the network thread's side
  int WakeDescriptor() const { return wakeFd_; }
  void ClearWake();
  bool StopRequested() const;
  // The states pushed since the last call, oldest first.
  std::vector<TDeviceState> TakeStates();
  void Post(TMqttEvent event);
  bool EventsBackedUp() const;
  void MarkFinished();

 private:
  void Wake();

  mutable std::mutex mutex_;
  std::condition_variable finishedChanged_;
  int wakeFd_ = -1;  // an eventfd, owned
  std::function<void()> notify_;
  std::deque<TDeviceState> states_;
  std::deque<TMqttEvent> events_;
  bool stop_ = false;
  bool finished_ = false;
};
