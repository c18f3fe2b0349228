// The controller: start-up, shutdown, the device connection and its poll, the control rules,
// the message log and error reporting. Touches Device, the Last... fields, PollAnswered,
// WinSockReady, the Timer, the log and, at shutdown, ListenSocket and Clients.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

#include "app/Main.h"

namespace {

constexpr const char* kWinSockReadyMessage = "WinSock wurde initialisiert.";
constexpr const char* kWinSockFailedPrefix =
    "WinSock konnte nicht initialisiert werden und lieferte den Fehler ";
constexpr const char* kWinSockFailedSuffix = " zurück.";
constexpr const char* kConnectedMessage =
    "Es wurde eine Verbindung zum Kestrion-Interface aufgebaut.";
constexpr const char* kDisconnectedMessage =
    "Die Verbindung zum Kestrion-Interface wurde getrennt.";
constexpr const char* kWinSockErrorPrefix = "Es ist der folgende WinSock-Fehler aufgetreten: ";
constexpr const char* kUnknownError = "unbekannter Fehler";
constexpr winsock::WORD kWinSockVersion = winsock::MakeWord(1, 1);

std::string DeniedPortHint(const TDeniedComPort& port) {
  return "Die Schnittstelle " + port.Name + " (" + port.DevicePath +
         ") ist vorhanden, darf aber nicht geöffnet werden: Der Benutzer muss der Gruppe "
         "dialout angehören (und sich danach neu anmelden).";
}

std::string HeldPortHint(const TDeniedComPort& port) {
  return "Die Schnittstelle " + port.Name + " (" + port.DevicePath +
         ") ist vorhanden, wird aber von einem anderen Programm verwendet.";
}

}  // namespace

void TMainForm::FormCreate(vcl::TObject*) {
  vcl::Application->SetOnException(
      [this](vcl::TObject* sender, const vcl::Exception& e) { ApplicationException(sender, e); });

  Device = std::make_unique<TKestrionInterface>();

  for (int i = 0; i < Device->Ports.Count(); ++i) {
    const TComPort& port = Device->Ports.Items(i);
    ComPortComboBox->addItem(QString::fromStdString(port.Name));
    if (port.Selected()) ComPortComboBox->setCurrentIndex(ComPortComboBox->count() - 1);
  }
  ShowComPortDevice();

  Clients.clear();

  // Qt paints every widget into an off-screen backing store and shows it in one piece: the
  // device group box is drawn double-buffered without a switch of its own.

  winsock::WSADATA data{};
  const int startupResult = winsock::WSAStartup(kWinSockVersion, &data);
  WinSockReady = startupResult == 0;
  if (WinSockReady) {
    AddMessage(kWinSockReadyMessage);
  } else {
    AddMessage(kWinSockFailedPrefix + WinSockErrorName(startupResult) + kWinSockFailedSuffix);
  }
  for (const TDeniedComPort& port : Device->DeniedPorts()) AddMessage(DeniedPortHint(port));
  for (const TDeniedComPort& port : Device->HeldPorts()) AddMessage(HeldPortHint(port));

  UpdateControls();
  UpdateDisplay();
}

void TMainForm::FormDestroy(vcl::TObject*) {
  StopBridges();
  if (ServerRunning) {
    winsock::closesocket(ListenSocket);
    for (const auto& client : Clients) winsock::closesocket(client->Socket);
  }
  if (WinSockReady) winsock::WSACleanup();
  Device.reset();
  ClientsBySocket.clear();
  Clients.clear();
}

void TMainForm::ConnectButtonClick(vcl::TObject*) {
  const int chosen = ComPortComboBox->currentIndex();
  if (chosen < 0) {
    Device->SetSelectedIndex(-1);
  } else {
    Device->Ports.Items(chosen).Select();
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
  NotifyBridges();
  AddMessage(kConnectedMessage);
}

void TMainForm::DisconnectButtonClick(vcl::TObject*) {
  Timer.SetEnabled(false);
  // A device that is away has its port closed already: the wait for it is all that ends.
  if (DeviceAway) {
    DeviceAway = false;
  } else {
    Device->Close();
  }
  PollAnswered = false;
  SilentTicks = 0;
  UpdateControls();
  UpdateDisplay();
  NotifyBridges();
  AddMessage(kDisconnectedMessage);
}

void TMainForm::TimerTimer(vcl::TObject*) {
  if (DeviceAway) {
    TryDeviceBack();
    return;
  }
  // The bridges learn when the device falls silent and when it answers again.
  try {
    Device->ReadInputs();
    Device->ReadAnalogInputs();
  } catch (const EReadHungUp&) {
    DeviceWentAway();
    return;
  } catch (const EWriteHungUp&) {
    DeviceWentAway();
    return;
  } catch (const ENoResponseFromInterface&) {
    if (std::exchange(PollAnswered, false)) NotifyBridges();
    if (ReportSilentTick()) throw;
    return;
  } catch (...) {
    if (std::exchange(PollAnswered, false)) NotifyBridges();
    throw;
  }
  if (DeviceAnsweredAgain()) return;
  const bool answersAgain = !std::exchange(PollAnswered, true);
  if (Device->Inputs() == LastInputs && Device->AnalogInput(0) == LastAnalogA &&
      Device->AnalogInput(1) == LastAnalogB) {
    if (answersAgain) NotifyBridges();
    return;
  }
  if (ServerRunning) {
    SendStateToReaders();
    RemoveDroppedClients();
  }
  LastInputs = Device->Inputs();
  LastAnalogA = Device->AnalogInput(0);
  LastAnalogB = Device->AnalogInput(1);
  UpdateDisplay();
  NotifyBridges();
}

void TMainForm::ApplicationException(vcl::TObject*, const vcl::Exception& e) {
  AddMessage(e.Message());
}

void TMainForm::UpdateControls() {
  // A device that is away keeps the rules of the connected state.
  const bool open = Device->IsOpen() || DeviceAway;
  const bool chosen = ComPortComboBox->currentIndex() >= 0;
  ComPortComboBox->setEnabled(!open);
  ConnectButton->setEnabled(chosen && !open);
  DisconnectButton->setEnabled(open && !ServerRunning);
  PortEdit->setEnabled(!ServerRunning);
  ReadPasswordEdit->setEnabled(!ServerRunning);
  ReadWritePasswordEdit->setEnabled(!ServerRunning);
  StartButton->setEnabled(WinSockReady && open && !ServerRunning);
  StopButton->setEnabled(ServerRunning);
}

void TMainForm::AddMessage(const std::string& text) {
  PassToMessageSink(text);
  if (Messages->LineCount() == 0) {
    Messages->SetText(text);
    return;
  }
  Messages->SuspendRedraw();
  while (Messages->LineCount() > kLogLineLimit - 1) Messages->DeleteLine(0);
  Messages->AppendAtEnd("\r\n" + text);
  Messages->ResumeRedraw();
  Messages->ScrollToCaret();
}

void TMainForm::RaiseError(const std::string& text) { throw vcl::Exception(text); }

void TMainForm::RaiseWinSockError(int code) {
  RaiseError(kWinSockErrorPrefix + WinSockErrorName(code));
}

void TMainForm::RaiseLastWinSockError() { RaiseWinSockError(winsock::WSAGetLastError()); }

void TMainForm::LogWinSockError(int code) {
  AddMessage(kWinSockErrorPrefix + WinSockErrorName(code));
}

std::string TMainForm::WinSockErrorName(int code) {
  const char* name = winsock::WSAErrorName(code);
  return name != nullptr ? name : kUnknownError;
}
