// kestrion-screenshot: renders the README's picture of the window on the offscreen platform,
// connected to a simulated device with two logged-in clients. A documentation tool only; it
// builds on the tests' support (private COM namespace, loopback clients, the event pump).
// Touches its own window, device and port directory; writes the picture file.
// The window's headers come first: the WinSock stand-in's names are macros in the C library.
#include "window/Main.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/widgets/WidgetApplication.h"
#include "protocol/WireProtocol.h"
#include "sim/DeviceSimulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QLineEdit>
#include <QPixmap>

#include "LoopbackClient.h"
#include "TestPorts.h"

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : "docs/screenshot.png";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  vcl::TApplication application(vcl::WidgetApplication(argc, argv));

  // The simulated device as COM1 of a port directory of our own: no device of the machine.
  sim::TDeviceSimulator device;
  device.SetInputs(0x25);
  device.SetAnalog(0, 128);
  device.SetAnalog(1, 201);
  TTestPorts ports;
  ports.Map(1, device.DevicePath());

  int status = 0;
  {
    TKestrionServer server;
    TMainForm form(server);
    form.show();
    form.Control<QLineEdit>("ReadPasswordEdit")->setText("Lesen-2027");
    form.Control<QLineEdit>("ReadWritePasswordEdit")->setText("Schalten-2027");
    vcl::Application->Guard(&form, [&] { form.ConnectButtonClick(&form); });
    // The picture shows the preset port where it is free; a server of this machine keeps it.
    std::uint16_t port = protocol::kDefaultPort;
    if (!loopback::PortIsFree(port)) port = loopback::FreeServerPort();
    form.Control<QLineEdit>("PortEdit")->setText(QString::number(port));
    vcl::Application->Guard(&form, [&] { form.StartButtonClick(&form); });
    if (!server.IsServerRunning()) {
      std::fprintf(stderr, "the server did not start on port %u\n", port);
      return 1;
    }
    loopback::TLoopbackClient reader, writer;
    if (!reader.Connect(port) || !reader.Send(std::string("Lesen-2027") + '\0') ||
        !writer.Connect(port) || !writer.Send(std::string("Schalten-2027") + '\0')) {
      std::fprintf(stderr, "the clients could not log in on port %u\n", port);
      return 1;
    }
    loopback::PumpFor(std::chrono::milliseconds(300));
    if (!writer.Send(loopback::TBytes{protocol::SwitchCommand(3, true)})) {
      std::fprintf(stderr, "the switch command was not sent\n");
    }
    loopback::PumpFor(std::chrono::milliseconds(1500));

    if (!form.grab().save(QString::fromStdString(output))) {
      std::fprintf(stderr, "cannot write %s\n", output.c_str());
      status = 1;
    }
  }
  return status;
}
