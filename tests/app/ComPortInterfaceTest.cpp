// TComPortInterface over simulated devices in a private COM namespace: port discovery, the
// preconditions and failures with their messages, the base settings, the 500 ms read,
// changing the selected port while open, and closing on destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Checks.h"
#include "PseudoTerminal.h"
#include "TestPorts.h"
#include "app/ComPortInterface.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using checks::TClock;

// The texts are compared in full, so a change of wording in the port class has to be made here
// too.
constexpr const char* kAlreadyOpen = "Schnittstelle ist bereits offen.";
constexpr const char* kNotOpen = "Schnittstelle ist nicht offen.";
constexpr const char* kNoneSelected = "Es ist keine Schnittstelle ausgewählt.";
constexpr const char* kCouldNotOpen = "Schnittstelle konnte nicht geöffnet werden.";
constexpr const char* kInvalidParameter = "Parameter ist ungültig.";
constexpr const char* kReadError = "Ein Lesezugriff auf die Schnittstelle ist fehlgeschlagen.";
constexpr const char* kWriteError = "Ein Schreibzugriff auf die Schnittstelle ist fehlgeschlagen.";

// The port object as a derived class sees it: the handle, and how often the virtual Open and
// Close ran (SetSelectedIndex must go through them, as TKestrionInterface relies on).
class TInspectedPort : public TComPortInterface {
 public:
  // Counted before the base class runs, so an Open that raises counts as well; the test of the
  // refusals relies on this when it expects 2.
  void Open() override {
    ++Opens;
    TComPortInterface::Open();
  }
  // Counted on entry like Open. A change of port that bypassed the virtual call would leave the
  // count at 0.
  void Close() override {
    ++Closes;
    TComPortInterface::Close();
  }
  // Lends the handle for queries and comparisons; it still belongs to the port, so a test must not
  // close it.
  win32::HANDLE PortHandle() const { return Handle; }

  int Opens = 0;
  int Closes = 0;
};

// A row holds a reference to the type_info and a plain pointer to the text. Both stay valid
// because typeid objects and string literals live as long as the program.
struct TRaiseCase {
  const char* name;
  std::function<void(TComPortInterface&)> call;
  const std::type_info& type;
  const char* message;
};

// One row of a table: the call on port raises exactly c.type with c.message.
void ExpectRaises(TComPortInterface& port, const TRaiseCase& c) {
  // Names the row in a failure message, since the rows of a table share the same source line.
  SCOPED_TRACE(c.name);
  checks::ExpectRaises([&] { c.call(port); }, c.type, c.message);
}

// A port object looks for its ports while it is constructed, so a test maps its devices first and
// creates the TComPortInterface afterwards. Being a local of the test, the port is gone before the
// devices and the namespace are.
class ComPortInterfaceTest : public ::testing::Test {
 protected:
  // Maps a new simulator as COM<number>. The reference stays valid when further devices are added,
  // because the vector moves the unique_ptr and not the simulator; it ends with devices_.clear().
  sim::TDeviceSimulator& AddDevice(int number) {
    devices_.push_back(std::make_unique<sim::TDeviceSimulator>());
    ports_.Map(number, devices_.back()->DevicePath());
    return *devices_.back();
  }

  TTestPorts ports_;
  std::vector<std::unique_ptr<sim::TDeviceSimulator>> devices_;
};

TEST_F(ComPortInterfaceTest, WithoutPortsNothingIsSelectedAndOpenSaysSo) {
  ports_.Map(2, ports_.Directory() + "/no-such-device");  // named, but nothing behind it
  TComPortInterface port;
  EXPECT_EQ(port.Ports.Count(), 0);
  // With nothing listed the index is -1, the same value that selects no port on purpose.
  EXPECT_EQ(port.SelectedIndex(), -1);
  // A name that leads nowhere is simply left out; the denied list is for devices that exist but
  // may not be opened.
  EXPECT_TRUE(port.DeniedPorts().empty());
  ExpectRaises(port, {"Open", [](TComPortInterface& p) { p.Open(); }, typeid(ENoComPortSelected),
                      kNoneSelected});
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComPortInterfaceTest, ListsPortsInAscendingOrderSelectsTheFirstAndLeavesThemFree) {
  // Added in descending order, so the ascending list below cannot come from the order of mapping.
  AddDevice(5);
  AddDevice(3);
  TComPortInterface port;
  ASSERT_EQ(port.Ports.Count(), 2);
  EXPECT_EQ(port.Ports.Items(0).Name, "COM3");
  EXPECT_EQ(port.Ports.Items(0).Number, 3);
  EXPECT_EQ(port.Ports.Items(0).Index(), 0);
  EXPECT_EQ(port.Ports.Items(1).Name, "COM5");
  EXPECT_EQ(port.Ports.Items(1).Number, 5);
  EXPECT_EQ(port.Ports.Items(1).Index(), 1);
  EXPECT_EQ(port.SelectedIndex(), 0);
  EXPECT_TRUE(port.Ports.Items(0).Selected());
  EXPECT_FALSE(port.Ports.Items(1).Selected());
  EXPECT_FALSE(port.IsOpen());
  // Discovery must not keep what it opened or locked while probing, or other programs would be
  // shut out of ports that are merely listed.
  EXPECT_TRUE(checks::ComPortIsFree("COM3"));
  EXPECT_TRUE(checks::ComPortIsFree("COM5"));

  // Selecting through the item and asking the port for its index must agree, and the item selected
  // before must give up its mark.
  port.Ports.Items(1).Select();
  EXPECT_EQ(port.SelectedIndex(), 1);
  EXPECT_TRUE(port.Ports.Items(1).Selected());
  EXPECT_FALSE(port.Ports.Items(0).Selected());
  port.Open();
  // Opening takes the selected port alone; the other listed one stays free.
  EXPECT_FALSE(checks::ComPortIsFree("COM5"));
  EXPECT_TRUE(checks::ComPortIsFree("COM3"));
}

TEST_F(ComPortInterfaceTest, PortHeldByAnotherProcessIsNotListed) {
  sim::TDeviceSimulator& held = AddDevice(3);
  AddDevice(5);
  // Two pipes keep the processes in step: over ready the child reports that it holds the device,
  // over release the parent lets it go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string path = held.DevicePath();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another program holding the device: open and lock it, then wait to be released.
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    // 'y' needs both the open and the lock to succeed; LOCK_NB turns a lock held elsewhere into an
    // 'n' instead of a wait without end.
    const char status = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    [[maybe_unused]] ssize_t written = ::write(ready[1], &status, 1);
    char ignored;
    // Blocks until the parent closes its writing end, which shows up here as end of file. The
    // child had to close its own copy of that end first, or the end of file would never come.
    [[maybe_unused]] ssize_t got = ::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char status = 0;
  // Waits for the child's report, so the lock is in place before discovery starts. As the parent
  // has closed its copy of the writing end, a child that died early makes this read return 0 and
  // the test fail instead of hanging.
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  {
    // Created while the child still holds COM3, so the one listed port is COM5 and it gets index
    // 0: indexes count listed ports, not COM numbers.
    TComPortInterface port;
    ASSERT_EQ(port.Ports.Count(), 1);
    EXPECT_EQ(port.Ports.Items(0).Name, "COM5");
    EXPECT_EQ(port.SelectedIndex(), 0);
    EXPECT_TRUE(port.DeniedPorts().empty()) << "held is not denied";
    // A held port is reported apart from the listed and the denied ones, with its name and the
    // path behind it.
    ASSERT_EQ(port.HeldPorts().size(), 1u);
    EXPECT_EQ(port.HeldPorts()[0].Name, "COM3");
    EXPECT_EQ(port.HeldPorts()[0].DevicePath, path);
  }
  ::close(release[1]);
  int childStatus = 0;
  // Waiting for the child's end makes sure its descriptor is closed and the lock with it; without
  // this the next discovery could still find COM3 held.
  ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
  ::close(ready[0]);
  // A new object, because it searches for ports anew on construction.
  TComPortInterface later;
  EXPECT_EQ(later.Ports.Count(), 2) << "the released port is found again";
}

TEST_F(ComPortInterfaceTest, OperationsOfAnOpenPortRaiseNotOpenWhileClosed) {
  AddDevice(3);
  TComPortInterface port;
  // Target and source for the calls below that need a buffer; the rows capture it by reference, so
  // it must outlive the table.
  std::uint8_t byte = 0;
  // Each call has valid arguments, so the closed port is the one reason left for a refusal.
  const TRaiseCase cases[] = {
      {"Close", [](TComPortInterface& p) { p.Close(); }, typeid(EComPortNotOpen), kNotOpen},
      {"SetBaudRate", [](TComPortInterface& p) { p.SetBaudRate(19200); }, typeid(EComPortNotOpen),
       kNotOpen},
      {"SetByteSize", [](TComPortInterface& p) { p.SetByteSize(8); }, typeid(EComPortNotOpen),
       kNotOpen},
      {"SetParity", [](TComPortInterface& p) { p.SetParity(paNone); }, typeid(EComPortNotOpen),
       kNotOpen},
      {"SetStopBits", [](TComPortInterface& p) { p.SetStopBits(sbTwo); }, typeid(EComPortNotOpen),
       kNotOpen},
      {"SetReadTimeout", [](TComPortInterface& p) { p.SetReadTimeout(100); },
       typeid(EComPortNotOpen), kNotOpen},
      {"Read", [&](TComPortInterface& p) { p.Read(&byte, 1); }, typeid(EComPortNotOpen), kNotOpen},
      {"ReadByte", [&](TComPortInterface& p) { p.ReadByte(byte); }, typeid(EComPortNotOpen),
       kNotOpen},
      {"Write", [&](TComPortInterface& p) { p.Write(&byte, 1); }, typeid(EComPortNotOpen),
       kNotOpen},
      {"WriteByte", [](TComPortInterface& p) { p.WriteByte(0x40); }, typeid(EComPortNotOpen),
       kNotOpen},
      {"DiscardInput", [](TComPortInterface& p) { p.DiscardInput(); }, typeid(EComPortNotOpen),
       kNotOpen},
  };
  for (const TRaiseCase& c : cases) ExpectRaises(port, c);
  EXPECT_FALSE(port.IsOpen());
  // The refusals leave the selection alone, and the next check shows that no byte got to the
  // device.
  EXPECT_EQ(port.SelectedIndex(), 0);
  EXPECT_TRUE(devices_[0]->Received().empty());
}

TEST_F(ComPortInterfaceTest, RefusalsWhileOpenLeaveThePortOpenAndUsable) {
  sim::TDeviceSimulator& device = AddDevice(3);
  TInspectedPort port;
  port.Open();
  // Kept to show afterwards that the port was not closed and reopened on the way.
  const win32::HANDLE handle = port.PortHandle();
  // Two settings the port accepts; the refused ones below must not disturb them.
  port.SetBaudRate(19200);
  port.SetStopBits(sbTwo);
  // The first row is refused because of the port's state, the others because of their value. The
  // message for a bad value is the same whether the setting is unknown or the driver turns it
  // down.
  const TRaiseCase cases[] = {
      {"Open", [](TComPortInterface& p) { p.Open(); }, typeid(EComPortAlreadyOpen), kAlreadyOpen},
      {"SetStopBits(sbOneAndHalf)", [](TComPortInterface& p) { p.SetStopBits(sbOneAndHalf); },
       typeid(EInvalidParameter), kInvalidParameter},
      {"SetBaudRate(12345)", [](TComPortInterface& p) { p.SetBaudRate(12345); },
       typeid(EInvalidParameter), kInvalidParameter},
      // A pseudo-terminal keeps 8 data bits without parity: the driver refuses the rest.
      {"SetByteSize(7)", [](TComPortInterface& p) { p.SetByteSize(7); }, typeid(EInvalidParameter),
       kInvalidParameter},
      {"SetParity(paMark)", [](TComPortInterface& p) { p.SetParity(paMark); },
       typeid(EInvalidParameter), kInvalidParameter},
  };
  for (const TRaiseCase& c : cases) ExpectRaises(port, c);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.PortHandle(), handle);
  EXPECT_EQ(port.Opens, 2);  // the one above and the refused one
  // Read back from the driver and not from the port object, so the check covers what is really in
  // force on the line.
  win32::DCB dcb;
  ASSERT_TRUE(win32::GetCommState(handle, &dcb));
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.StopBits, win32::TWOSTOPBITS);
  // A last byte through the same handle shows that the line still carries data after the refusals.
  port.WriteByte(0x40);
  ASSERT_TRUE(device.WaitForReceived(1, 5s));
  EXPECT_EQ(device.Received(), std::vector<std::uint8_t>{0x40});
}

TEST_F(ComPortInterfaceTest, FailuresOfThePlatformRaiseTheirExceptions) {
  AddDevice(3);
  TComPortInterface port;
  // Taken after the port object listed COM3, so the port is selected and Open fails at the device
  // itself, with another exception than for no selection.
  const win32::HANDLE holder = checks::OpenComPort("COM3");
  ASSERT_NE(holder, win32::INVALID_HANDLE_VALUE);
  ExpectRaises(port, {"Open of a held port", [](TComPortInterface& p) { p.Open(); },
                      typeid(ECouldNotOpenComPort), kCouldNotOpen});
  EXPECT_FALSE(port.IsOpen());
  // Has to be closed before the next Open, which would otherwise fail for the same reason.
  win32::CloseHandle(holder);

  port.Open();
  // Destroys the simulator while the port is still open on it; the reference AddDevice returned is
  // not kept in this test for that reason.
  devices_.clear();  // the device goes away
  // A line that hung up is told apart from a failing one, under the designed texts.
  std::uint8_t byte = 0;
  // Reading and discarding input raise the read exception, writing raises the write exception. The
  // types are told apart by typeid, so a base class would not pass.
  const TRaiseCase cases[] = {
      {"Read", [&](TComPortInterface& p) { p.Read(&byte, 1); }, typeid(EReadHungUp), kReadError},
      {"ReadByte", [&](TComPortInterface& p) { p.ReadByte(byte); }, typeid(EReadHungUp),
       kReadError},
      {"DiscardInput", [](TComPortInterface& p) { p.DiscardInput(); }, typeid(EReadHungUp),
       kReadError},
      {"Write", [](TComPortInterface& p) { p.Write("\x48\x00", 2); }, typeid(EWriteHungUp),
       kWriteError},
      {"WriteByte", [](TComPortInterface& p) { p.WriteByte(0x40); }, typeid(EWriteHungUp),
       kWriteError},
  };
  for (const TRaiseCase& c : cases) ExpectRaises(port, c);
  EXPECT_NO_THROW(port.Close());  // a lost line still closes
  EXPECT_FALSE(port.IsOpen());
}

// A pulled adapter: the port is released whatever the line says, and it opens again only
// through the name it went by, once that name leads to a device again.
TEST_F(ComPortInterfaceTest, AHungUpPortIsReleasedAndOpensAgainUnderItsName) {
  sim::TDeviceSimulator& device = AddDevice(3);
  TComPortInterface port;
  EXPECT_FALSE(port.MapsAsLastOpened());  // never opened
  port.Open();
  EXPECT_TRUE(port.MapsAsLastOpened());
  // The line hangs up first and then the name goes, so the port object is still open when it loses
  // both.
  device.HangUp();
  ports_.Unmap(3);
  // Close raises on a port that is not open, ReleasePort does not, so it can be called without
  // asking for the state first.
  port.ReleasePort();
  EXPECT_FALSE(port.IsOpen());
  port.ReleasePort();                     // nothing open: nothing happens
  EXPECT_FALSE(port.MapsAsLastOpened());  // the name leads nowhere now

  device.ComeBack();
  // The path is asked for again after ComeBack instead of being kept from before, so the name
  // leads to wherever the device is now.
  ports_.Map(3, device.DevicePath());
  EXPECT_TRUE(port.MapsAsLastOpened());
  port.Open();
  port.Write("\x40", 1);
  // A value set beforehand, so that a ReadByte that returned true without storing anything would
  // show.
  std::uint8_t reply = 0xEE;
  EXPECT_TRUE(port.ReadByte(reply));
  EXPECT_EQ(reply, device.Inputs());
}

TEST_F(ComPortInterfaceTest, OpenReplacesTheFlagWordKeepsTheLineAndSetsTheReadTimeOut) {
  AddDevice(3);
  {
    // An earlier user of the port left its own line and flow control in the driver.
    const win32::HANDLE earlier = checks::OpenComPort("COM3");
    // Two stop bits and 9600 baud serve as a mark: the checks below find them again if Open leaves
    // the line settings alone.
    ASSERT_NE(earlier, win32::INVALID_HANDLE_VALUE);
    win32::DCB dcb;
    ASSERT_TRUE(win32::GetCommState(earlier, &dcb));
    dcb.BaudRate = 9600;
    dcb.StopBits = win32::TWOSTOPBITS;
    // The RTS control field starts at bit 12 of the flag word, so the handshake value 2 becomes
    // 0x2000. Together with fOutX and fOutxCtsFlow this sets three kinds of flow control that Open
    // has to clear.
    dcb.Flags = win32::DCB_fBinary | win32::DCB_fOutX | win32::DCB_fOutxCtsFlow |
                (win32::RTS_CONTROL_HANDSHAKE << 12);
    ASSERT_TRUE(win32::SetCommState(earlier, &dcb)) << win32::GetLastError();
    // Closed before the port object is created, or COM3 would count as held and not be listed. The
    // settings stay in the driver after the handle is gone.
    win32::CloseHandle(earlier);
  }
  TInspectedPort port;
  port.Open();
  win32::DCB dcb;
  ASSERT_TRUE(win32::GetCommState(port.PortHandle(), &dcb));
  // The whole word is compared, so any flow control bit left from the earlier user would fail
  // here.
  EXPECT_EQ(dcb.Flags, win32::DCB_fBinary | win32::DCB_fParity);
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.StopBits, win32::TWOSTOPBITS);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, win32::NOPARITY);
  win32::COMMTIMEOUTS timeouts;
  ASSERT_TRUE(win32::GetCommTimeouts(port.PortHandle(), &timeouts));
  // A read may take multiplier * bytes + constant, here 0 * n + 500 ms, whatever the number of
  // bytes. With both write values at 0, writes have no time limit.
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 500u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
}

TEST_F(ComPortInterfaceTest, ReadWithNothingArrivingYieldsZeroAfterTheOpenTimeOut) {
  // Silent before anything is sent, so the query below is taken but gets no answer.
  AddDevice(3).SetSilent(true);
  TComPortInterface port;
  port.Open();
  port.WriteByte(0x40);  // a silent device: no reply will come
  std::uint8_t buffer[1] = {0xEE};
  auto start = TClock::now();
  // Starts at a value Read cannot return for one byte, so the 0 below must come from the call.
  std::uint32_t got = 99;
  EXPECT_NO_THROW(got = port.Read(buffer, 1));
  EXPECT_EQ(got, 0u);
  // Only a lower bound is checked: a busy machine may wake the reader later, but an earlier return
  // would mean that the time-out was not kept.
  EXPECT_GE(checks::Since(start), 500ms);
  std::uint8_t byte = 0;
  // Starts as true for the same reason; nothing arriving is reported as false and not as an
  // exception.
  bool read = true;
  start = TClock::now();
  EXPECT_NO_THROW(read = port.ReadByte(byte));
  EXPECT_FALSE(read);
  EXPECT_GE(checks::Since(start), 500ms);
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(ComPortInterfaceTest, SelectingTheCurrentIndexWhileOpenKeepsThePort) {
  AddDevice(3);
  AddDevice(5);
  TInspectedPort port;
  port.Open();
  const win32::HANDLE handle = port.PortHandle();
  // Index 0 is already selected, so setting it through the port or through the item must not run
  // Close or Open. A reopen would interrupt the session for nothing.
  port.SetSelectedIndex(0);
  port.Ports.Items(0).Select();
  EXPECT_EQ(port.Opens, 1);
  EXPECT_EQ(port.Closes, 0);
  EXPECT_EQ(port.PortHandle(), handle);  // handle numbers are never reused: no reopen
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(ComPortInterfaceTest, SelectingAnotherIndexWhileOpenMovesToTheNewPort) {
  sim::TDeviceSimulator& first = AddDevice(3);
  sim::TDeviceSimulator& second = AddDevice(5);
  TInspectedPort port;
  // With the port closed, a change of index runs neither Open nor Close, as the two counts show.
  port.SetSelectedIndex(1);  // closed: only stored
  port.SetSelectedIndex(0);
  EXPECT_EQ(port.Opens, 0);
  EXPECT_EQ(port.Closes, 0);
  port.Open();
  // Selecting the other item while open closes COM3 and opens COM5: one Close, and the second Open
  // after the explicit one above.
  port.Ports.Items(1).Select();
  EXPECT_EQ(port.Closes, 1);
  EXPECT_EQ(port.Opens, 2);
  EXPECT_EQ(port.SelectedIndex(), 1);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(checks::ComPortIsFree("COM3"));
  EXPECT_FALSE(checks::ComPortIsFree("COM5"));
  // Sent after the move: it must come out at COM5 and leave no trace at COM3.
  port.WriteByte(0x3C);
  ASSERT_TRUE(second.WaitForReceived(1, 5s));
  EXPECT_EQ(second.Received(), std::vector<std::uint8_t>{0x3C});
  EXPECT_TRUE(first.Received().empty());
}

TEST_F(ComPortInterfaceTest, SelectingAnotherIndexWhoseOpenFailsRaisesAndKeepsTheNewIndex) {
  AddDevice(3);
  AddDevice(5);
  TInspectedPort port;
  port.Open();
  // COM5 was free when the port object listed it and is taken only now, so it can be selected but
  // not opened.
  const win32::HANDLE holder = checks::OpenComPort("COM5");
  ASSERT_NE(holder, win32::INVALID_HANDLE_VALUE);
  // The old port is closed before the new one is opened, so a failing Open leaves the object
  // closed with index 1 already stored. There is no return to COM3.
  ExpectRaises(port, {"select COM5", [](TComPortInterface& p) { p.SetSelectedIndex(1); },
                      typeid(ECouldNotOpenComPort), kCouldNotOpen});
  EXPECT_EQ(port.SelectedIndex(), 1);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(checks::ComPortIsFree("COM3")) << "the former port was closed";
  win32::CloseHandle(holder);

  // The object is closed after the failure, so the index is merely stored and Open has to follow
  // explicitly.
  port.SetSelectedIndex(0);
  port.Open();
  // Selecting none while open takes the same path: the port closes, -1 is stored, and the Open
  // that follows raises because nothing is selected.
  ExpectRaises(port, {"select none", [](TComPortInterface& p) { p.SetSelectedIndex(-1); },
                      typeid(ENoComPortSelected), kNoneSelected});
  EXPECT_EQ(port.SelectedIndex(), -1);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComPortInterfaceTest, DestroyingAnOpenObjectClosesThePort) {
  AddDevice(3);
  {
    // The inner scope ends without a Close, so the destructor has to release COM3.
    TComPortInterface port;
    port.Open();
    ASSERT_FALSE(checks::ComPortIsFree("COM3"));
  }
  EXPECT_TRUE(checks::ComPortIsFree("COM3"));
  TComPortInterface again;
  EXPECT_NO_THROW(again.Open());
}

// Root opens every device file, so the check runs in a child that gives up root first.
int DiscoverAsUnprivilegedUser(const std::string& deniedPath) {
  constexpr uid_t kNobody = 65534;
  // The groups and the group id go first, since after setuid the process no longer has the right
  // to change them. A process that is not root skips all this and runs as the user it is.
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    std::fprintf(stderr, "could not drop privileges\n");
    // Each way to fail has its own exit code: 2 for the privileges, 3 for the listed ports, 4 for
    // the denied ones; 0 means that everything was as expected.
    return 2;
  }
  TComPortInterface port;
  if (port.Ports.Count() != 1 || port.Ports.Items(0).Name != "COM2") {
    std::fprintf(stderr, "listed %d ports\n", port.Ports.Count());
    return 3;
  }
  const std::vector<TDeniedComPort>& denied = port.DeniedPorts();
  // The denied port must carry its COM name and the path of its device, so that a user can be told
  // which file refuses access.
  if (denied.size() != 1 || denied[0].Name != "COM4" || denied[0].DevicePath != deniedPath) {
    std::fprintf(stderr, "denied: %zu, %s %s\n", denied.size(),
                 denied.empty() ? "" : denied[0].Name.c_str(),
                 denied.empty() ? "" : denied[0].DevicePath.c_str());
    return 4;
  }
  return 0;
}

TEST_F(ComPortInterfaceTest, PortThatMayNotBeOpenedIsReportedAsDenied) {
  // COM2 can be opened by everyone, COM4 by nobody without root's rights, so exactly one port
  // falls into each list.
  pty::TPseudoTerminal open(0666), closed(0000);
  ports_.Map(2, open.SlavePath());
  ports_.Map(4, closed.SlavePath());
  ASSERT_EQ(::chmod(ports_.Directory().c_str(), 0755), 0);  // readable for the child's user
  // EXPECT_EXIT runs the statement in a child process, so the test program itself keeps its user.
  // The function's result becomes the exit code, and 0 is the one that passes.
  EXPECT_EXIT(::_exit(DiscoverAsUnprivilegedUser(closed.SlavePath())), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
