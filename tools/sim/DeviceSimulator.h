// TDeviceSimulator: the Kestrion interface device on a pseudo-terminal, answering on a
// thread of its own like the real device. Used by kestrion-sim, the tests and benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class TDeviceSimulator {
 public:
  // Opens the pseudo-terminal pair and starts answering; throws std::runtime_error.
  TDeviceSimulator();
  ~TDeviceSimulator();  // stops answering and closes the pair
  TDeviceSimulator(const TDeviceSimulator&) = delete;
  TDeviceSimulator& operator=(const TDeviceSimulator&) = delete;

  // The device file a serial port layer opens (the pseudo-terminal's slave side).
  const std::string& DevicePath() const;

  void SetInputs(std::uint8_t inputs);
  void SetAnalog(int channel, std::uint8_t value);  // 0 = A, 1 = B
  void SetVersion(std::uint8_t version);            // the handshake reply
  void SetSilent(bool silent);                      // answers nothing while set
  void SetReplyDelay(std::chrono::milliseconds delay);
  // The next `count` replies are delayed by `delay`, later ones by the regular delay again.
  void DelayNextReplies(int count, std::chrono::milliseconds delay);

  std::uint8_t Inputs() const;
  std::uint8_t Analog(int channel) const;
  std::uint8_t Outputs() const;  // as last set by 0x48
  std::uint8_t Version() const;
  bool Silent() const;
  std::chrono::milliseconds ReplyDelay() const;

  // Every byte received so far, in order.
  std::vector<std::uint8_t> Received() const;
  void ClearReceived();
  // Waits until at least count bytes were received; false on time-out.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  // Every reply byte written to the line so far, in order, and the same kind of wait.
  std::vector<std::uint8_t> Sent() const;
  bool WaitForSent(std::size_t count, std::chrono::milliseconds timeout) const;

  // Called on the simulator's thread for every byte received and every output change,
  // with a short line of text (for the command-line program). Must not throw; it may call
  // the other operations of the simulator.
  void SetOnEvent(std::function<void(const std::string&)> onEvent);

 private:
  struct TState;
  static void Serve(TState& state);  // the answering thread's body
  TState* state_;
};

}  // namespace sim
