// The controller: start-up, shutdown, the device connection and its poll. Touches Device, the
// Last... fields, PollAnswered, WinSockReady, the Timer and, at shutdown, ListenSocket and
// Clients.
#include <chrono>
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
constexpr winsock::WORD kWinSockVersion = winsock::MakeWord(1, 1);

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

// A poll tick's duration, however the tick ends.
struct TTickClock {
  THistogram& Ticks;
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();

  ~TTickClock() {
    Ticks.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count());
  }
};

}  // namespace

TKestrionServer::TKestrionServer()
    : Window(vcl::RegisterMessageTarget([this](vcl::TMessage& message) {
        if (message.Msg == vcl::WM_USER) WMSocket(message);
      })) {
  Timer.SetInterval(kPollIntervalMs);
  Timer.SetOnTimer([this](vcl::TObject* sender) { TimerTimer(sender); });
}

TKestrionServer::~TKestrionServer() {
  ShutDown();
  vcl::UnregisterMessageTarget(Window);
}

void TKestrionServer::StartUp() {
  Device = std::make_unique<TKestrionInterface>();
  Clients.clear();
  winsock::WSADATA data{};
  const int startupResult = winsock::WSAStartup(kWinSockVersion, &data);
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
  if (std::exchange(ShutDownDone, true) || !Device) return;
  Timer.SetEnabled(false);
  StopBridges();
  if (ServerRunning) {
    winsock::closesocket(ListenSocket);
    for (const auto& client : Clients) winsock::closesocket(client->Socket);
  }
  if (WinSockReady) winsock::WSACleanup();
  LineTimer.reset();
  LoginTimer.reset();
  Device.reset();
  ClientsBySocket.clear();
  Clients.clear();
}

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
  Timer.SetEnabled(true);
  PollFromFirstReads();
  AddMessage(kConnectedMessage, TSeverity::Notice);
}

void TKestrionServer::Disconnect() {
  Timer.SetEnabled(false);
  // A device that is away has its port closed already: the wait for it is all that ends.
  if (DeviceAway) {
    DeviceAway = false;
  } else {
    Device->Close();
  }
  PollAnswered = false;
  SilentTicks = 0;
  AnnounceState();
  AddMessage(kDisconnectedMessage, TSeverity::Notice);
}

void TKestrionServer::SetPollInterval(std::uint32_t milliseconds) {
  Timer.SetInterval(milliseconds);
}

void TKestrionServer::TimerTimer(vcl::TObject*) {
  if (DeviceAway) {
    TryDeviceBack();
    return;
  }
  const TTickClock tick{Counted.PollTicks};
  // The faces learn when the device falls silent and when it answers again.
  try {
    Device->ReadInputs();
    Device->ReadAnalogInputs();
  } catch (const EReadHungUp&) {
    DeviceWentAway();
    return;
  } catch (const EWriteHungUp&) {
    DeviceWentAway();
    return;
  } catch (const ENoResponseFromInterface& e) {
    if (std::exchange(PollAnswered, false)) AnnounceState();
    if (ReportSilentTick()) AddMessage(e.Message(), TSeverity::Warning);
    return;
  } catch (...) {
    if (std::exchange(PollAnswered, false)) AnnounceState();
    throw;
  }
  if (DeviceAnsweredAgain()) return;
  const bool answersAgain = !std::exchange(PollAnswered, true);
  if (Device->Inputs() == LastInputs && Device->AnalogInput(0) == LastAnalogA &&
      Device->AnalogInput(1) == LastAnalogB) {
    if (answersAgain) AnnounceState();
    return;
  }
  if (ServerRunning) {
    SendStateToReaders();
    RemoveDroppedClients();
  }
  LastInputs = Device->Inputs();
  LastAnalogA = Device->AnalogInput(0);
  LastAnalogB = Device->AnalogInput(1);
  AnnounceState();
}

TDeviceState TKestrionServer::DeviceState() const {
  TDeviceState state;
  if (!Device || !IsConnected()) return state;
  if (DeviceAway) {
    state.Link = TDeviceLink::Away;
    return state;
  }
  state.Link = TDeviceLink::Connected;
  state.Available = PollAnswered;
  state.ValidValues = Device->ValidValues();
  state.Outputs = Device->Outputs();
  if (state.ValidValues & TKestrionInterface::kInputsValid) state.Inputs = Device->Inputs();
  if (state.ValidValues & TKestrionInterface::kAnalogValid) {
    state.AnalogA = Device->AnalogInput(0);
    state.AnalogB = Device->AnalogInput(1);
  }
  return state;
}

void TKestrionServer::AnnounceState() { Announcements.States.Announce(DeviceState()); }
