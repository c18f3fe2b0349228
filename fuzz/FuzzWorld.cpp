// The fuzzer's world: its set-up, the log lines as the server announces them (with the
// switches and the drops they name, by client port), and the server's calls run as events
// would run them.
#include "FuzzWorld.h"

#include <cstdlib>

#include "LoopbackClient.h"
#include "platform/win32/Windows1252.h"

namespace fuzz {
namespace {

// The passwords: the read/write one has characters beyond ASCII, which clients send as their
// Windows-1252 bytes.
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
  World->lines.push_back(line);
  if (line.rfind("Der Client ", 0) == 0 && line.find("schalten der Ausgabeleitung") != line.npos) {
    ++World->switches[PortOfLine(line)];
  }
  if (line.rfind("Die Verbindung zum Client ", 0) == 0 && line.find("getrennt") != line.npos) {
    World->dropped.insert(PortOfLine(line));
  }
}

// At exit only the port directory goes: Qt's own globals may be gone by then, so the server
// and the application are left to the end of the process.
void TearDown() { World->ports.reset(); }

}  // namespace

TWorld* World = nullptr;

void Guarded(const std::function<void()>& handler) {
  vcl::Application->Guard(World->server.get(), handler);
}

void StartOnce() {
  TServerStart start;
  start.Port = World->port;
  start.Mode = TPasswordMode::Window;  // typed passwords, not files: no file rules to meet
  start.Read.Role = TPasswordRole::Read;
  start.Read.Text = kReadPassword;
  start.ReadWrite.Role = TPasswordRole::ReadWrite;
  start.ReadWrite.Text = kReadWritePassword;
  Guarded([&] { World->server->Start(start); });
}

void StartServer() {
  TKestrionServer& server = *World->server;
  for (int attempt = 0; attempt < 5 && !server.IsServerRunning(); ++attempt) {
    if (attempt > 0) World->port = loopback::FreeServerPort();  // somebody took it meanwhile
    StartOnce();
  }
  if (!server.IsServerRunning()) Fault("the server does not start again");
}

void EndInput() {
  World->lines.clear();
  World->switches.clear();
  World->dropped.clear();
}

void SetUpWorld() {
  World = new TWorld;
  World->application = std::make_unique<vcl::TApplication>(World->argc, World->argv);
  World->ports = std::make_unique<TTestPorts>();
  World->device = std::make_unique<sim::TDeviceSimulator>();
  World->ports->Map(1, World->device->DevicePath());
  World->server = std::make_unique<TKestrionServer>();
  TKestrionServer& server = *World->server;
  World->logWatch =
      server.Events().Messages.Subscribe([](const TLogLine& line) { TakeLogLine(line.Text); });
  vcl::Application->SetOnException(
      [](vcl::TObject*, const vcl::Exception& e) { World->server->ReportFailure(e); });
  server.StartUp();
  // The simulated line carries a command in no time: pacing it to 19200 baud would only
  // make every switch command wait.
  // The simulator answers at once: neither the line's speed nor the device's 100 ms for a
  // reply needs real time here.
  // The connect sequence keeps the device's own time-out: on a busy machine the simulator's
  // thread may take longer than the world's short one to answer once.
  server.SetLinePaced(false);
  Guarded([&] { server.Connect(server.ChooseComPort(1)); });
  if (!server.DeviceObject().IsOpen()) Fault("the server does not connect to the simulated device");
  server.SetReplyTimeout(fuzz::kReplyTimeout);
  World->passwords.Read = *win32::ToWindows1252(kReadPassword);
  World->passwords.ReadWrite = *win32::ToWindows1252(kReadWritePassword);
  World->port = loopback::FreeServerPort();
  StartServer();
  // Room for the lines of any input, taken once, so that an input with more lines than all
  // before it does not end with the grown buffer as an allocation of its own.
  World->lines.reserve(1 << 14);
  EndInput();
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
