// The metrics' exposition: one family after the other, each with its HELP and TYPE, a
// counter named with its _total, seconds and bytes in base units. Reads /proc/self for the
// process' own figures.
#include "bridges/web/WebMetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/KestrionInterface.h"
#include "bridges/web/WebRecords.h"

namespace web {

namespace {

// The protocols every exposition names, counted or not, so that a rate over a counter that
// first appears later is not lost.
const char* const kProtocols[] = {"tcp", "modbus", "mqtt", "web"};

// Fifteen significant digits keep a bound such as 0.005 as "0.005", where seventeen would show its
// binary rounding. The longest result, with sign, point and a three-digit exponent, takes 22
// characters, so the buffer always suffices.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Gathers the text by appending only. It doesn't check the order: the caller writes a family's
// header first and then all of its samples, before the next family begins, since the format wants
// each family in one block.
class TExposition {
 public:
  void Family(const std::string& name, const char* type, const char* help) {
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // Labels come already joined as name="value" pairs; with an empty string the braces are left out
  // altogether.
  void Sample(const std::string& name, const std::string& labels, const std::string& value) {
    text_ += name;
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += " " + value + "\n";
  }
  // Callable only on an object given up with std::move, because it moves the text out instead of
  // copying it.
  std::string Text() && { return std::move(text_); }

 private:
  std::string text_;
};

// The value goes in as it is, without escaping, so callers pass text without quotes, backslashes
// or line breaks.
std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + value + "\"";
}

// Looks up with find, as operator[] would insert and can't be used on a const map. A protocol not
// counted yet reads as 0.
std::uint64_t Count(const std::map<std::string, std::uint64_t>& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

// All are doubles, so that one formatter serves them. A figure whose source can't be read stays 0
// and is still exposed as 0.
struct TProcessFigures {
  double CpuSeconds = 0;
  double StartTime = 0;  // since the epoch
  double VirtualBytes = 0;
  double ResidentBytes = 0;
  double OpenDescriptors = 0;
  double MaxDescriptors = 0;
};

TProcessFigures ReadProcess() {
  TProcessFigures figures;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  std::ifstream statFile("/proc/self/stat");
  // Taken whole in one string; if the file can't be opened it is empty, no parenthesis is found
  // below, and the figures from it stay 0.
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis, from the state (field 3) on.
  const std::size_t close = stat.rfind(')');
  // The command name may itself hold spaces and parentheses, so splitting starts only after the
  // last one. The 2 skips the parenthesis and the space behind it.
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field;
    for (std::string item; fields >> item;) field.push_back(item);
    // field[0] is field 3 of proc(5): utime 14, stime 15, starttime 22, vsize 23, rss 24.
    if (field.size() > 21) {
      // An index here is the proc(5) number less 3, so utime 14 is field[11]. The times are in
      // clock ticks: at 100 per second, 250 user and 50 system ticks give 3 seconds.
      figures.CpuSeconds = (std::stod(field[11]) + std::stod(field[12])) / ticks;
      double bootTime = 0;
      std::ifstream system("/proc/stat");
      for (std::string line; std::getline(system, line);) {
        if (line.rfind("btime ", 0) == 0) bootTime = std::stod(line.substr(6));
      }
      // The start is counted in ticks since boot, hence the boot time from /proc/stat is added:
      // boot at 1700000000 and 12345 ticks at 100 per second give 1700000123.45.
      figures.StartTime = bootTime + std::stod(field[19]) / ticks;
      figures.VirtualBytes = std::stod(field[20]);
      // The resident size is in pages, unlike the virtual size, which is already in bytes: 2560
      // pages of 4096 bytes are 10485760.
      figures.ResidentBytes = std::stod(field[21]) * page;
    }
  }
  if (DIR* descriptors = ::opendir("/proc/self/fd")) {
    int count = 0;
    while (const dirent* entry = ::readdir(descriptors)) {
      // Skips "." and ".."; the other entries are one per descriptor.
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(descriptors);
    figures.OpenDescriptors = count - 1;  // not the one that reads the folder
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // The soft limit, the one at which opening a descriptor fails, not the hard one it may be
    // raised to.
    figures.MaxDescriptors = static_cast<double>(limit.rlim_cur);
  }
  return figures;
}

}  // namespace

std::string MetricsText(const TMetricsInput& input) {
  TExposition out;
  const TDeviceState& state = input.State;
  const bool open = state.Link == TDeviceLink::Connected;
  const bool inputsValid = web::InputsValid(state);
  const bool analogValid = web::AnalogValid(state);

  // Lines and channels without a valid value are left out, not reported as 0.
  out.Family("kestrion_input", "gauge", "Digital input line of the device: 1 on, 0 off.");
  for (int line = 0; line < 8 && inputsValid; ++line) {
    out.Sample("kestrion_input", Label("line", std::to_string(line)),
               std::to_string((state.Inputs >> line) & 1));
  }
  out.Family("kestrion_output", "gauge", "Digital output line of the device: 1 on, 0 off.");
  // Outputs depend on the link alone, not on the validity check used for the inputs.
  for (int line = 0; line < 8 && open; ++line) {
    out.Sample("kestrion_output", Label("line", std::to_string(line)),
               std::to_string((state.Outputs >> line) & 1));
  }
  out.Family("kestrion_analog", "gauge", "Raw value of an analog channel of the device, 0 to 255.");
  if (analogValid) {
    out.Sample("kestrion_analog", Label("channel", "a"), std::to_string(state.AnalogA));
    out.Sample("kestrion_analog", Label("channel", "b"), std::to_string(state.AnalogB));
  }
  out.Family("kestrion_device_up", "gauge",
             "Whether the device is connected and answers its polls (1) or not (0).");
  out.Sample("kestrion_device_up", "", state.Available ? "1" : "0");

  out.Family("kestrion_clients", "gauge", "Connected clients by protocol.");
  // Works on a copy, to which try_emplace adds the missing protocols with 0 and leaves existing
  // counts alone. Protocols beyond the fixed list are shown too, unlike in the command and switch
  // families below.
  std::map<std::string, std::size_t> clients = input.ClientsByProtocol;
  for (const char* protocol : kProtocols) clients.try_emplace(protocol, 0);
  for (const auto& [protocol, count] : clients) {
    out.Sample("kestrion_clients", Label("protocol", protocol), std::to_string(count));
  }

  // Stands in when no counters are given, so that the families below are written all the same.
  static const TServerCounters kNone;
  const TServerCounters& counters = input.Counters != nullptr ? *input.Counters : kNone;
  out.Family("kestrion_records_sent_total", "counter", "State records queued for TCP readers.");
  out.Sample("kestrion_records_sent_total", "", std::to_string(counters.RecordsSent));
  out.Family("kestrion_commands_total", "counter", "Switch commands received, by protocol.");
  for (const char* protocol : kProtocols) {
    out.Sample("kestrion_commands_total", Label("protocol", protocol),
               std::to_string(Count(counters.Commands, protocol)));
  }
  out.Family("kestrion_switches_total", "counter",
             "Device writes that carried out switch commands, by protocol.");
  for (const char* protocol : kProtocols) {
    out.Sample("kestrion_switches_total", Label("protocol", protocol),
               std::to_string(Count(counters.Switches, protocol)));
  }
  out.Family("kestrion_device_away_spells_total", "counter",
             "Times the device's line hung up while connected.");
  out.Sample("kestrion_device_away_spells_total", "", std::to_string(counters.AwaySpells));
  out.Family("kestrion_device_reconnects_total", "counter",
             "Times the connect sequence ran again (the outputs went off).");
  out.Sample("kestrion_device_reconnects_total", "", std::to_string(counters.Reconnects));

  const THistogram& ticks = counters.PollTicks;
  out.Family("kestrion_poll_tick_duration_seconds", "histogram", "Duration of one poll tick.");
  // Counts holds each bucket's own observations, while the format wants every bucket to include
  // the smaller ones: counts of 2, 3 and 1 are written as 2, 5 and 6. Counts needs at least as
  // many entries as Bounds.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < ticks.Bounds.size(); ++i) {
    cumulative += ticks.Counts[i];
    out.Sample("kestrion_poll_tick_duration_seconds_bucket", Label("le", Number(ticks.Bounds[i])),
               std::to_string(cumulative));
  }
  // The +Inf bucket takes the total, so it also covers ticks longer than the last bound and equals
  // the _count sample, as the format requires.
  out.Sample("kestrion_poll_tick_duration_seconds_bucket", Label("le", "+Inf"),
             std::to_string(ticks.Count));
  out.Sample("kestrion_poll_tick_duration_seconds_sum", "", Number(ticks.Sum));
  out.Sample("kestrion_poll_tick_duration_seconds_count", "", std::to_string(ticks.Count));

  out.Family("kestrion_build_info", "gauge", "The program's version; always 1.");
  out.Sample("kestrion_build_info", Label("version", input.Version), "1");

  const TProcessFigures process = ReadProcess();
  out.Family("process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.");
  out.Sample("process_cpu_seconds_total", "", Number(process.CpuSeconds));
  out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  out.Sample("process_open_fds", "", Number(process.OpenDescriptors));
  out.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  out.Sample("process_max_fds", "", Number(process.MaxDescriptors));
  out.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  out.Sample("process_virtual_memory_bytes", "", Number(process.VirtualBytes));
  out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  out.Sample("process_resident_memory_bytes", "", Number(process.ResidentBytes));
  out.Family("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.");
  out.Sample("process_start_time_seconds", "", Number(process.StartTime));
  return std::move(out).Text();
}

}  // namespace web
