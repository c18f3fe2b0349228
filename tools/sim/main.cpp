// kestrion-sim: the Kestrion interface on a pseudo-terminal, optionally mapped as COMn, driven
// by commands on standard input. Touches the standard streams, the signal pipe, the simulator
// and its port link.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "sim/DeviceSimulator.h"
#include "sim/PortLink.h"
#include "sim/SimCommands.h"

namespace {

using namespace std::chrono_literals;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPortTaken = 3;  // --com names another simulator's number; ./run tries the next
constexpr auto kAnimationTick = 100ms;
constexpr char kUsage[] =
    "Aufruf: kestrion-sim [--com N] [--ports-dir DIR] [--animate] [--paced] [--quiet]\n"
    "  --com N          als COMN bereitstellen (N 1-255): Link DIR/comN auf das Gerät\n"
    "  --ports-dir DIR  Verzeichnis der Links (Vorgabe: ~/.kestrion-server/ports)\n"
    "  --animate        Eingänge und Analogwerte ändern sich von selbst\n"
    "  --paced          Bytes so schnell wie auf echten 19200 Baud 8N2 (572,9 µs je Zeichen)\n"
    "  --quiet          empfangene Bytes und Ausgänge nicht anzeigen\n"
    "Befehle auf der Standardeingabe: help\n"
    "Exit-Code 3: die COM-Nummer gehört schon einem anderen laufenden Simulator.";

struct TOptions {
  std::optional<int> Com;
  std::optional<std::string> PortsDirectory;
  bool Animate = false;
  bool Paced = false;
  bool Quiet = false;
  bool Help = false;
};

struct EUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw EUsageError(arg + " braucht einen Wert");
      return argv[++i];
    };
    if (arg == "--com") {
      std::string text = value();
      auto number = sim::ParseNumber(text, 255);
      if (!number || *number < 1) throw EUsageError("--com: '" + text + "' ist keine Zahl 1-255");
      options.Com = static_cast<int>(*number);
    } else if (arg == "--ports-dir") {
      options.PortsDirectory = value();
    } else if (arg == "--animate") {
      options.Animate = true;
    } else if (arg == "--paced") {
      options.Paced = true;
    } else if (arg == "--quiet") {
      options.Quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else {
      throw EUsageError("unbekannte Option '" + arg + "'");
    }
  }
  return options;
}

// Lines from the simulator's thread and from the main loop must not interleave.
class TPrinter {
 public:
  void Out(const std::string& text) { Print(stdout, text); }
  void Err(const std::string& text) { Print(stderr, text); }

 private:
  void Print(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
  }
  std::mutex mutex_;
};

// SIGINT, SIGTERM and SIGHUP only write their number into a pipe that the main loop polls.
int gSignalPipeWrite = -1;

void OnSignal(int signal) {
  int saved = errno;
  unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(gSignalPipeWrite, &number, 1);
  errno = saved;
}

int InstallSignalPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  gSignalPipeWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  ::sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  // A closed output pipe must not kill us before the link is removed; a background read from
  // the terminal fails with EIO instead of stopping the program.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTTIN, SIG_IGN);
  return fds[0];
}

// A walking bit on the inputs every 2 s, a ramp on A (12.8 s), a triangle on B (10.2 s).
void Animate(sim::TDeviceSimulator& simulator, std::chrono::milliseconds elapsed) {
  long ms = static_cast<long>(elapsed.count());
  simulator.SetInputs(static_cast<std::uint8_t>(1u << ((ms / 2000) % 8)));
  simulator.SetAnalog(0, static_cast<std::uint8_t>((ms / 50) % 256));
  long phase = (ms / 20) % 510;
  simulator.SetAnalog(1, static_cast<std::uint8_t>(phase <= 255 ? phase : 510 - phase));
}

// Feeds standard input to the commands line by line; false once the program is to end.
class TCommandReader {
 public:
  // link: the COM link, which follows the line through hangup and back; null without --com.
  TCommandReader(sim::TDeviceSimulator& simulator, TPrinter& printer, sim::TPortLink* link)
      : simulator_(simulator),
        printer_(printer),
        link_(link),
        terminal_(::isatty(STDIN_FILENO) == 1) {}

  bool Reading() const { return reading_; }

  bool ReadAvailable() {
    char buffer[4096];
    ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (count < 0) {
      printer_.Err(std::string("Keine Befehle mehr von der Standardeingabe: ") +
                   std::strerror(errno));
      reading_ = false;
      return true;
    }
    if (count == 0) {
      reading_ = false;
      bool go = pending_.empty() || Execute(std::exchange(pending_, {}));
      // Ctrl-D at a terminal means quit; the end of a file or /dev/null only ends the commands.
      return go && !terminal_;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!Execute(line)) return false;
    }
    return true;
  }

 private:
  bool Execute(const std::string& line) {
    const bool wasHungUp = simulator_.HungUp();
    sim::TCommandResult result = sim::ExecuteCommand(simulator_, line);
    if (!result.Message.empty()) {
      result.Ok ? printer_.Out(result.Message) : printer_.Err(result.Message);
    }
    if (link_ != nullptr && simulator_.HungUp() != wasHungUp) FollowLine();
    return !result.Quit;
  }

  // A pulled adapter's device file is gone, and it comes back under the same name.
  void FollowLine() {
    if (simulator_.HungUp()) {
      link_->Remove();
      printer_.Out(link_->Path().string() + " entfernt");
      return;
    }
    try {
      link_->PointTo(simulator_.DevicePath());
      printer_.Out(link_->Path().string() + " -> " + simulator_.DevicePath());
    } catch (const std::runtime_error& error) {
      printer_.Err(std::string("kestrion-sim: ") + error.what());
    }
  }

  sim::TDeviceSimulator& simulator_;
  TPrinter& printer_;
  sim::TPortLink* link_;
  bool terminal_;
  bool reading_ = true;
  std::string pending_;  // the part of a line not yet ended by a newline
};

int Run(const TOptions& options, TPrinter& printer) {
  int signalPipe = InstallSignalPipe();
  sim::TDeviceSimulator simulator;
  simulator.SetPaced(options.Paced);
  if (!options.Quiet) simulator.SetOnEvent([&printer](const std::string& e) { printer.Out(e); });
  printer.Out("Gerät: " + simulator.DevicePath());

  std::unique_ptr<sim::TPortLink> link;  // destroyed before the simulator closes the device
  if (options.Com) {
    auto directory = options.PortsDirectory ? std::filesystem::path(*options.PortsDirectory)
                                            : sim::DefaultPortsDirectory();
    link = std::make_unique<sim::TPortLink>(directory, *options.Com, simulator.DevicePath());
    printer.Out("COM" + std::to_string(*options.Com) + ": " + link->Path().string() + " -> " +
                simulator.DevicePath());
  }
  printer.Out("Bereit. Befehle: help");

  TCommandReader reader(simulator, printer, link.get());
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (options.Animate) {
      Animate(simulator, std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start));
    }
    pollfd fds[2] = {{signalPipe, POLLIN, 0}, {reader.Reading() ? STDIN_FILENO : -1, POLLIN, 0}};
    int timeout = options.Animate ? static_cast<int>(kAnimationTick.count()) : -1;
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if (fds[0].revents != 0) {
      unsigned char number = 0;
      [[maybe_unused]] ssize_t got = ::read(signalPipe, &number, 1);
      printer.Out(std::string("Signal ") + ::strsignal(number) + ": beendet.");
      return kExitOk;
    }
    if (fds[1].revents != 0 && !reader.ReadAvailable()) break;
  }
  printer.Out("Beendet.");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TPrinter printer;
  TOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const EUsageError& error) {
    printer.Err(std::string("kestrion-sim: ") + error.what() + "\n" + kUsage);
    return kExitUsage;
  }
  if (options.Help) {
    printer.Out(kUsage);
    return kExitOk;
  }
  try {
    return Run(options, printer);
  } catch (const sim::EPortTaken& error) {
    printer.Err(std::string("kestrion-sim: ") + error.what());
    return kExitPortTaken;
  } catch (const std::exception& error) {
    printer.Err(std::string("kestrion-sim: ") + error.what());
    return kExitFailure;
  }
}
