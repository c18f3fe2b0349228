// Small helpers shared by the benchmarks: clocks, resident memory, percentiles, and the
// event loop pumped for a while. Header-only so that each benchmark stays one program.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "EventLoop.h"
#include "platform/vcl/Application.h"

namespace bench {

inline double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Resident set size in KiB of this process, or of another by its pid.
inline long ResidentKiB(const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The web face's libraries: they come with its module, which a service without --http-port
// never loads.
inline const std::vector<std::string> kWebLibraries = {"libQt6Network", "libQt6HttpServer",
                                                       "libQt6WebSockets", "kestrion-web"};

// The files pid maps whose names contain one of the libraries' names.
inline std::set<std::string> MappingsOf(int pid, const std::vector<std::string>& libraries) {
  std::set<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string name = std::filesystem::path(path).filename().string();
    for (const std::string& library : libraries) {
      if (name.find(library) != std::string::npos) found.insert(path);
    }
  }
  return found;
}

// The test support's pump (EventLoop.h), by the name the benchmarks have used.
inline void Pump(std::chrono::milliseconds duration) { loopback::PumpFor(duration); }

// The event loop as the program runs it, woken by readiness and precise timers, never by a
// pump's sleep, so that the figures are the server's own: for duration.
inline void RunLoopFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The same until done holds (looked at every 2 ms) or timeout passed; done's value then.
inline bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  check.setTimerType(Qt::PreciseTimer);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(2);
  QTimer::singleShot(timeout, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

}  // namespace bench
