// The controller: start-up, shutdown, the device connection. Touches Device and its Line,
// the Last... fields, PollAnswered, WinSockReady, the Timer and, at shutdown, ListenSocket and
// Clients.
#include <string>
#include <utility>

#include "app/Server.h"

namespace {

constexpr const char* kWinSockReadyMessage = "WinSock wurde initialisiert.";
constexpr const char* kWinSockFailedPrefix =
    "WinSock konnte nicht initialisiert werden und lieferte den Fehler ";
constexpr const char* kWinSockFailedSuffix = " zurück.";
constexpr const char* kConnectedMessage =
    "Es wurde eine Verbindung zum Kestrion-Interface aufgebaut.";
constexpr const char* kDisconnectedMessage =
    "Die Verbindung zum Kestrion-Interface wurde getrennt.";
// WSAStartup takes the major version in the low byte and the minor one in the high byte: 1.1 gives
// 0x0101.
constexpr winsock::WORD kWinSockVersion = winsock::MakeWord(1, 1);
constexpr const char* kStatesSentInAMinutePrefix =
    "Den Clients mit dem Recht für Lesezugriffe wurden in der letzten Minute ";
constexpr const char* kStatesSentInAMinuteSuffix =
    "-mal die veränderten Zustände der Ein- und Ausgabeleitungen gesendet.";

std::string DeniedPortHint(const TDeniedComPort& port) {
  return "Die Schnittstelle " + port.Name + " (" + port.DevicePath +
         ") ist vorhanden, darf aber nicht geöffnet werden: Der Benutzer muss der Gruppe "
         "dialout angehören (und sich danach neu anmelden).";
}

std::string HeldPortHint(const TDeniedComPort& port) {
  return "Die Schnittstelle " + port.Name + " (" + port.DevicePath +
         ") ist vorhanden, wird aber von einem anderen Programm verwendet oder ist noch für ein "
         "beendetes Programm gesperrt.";
}

}  // namespace

// Only hooks things up: no device exists before StartUp, and the timer gets its interval here but
// is first enabled in Connect.
TKestrionServer::TKestrionServer()
    : Window(vcl::RegisterMessageTarget([this](vcl::TMessage& message) {
        if (message.Msg == vcl::WM_USER) WMSocket(message);
      })),
      StatesSentLines([this](const std::string&, int count) {
        // A count of 12 reads "... in der letzten Minute 12-mal die veränderten Zustände ...": one
        // line stands for many records.
        AddMessage(kStatesSentInAMinutePrefix + std::to_string(count) + kStatesSentInAMinuteSuffix,
                   TSeverity::Info);
      }) {
  Timer.SetInterval(kPollIntervalMs);
  Timer.SetOnTimer([this](vcl::TObject* sender) { TimerTimer(sender); });
}

// ShutDown returns at once if it has already run. The message target goes last, after the sockets
// that ShutDown closes.
TKestrionServer::~TKestrionServer() {
  ShutDown();
  vcl::UnregisterMessageTarget(Window);
}

// Must run before Connect, which uses Device and Line unchecked. A WinSock failure is logged, not
// thrown, so the device side still comes up.
void TKestrionServer::StartUp() {
  Device = std::make_unique<TKestrionInterface>();
  Line = std::make_unique<TDeviceLine>(*Device, [this](const vcl::Exception& e) { LineFailed(e); });
  // Made now rather than when descriptors may have run out.
  LineTimer = std::make_unique<vcl::TDeadlineTimer>([this] { GiveLineTurn(); });
  Clients.clear();
  winsock::WSADATA data{};
  const int startupResult = winsock::WSAStartup(kWinSockVersion, &data);
  // Remembered so that ShutDown balances only a successful WSAStartup with WSACleanup.
  WinSockReady = startupResult == 0;
  if (WinSockReady) {
    AddMessage(kWinSockReadyMessage, TSeverity::Info);
  } else {
    AddMessage(kWinSockFailedPrefix + WinSockErrorName(startupResult) + kWinSockFailedSuffix,
               TSeverity::Error);
  }
  for (const TDeniedComPort& port : Device->DeniedPorts()) {
    AddMessage(DeniedPortHint(port), TSeverity::Warning);
  }
  for (const TDeniedComPort& port : Device->HeldPorts()) {
    AddMessage(HeldPortHint(port), TSeverity::Warning);
  }
  AnnounceState();
}

void TKestrionServer::ShutDown() {
  // The flag is set before any work, so a second call, such as the destructor's after an explicit
  // shutdown, does nothing.
  if (std::exchange(ShutDownDone, true) || !Device) return;
  Timer.SetEnabled(false);
  // The bridges stop while Device, Line and the sockets still exist, since their Stop may come
  // back to the server.
  StopBridges();
  if (ServerRunning) {
    winsock::closesocket(ListenSocket);
    for (const auto& client : Clients) winsock::closesocket(client->Socket);
  }
  if (WinSockReady) winsock::WSACleanup();
  // Taken down in reverse dependency: LineTimer's callback gives turns on Line, and Line was built
  // on Device, so each goes before what it uses.
  LineTimer.reset();
  LoginTimer.reset();
  Line.reset();
  Device.reset();
  ClientsBySocket.clear();
  Clients.clear();
}

// Opens the port at portIndex, or clears the selection when it is negative, and proves the device
// with two reads. Any failure reaches the caller as an exception, before the line is attached,
// polling starts or the success is logged.
void TKestrionServer::Connect(int portIndex) {
  if (portIndex < 0) {
    Device->SetSelectedIndex(-1);
  } else {
    Device->Ports.Items(portIndex).Select();
  }
  Device->Open();
  // A device that answers the handshake but not the first reads leaves no half connection.
  try {
    Device->ReadInputs();
    Device->ReadAnalogInputs();
  } catch (...) {
    Device->Close();
    throw;
  }
  Line->Attach();
  Timer.SetEnabled(true);
  PollFromFirstReads();
  AddMessage(kConnectedMessage, TSeverity::Notice);
}

// Ends the connection whether the port is open or the device is away. The fields are reset before
// AnnounceState, because that call builds its snapshot from them.
void TKestrionServer::Disconnect() {
  Timer.SetEnabled(false);
  // An exchange under way ends unanswered: the tick is dropped, as if it came after.
  DropTick();
  Line->Detach();
  // A device that is away has its port closed already: the wait for it is all that ends.
  if (DeviceAway) {
    DeviceAway = false;
    EndAwayRefusals();
  } else {
    Device->Close();
  }
  PollAnswered = false;
  Silent = false;
  // Wishes still queued get Done(false) now; with the line detached, their askers would otherwise
  // be left without an answer.
  RefuseWishes();
  AnnounceState();
  AddMessage(kDisconnectedMessage, TSeverity::Notice);
}

void TKestrionServer::SetPollInterval(std::uint32_t milliseconds) {
  Timer.SetInterval(milliseconds);
}

// Builds a fresh snapshot. Without a device or connection it is all defaults, so it may be called
// before StartUp or after ShutDown; while the device is away only Link is set.
TDeviceState TKestrionServer::DeviceState() const {
  TDeviceState state;
  if (!Device || !IsConnected()) return state;
  if (DeviceAway) {
    state.Link = TDeviceLink::Away;
    return state;
  }
  state.Link = TDeviceLink::Connected;
  // An open port whose last poll failed gives Connected with Available false, which is what
  // Silent() tests.
  state.Available = PollAnswered;
  state.ValidValues = Device->ValidValues();
  state.Outputs = Device->Outputs();
  // A value whose flag is missing stays 0 instead of carrying an old reading: with only
  // kInputsValid set, Inputs is filled and AnalogA and AnalogB remain 0.
  if (state.ValidValues & TKestrionInterface::kInputsValid) state.Inputs = Device->Inputs();
  if (state.ValidValues & TKestrionInterface::kAnalogValid) {
    state.AnalogA = Device->AnalogInput(0);
    state.AnalogB = Device->AnalogInput(1);
  }
  return state;
}

void TKestrionServer::AnnounceState() { Announcements.States.Announce(DeviceState()); }
