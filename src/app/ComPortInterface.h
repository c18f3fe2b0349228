// TComPortInterface: one serial port of the machine. Finds the ports at creation, opens the
// chosen one for exclusive use, changes line settings and read time-out, reads and writes.
// Knows nothing of what is attached to the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/Serial.h"
#include "platform/vcl/Exception.h"

class EComPortInterface : public vcl::Exception {
 public:
  using Exception::Exception;
};
class EComPortAlreadyOpen : public EComPortInterface {
 public:
  EComPortAlreadyOpen();
};
class EComPortNotOpen : public EComPortInterface {
 public:
  EComPortNotOpen();
};
class ENoComPortSelected : public EComPortInterface {
 public:
  ENoComPortSelected();
};
class ECouldNotOpenComPort : public EComPortInterface {
 public:
  ECouldNotOpenComPort();
};
class EInvalidParameter : public EComPortInterface {
 public:
  EInvalidParameter();
};
class EReadError : public EComPortInterface {
 public:
  EReadError();
};
class EWriteError : public EComPortInterface {
 public:
  EWriteError();
};
// The line hung up: its device file went away or reports a hang-up (a USB adapter pulled, its
// driver gone). The texts are those of the failures they derive from, so that wherever a
// hang-up is not told apart the designed line stands.
class EReadHungUp : public EReadError {};
class EWriteHungUp : public EWriteError {};

enum TParity : std::uint8_t { paNone = 0, paOdd = 1, paEven = 2, paMark = 3, paSpace = 4 };
enum TStopBits : std::uint8_t { sbOne = 0, sbOneAndHalf = 1, sbTwo = 2 };

class TComPortInterface;
class TComPorts;

class TComPort {
 public:
  TComPort(TComPorts& collection, int index) : collection_(collection), index_(index) {}

  std::string Name;  // "COM" and the number, e.g. COM3
  std::int32_t Number = 0;

  int Index() const { return index_; }
  bool Selected() const;
  void Select();

 private:
  TComPorts& collection_;
  int index_;
};

class TComPorts {
 public:
  explicit TComPorts(TComPortInterface& owner) : Owner(owner) {}

  TComPortInterface& Owner;  // not owned

  int Count() const { return static_cast<int>(items_.size()); }
  TComPort& Items(int index) { return *items_.at(static_cast<std::size_t>(index)); }
  const TComPort& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  TComPort& Add();
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TComPort>> items_;
};

// A port that exists but that discovery does not list: this user may not open it, or another
// program holds it.
struct TDeniedComPort {
  std::string Name;        // COMn
  std::string DevicePath;  // what stands behind it, for the user
};

class TComPortInterface {
 public:
  TComPortInterface();
  virtual ~TComPortInterface();
  TComPortInterface(const TComPortInterface&) = delete;
  TComPortInterface& operator=(const TComPortInterface&) = delete;

  TComPorts Ports;

  bool IsOpen() const { return Handle != win32::INVALID_HANDLE_VALUE; }
  std::int32_t SelectedIndex() const { return selectedIndex_; }
  void SetSelectedIndex(std::int32_t index);
  void RefreshPorts();
  // Ports found by the last RefreshPorts that exist but were refused for lack of permission.
  const std::vector<TDeniedComPort>& DeniedPorts() const { return deniedPorts_; }
  // Ports found by the last RefreshPorts that another program holds for exclusive use.
  const std::vector<TDeniedComPort>& HeldPorts() const { return heldPorts_; }

  virtual void Open();
  virtual void Close();
  // Closes the port whatever CloseHandle reports, so that it counts as closed and can be
  // opened again: for a line that hung up, whose device is gone, and for one opened anew.
  // Nothing when no port is open; raises nothing.
  void ReleasePort();
  // The selected port's name still maps to the device path the last Open went through (the
  // same link, the same device file), so that opening it again reaches the same device.
  bool MapsAsLastOpened() const;

  void SetBaudRate(std::uint32_t rate);
  void SetByteSize(std::uint8_t bits);
  void SetParity(TParity parity);
  void SetStopBits(TStopBits stopBits);
  void SetReadTimeout(std::uint32_t milliseconds);

  std::uint32_t Read(void* buffer, std::uint32_t count);
  // What has arrived, without waiting: up to count bytes, possibly none. Raises as Read.
  std::uint32_t ReadAvailable(void* buffer, std::uint32_t count);
  // The descriptor the event loop watches for received bytes while the port is open; -1
  // while it is closed.
  int ReadinessDescriptor() const;
  // How long one character takes by the line settings this object applied last.
  std::chrono::nanoseconds CharacterTime() const { return characterTime_; }
  bool ReadByte(std::uint8_t& byte);
  void Write(const void* buffer, std::uint32_t count);
  void WriteByte(std::uint8_t byte);
  // When every byte written so far has left the line, by the line's settings (start, data,
  // parity and stop bits at the baud rate). Counted by time from each write: a pseudo-
  // terminal reports no output queue, and a UART's driver holds kilobytes.
  std::chrono::steady_clock::time_point LineFreeAt() const { return lineFreeAt_; }
  // Discards received bytes not yet read, without waiting.
  void DiscardInput();
  // Discards received bytes until none has come for quiet: waits at least that long.
  void DiscardUntilQuiet(std::chrono::nanoseconds quiet);

  static std::string ComPortName(std::int32_t number);
  static win32::HANDLE CreatePortHandle(const std::string& name);

 protected:
  win32::HANDLE Handle = win32::INVALID_HANDLE_VALUE;

 private:
  template <class Change>
  void ChangeCommState(Change change);

  // Adds the line time of count bytes, written just now, to LineFreeAt.
  void CountLineTime(std::uint32_t count);

  std::int32_t selectedIndex_ = -1;  // index in Ports of the port Open opens; -1 none
  std::chrono::steady_clock::time_point lineFreeAt_{};
  // Of the settings this object last applied, so that a write costs no look at the line.
  std::chrono::nanoseconds characterTime_{0};
  std::uint32_t readTimeoutMs_ = 0;  // as SetReadTimeout set it; ReadAvailable restores it
  std::string lastOpenedPath_;       // the device path behind the name at the last Open
  std::vector<TDeniedComPort> deniedPorts_;
  std::vector<TDeniedComPort> heldPorts_;
};
