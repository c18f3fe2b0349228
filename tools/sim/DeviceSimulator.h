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

  // The device file a serial port layer opens (the pseudo-terminal's slave side); a new one
  // after ComeBack.
  std::string DevicePath() const;

  // The line hangs up, as when a USB adapter is pulled: the device stops and its pseudo-
  // terminal closes, so that the other side reads EIO and polls POLLHUP. Its values stay.
  // Nothing when the line is hung up already. Not from the event callback.
  void HangUp();
  // Plugged in again: a new pseudo-terminal (see DevicePath), on which the device answers with
  // its outputs off, as a device that lost its power. Nothing while the line is up. Not from
  // the event callback.
  void ComeBack();
  bool HungUp() const;

  void SetInputs(std::uint8_t inputs);
  void SetAnalog(int channel, std::uint8_t value);  // 0 = A, 1 = B
  void SetVersion(std::uint8_t version);            // the handshake reply
  void SetSilent(bool silent);                      // answers nothing while set
  void SetReplyDelay(std::chrono::milliseconds delay);
  // The next `count` replies are delayed by `delay`, later ones by the regular delay again.
  void DelayNextReplies(int count, std::chrono::milliseconds delay);
  // After `answered` more replies, the next `dropped` queries get none: a tick that fails
  // part-way.
  void DropReplies(int answered, int dropped);
  // Every reply is followed by `byte` `after` it went out, as a line that echoes or rings:
  // a stray byte, no answer to anything. A zero duration ends it.
  void SetStrayAfterReply(std::chrono::microseconds after, std::uint8_t byte = 0xA5);
  // Paced, the line takes as long as a 19200-baud 8N2 line does: a byte from the server counts
  // as received one character time after the one before it at the earliest, and a reply
  // takes one character time on its way back. Off by default: every byte at once.
  static constexpr std::chrono::nanoseconds kCharacterTime{572917};  // 11 bits at 19200 baud
  void SetPaced(bool paced);
  bool Paced() const;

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
  void OpenLine();                   // a new pseudo-terminal pair and its answering thread
  void CloseLine();                  // ends the thread and closes the pair
  TState* state_;
};

}  // namespace sim
