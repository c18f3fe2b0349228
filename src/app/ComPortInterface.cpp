// TComPortInterface: port discovery, opening with the base settings, line settings, read
// time-out, raw reads and writes. Touches Handle, SelectedIndex and Ports.
#include "app/ComPortInterface.h"

#include <algorithm>
#include <thread>

#include "platform/serial/ComNamespace.h"
#include "platform/vcl/OSError.h"

namespace {

// Finds the machine's serial ports by trying to open each name, then opens the selected one and
// carries out settings, reads and writes on its single Handle. SetSelectedIndex and Open work on
// positions in Ports, which RefreshPorts rebuilds. Line setters go through ChangeCommState, which
// also keeps the character time that CountLineTime uses to estimate when written bytes have left
// the line. Calls that need the line raise EComPortNotOpen while Handle is invalid.
constexpr std::int32_t kLastPortNumber = 255;
constexpr std::uint32_t kOpenReadTimeoutMs = 500;
// fBinary and fParity; every flow control, DTR and RTS off.
constexpr win32::DWORD kBaseFlags = win32::DCB_fBinary | win32::DCB_fParity;

// After a failed read call: a hung-up line is told apart from a failing one.
[[noreturn]] void RaiseReadError() {
  // Depends on the last error of the failed call, so no other Win32 call may come between that
  // failure and this check.
  if (win32::GetLastError() == win32::ERROR_DEVICE_REMOVED) throw EReadHungUp();
  throw EReadError();
}

// One character on the line: a start bit, the data bits, a parity bit, and 1, 1.5 or 2 stop
// bits at the baud rate; zero for a line without a rate.
std::chrono::nanoseconds CharacterTimeOf(const win32::DCB& dcb) {
  // Keeps the division below from dividing by zero; CountLineTime takes zero as nothing to count.
  if (dcb.BaudRate == 0) return std::chrono::nanoseconds(0);
  // In tenths of a bit.
  const std::uint64_t parity = dcb.Parity == win32::NOPARITY ? 0 : 10;
  const std::uint64_t stop = dcb.StopBits == win32::ONESTOPBIT     ? 10
                             : dcb.StopBits == win32::ONE5STOPBITS ? 15
                                                                   : 20;
  const std::uint64_t tenthBits = 10 + 10 * std::uint64_t{dcb.ByteSize} + parity + stop;
  // A tenth of a bit lasts 100,000,000 ns divided by the baud rate. Eight data bits, no parity and
  // two stop bits give 10 + 80 + 0 + 20 = 110 tenths, at 19200 baud 572916 ns, rounded down.
  return std::chrono::nanoseconds(tenthBits * 100'000'000ull / dcb.BaudRate);
}

}  // namespace

EComPortAlreadyOpen::EComPortAlreadyOpen()
    : EComPortInterface("Schnittstelle ist bereits offen.") {}
EComPortNotOpen::EComPortNotOpen() : EComPortInterface("Schnittstelle ist nicht offen.") {}
ENoComPortSelected::ENoComPortSelected()
    : EComPortInterface("Es ist keine Schnittstelle ausgewählt.") {}
ECouldNotOpenComPort::ECouldNotOpenComPort()
    : EComPortInterface("Schnittstelle konnte nicht geöffnet werden.") {}
EInvalidParameter::EInvalidParameter() : EComPortInterface("Parameter ist ungültig.") {}
EReadError::EReadError()
    : EComPortInterface("Ein Lesezugriff auf die Schnittstelle ist fehlgeschlagen.") {}
EWriteError::EWriteError()
    : EComPortInterface("Ein Schreibzugriff auf die Schnittstelle ist fehlgeschlagen.") {}

bool TComPort::Selected() const { return index_ == collection_.Owner.SelectedIndex(); }

// With the port open this is more than a mark: the owner closes the old port and opens this one.
void TComPort::Select() { collection_.Owner.SetSelectedIndex(index_); }

TComPort& TComPorts::Add() {
  // Count() is taken before the element goes in, so it equals the new port's position. Each port
  // has its own heap block, so references to it survive growth of the vector, though not Clear.
  items_.push_back(std::make_unique<TComPort>(*this, Count()));
  return *items_.back();
}

TComPortInterface::TComPortInterface() : Ports(*this) { RefreshPorts(); }

// The design closes through the virtual Close; in C++ a base destructor can only reach its
// own version, so TKestrionInterface's destructor closes first with its override.
TComPortInterface::~TComPortInterface() {
  if (IsOpen()) {
    try {
      TComPortInterface::Close();
    } catch (const vcl::Exception&) {
      // A destructor cannot report; the handle is gone with the process anyway.
    }
  }
}

// Probes COM1 to COM255 by opening each. Clearing Ports destroys the old TComPort objects, so
// references to them must not be kept across this call. Index and Number differ: if only COM3 and
// COM7 open, they get indexes 0 and 1.
void TComPortInterface::RefreshPorts() {
  Ports.Clear();
  deniedPorts_.clear();
  heldPorts_.clear();
  selectedIndex_ = -1;
  for (std::int32_t number = 1; number <= kLastPortNumber; ++number) {
    const std::string name = ComPortName(number);
    const win32::HANDLE handle = CreatePortHandle(name);
    if (handle != win32::INVALID_HANDLE_VALUE) {
      // The handle was only a probe; left open, it would keep the later Open out, since ports are
      // opened without sharing.
      win32::CloseHandle(handle);
      TComPort& port = Ports.Add();
      port.Name = name;
      port.Number = number;
    } else if (win32::GetLastError() == win32::ERROR_ACCESS_DENIED) {
      deniedPorts_.push_back({name, win32::ComDeviceDescription(number)});
    } else if (win32::GetLastError() == win32::ERROR_SHARING_VIOLATION) {
      heldPorts_.push_back({name, win32::ComDeviceDescription(number)});
    }
  }
  // The first port found becomes the selection. With none found it stays -1, and Open raises
  // ENoComPortSelected.
  if (selectedIndex_ == -1 && Ports.Count() > 0) selectedIndex_ = 0;
}

void TComPortInterface::SetSelectedIndex(std::int32_t index) {
  if (index == selectedIndex_) return;
  if (IsOpen()) {
    // Close and Open are virtual, so a derived device runs its own shutdown and connect steps when
    // the port changes. The index changes between them because Open reads it. If Open raises, the
    // new index stays selected and the port stays closed.
    Close();
    selectedIndex_ = index;
    Open();
  } else {
    selectedIndex_ = index;
  }
}

void TComPortInterface::Open() {
  if (IsOpen()) throw EComPortAlreadyOpen();
  if (selectedIndex_ == -1) throw ENoComPortSelected();
  // Recorded before the open attempt, so it describes the last port tried, even if opening it then
  // fails.
  lastOpenedPath_ = win32::ComDevicePath(Ports.Items(selectedIndex_).Number).value_or("");
  Handle = CreatePortHandle(Ports.Items(selectedIndex_).Name);
  if (Handle == win32::INVALID_HANDLE_VALUE) throw ECouldNotOpenComPort();
  // A port that is not fully set up is released again: no half-open state.
  try {
    // Passing through ChangeCommState also sets the character time from the rate and format the
    // port already had, before a setter changes them.
    ChangeCommState([](win32::DCB& dcb) { dcb.Flags = kBaseFlags; });
    SetReadTimeout(kOpenReadTimeoutMs);
  } catch (...) {
    win32::CloseHandle(Handle);
    Handle = win32::INVALID_HANDLE_VALUE;
    throw;
  }
}

void TComPortInterface::Close() {
  if (!IsOpen()) throw EComPortNotOpen();
  // Raises before Handle is reset, so after a failed close the port still counts as open and Close
  // can be tried again. ReleasePort instead gives the handle up regardless.
  if (!win32::CloseHandle(Handle)) vcl::RaiseLastOSError();
  Handle = win32::INVALID_HANDLE_VALUE;
}

void TComPortInterface::ReleasePort() {
  if (!IsOpen()) return;
  win32::CloseHandle(Handle);
  Handle = win32::INVALID_HANDLE_VALUE;
}

bool TComPortInterface::MapsAsLastOpened() const {
  if (selectedIndex_ == -1 || lastOpenedPath_.empty()) return false;
  // A name that no longer maps to a device yields an empty optional, which equals no string, so
  // the answer is false.
  return win32::ComDevicePath(Ports.Items(selectedIndex_).Number) == lastOpenedPath_;
}

// Reads the current settings, lets change alter its part and writes everything back, so each
// setter leaves the other fields as they were. The character time is renewed only once the new
// settings are accepted.
template <class Change>
void TComPortInterface::ChangeCommState(Change change) {
  if (!IsOpen()) throw EComPortNotOpen();
  win32::DCB dcb{};
  if (!win32::GetCommState(Handle, &dcb)) vcl::RaiseLastOSError();
  change(dcb);
  if (!win32::SetCommState(Handle, &dcb)) throw EInvalidParameter();
  characterTime_ = CharacterTimeOf(dcb);
}

void TComPortInterface::SetBaudRate(std::uint32_t rate) {
  ChangeCommState([rate](win32::DCB& dcb) { dcb.BaudRate = rate; });
}

void TComPortInterface::SetByteSize(std::uint8_t bits) {
  ChangeCommState([bits](win32::DCB& dcb) { dcb.ByteSize = bits; });
}

void TComPortInterface::SetParity(TParity parity) {
  ChangeCommState([parity](win32::DCB& dcb) { dcb.Parity = parity; });
}

void TComPortInterface::SetStopBits(TStopBits stopBits) {
  ChangeCommState([stopBits](win32::DCB& dcb) { dcb.StopBits = stopBits; });
}

void TComPortInterface::SetReadTimeout(std::uint32_t milliseconds) {
  if (!IsOpen()) throw EComPortNotOpen();
  // The other time-outs stay zero, so a read ends when count bytes are in or the total time has
  // passed. With milliseconds at 0 Win32 applies no time-out, and a read waits until its bytes
  // arrive.
  win32::COMMTIMEOUTS timeouts{};
  timeouts.ReadTotalTimeoutConstant = milliseconds;
  if (!win32::SetCommTimeouts(Handle, &timeouts)) throw EInvalidParameter();
  readTimeoutMs_ = milliseconds;
}

std::uint32_t TComPortInterface::ReadAvailable(void* buffer, std::uint32_t count) {
  if (!IsOpen()) throw EComPortNotOpen();
  // Win32's way to a read that returns at once with what has arrived.
  win32::COMMTIMEOUTS noWait{};
  noWait.ReadIntervalTimeout = win32::MAXDWORD;
  if (!win32::SetCommTimeouts(Handle, &noWait)) throw EInvalidParameter();
  win32::DWORD received = 0;
  const bool read = win32::ReadFile(Handle, buffer, count, &received, nullptr);
  // Saved at once because restoring the time-outs may overwrite it; it is put back before
  // RaiseReadError looks at it.
  const win32::DWORD error = win32::GetLastError();
  win32::COMMTIMEOUTS timeouts{};
  timeouts.ReadTotalTimeoutConstant = readTimeoutMs_;
  win32::SetCommTimeouts(Handle, &timeouts);
  if (!read) {
    win32::SetLastError(error);
    RaiseReadError();
  }
  return received;
}

int TComPortInterface::ReadinessDescriptor() const {
  return IsOpen() ? win32::PortReadinessDescriptor(Handle) : -1;
}

// Returns fewer bytes than asked for, possibly 0, when the time-out ends the wait; only a failing
// call raises.
std::uint32_t TComPortInterface::Read(void* buffer, std::uint32_t count) {
  if (!IsOpen()) throw EComPortNotOpen();
  win32::DWORD received = 0;
  if (!win32::ReadFile(Handle, buffer, count, &received, nullptr)) RaiseReadError();
  return received;
}

// False means the time-out passed without a byte; a failed read raises instead.
bool TComPortInterface::ReadByte(std::uint8_t& byte) { return Read(&byte, 1) == 1; }

void TComPortInterface::Write(const void* buffer, std::uint32_t count) {
  if (!IsOpen()) throw EComPortNotOpen();
  win32::DWORD written = 0;
  if (!win32::WriteFile(Handle, buffer, count, &written, nullptr)) {
    if (win32::GetLastError() == win32::ERROR_DEVICE_REMOVED) throw EWriteHungUp();
    throw EWriteError();
  }
  // A partly accepted write counts as failed, and none of its bytes enter the line time.
  if (written < count) throw EWriteError();
  CountLineTime(count);
}

void TComPortInterface::CountLineTime(std::uint32_t count) {
  if (characterTime_.count() == 0) return;
  // Bytes written while earlier ones are still going out queue behind them; on an idle line
  // counting starts now. Two characters of 572916 ns push the time on by 1145832 ns.
  lineFreeAt_ = std::max(lineFreeAt_, std::chrono::steady_clock::now()) + count * characterTime_;
}

void TComPortInterface::WriteByte(std::uint8_t byte) { Write(&byte, 1); }

void TComPortInterface::DiscardInput() {
  if (!IsOpen()) throw EComPortNotOpen();
  if (!win32::PurgeComm(Handle, win32::PURGE_RXCLEAR)) RaiseReadError();
}

// Each round empties the input, sleeps for quiet and then looks for new bytes. Any arrival starts
// another full round, so it returns only after one whole pause without a byte. The calling thread
// is blocked meanwhile.
void TComPortInterface::DiscardUntilQuiet(std::chrono::nanoseconds quiet) {
  std::uint8_t bytes[64];
  do {
    DiscardInput();
    std::this_thread::sleep_for(quiet);
  } while (ReadAvailable(bytes, sizeof bytes) > 0);
}

std::string TComPortInterface::ComPortName(std::int32_t number) {
  return "COM" + std::to_string(number);
}

win32::HANDLE TComPortInterface::CreatePortHandle(const std::string& name) {
  // Share mode 0 makes the open exclusive. While one program holds the port, another open fails
  // with a sharing violation, which RefreshPorts uses to list held ports.
  return win32::CreateFileA(name.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                            win32::OPEN_EXISTING, win32::FILE_FLAG_WRITE_THROUGH, 0);
}
