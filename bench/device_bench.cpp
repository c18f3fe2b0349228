// Device-side figures of the server (the core, without a window): its start-up (255 port
// probes), the cost of one poll tick apart from the device's answer time, CPU while connected to
// an unchanged device, and the resident memory of the connected server. Then the window's own
// figures, from a second run of this program with the window over a server of its own: start-up
// until the window is shown, a tick whose changed inputs redraw its LEDs, its resident memory.
// Usage: device_bench [--seconds N]
#include "WindowSupport.h"  // first: it brings the WinSock names before any socket header

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "ServerSupport.h"
#include "TestPorts.h"
#include "sim/DeviceSimulator.h"

namespace {

constexpr int kStartUpRounds = 15;
constexpr int kDevices = 16;  // mapped as COM15, COM30, ... COM240

// Median and maximum of starts done with no port present, then with kDevices ports present;
// each line starts with indent.
void MeasureStartUp(const char* indent, const char* what, TTestPorts& ports,
                    std::vector<std::unique_ptr<sim::TDeviceSimulator>>& sims,
                    const std::function<double()>& startUpSeconds) {
  std::vector<double> emptyNamespace, withDevices;
  for (int i = 0; i < kStartUpRounds; ++i) emptyNamespace.push_back(startUpSeconds());
  for (int n = 1; n <= kDevices; ++n) {
    sims.push_back(std::make_unique<sim::TDeviceSimulator>());
    ports.Map(n * 15, sims.back()->DevicePath());
  }
  for (int i = 0; i < kStartUpRounds; ++i) withDevices.push_back(startUpSeconds());
  std::printf("%s%s, 255 probes, no port present:   median %.1f ms  max %.1f ms\n", indent, what,
              bench::Percentile(emptyNamespace, 0.5) * 1e3,
              bench::Percentile(emptyNamespace, 1.0) * 1e3);
  std::printf("%s%s, 255 probes, %d ports present:  median %.1f ms  max %.1f ms\n", indent, what,
              kDevices, bench::Percentile(withDevices, 0.5) * 1e3,
              bench::Percentile(withDevices, 1.0) * 1e3);
}

// CPU of this thread per tick, seconds; the device's inputs set by change before each tick.
std::vector<double> TickCpu(TKestrionServer& server, const std::function<void(int)>& change,
                            std::vector<double>* wall = nullptr) {
  const int kTicks = 300;
  std::vector<double> cpu;
  for (int i = 0; i < kTicks; ++i) {
    change(i);
    const double before = bench::ThreadCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    server.TimerTimer(nullptr);
    cpu.push_back(bench::ThreadCpuSeconds() - before);
    if (wall != nullptr) wall->push_back(bench::Seconds(std::chrono::steady_clock::now() - begin));
  }
  return cpu;
}

void MeasureTicks(TKestrionServer& server, sim::TDeviceSimulator& device) {
  std::vector<double> unchangedWall;
  const std::vector<double> unchanged = TickCpu(
      server, [](int) {}, &unchangedWall);
  const std::vector<double> changed =
      TickCpu(server, [&](int i) { device.SetInputs(static_cast<std::uint8_t>(i)); });
  std::printf(
      "poll tick, unchanged device: CPU of the server thread median %.1f us  p99 %.1f us"
      "  (wall incl. device answers median %.2f ms)\n",
      bench::Percentile(unchanged, 0.5) * 1e6, bench::Percentile(unchanged, 0.99) * 1e6,
      bench::Percentile(unchangedWall, 0.5) * 1e3);
  std::printf(
      "poll tick, changed inputs (the state announced, no face listening): CPU median %.1f us"
      "  p99 %.1f us\n",
      bench::Percentile(changed, 0.5) * 1e6, bench::Percentile(changed, 0.99) * 1e6);
}

void MeasureIdle(int seconds) {
  const double threadCpu = bench::ThreadCpuSeconds();
  const auto wall = std::chrono::steady_clock::now();
  // The real event loop, as the program runs it: timer ticks once a second.
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  const double elapsed = bench::Seconds(std::chrono::steady_clock::now() - wall);
  const double used = bench::ThreadCpuSeconds() - threadCpu;
  std::printf(
      "connected to an unchanged device for %d s: server thread CPU %.3f s = %.3f %% of one"
      " core (goal < 0.5 %%)\n",
      seconds, used, 100.0 * used / elapsed);
}

int RunServerFigures(int idleSeconds) {
  TTestPorts ports;
  std::vector<std::unique_ptr<sim::TDeviceSimulator>> sims;
  std::printf(
      "resident memory before the server: %ld KiB (this process also maps the window's"
      " libraries, for the window's figures below)\n",
      bench::ResidentKiB());
  MeasureStartUp("", "server start-up (StartUp)", ports, sims, [] {
    const auto begin = std::chrono::steady_clock::now();
    auto server = std::make_unique<bench::TBenchServer>();
    server->StartUp();
    return bench::Seconds(std::chrono::steady_clock::now() - begin);
  });

  bench::TBenchServer server;
  server.StartUp();
  if (!server.Connect()) return 1;
  loopback::PumpFor(std::chrono::milliseconds(200));
  std::printf("resident memory of the running, connected server: %ld KiB\n", bench::ResidentKiB());
  MeasureTicks(server.Server(), *sims.front());
  MeasureIdle(idleSeconds);
  return 0;
}

// --- the window's figures, in the window's child

// Start-up: server object and window built, ports probed by the window's FormCreate, shown and
// painted once.
double WindowStartUpSeconds() {
  const auto begin = std::chrono::steady_clock::now();
  auto server = std::make_unique<TKestrionServer>();
  auto form = std::make_unique<TMainForm>(*server);
  form->show();
  vcl::Application->ProcessMessages();
  const double seconds = bench::Seconds(std::chrono::steady_clock::now() - begin);
  form.reset();
  return seconds;
}

int RunWindowFigures() {
  TTestPorts ports;
  std::vector<std::unique_ptr<sim::TDeviceSimulator>> sims;
  std::printf("the window's figures (a widget application, the window over its server):\n");
  std::printf("  resident memory before the window: %ld KiB\n", bench::ResidentKiB());
  MeasureStartUp("  ", "start-up until the window is shown", ports, sims, WindowStartUpSeconds);

  TKestrionServer server;
  TMainForm form(server);
  if (!bench::ConnectWindow(form, server)) return 1;
  loopback::PumpFor(std::chrono::milliseconds(200));
  std::printf("  resident memory of the running, connected window: %ld KiB\n",
              bench::ResidentKiB());
  sim::TDeviceSimulator& device = *sims.front();
  const std::vector<double> changed =
      TickCpu(server, [&](int i) { device.SetInputs(static_cast<std::uint8_t>(i)); });
  std::printf(
      "  poll tick, changed inputs, the window's LEDs redrawn: CPU median %.1f us  p99 %.1f us\n",
      bench::Percentile(changed, 0.5) * 1e6, bench::Percentile(changed, 0.99) * 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::IsWindowChild(argc, argv))
    return bench::RunAsWindowChild(argc, argv, RunWindowFigures);
  int idleSeconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) idleSeconds = std::atoi(argv[++i]);
  }
  int result = 1;
  {
    vcl::TApplication application(argc, argv);
    result = RunServerFigures(idleSeconds);
  }
  const int window = bench::RunWindowChild({}, std::chrono::minutes(3));
  return result != 0 ? result : window;
}
