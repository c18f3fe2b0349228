// The window's figures of a benchmark: the real window (TMainForm over a server of its own) in a
// second run of the benchmark's program, on a widget application and Qt's offscreen platform
// unless another is set, so that the benchmark's own process measures the server alone.
// Touches the child process and, in the child, the window's controls.
#pragma once

#include "window/Main.h"  // first: the WinSock names must come before any system socket header

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QLineEdit>
#include <QPlainTextEdit>

#include "LoopbackClient.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/widgets/WidgetApplication.h"

extern char** environ;

namespace bench {

// The first argument that makes the program the window's child.
inline constexpr const char* kWindowChildOption = "--window-figures";

inline bool IsWindowChild(int argc, char** argv) {
  return argc > 1 && std::strcmp(argv[1], kWindowChildOption) == 0;
}

// In the child: the widget application, then body; yields body's exit code.
inline int RunAsWindowChild(int argc, char** argv, const std::function<int()>& body) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // no display needed
  vcl::TApplication application(vcl::WidgetApplication(argc, argv));
  return body();
}

// In the benchmark: runs this program again as the window's child with arguments after the
// option, its output going where ours goes; waits at most limit (then it is killed). Yields
// its exit code, or -1.
inline int RunWindowChild(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::vector<std::string> words = {error ? "/proc/self/exe" : self.string(), kWindowChildOption};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    std::printf("the window's child did not start: %s\n", std::strerror(spawned));
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      std::printf("the window's child did not end within %lld s\n",
                  static_cast<long long>(limit.count()));
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string WindowLog(const TMainForm& form) {
  return form.Control<QPlainTextEdit>("MessageMemo")->toPlainText().toStdString();
}

// The window, shown, connected by its Verbinden to the first port it lists; false with its
// log on standard error when the device is not open then.
inline bool ConnectWindow(TMainForm& form, const TKestrionServer& server) {
  form.show();
  vcl::Application->Guard(&form, [&] { form.ConnectButtonClick(nullptr); });
  if (server.DeviceObject().IsOpen()) return true;
  std::fprintf(stderr, "the window did not connect; its log says:\n%s\n", WindowLog(form).c_str());
  return false;
}

// The window's server started by its Start with the passwords typed into its fields, on a free
// port typed into its port field; the port, or 0 with the window's log on standard error.
inline std::uint16_t StartWindow(TMainForm& form, const TKestrionServer& server,
                                 const std::string& read, const std::string& readWrite) {
  form.Control<QLineEdit>("ReadPasswordEdit")->setText(QString::fromStdString(read));
  form.Control<QLineEdit>("ReadWritePasswordEdit")->setText(QString::fromStdString(readWrite));
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 5 && !server.IsServerRunning(); ++attempt) {
    port = loopback::FreeServerPort();
    form.Control<QLineEdit>("PortEdit")->setText(QString::number(port));
    vcl::Application->Guard(&form, [&] { form.StartButtonClick(nullptr); });
  }
  if (server.IsServerRunning()) return port;
  std::fprintf(stderr, "the window's server did not start; its log says:\n%s\n",
               WindowLog(form).c_str());
  return 0;
}

}  // namespace bench
