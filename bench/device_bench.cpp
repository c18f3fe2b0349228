// Device-side figures: start-up until the window is shown (255 port probes), the cost of one
// poll tick apart from the device's answer time, CPU while connected to an unchanged device,
// and the resident memory of the running window. Usage: device_bench [--seconds N]
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "TestPorts.h"
#include "app/Main.h"
#include "sim/DeviceSimulator.h"

namespace {

// Start-up: window built, ports probed, shown and painted once.
double StartUpSeconds() {
  const auto begin = std::chrono::steady_clock::now();
  auto form = std::make_unique<TMainForm>();
  form->show();
  vcl::Application->ProcessMessages();
  const double seconds = bench::Seconds(std::chrono::steady_clock::now() - begin);
  return seconds;
}

void MeasureStartUp(TTestPorts& ports, std::vector<std::unique_ptr<sim::TDeviceSimulator>>& sims) {
  const int kRounds = 15;
  std::vector<double> emptyNamespace, withDevices;
  for (int i = 0; i < kRounds; ++i) emptyNamespace.push_back(StartUpSeconds());
  for (int n = 1; n <= 16; ++n) {
    sims.push_back(std::make_unique<sim::TDeviceSimulator>());
    ports.Map(n * 15, sims.back()->DevicePath());
  }
  for (int i = 0; i < kRounds; ++i) withDevices.push_back(StartUpSeconds());
  std::printf("start-up until shown, 255 probes, no port present:   median %.1f ms  max %.1f ms\n",
              bench::Percentile(emptyNamespace, 0.5) * 1e3,
              bench::Percentile(emptyNamespace, 1.0) * 1e3);
  std::printf("start-up until shown, 255 probes, 16 ports present:  median %.1f ms  max %.1f ms\n",
              bench::Percentile(withDevices, 0.5) * 1e3, bench::Percentile(withDevices, 1.0) * 1e3);
}

void MeasureTicks(TMainForm& form, sim::TDeviceSimulator& device) {
  const int kTicks = 300;
  std::vector<double> unchangedCpu, unchangedWall, changedCpu;
  for (int i = 0; i < kTicks; ++i) {
    const double cpu = bench::ThreadCpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    form.TimerTimer(nullptr);
    unchangedCpu.push_back(bench::ThreadCpuSeconds() - cpu);
    unchangedWall.push_back(bench::Seconds(std::chrono::steady_clock::now() - wall));
  }
  for (int i = 0; i < kTicks; ++i) {
    device.SetInputs(static_cast<std::uint8_t>(i));
    const double cpu = bench::ThreadCpuSeconds();
    form.TimerTimer(nullptr);
    changedCpu.push_back(bench::ThreadCpuSeconds() - cpu);
  }
  std::printf(
      "poll tick, unchanged device: CPU of the window thread median %.1f us  p99 %.1f us"
      "  (wall incl. device answers median %.2f ms)\n",
      bench::Percentile(unchangedCpu, 0.5) * 1e6, bench::Percentile(unchangedCpu, 0.99) * 1e6,
      bench::Percentile(unchangedWall, 0.5) * 1e3);
  std::printf("poll tick, changed inputs (16 LEDs redrawn): CPU median %.1f us  p99 %.1f us\n",
              bench::Percentile(changedCpu, 0.5) * 1e6, bench::Percentile(changedCpu, 0.99) * 1e6);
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
      "connected to an unchanged device for %d s: window thread CPU %.3f s = %.3f %% of one"
      " core (goal < 0.5 %%)\n",
      seconds, used, 100.0 * used / elapsed);
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) idleSeconds = std::atoi(argv[++i]);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vcl::TApplication application(argc, argv);
  application.Initialize();

  TTestPorts ports;
  std::vector<std::unique_ptr<sim::TDeviceSimulator>> sims;
  std::printf("resident memory before the window: %ld KiB\n", bench::ResidentKiB());
  MeasureStartUp(ports, sims);

  TMainForm form;
  form.show();
  form.ConnectButtonClick(nullptr);
  if (!form.DeviceObject().IsOpen()) {
    std::fprintf(stderr, "could not connect to the simulated device\n");
    return 1;
  }
  loopback::PumpFor(std::chrono::milliseconds(200));
  std::printf("resident memory of the running, connected window: %ld KiB\n", bench::ResidentKiB());
  MeasureTicks(form, *sims.front());
  MeasureIdle(idleSeconds);
  return 0;
}
