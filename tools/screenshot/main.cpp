// kestrion-screenshot: renders the README's picture of the window on the offscreen platform,
// connected to a simulated device with two logged-in clients. A documentation tool only.
// The window's headers come first: the WinSock stand-in's names are macros in the C library.
#include "app/Main.h"
#include "platform/serial/ComNamespace.h"
#include "platform/vcl/Application.h"
#include "sim/DeviceSimulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <QLineEdit>
#include <QPixmap>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void PumpFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    vcl::Application->ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A client that logs in and then only listens; the kernel completes the connection before
// the window accepts it, so a blocking connect cannot stall the window's thread.
int LoginClient(std::uint16_t port, const std::string& password) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const std::string message = password + '\0';
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) std::perror("send");
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : "docs/screenshot.png";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vcl::TApplication application(argc, argv);
  application.Initialize();

  // The simulated device as COM1 of a port directory of our own: no device of the machine.
  sim::TDeviceSimulator device;
  device.SetInputs(0x25);
  device.SetAnalog(0, 128);
  device.SetAnalog(1, 201);
  const std::filesystem::path ports =
      std::filesystem::temp_directory_path() / ("kestrion-screenshot-" + std::to_string(getpid()));
  std::filesystem::create_directories(ports);
  std::filesystem::create_symlink(device.DevicePath(), ports / "com1");
  win32::TComNamespace own;
  own.portDirectory = ports.string();
  own.builtinDevices = false;
  win32::SetComNamespace(own);

  int status = 0;
  {
    TMainForm form;
    form.show();
    form.Control<QLineEdit>("ReadPasswordEdit")->setText("Lesen-2027");
    form.Control<QLineEdit>("ReadWritePasswordEdit")->setText("Schalten-2027");
    vcl::Application->Guard(&form, [&] { form.ConnectButtonClick(&form); });
    vcl::Application->Guard(&form, [&] { form.StartButtonClick(&form); });
    const std::uint16_t port =
        static_cast<std::uint16_t>(form.Control<QLineEdit>("PortEdit")->text().toInt());
    const int reader = LoginClient(port, "Lesen-2027");
    PumpFor(std::chrono::milliseconds(300));
    const int writer = LoginClient(port, "Schalten-2027");
    PumpFor(std::chrono::milliseconds(300));
    const char command = 0x0B;  // output line 3 on
    if (::send(writer, &command, 1, MSG_NOSIGNAL) != 1) std::perror("send");
    PumpFor(std::chrono::milliseconds(1500));

    if (!form.grab().save(QString::fromStdString(output))) {
      std::fprintf(stderr, "cannot write %s\n", output.c_str());
      status = 1;
    }
    ::close(reader);
    ::close(writer);
  }
  std::filesystem::remove_all(ports);
  return status;
}
