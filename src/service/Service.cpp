// The service's start checks and its drive of the server: the port chosen, a connect every
// 2 seconds until the device is there, the start, the passwords reread, systemd's status
// line. Touches the server through its public methods only.
#include "service/Service.h"

#include "app/PasswordRules.h"
#include "platform/vcl/Application.h"
#include "service/Ipv4Text.h"
#include "service/ListenCheck.h"
#include "service/ServiceTexts.h"
#include "service/StartError.h"

namespace service {

namespace {

// Hands the rule check and the server's start the same kind of record: role, first line and file
// name.
TPasswordSource SourceOf(TPasswordRole role, const TPasswordFileContent& content) {
  TPasswordSource source;
  source.Role = role;
  source.Text = content.FirstLine;
  source.File = content.File;
  return source;
}

// Start and reread go through this one call, both in Service mode, so a password pair is refused
// by the same rules either way. Only wellKnown differs: empty at start, the server's list at a
// reread.
TPasswordVerdict CheckFiles(const TPasswordFileContent& read, const TPasswordFileContent& readWrite,
                            const std::vector<std::string>& wellKnown) {
  return CheckPasswords(TPasswordMode::Service, SourceOf(TPasswordRole::Read, read),
                        SourceOf(TPasswordRole::ReadWrite, readWrite), wellKnown);
}

}  // namespace

// Static, because it runs before there is a server. The first problem ends it, and the password
// files come before the ports: with a bad password and a busy port, the password is what gets
// reported.
TServiceStart TService::CheckStart(const TProgramOptions& program) {
  const TServiceOptions& options = program.ServiceOptions;
  TServiceStart start;
  start.Options = options;
  start.Read = ReadPasswordFile(options.ReadPasswordFile);
  start.ReadWrite = ReadPasswordFile(options.ReadWritePasswordFile);
  // TServiceStart carries no Modbus options, so this flag is what StatusText later knows about
  // Modbus.
  start.ModbusServed = program.Modbus.Port != 0;
  // The service never refuses a preset; their warnings come with Start.
  const TPasswordVerdict verdict = CheckFiles(start.Read, start.ReadWrite, {});
  if (!verdict.Accepted()) throw EStartError(kExitPasswords, verdict.Refusal);
  CheckCanListen(options.ListenAddress, options.ListenText, options.TcpPort, texts::kTcpPortName);
  if (program.Modbus.Port != 0) {
    // The options took only an IPv4 address.
    CheckCanListen(ParseIpv4(program.Modbus.ListenAddress).value_or(0),
                   program.Modbus.ListenAddress, program.Modbus.Port, texts::kModbusPortName);
  }
  // Port 0 means the web page was not asked for, so there is nothing to check.
  if (program.Web.Port != 0) {
    CheckCanListen(ParseIpv4(program.Web.ListenAddress).value_or(0), program.Web.ListenAddress,
                   program.Web.Port, texts::kWebPortName);
  }
  return start;
}

// With --device PATH the result holds port 1, bound to that path; with --com 7 it holds port 7,
// and the device is left to the namespace's own lookup.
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

// Starts neither timer; nothing happens until Begin. The server and notify are kept as references
// and must outlive this object. The timers' lambdas hold this, which the deleted copy operations
// keep valid.
TService::TService(TKestrionServer& server, TServiceStart start, TSystemdNotify& notify,
                   std::function<void(int exitCode)> end)
    : server_(server), start_(std::move(start)), notify_(notify), end_(std::move(end)) {
  retryTimer_.setInterval(kRetryIntervalMs);
  QObject::connect(&retryTimer_, &QTimer::timeout,
                   [this] { vcl::Application->Guard(nullptr, [this] { TryConnect(); }); });
  statusTimer_.setSingleShot(true);
  statusTimer_.setInterval(0);
  QObject::connect(&statusTimer_, &QTimer::timeout, [this] { notify_.Status(StatusText()); });
}

// The order matters: the passwords and the port index must be set before TryConnect, which may
// start the server at once. Ready goes out before the first attempt, so systemd does not wait for
// a device that may be absent.
void TService::Begin() {
  const TServiceOptions& options = start_.Options;
  std::string line = VersionText() + texts::kServiceStarted + PortText() +
                     texts::kServiceStartedPort + std::to_string(options.TcpPort);
  if (options.ListenAddress != 0) line += texts::kServiceStartedAddress + options.ListenText;
  server_.AddMessage(line + ".", TSeverity::Notice);

  UsePasswords(start_.Read, start_.ReadWrite);
  // Must pick the same number as PortNamespace, since the namespace holds no other port.
  portIndex_ =
      server_.ChooseComPort(options.DevicePath.empty() ? options.ComNumber : kDeviceComNumber);
  server_.SetServiceMode(true);

  notify_.Ready(StatusText());
  TryConnect();
}

// All or nothing: both files are read into locals and checked as a pair, so a failure in the
// second also discards the first.
void TService::RereadPasswords() {
  TPasswordFileContent read;
  TPasswordFileContent readWrite;
  try {
    read = ReadPasswordFile(start_.Options.ReadPasswordFile);
    readWrite = ReadPasswordFile(start_.Options.ReadWritePasswordFile);
  } catch (const EStartError& e) {
    server_.AddMessage(e.what(), TSeverity::Error);
    server_.AddMessage(texts::kPasswordsKept, TSeverity::Warning);
    return;
  }
  const TPasswordVerdict verdict =
      CheckFiles(read, readWrite, TKestrionServer::WellKnownPasswords());
  if (!verdict.Accepted()) {
    server_.AddMessage(verdict.Refusal, TSeverity::Error);
    server_.AddMessage(texts::kPasswordsKept, TSeverity::Warning);
    return;
  }
  // A login compares with the passwords at that moment: clients already logged in keep the
  // rights they have.
  UsePasswords(read, readWrite);
  server_.AddMessage(texts::kPasswordsReread, TSeverity::Notice);
  // Warnings do not hold the passwords back; they are already in use here.
  for (const std::string& warning : verdict.Warnings)
    server_.AddMessage(warning, TSeverity::Warning);
}

// The flag is needed besides the stopped timer: TryConnect tests it, so a later call does nothing
// either.
void TService::Halt() {
  halted_ = true;
  retryTimer_.stop();
}

void TService::ScheduleStatus() {
  // Ten log lines in one handler start the timer once and give one status line.
  if (!statusTimer_.isActive()) statusTimer_.start();
}

std::string TService::StatusText() const {
  if (!server_.DeviceObject().IsOpen()) return texts::kStatusWaiting;
  if (!server_.IsServerRunning()) {
    return std::string(texts::kStatusConnected) + texts::kStatusStopped;
  }
  std::string status = texts::kStatusConnected + std::string(texts::kStatusClients) +
                       texts::kStatusTcp + std::to_string(server_.PeerCount("tcp"));
  if (start_.ModbusServed) {
    status += texts::kStatusModbus + std::to_string(server_.PeerCount("modbus"));
  }
  return status;
}

// Success is judged by whether the device is open, not by the absence of an exception.
void TService::TryConnect() {
  if (halted_) return;
  // A device that stays away would otherwise add its failure every 2 seconds: a failure goes
  // into the log only when it differs from the last.
  std::string failure;
  try {
    server_.Connect(portIndex_);
  } catch (const vcl::Exception& e) {
    failure = e.Message();
    // Failures A, A, B, A are logged as A, B, A. An attempt without an exception clears the
    // memory, so the next failure is logged again.
    if (failure != lastFailure_) server_.ReportFailure(e);
  }
  if (server_.DeviceObject().IsOpen()) {
    retryTimer_.stop();
    StartServer();
    return;
  }
  lastFailure_ = failure;
  if (!waitingLogged_) {
    server_.AddMessage(texts::kWaitingForDevice, TSeverity::Info);
    waitingLogged_ = true;
  }
  if (!retryTimer_.isActive()) retryTimer_.start();
  ScheduleStatus();
}

// Takes the passwords from start_ as they stand now, so a reread accepted while waiting for the
// device counts.
void TService::StartServer() {
  TServerStart start;
  start.Port = start_.Options.TcpPort;
  start.ListenAddress = start_.Options.ListenAddress;
  start.Mode = TPasswordMode::Service;
  start.Read = SourceOf(TPasswordRole::Read, start_.Read);
  start.ReadWrite = SourceOf(TPasswordRole::ReadWrite, start_.ReadWrite);
  try {
    server_.Start(start);
  } catch (const vcl::Exception& e) {
    server_.ReportFailure(e);
    server_.AddMessage(texts::kStartFailedExit, TSeverity::Error);
    Halt();
    end_(kExitEnvironment);
    return;
  }
  ScheduleStatus();
}

// Updates both holders together: start_ for a start still to come, the server for logins from now
// on.
void TService::UsePasswords(const TPasswordFileContent& read,
                            const TPasswordFileContent& readWrite) {
  start_.Read = read;
  start_.ReadWrite = readWrite;
  server_.SetPasswords(read.FirstLine, readWrite.FirstLine);
}

std::string TService::PortText() const {
  const TServiceOptions& options = start_.Options;
  if (!options.DevicePath.empty()) return options.DevicePath;
  const std::string name = TComPortInterface::ComPortName(options.ComNumber);
  const std::string device = win32::ComDeviceDescription(options.ComNumber);
  return device.empty() ? name : name + " (" + device + ")";
}

}  // namespace service
