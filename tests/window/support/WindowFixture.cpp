// The window fixture's helpers: building the window, reading its log, clicking, LED colours.
// Touches the fixture's devices and window only.
#include "WindowFixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "platform/vcl/Application.h"
#include "platform/vcl/widgets/Memo.h"

sim::TDeviceSimulator& TWindowTest::AddDevice(int comNumber) {
  Devices.push_back(std::make_unique<sim::TDeviceSimulator>());
  Ports.Map(comNumber, Devices.back()->DevicePath());
  return *Devices.back();
}

TMainForm& TWindowTest::OpenWindow() {
  Server = std::make_unique<TKestrionServer>();
  Form = std::make_unique<TMainForm>(*Server);
  return *Form;
}

std::string TWindowTest::LogText() const {
  return vcl::TMemo(Control<QPlainTextEdit>("MessageMemo")).Text();
}

std::vector<std::string> TWindowTest::LogLines() const {
  std::vector<std::string> lines;
  const std::string text = LogText();
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

std::string TWindowTest::LastLogLine() const {
  const auto lines = LogLines();
  return lines.empty() ? std::string() : lines.back();
}

void TWindowTest::Poll() {
  vcl::Application->Guard(Form.get(), [this] { Server->TimerTimer(nullptr); });
  EXPECT_TRUE(loopback::PumpUntil([this] { return !Server->Polling(); })) << "the tick did not end";
}

void TWindowTest::Click(const char* buttonName) {
  QTest::mouseClick(Control<QPushButton>(buttonName), Qt::LeftButton);
}

std::uint32_t TWindowTest::LedColour(const char* kind, int line) const {
  const std::string name = kind + std::to_string(line) + "Image";
  return Control<QLabel>(name.c_str())->pixmap().toImage().pixel(8, 8) & 0xFFFFFF;
}
