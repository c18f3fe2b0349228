// The window's controller: start-up and shutdown, the four buttons handed to the server, the
// control rules and the message log. Touches the controls, the password presets and the
// window's subscriptions to the server's events.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "window/Main.h"

void TMainForm::FormCreate(vcl::TObject*) {
  vcl::Application->SetOnException(
      [this](vcl::TObject* sender, const vcl::Exception& e) { ApplicationException(sender, e); });
  Subscribe();
  Server.StartUp();

  const TComPorts& ports = Server.DeviceObject().Ports;
  for (int i = 0; i < ports.Count(); ++i) {
    const TComPort& port = ports.Items(i);
    ComPortComboBox->addItem(QString::fromStdString(port.Name));
    if (port.Selected()) ComPortComboBox->setCurrentIndex(ComPortComboBox->count() - 1);
  }
  ShowComPortDevice();
  HandPasswords();

  // Qt paints every widget into an off-screen backing store and shows it in one piece: the
  // device group box is drawn double-buffered without a switch of its own.

  UpdateControls();
  UpdateDisplay();
}

void TMainForm::FormDestroy(vcl::TObject*) {
  Server.ShutDown();
  MessageWatch.Cancel();
  StateWatch.Cancel();
  ClientWatch.Cancel();
  RunningWatch.Cancel();
  vcl::Application->SetOnException({});
}

void TMainForm::Subscribe() {
  MessageWatch =
      Server.Events().Messages.Subscribe([this](const TLogLine& line) { AddMessage(line.Text); });
  StateWatch = Server.Events().States.Subscribe([this](const TDeviceState& state) {
    Shown = state;
    UpdateControls();
    UpdateDisplay();
  });
  ClientWatch =
      Server.Events().Clients.Subscribe([this](const TClientChange&) { UpdateClientList(); });
  RunningWatch = Server.Events().Running.Subscribe([this](bool) { UpdateControls(); });
}

void TMainForm::ConnectButtonClick(vcl::TObject*) {
  Server.Connect(ComPortComboBox->currentIndex());
}

void TMainForm::DisconnectButtonClick(vcl::TObject*) { Server.Disconnect(); }

void TMainForm::StartButtonClick(vcl::TObject*) {
  TServerStart start;
  start.Port = TKestrionServer::CheckedServerPort(PortEdit->text().toStdString());
  start.Mode = TPasswordMode::Window;
  start.Read = FieldSource(TPasswordRole::Read, ReadPasswordEdit, KnownReadPassword);
  start.ReadWrite =
      FieldSource(TPasswordRole::ReadWrite, ReadWritePasswordEdit, KnownReadWritePassword);
  Server.Start(start);
}

void TMainForm::StopButtonClick(vcl::TObject*) { Server.Stop(); }

void TMainForm::ApplicationException(vcl::TObject*, const vcl::Exception& e) {
  Server.ReportFailure(e);
}

void TMainForm::HandPasswords() {
  Server.SetPasswords(ReadPasswordEdit->text().toStdString(),
                      ReadWritePasswordEdit->text().toStdString());
}

TPasswordSource TMainForm::FieldSource(TPasswordRole role, const QLineEdit* field,
                                       const QString& preset) const {
  TPasswordSource source;
  source.Role = role;
  source.Text = field->text().toStdString();
  // setText clears the modified flag: only an edit by hand sets it.
  source.UntouchedPreset = field->text() == preset && !field->isModified();
  return source;
}

void TMainForm::UpdateControls() {
  // A device that is away keeps the rules of the connected state.
  const bool open = Server.IsConnected();
  const bool running = Server.IsServerRunning();
  const bool chosen = ComPortComboBox->currentIndex() >= 0;
  ComPortComboBox->setEnabled(!open);
  ConnectButton->setEnabled(chosen && !open);
  DisconnectButton->setEnabled(open && !running);
  PortEdit->setEnabled(!running);
  ReadPasswordEdit->setEnabled(!running);
  ReadWritePasswordEdit->setEnabled(!running);
  StartButton->setEnabled(Server.IsWinSockReady() && open && !running);
  StopButton->setEnabled(running);
}

void TMainForm::AddMessage(const std::string& text) {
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
