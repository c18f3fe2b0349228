// The service fixture: its directory, device and port, the command line, logins.
// Touches the test's own directory and the simulated device only.
#include "ServiceFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "protocol/WireProtocol.h"

namespace servicetest {

// Gives each test a simulated device, a mapped COM port, a TCP port number and two password files,
// then runs the server against them. SetUp fills Files, Device, Ports and Port, from which
// ServiceArguments builds the command line that Start launches; StartRunning also waits for the
// started line. Login connects to the same Port, so a test that changes Port must do so before it
// starts the service.
void TServiceTest::SetUp() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kestrion-service-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  Files = pattern;
  Device = std::make_unique<sim::TDeviceSimulator>();
  Device->SetInputs(0x05);
  Device->SetAnalog(0, 0x80);
  Device->SetAnalog(1, 0xFF);
  Ports.Map(kCom, Device->DevicePath());
  Port = loopback::FreePortBetween(20000, 32767);
  WriteFile("read-password", std::string(kReadPassword) + "\n");
  // One file ends in LF, the other in CR LF, while Login sends the bare password: both logins
  // succeed only if the service drops either ending.
  WriteFile("read-write-password", std::string(kReadWritePassword) + "\r\n");
}

void TServiceTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(Files, ignored);
}

std::string TServiceTest::WriteFile(const std::string& name, const std::string& content, int mode) {
  const std::string path = FilePath(name);
  // Removed first, since an ordinary user could not reopen a file written earlier with mode 0400.
  std::filesystem::remove(path);
  // The temporary stream closes at the end of this statement, so the content is written before the
  // mode changes.
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
  return path;
}

std::vector<std::string> TServiceTest::ServiceArguments(
    const std::vector<std::string>& extra) const {
  std::vector<std::string> arguments = {"--service",
                                        "--com",
                                        std::to_string(kCom),
                                        "--ports-dir",
                                        Ports.Directory(),
                                        "--read-password-file",
                                        FilePath("read-password"),
                                        "--read-write-password-file",
                                        FilePath("read-write-password"),
                                        "--tcp-port",
                                        std::to_string(Port)};
  // With extra {"--tcp-port", "5000", "--http-port", "8080"}, 5000 overwrites Port in place and
  // the other pair is appended. The search covers appended words too, so a repeated option
  // overwrites its earlier value.
  for (std::size_t i = 0; i < extra.size(); ++i) {
    const auto given = std::find(arguments.begin(), arguments.end(), extra[i]);
    const bool hasValue = i + 1 < extra.size() && !extra[i + 1].starts_with("--");
    if (given != arguments.end() && hasValue && given + 1 != arguments.end()) {
      *(given + 1) = extra[++i];  // the test's value in place of the fixture's
      continue;
    }
    arguments.push_back(extra[i]);
    if (hasValue) arguments.push_back(extra[++i]);
  }
  return arguments;
}

std::unique_ptr<TServiceProcess> TServiceTest::Start(const std::vector<std::string>& extra,
                                                     TProcessOptions options) {
  options.Environment.push_back("HOME=" + Files);
  return std::make_unique<TServiceProcess>(ServiceArguments(extra), options);
}

std::unique_ptr<TServiceProcess> TServiceTest::StartRunning(const std::vector<std::string>& extra,
                                                            TProcessOptions options) {
  auto service = Start(extra, std::move(options));
  // EXPECT, because ASSERT cannot leave a method that returns a value; the caller gets the process
  // even after a failure.
  EXPECT_TRUE(service->WaitForLine(kStarted)) << service->Output();
  return service;
}

std::unique_ptr<loopback::TLoopbackClient> TServiceTest::Login(const std::string& password,
                                                               std::uint8_t rights) {
  auto client = std::make_unique<loopback::TLoopbackClient>();
  if (!client->Connect(Port)) return nullptr;
  std::string bytes = password;
  bytes += static_cast<char>(protocol::kPasswordEnd);
  if (!client->Send(bytes)) return nullptr;
  const loopback::TBytes answer = client->Read(1);
  if (answer != loopback::TBytes{rights}) {
    ADD_FAILURE() << "rights byte " << (answer.empty() ? -1 : answer[0]) << ", expected "
                  << int(rights);
    return nullptr;
  }
  // Taking the first record off the stream here lets the caller's next Read begin at the following
  // one. Without rights FirstRecord keeps its earlier content.
  if (rights != protocol::kRightsNone) FirstRecord = client->Read(protocol::kRecordSize);
  return client;
}

loopback::TBytes TServiceTest::DeviceRecord() const {
  return {Device->Inputs(), Device->Outputs(), Device->Analog(0), Device->Analog(1)};
}

}  // namespace servicetest
