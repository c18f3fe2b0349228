// What the load benchmarks (burst, churn, flood, fan-out, login cost) share: child processes
// ended by their pid, a harness asked over its channel while the server's event loop runs, the
// server started on a free port, the kernel's limits, and a mosquitto broker of their own.
#pragma once

#include "ServerSupport.h"  // first: the WinSock names must come before any system socket header

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QEventLoop>
#include <QTimer>

#include "BenchSupport.h"
#include "FanoutFloor.h"
#include "FanoutSupport.h"
#include "LoopbackClient.h"
#include "platform/vcl/EventSource.h"

extern char** environ;

namespace load {

using namespace std::chrono_literals;

// Child processes, each ended by its pid when the benchmark ends, however it ends: a child
// whose channel is closed ends by itself; one that does not within its grace is killed.
class TChildren {
 public:
  ~TChildren() {
    for (const pid_t pid : pids_) End(pid, 10s);
  }
  void Add(pid_t pid) { pids_.push_back(pid); }
  // Asks one child to end (SIGTERM) and waits for it.
  void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    End(pid, 5s);
    std::erase(pids_, pid);
  }

 private:
  static void End(pid_t pid, std::chrono::seconds grace) {
    const auto deadline = fanout::TClock::now() + grace;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (fanout::TClock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::vector<pid_t> pids_;
};

// Forks a child that runs body on its end of a socketpair; yields this process's end (-1 on
// failure). Call before the application object exists: the child must not inherit a running Qt.
inline int ForkChild(TChildren& children, const std::function<int(int channelFd)>& body) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(pair[0]);
    ::_exit(body(pair[1]));
  }
  children.Add(pid);
  ::close(pair[1]);
  return pair[0];
}

// Forks the floor server on listenFd, which this process closes; yields the write end of its
// control pipe, whose close ends it (-1 on failure). closeInChild: this process's channels,
// which the floor must not hold open. Call before the application object exists, as ForkChild.
inline int ForkFloor(TChildren& children, int listenFd, rlim_t descriptors,
                     const std::vector<int>& closeInChild) {
  int control[2];
  if (::pipe2(control, O_CLOEXEC) < 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(control[0]);
    ::close(control[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(control[1]);
    for (const int fd : closeInChild) ::close(fd);
    fanout::RaiseDescriptorLimit(descriptors);
    {
      fanout::TFloorServer floor(listenFd, control[0]);
      floor.Run(std::chrono::minutes(30));
    }
    ::_exit(0);
  }
  children.Add(pid);
  ::close(control[0]);
  ::close(listenFd);
  return control[1];
}

// Sends command and waits for the harness's answer while the server's event loop runs, so
// that the server serves meanwhile. Lines that start with "progress" go to onProgress and
// the wait goes on; the first other line is the answer.
inline std::optional<std::string> Ask(
    fanout::TChannel& harness, const std::string& command, std::chrono::milliseconds timeout,
    const std::function<void(const std::string&)>& onProgress = {}) {
  if (!harness.Send(command)) return std::nullopt;
  std::string line;
  bool answered = false;
  QEventLoop loop;
  vcl::TDescriptorWatch watch(harness.Fd(), [&] {
    const bool open = harness.ReadAvailable();
    while (!answered && harness.TakeLine(line)) {
      if (line.rfind("progress", 0) == 0) {
        if (onProgress) onProgress(line);
        continue;
      }
      answered = true;
    }
    if (answered || !open) loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  if (!answered) return std::nullopt;
  return line;
}

// The server started up, connected to its (simulated) device on the first port found and
// started on a free port with the benchmarks' passwords; the port, or 0 with the log on
// standard error.
inline std::uint16_t StartServer(bench::TBenchServer& server) {
  server.StartUp();
  if (!server.Connect()) return 0;
  return server.Start(fanout::kReadPassword, fanout::kReadWritePassword);
}

// Pumps until the server lists no client, for at most limit; false when some stay.
inline bool WaitUntilNoClients(const TKestrionServer& server, std::chrono::seconds limit) {
  const auto deadline = fanout::TClock::now() + limit;
  while (!server.ClientList().empty()) {
    if (fanout::TClock::now() > deadline) return false;
    bench::Pump(10ms);
  }
  return true;
}

// A number from /proc/sys, e.g. "net/core/somaxconn"; -1 when unreadable.
inline long KernelSetting(const std::string& name) {
  std::ifstream file("/proc/sys/" + name);
  long value = -1;
  file >> value;
  return value;
}

// The backlog a socket listening on port was given, as `ss` reports it (Send-Q of a
// listening socket); -1 when unknown.
inline long ListenBacklog(std::uint16_t port) {
  const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char state[32] = {};
  long received = 0, backlog = -1;
  if (std::fscanf(pipe, "%31s %ld %ld", state, &received, &backlog) != 3) backlog = -1;
  ::pclose(pipe);
  return backlog;
}

// Heap of this process in use and held by the allocator, in KiB.
struct THeap {
  long inUse = 0, held = 0;
};
inline THeap HeapKiB() {
  const struct mallinfo2 info = ::mallinfo2();
  return {static_cast<long>((info.uordblks + info.hblkhd) / 1024),
          static_cast<long>((info.arena + info.hblkhd) / 1024)};
}

// mosquitto (Debian's, /usr/sbin/mosquitto) on 127.0.0.1 and a free port, with a temporary
// configuration and no persistence; stopped by its pid. It inherits this process's
// descriptor limit.
class TMosquitto {
 public:
  static constexpr const char* kProgram = "/usr/sbin/mosquitto";

  explicit TMosquitto(TChildren& children) : children_(children) {}
  ~TMosquitto() { Stop(); }
  TMosquitto(const TMosquitto&) = delete;
  TMosquitto& operator=(const TMosquitto&) = delete;

  // Starts it and waits until it accepts connections; false (with a reason) when it does not.
  bool Start(std::string& error) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrion-bench-mqtt-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = "mkdtemp failed";
      return false;
    }
    directory_ = pattern;
    port_ = loopback::FreeServerPort();
    {
      std::ofstream config(directory_ + "/mosquitto.conf");
      config << "listener " << port_ << " 127.0.0.1\n"
             << "allow_anonymous true\npersistence false\nmax_connections -1\n"
             << "set_tcp_nodelay true\nlog_dest none\n";
    }
    const std::string configPath = directory_ + "/mosquitto.conf";
    char* argv[] = {const_cast<char*>(kProgram), const_cast<char*>("-c"),
                    const_cast<char*>(configPath.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (directory_ + "/output.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = ::posix_spawn(&pid_, kProgram, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      error = std::string("cannot start ") + kProgram + ": " + std::strerror(spawned);
      return false;
    }
    children_.Add(pid_);
    const auto deadline = fanout::TClock::now() + 10s;
    while (fanout::TClock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error = "mosquitto ended at once; its output: " + Output();
        return false;
      }
      if (!loopback::PortIsFree(port_)) return true;
      std::this_thread::sleep_for(10ms);
    }
    error = "mosquitto does not listen after 10 s";
    return false;
  }

  void Stop() {
    if (pid_ > 0) children_.Stop(pid_);
    pid_ = -1;
    if (!directory_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
      directory_.clear();
    }
  }

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  std::string Output() const {
    std::ifstream file(directory_ + "/output.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  TChildren& children_;
  std::string directory_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace load
