// What the faces over the network (Modbus/TCP, MQTT) see of the server: its events, the
// device state, the log, and the one entry point through which they switch outputs.
// Implemented by TKestrionServer; everything here is called on the event loop's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/ServerCounters.h"
#include "app/ServerEvents.h"

// A face's wish for the lines in Mask to take the bits of Values.
struct TSwitchRequest {
  std::uint8_t Mask = 0;
  std::uint8_t Values = 0;
  std::string Peer;      // the subject of its log line: "Der Modbus-Client mit der IP ..."
  std::string Protocol;  // the face's, for the counters: "modbus", "mqtt", "web"
  // May be empty. Hears once whether the device write that carries the wish went out (true)
  // or not (false: the device is away, the write failed, the server stopped); the reason is
  // logged by then.
  std::function<void(bool sent)> Done;
  // Whether a refusal while the device is away is logged (once a spell for the peer), or only
  // answered through Done (Modbus answers 0x0B and says no more).
  bool RefusalLogged = true;
  // Whether a write that changes none of the lines gives no record and no line (Modbus: a
  // poller that writes the same value again and again). It is written to the device all the
  // same, so that a device that lost its outputs gets them back.
  bool QuietWhenUnchanged = false;
};

// The server as a bridge sees it.
class TBridgeHost {
 public:
  virtual ~TBridgeHost() = default;

  // The fan-out of the server's events; a bridge subscribes to what it needs while it runs.
  virtual TServerEvents& Events() = 0;
  virtual TDeviceState DeviceState() const = 0;
  // What the server has counted so far; a face adds the commands it receives.
  virtual TServerCounters& Counters() = 0;
  // Switches the lines of the request in one device write, exactly as a TCP client's switch
  // command does: TCP readers get their record, the faces hear the new state, and one line
  // is logged whose subject is the request's peer. Raises nothing: its Done hears the end.
  virtual void SwitchOutputs(TSwitchRequest request) = 0;
  // Appends one line to the program's log.
  virtual void AddMessage(const std::string& text, TSeverity severity) = 0;
  // The rights a login with these Windows-1252 bytes gets, as at the TCP login: TClient's
  // kRightsReadWrite (3), kRightsRead (2) or kRightsNone (1). A host without passwords
  // refuses.
  virtual std::uint8_t JudgePassword(const std::string& bytes) const {
    (void)bytes;
    return kRefused;
  }
  static constexpr std::uint8_t kRefused = 1;  // TClient::kRightsNone, which this header
                                               // does not include

  // A face's peer joins the server's list of peers (and its Peers event); the number it
  // gets names it when it changes or goes. 0 from a host that keeps no list.
  virtual std::uint64_t PeerCame(const TPeer& peer) {
    (void)peer;
    return 0;
  }
  virtual void PeerWent(std::uint64_t id) { (void)id; }
  // The peers of one protocol ("tcp", "modbus", "mqtt") connected now.
  virtual std::size_t PeerCount(const std::string& protocol) const {
    (void)protocol;
    return 0;
  }
  // When the device last answered a connect or a poll; the clock's epoch before it ever did.
  virtual std::chrono::steady_clock::time_point LastAnswerAt() const { return {}; }
};

// One open protocol beside the designed TCP server. Owned by the server; never copied.
class TBridge {
 public:
  virtual ~TBridge() = default;

  // With the server's start, after the TCP server listens. Logs its own line; raises
  // vcl::Exception with a German text when it cannot start (the server then stops again).
  virtual void Start(TBridgeHost& host) = 0;
  // With the server's stop and at exit. Logs its own line; never raises.
  virtual void Stop() = 0;
};
