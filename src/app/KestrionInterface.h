// TKestrionInterface: the command protocol of the Kestrion interface over a serial port.
// Connects with line settings, handshake and all outputs off, reads inputs and analog
// channels on request, writes the outputs, and caches what it read or wrote.
#pragma once

#include <chrono>
#include <cstdint>

#include "app/ComPortInterface.h"

class EKestrionInterface : public vcl::Exception {
 public:
  EKestrionInterface();  // the already-connected message
 protected:
  using Exception::Exception;
};
class EInterfaceNotConnected : public EKestrionInterface {
 public:
  EInterfaceNotConnected();
};
class ENoResponseFromInterface : public EKestrionInterface {
 public:
  ENoResponseFromInterface();
};
class EValueNotValid : public EKestrionInterface {
 public:
  EValueNotValid();
};
class EInvalidIndex : public EKestrionInterface {
 public:
  EInvalidIndex();
};

class TKestrionInterface : public TComPortInterface {
 public:
  static constexpr std::uint8_t kInputsValid = 1;
  static constexpr std::uint8_t kAnalogValid = 2;

  void Open() override;
  void Close() override;
  ~TKestrionInterface() override;

  std::uint8_t Transact(std::uint8_t command);
  // How long an exchange waits for its reply: 100 ms for the device; shorter only where the
  // line is a simulation that answers at once. Takes effect at the next connect, or at once.
  void SetReplyTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds ReplyTimeout() const { return replyTimeout_; }
  // The commands of the three queries, for an exchange on the event loop, and their
  // readings, which take effect together: the inputs and both analog channels.
  static constexpr std::uint8_t kReadInputsCommand = 0x40;
  static constexpr std::uint8_t kReadAnalogACommand = 0x3C;
  static constexpr std::uint8_t kReadAnalogBCommand = 0x3A;
  void TakeReadings(std::uint8_t inputs, std::uint8_t analogA, std::uint8_t analogB);
  void ReadInputs();
  void ReadAnalogInputs();
  void WriteOutputs();

  std::uint8_t ValidValues() const;
  std::uint8_t Inputs() const;
  bool InputLine(std::int32_t line) const;
  std::uint8_t Outputs() const;
  bool OutputLine(std::int32_t line) const;
  void SetOutputLine(std::int32_t line, bool on);
  std::uint8_t AnalogInput(std::int32_t channel) const;

 private:
  void CheckConnected() const;
  void CheckValid(std::uint8_t flag) const;

  std::uint8_t validValues_ = 0;
  std::uint8_t inputs_ = 0;
  std::uint8_t outputs_ = 0;
  std::uint8_t analogValues_[2] = {0, 0};
  std::chrono::milliseconds replyTimeout_{100};
};
