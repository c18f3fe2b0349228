// The service's start checks and its drive of the window: the port chosen, Verbinden every
// 2 seconds until the device is there, Start, the passwords reread, systemd's status line.
// Touches the window through its named controls and its unattended-use methods only.
#include "service/Service.h"

#include <QLineEdit>
#include <QPushButton>

#include "app/Main.h"
#include "app/PasswordRules.h"
#include "app/Texts.h"
#include "platform/vcl/Application.h"
#include "service/ListenCheck.h"
#include "service/StartError.h"

namespace service {

namespace {

TPasswordSource SourceOf(TPasswordRole role, const TPasswordFileContent& content) {
  TPasswordSource source;
  source.Role = role;
  source.Text = content.FirstLine;
  source.File = content.File;
  return source;
}

TPasswordVerdict CheckFiles(const TPasswordFileContent& read, const TPasswordFileContent& readWrite,
                            const std::vector<std::string>& wellKnown) {
  return CheckPasswords(TPasswordMode::Service, SourceOf(TPasswordRole::Read, read),
                        SourceOf(TPasswordRole::ReadWrite, readWrite), wellKnown);
}

}  // namespace

TServiceStart TService::CheckStart(const TServiceOptions& options) {
  TServiceStart start;
  start.Options = options;
  start.Read = ReadPasswordFile(options.ReadPasswordFile);
  start.ReadWrite = ReadPasswordFile(options.ReadWritePasswordFile);
  // The service never refuses a preset, so the presets need no window here; their warnings
  // come with Start.
  const TPasswordVerdict verdict = CheckFiles(start.Read, start.ReadWrite, {});
  if (!verdict.Accepted()) throw EStartError(kExitEnvironment, verdict.Refusal);
  CheckCanListen(options.ListenAddress, options.ListenText, options.TcpPort);
  return start;
}

win32::TComNamespace TService::PortNamespace(const TServiceOptions& options) {
  win32::TComNamespace result = win32::DefaultComNamespace();
  if (!options.PortsDirectory.empty()) result.portDirectory = options.PortsDirectory;
  if (!options.DevicePath.empty()) {
    result.onlyPort = kDeviceComNumber;
    result.onlyPortDevice = options.DevicePath;
  } else {
    result.onlyPort = options.ComNumber;
  }
  return result;
}

TService::TService(TMainForm& form, TServiceStart start, TSystemdNotify& notify,
                   std::function<void(int exitCode)> end)
    : form_(form), start_(std::move(start)), notify_(notify), end_(std::move(end)) {
  retryTimer_.setInterval(kRetryIntervalMs);
  QObject::connect(&retryTimer_, &QTimer::timeout,
                   [this] { vcl::Application->Guard(nullptr, [this] { TryConnect(); }); });
  statusTimer_.setSingleShot(true);
  statusTimer_.setInterval(0);
  QObject::connect(&statusTimer_, &QTimer::timeout, [this] { notify_.Status(StatusText()); });
}

void TService::Begin() {
  const TServiceOptions& options = start_.Options;
  std::string line = VersionText() + texts::kServiceStarted + PortText() +
                     texts::kServiceStartedPort + std::to_string(options.TcpPort);
  if (options.ListenAddress != 0) line += texts::kServiceStartedAddress + options.ListenText;
  form_.AddMessage(line + ".");

  form_.Control<QLineEdit>("PortEdit")->setText(QString::number(options.TcpPort));
  FillPasswordFields(start_.Read, start_.ReadWrite);
  form_.SetListenAddress(options.ListenAddress);
  form_.ChooseComPort(options.DevicePath.empty() ? options.ComNumber : kDeviceComNumber);
  form_.SetServiceMode(true);

  notify_.Ready(StatusText());
  TryConnect();
}

void TService::RereadPasswords() {
  TPasswordFileContent read;
  TPasswordFileContent readWrite;
  try {
    read = ReadPasswordFile(start_.Options.ReadPasswordFile);
    readWrite = ReadPasswordFile(start_.Options.ReadWritePasswordFile);
  } catch (const EStartError& e) {
    form_.AddMessage(e.what());
    form_.AddMessage(texts::kPasswordsKept);
    return;
  }
  const TPasswordVerdict verdict = CheckFiles(read, readWrite, form_.WellKnownPasswords());
  if (!verdict.Accepted()) {
    form_.AddMessage(verdict.Refusal);
    form_.AddMessage(texts::kPasswordsKept);
    return;
  }
  // A login compares with the fields' texts at that moment: clients already logged in keep
  // the rights they have.
  FillPasswordFields(read, readWrite);
  form_.AddMessage(texts::kPasswordsReread);
  for (const std::string& warning : verdict.Warnings) form_.AddMessage(warning);
}

void TService::Halt() {
  halted_ = true;
  retryTimer_.stop();
}

void TService::ScheduleStatus() {
  if (!statusTimer_.isActive()) statusTimer_.start();
}

std::string TService::StatusText() const {
  if (!form_.DeviceObject().IsOpen()) return texts::kStatusWaiting;
  if (!form_.IsServerRunning()) return std::string(texts::kStatusConnected) + texts::kStatusStopped;
  return texts::kStatusConnected + std::string(texts::kStatusClients) +
         std::to_string(form_.ClientList().size());
}

void TService::TryConnect() {
  if (halted_) return;
  // A device that stays away would otherwise add its failure every 2 seconds: the click's
  // failure comes back here instead, and goes into the log when it differs from the last.
  std::string failure;
  vcl::Application->SetOnException(
      [&failure](vcl::TObject*, const vcl::Exception& e) { failure = e.Message(); });
  form_.Control<QPushButton>("ConnectButton")->click();
  TMainForm& form = form_;
  vcl::Application->SetOnException([&form](vcl::TObject* sender, const vcl::Exception& e) {
    form.ApplicationException(sender, e);
  });

  if (form_.DeviceObject().IsOpen()) {
    retryTimer_.stop();
    StartServer();
    return;
  }
  if (!failure.empty() && failure != lastFailure_) form_.AddMessage(failure);
  lastFailure_ = failure;
  if (!waitingLogged_) {
    form_.AddMessage(texts::kWaitingForDevice);
    waitingLogged_ = true;
  }
  if (!retryTimer_.isActive()) retryTimer_.start();
  ScheduleStatus();
}

void TService::StartServer() {
  form_.Control<QPushButton>("StartButton")->click();
  ScheduleStatus();
  if (form_.IsServerRunning()) return;
  // The port was free at the start checks: another program has taken it since.
  form_.AddMessage(texts::kStartFailedExit);
  Halt();
  end_(kExitEnvironment);
}

void TService::FillPasswordFields(const TPasswordFileContent& read,
                                  const TPasswordFileContent& readWrite) {
  const auto fill = [this](const char* name, const std::string& text) {
    QLineEdit* field = form_.Control<QLineEdit>(name);
    field->setText(QString::fromStdString(text));
    field->setModified(true);  // chosen on purpose, not the field's preset
  };
  fill("ReadPasswordEdit", read.FirstLine);
  fill("ReadWritePasswordEdit", readWrite.FirstLine);
  form_.SetPasswordFiles(read.File, readWrite.File);
}

std::string TService::PortText() const {
  const TServiceOptions& options = start_.Options;
  if (!options.DevicePath.empty()) return options.DevicePath;
  const std::string name = TComPortInterface::ComPortName(options.ComNumber);
  const std::string device = win32::ComDeviceDescription(options.ComNumber);
  return device.empty() ? name : name + " (" + device + ")";
}

}  // namespace service
