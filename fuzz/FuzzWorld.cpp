// The fuzzer's world: its set-up, the log lines as the window writes them (with the switches
// and the drops they name, by client port), and the window's handlers run as events would.
#include "FuzzWorld.h"

#include <QLineEdit>

#include <cstdlib>

#include "LoopbackClient.h"
#include "platform/win32/Windows1252.h"

namespace fuzz {
namespace {

// The fields' passwords: the read/write one has characters beyond ASCII, which clients send
// as their Windows-1252 bytes.
constexpr const char* kReadPassword = "Lesen-7";
constexpr const char* kReadWritePassword = "Schalt€r/ä";

// The port a client line names ("... und dem Port 4711 ..."), 0 when there is none.
std::uint16_t PortOfLine(const std::string& line) {
  static const std::string kMarker = " und dem Port ";
  const std::size_t at = line.find(kMarker);
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(line.c_str() + at + kMarker.size()));
}

void TakeLogLine(const std::string& line) {
  if (World == nullptr) return;
  World->lines.push_back(line);
  if (line.rfind("Der Client ", 0) == 0 && line.find("schalten der Ausgabeleitung") != line.npos) {
    ++World->switches[PortOfLine(line)];
  }
  if (line.rfind("Die Verbindung zum Client ", 0) == 0 && line.find("getrennt") != line.npos) {
    World->dropped.insert(PortOfLine(line));
  }
}

// At exit only the port directory goes: Qt's own globals may be gone by then, so the window
// and the application are left to the end of the process.
void TearDown() { World->ports.reset(); }

}  // namespace

TWorld* World = nullptr;

void Guarded(void (TMainForm::*handler)(vcl::TObject*)) {
  TMainForm& form = *World->form;
  vcl::Application->Guard(&form, [&] { (form.*handler)(nullptr); });
}

void StartServer() {
  TMainForm& form = *World->form;
  for (int attempt = 0; attempt < 5 && !form.IsServerRunning(); ++attempt) {
    if (attempt > 0) {  // somebody took the port meanwhile
      form.Control<QLineEdit>("PortEdit")->setText(QString::number(loopback::FreeServerPort()));
    }
    Guarded(&TMainForm::StartButtonClick);
  }
  if (!form.IsServerRunning()) Fault("the server does not start again");
}

std::uint16_t ServerPort() {
  return static_cast<std::uint16_t>(World->form->Control<QLineEdit>("PortEdit")->text().toUInt());
}

void SetUpWorld() {
  World = new TWorld;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  World->application = std::make_unique<vcl::TApplication>(World->argc, World->argv);
  World->application->Initialize();
  World->ports = std::make_unique<TTestPorts>();
  World->device = std::make_unique<sim::TDeviceSimulator>();
  World->ports->Map(1, World->device->DevicePath());
  TMainForm::SetMessageSink(TakeLogLine);
  World->form = std::make_unique<TMainForm>();
  TMainForm& form = *World->form;
  form.show();
  Guarded(&TMainForm::ConnectButtonClick);
  if (!form.DeviceObject().IsOpen()) Fault("the window does not connect to the simulated device");
  form.Control<QLineEdit>("ReadPasswordEdit")->setText(QString::fromUtf8(kReadPassword));
  form.Control<QLineEdit>("ReadWritePasswordEdit")->setText(QString::fromUtf8(kReadWritePassword));
  World->passwords.Read = *win32::ToWindows1252(kReadPassword);
  World->passwords.ReadWrite = *win32::ToWindows1252(kReadWritePassword);
  form.Control<QLineEdit>("PortEdit")->setText(QString::number(loopback::FreeServerPort()));
  StartServer();
  std::atexit(TearDown);
}

void Fault(const std::string& what) {
  std::fprintf(stderr, "protocol_fuzz: %s\n", what.c_str());
  if (World != nullptr && !World->lines.empty()) {
    std::fprintf(stderr, "the log of this input:\n");
    for (const std::string& line : World->lines) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  std::abort();
}

}  // namespace fuzz
