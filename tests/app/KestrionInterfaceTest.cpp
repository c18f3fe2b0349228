// TKestrionInterface against the simulated device: the bytes on the line at connect, per query
// and per output write; the accessors' checks in their order; silent, late and half-silent
// devices; reconnecting and disconnecting without a byte more than designed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Checks.h"
#include "TestPorts.h"
#include "app/KestrionInterface.h"
#include "sim/DeviceSimulator.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// These texts are checked word for word together with the exception type.
constexpr const char* kAlreadyConnected =
    "Es besteht bereits eine Verbindung zum Kestrion-Interface.";
constexpr const char* kNotConnected = "Es besteht keine Verbindung zum Kestrion-Interface.";
constexpr const char* kNoResponse = "Das Kestrion-Interface antwortet nicht.";
constexpr const char* kNotValid = "Es wurde versucht, einen ungültigen Wert zu lesen.";
constexpr const char* kBadIndex =
    "Ungültiger Index einer Ein- oder Ausgabeleitung oder eines Analogkanals.";

// What a connect puts on the line: the handshake 0x01, which the device must answer, then the
// output command 0x48 with the value 0, which switches all outputs off.
const Bytes kConnectBytes = {0x01, 0x48, 0x00};

// The device object with its port handle in view, to read back what the driver holds.
class TInspectedDevice : public TKestrionInterface {
 public:
  // The handle stays the device object's own; the test reads the driver's settings through it.
  win32::HANDLE PortHandle() const { return Handle; }
};

// Joins the byte groups of several steps into the one sequence the simulator has recorded, so a
// test can spell out a session as connects and commands.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The simulator is mapped as COM3 before a test body starts, because a TKestrionInterface looks
// for its ports when it is created. COM3 is then selected without further steps.
class KestrionInterfaceTest : public ::testing::Test {
 protected:
  KestrionInterfaceTest() { ports_.Map(3, device_.DevicePath()); }

  TTestPorts ports_;
  sim::TDeviceSimulator device_;
};

TEST_F(KestrionInterfaceTest, ConnectSendsHandshakeAndOutputsOffOnTheDeviceLine) {
  TInspectedDevice device;
  device.Open();
  // The output command has no reply, so Open can return before its two bytes have arrived; the
  // wait keeps the comparison from running too early.
  ASSERT_TRUE(device_.WaitForReceived(3, 5s));
  EXPECT_EQ(device_.Received(), kConnectBytes);
  EXPECT_EQ(device_.Outputs(), 0);
  EXPECT_TRUE(device.IsOpen());
  // The handshake brings no measured values, so nothing is valid yet, while the outputs are known
  // to be 0 because the connect has just set them.
  EXPECT_EQ(device.ValidValues(), 0);
  EXPECT_EQ(device.Outputs(), 0);

  win32::DCB dcb;
  ASSERT_TRUE(win32::GetCommState(device.PortHandle(), &dcb));
  // The connect puts the device's own settings on the line, whatever the driver held before.
  EXPECT_EQ(dcb.BaudRate, 19200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, win32::NOPARITY);
  EXPECT_EQ(dcb.StopBits, win32::TWOSTOPBITS);
  EXPECT_EQ(dcb.Flags, win32::DCB_fBinary | win32::DCB_fParity);
  win32::COMMTIMEOUTS timeouts;
  ASSERT_TRUE(win32::GetCommTimeouts(device.PortHandle(), &timeouts));
  // The device object replaces the 500 ms of a plain port by 100 ms; a silent device is noticed
  // after this time.
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 100u);
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
}

TEST_F(KestrionInterfaceTest, QueriesSendOneCommandEachAndCacheTheReplies) {
  TKestrionInterface device;
  device.Open();
  // All three connect bytes have to be in before the record is cleared, or a late one would turn
  // up among the queries.
  ASSERT_TRUE(device_.WaitForReceived(kConnectBytes.size(), 5s));
  device_.ClearReceived();
  device_.SetInputs(0xA5);
  device_.SetAnalog(0, 0);
  device_.SetAnalog(1, 255);

  device.ReadInputs();
  // No wait is needed here: ReadInputs returns with the reply, so the device must have received
  // the query.
  EXPECT_EQ(device_.Received(), Bytes{0x40});
  EXPECT_EQ(device.ValidValues(), TKestrionInterface::kInputsValid);
  EXPECT_EQ(device.Inputs(), 0xA5);
  const bool expected[8] = {true, false, true, false, false, true, false, true};
  for (int line = 0; line < 8; ++line) EXPECT_EQ(device.InputLine(line), expected[line]) << line;

  device.ReadAnalogInputs();
  EXPECT_EQ(device_.Received(), (Bytes{0x40, 0x3C, 0x3A}));  // A before B
  // Both validity bits together: the analog values add theirs without clearing that of the inputs.
  EXPECT_EQ(device.ValidValues(), 3);
  // 0 and 255 are the ends of the byte range, so a valid 0 is also told apart from a value that
  // was never read.
  EXPECT_EQ(device.AnalogInput(0), 0);
  EXPECT_EQ(device.AnalogInput(1), 255);
}

enum TOutcome { kOk, kNC, kNV, kBI };  // none, not connected, not valid, bad index

// The states are the columns of the table below. kStateCount must stay last, as it sizes the
// arrays and ends the loop.
enum TState { kNever, kFresh, kInputsRead, kAnalogRead, kBothRead, kClosed, kStateCount };
const char* const kStateNames[kStateCount] = {"never connected", "connected, nothing read",
                                              "inputs read",     "analog values read",
                                              "both read",       "after Close"};

// One accessor with the outcome it must have in each state; outcome is indexed by TState, so its
// order has to follow that enum.
struct TAccessorCase {
  const char* name;
  std::function<void(TKestrionInterface&)> call;
  TOutcome outcome[kStateCount];
};

// Turns an outcome into the matching check. The three refusals are compared by exception type and
// message.
void ExpectOutcome(const std::function<void()>& call, TOutcome outcome) {
  switch (outcome) {
    case kOk:
      EXPECT_NO_THROW(call());
      break;
    case kNC:
      checks::ExpectRaises<EInterfaceNotConnected>(call, kNotConnected);
      break;
    case kNV:
      checks::ExpectRaises<EValueNotValid>(call, kNotValid);
      break;
    case kBI:
      checks::ExpectRaises<EInvalidIndex>(call, kBadIndex);
      break;
  }
}

// The outcomes show which check wins when several would fail: InputLine(8) reports no connection
// while closed, an invalid value before the first read, and the bad index only after it. Outputs
// have no validity, so their index is checked right after the connection.
TEST_F(KestrionInterfaceTest, AccessorsCheckConnectionThenValidityThenIndex) {
  // clang-format off
  const TAccessorCase cases[] = {
      //                                                       never fresh inputs analog both closed
      {"ValidValues", [](auto& d) { d.ValidValues(); },        {kNC, kOk, kOk, kOk, kOk, kNC}},
      {"Inputs", [](auto& d) { d.Inputs(); },                  {kNC, kNV, kOk, kNV, kOk, kNC}},
      {"InputLine(0)", [](auto& d) { d.InputLine(0); },        {kNC, kNV, kOk, kNV, kOk, kNC}},
      {"InputLine(7)", [](auto& d) { d.InputLine(7); },        {kNC, kNV, kOk, kNV, kOk, kNC}},
      {"InputLine(8)", [](auto& d) { d.InputLine(8); },        {kNC, kNV, kBI, kNV, kBI, kNC}},
      {"InputLine(-1)", [](auto& d) { d.InputLine(-1); },      {kNC, kNV, kBI, kNV, kBI, kNC}},
      {"Outputs", [](auto& d) { d.Outputs(); },                {kNC, kOk, kOk, kOk, kOk, kNC}},
      {"OutputLine(0)", [](auto& d) { d.OutputLine(0); },      {kNC, kOk, kOk, kOk, kOk, kNC}},
      {"OutputLine(8)", [](auto& d) { d.OutputLine(8); },      {kNC, kBI, kBI, kBI, kBI, kNC}},
      {"SetOutputLine(7, false)", [](auto& d) { d.SetOutputLine(7, false); },
                                                               {kNC, kOk, kOk, kOk, kOk, kNC}},
      {"SetOutputLine(-1, true)", [](auto& d) { d.SetOutputLine(-1, true); },
                                                               {kNC, kBI, kBI, kBI, kBI, kNC}},
      {"SetOutputLine(8, true)", [](auto& d) { d.SetOutputLine(8, true); },
                                                               {kNC, kBI, kBI, kBI, kBI, kNC}},
      {"AnalogInput(0)", [](auto& d) { d.AnalogInput(0); },    {kNC, kNV, kNV, kOk, kOk, kNC}},
      {"AnalogInput(1)", [](auto& d) { d.AnalogInput(1); },    {kNC, kNV, kNV, kOk, kOk, kNC}},
      {"AnalogInput(2)", [](auto& d) { d.AnalogInput(2); },    {kNC, kNV, kNV, kBI, kBI, kNC}},
      {"AnalogInput(-1)", [](auto& d) { d.AnalogInput(-1); },  {kNC, kNV, kNV, kBI, kBI, kNC}},
  };
  // clang-format on
  for (int state = kNever; state < kStateCount; ++state) {
    SCOPED_TRACE(kStateNames[state]);
    // Each state starts from a new object. It is destroyed at the end of the pass, which frees
    // COM3 for the next one.
    TKestrionInterface device;
    if (state != kNever) device.Open();
    if (state == kInputsRead || state == kBothRead) device.ReadInputs();
    if (state == kAnalogRead || state == kBothRead) device.ReadAnalogInputs();
    if (state == kClosed) {
      // Both values are read before Close, so the refusals afterwards show that values once valid
      // do not outlast the connection.
      device.ReadInputs();
      device.ReadAnalogInputs();
      device.Close();
    }
    for (const TAccessorCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Rows run one after another on the same object. That works because the accessors change no
      // validity, and SetOutputLine touches nothing but the cached outputs.
      ExpectOutcome([&] { c.call(device); }, c.outcome[state]);
    }
    if (state == kNever || state == kClosed) {
      // The operations that talk to the device refuse as well, and nothing reaches it.
      const std::size_t before = device_.Received().size();
      ExpectOutcome([&] { device.ReadInputs(); }, kNC);
      ExpectOutcome([&] { device.ReadAnalogInputs(); }, kNC);
      ExpectOutcome([&] { device.WriteOutputs(); }, kNC);
      ExpectOutcome([&] { device.Transact(0x40); }, kNC);
      ExpectOutcome([&] { device.Close(); }, kNC);
      // Compares the number of bytes the device has recorded, so a command sent before the refusal
      // would be seen.
      EXPECT_EQ(device_.Received().size(), before);
    }
  }
}

TEST_F(KestrionInterfaceTest, SetOutputLineChangesTheCacheOnlyAndWriteOutputsSendsIt) {
  TKestrionInterface device;
  device.Open();
  device.SetOutputLine(3, true);
  EXPECT_EQ(device.Outputs(), 0x08);
  EXPECT_TRUE(device.OutputLine(3));
  EXPECT_FALSE(device.OutputLine(2));
  device.WriteOutputs();
  device.ReadInputs();  // answered only after everything before it has reached the device
  // The sequence shows that SetOutputLine sent nothing itself: after the connect come 0x48 with
  // the value 0x08, then the query 0x40.
  EXPECT_EQ(device_.Received(), Concat({kConnectBytes, {0x48, 0x08, 0x40}}));
  EXPECT_EQ(device_.Outputs(), 0x08);

  device.SetOutputLine(3, false);
  EXPECT_EQ(device.Outputs(), 0x00);
  device.SetOutputLine(0, true);
  device.SetOutputLine(7, true);
  device.SetOutputLine(7, true);  // twice on stays on
  EXPECT_EQ(device.Outputs(), 0x81);
  device.WriteOutputs();
  device.ReadInputs();
  EXPECT_EQ(device_.Received(), Concat({kConnectBytes, {0x48, 0x08, 0x40, 0x48, 0x81, 0x40}}));
  EXPECT_EQ(device_.Outputs(), 0x81);
}

TEST_F(KestrionInterfaceTest, CloseAndDestructionSendNothingAndTheNextConnectSwitchesOff) {
  {
    TKestrionInterface device;
    device.Open();
    device.SetOutputLine(1, true);
    device.WriteOutputs();
    // The query is there for its reply, which shows that the output bytes before it have arrived;
    // otherwise Close could follow before they do.
    device.ReadInputs();
    device.Close();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(checks::ComPortIsFree("COM3"));
    EXPECT_EQ(device_.Outputs(), 0x02) << "the line switched on stays on";
    // A second Close is an error and not a repetition without effect.
    checks::ExpectRaises<EInterfaceNotConnected>([&] { device.Close(); }, kNotConnected);

    device.Open();
    device.SetOutputLine(2, true);
    device.WriteOutputs();
    device.ReadInputs();
  }  // destroyed while connected
  EXPECT_TRUE(checks::ComPortIsFree("COM3"));
  TKestrionInterface again;
  again.Open();
  // Five groups of three bytes: three connects and two sessions with an output command and a query
  // each. Without the wait the last connect's output bytes could still be missing.
  ASSERT_TRUE(device_.WaitForReceived(15, 5s));
  // Nothing between one session's last query and the next handshake.
  EXPECT_EQ(
      device_.Received(),
      Concat(
          {kConnectBytes, {0x48, 0x02, 0x40}, kConnectBytes, {0x48, 0x04, 0x40}, kConnectBytes}));
  // The line left on by the destroyed object goes off with the next connect, not with the
  // destruction.
  EXPECT_EQ(device_.Outputs(), 0x00);
}

TEST_F(KestrionInterfaceTest, ConnectWhileConnectedRaisesAndKeepsTheConnection) {
  TKestrionInterface device;
  device.Open();
  device_.SetInputs(0x5A);
  device.ReadInputs();
  // The refusal must come before anything is changed: a connect that went ahead would clear the
  // validity and switch the outputs off.
  checks::ExpectRaises<EKestrionInterface>([&] { device.Open(); }, kAlreadyConnected);
  EXPECT_TRUE(device.IsOpen());
  EXPECT_EQ(device.ValidValues(), TKestrionInterface::kInputsValid);
  EXPECT_EQ(device.Inputs(), 0x5A);
  device.ReadInputs();
  // The two queries follow the connect directly, so the refused Open sent no handshake.
  EXPECT_EQ(device_.Received(), Concat({kConnectBytes, {0x40, 0x40}}));
}

TEST_F(KestrionInterfaceTest, ConnectToASilentDeviceRaisesNoResponseAndReleasesThePort) {
  device_.SetSilent(true);
  TKestrionInterface device;
  // Open sends the handshake, gets no reply in time and gives the port back, so the object ends up
  // closed and not half connected.
  checks::ExpectRaises<ENoResponseFromInterface>([&] { device.Open(); }, kNoResponse);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_TRUE(checks::ComPortIsFree("COM3"));
  checks::ExpectRaises<EInterfaceNotConnected>([&] { device.ValidValues(); }, kNotConnected);

  device_.SetSilent(false);
  // The failed attempt leaves nothing behind that would keep the same object from connecting
  // later.
  device.Open();
  EXPECT_TRUE(device.IsOpen());
  // Four bytes: the 0x01 that had no answer, then the three of the connect that succeeded.
  ASSERT_TRUE(device_.WaitForReceived(4, 5s));
  EXPECT_EQ(device_.Received(), Concat({{0x01}, kConnectBytes}))
      << "no outputs after the failed handshake";
}

TEST_F(KestrionInterfaceTest, PortFailuresPassThroughUnchanged) {
  // Held by a pointer so that the test can destroy it in the middle, while device is connected to
  // it.
  auto leaving = std::make_unique<sim::TDeviceSimulator>();
  ports_.Map(7, leaving->DevicePath());
  TKestrionInterface device;
  // The device object is not connected yet, so this stores the index without opening anything.
  device.SetSelectedIndex(-1);
  checks::ExpectRaises<ENoComPortSelected>([&] { device.Open(); },
                                           "Es ist keine Schnittstelle ausgewählt.");
  device.SetSelectedIndex(0);
  {
    TKestrionInterface holder;
    // Takes COM3 after device has listed it, so the connect fails at the port. The holder's scope
    // ends before the next step and frees the port again.
    holder.Open();
    checks::ExpectRaises<ECouldNotOpenComPort>([&] { device.Open(); },
                                               "Schnittstelle konnte nicht geöffnet werden.");
    EXPECT_FALSE(device.IsOpen());
  }

  // COM7's device goes away while connected: the port's failures rise, and the object stays
  // connected until it is closed.
  device.Ports.Items(1).Select();
  // COM7 has index 1, after COM3. It was selected while closed, so this Open is the first connect
  // to it.
  device.Open();
  leaving.reset();
  // Two exception types are accepted, since ReadInputs both writes and reads and the loss can be
  // noticed in either step. Anything else leaves the try block and fails the test.
  try {
    device.ReadInputs();
    ADD_FAILURE() << "ReadInputs on a lost line raised nothing";
  } catch (const EReadError& e) {  // the query could fail on its way out or on the way back
    EXPECT_EQ(e.Message(), "Ein Lesezugriff auf die Schnittstelle ist fehlgeschlagen.");
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Ein Schreibzugriff auf die Schnittstelle ist fehlgeschlagen.");
  }
  // By now the line is known to be gone, so the type is fixed: a write on it reports the hang-up.
  checks::ExpectRaises<EWriteHungUp>(
      [&] { device.WriteOutputs(); },
      "Ein Schreibzugriff auf die Schnittstelle ist fehlgeschlagen.");
  // A lost line does not close the object by itself; whoever uses it has to call Close, and that
  // must work without the device.
  EXPECT_TRUE(device.IsOpen());
  EXPECT_NO_THROW(device.Close());
}

TEST_F(KestrionInterfaceTest, LateReplyIsDiscardedBeforeTheNextCommand) {
  TKestrionInterface device;
  device.Open();
  device_.SetInputs(0x11);
  // 400 ms is well beyond the read time-out of 100 ms, so the query fails although its reply is
  // still on the way.
  device_.DelayNextReplies(1, 400ms);
  checks::ExpectRaises<ENoResponseFromInterface>([&] { device.ReadInputs(); }, kNoResponse);
  EXPECT_TRUE(device.IsOpen());
  EXPECT_EQ(device.ValidValues(), 0) << "a failed read sets no validity";
  // The first reply sent is that to the handshake, the second is the late one. Waiting for both
  // makes sure the old byte is there to be discarded when the next query starts.
  ASSERT_TRUE(device_.WaitForSent(2, 5s));  // the late 0x11 now waits in the driver

  device_.SetInputs(0x22);
  // Were the old byte kept, this would give 0x11, and each later query would get the reply to the
  // one before it: 0x22 for channel A and 0x33 for channel B.
  device.ReadInputs();
  EXPECT_EQ(device.Inputs(), 0x22);
  device_.SetAnalog(0, 0x33);
  device_.SetAnalog(1, 0x44);
  device.ReadAnalogInputs();
  EXPECT_EQ(device.AnalogInput(0), 0x33);
  EXPECT_EQ(device.AnalogInput(1), 0x44);
}

TEST_F(KestrionInterfaceTest, ChannelBSilentAfterAAnsweredKeepsANewAndBOld) {
  // The device falls silent right after it has taken the query of channel A.
  bool silenceAfterA = false;
  // Runs on the simulator's events. rfind with position 0 tests for a prefix, here the arrival of
  // 0x3C, the query of channel A; the reply to A still goes out, while B's query finds the device
  // silent.
  device_.SetOnEvent([&](const std::string& event) {
    if (silenceAfterA && event.rfind("empfangen 3C", 0) == 0) device_.SetSilent(true);
  });
  TKestrionInterface device;
  device.Open();
  silenceAfterA = true;
  checks::ExpectRaises<ENoResponseFromInterface>([&] { device.ReadAnalogInputs(); }, kNoResponse);
  // The analog values have one validity bit for both channels, and it is set only when both have
  // answered. A alone therefore stays unreadable after the first attempt.
  EXPECT_EQ(device.ValidValues(), 0);
  checks::ExpectRaises<EValueNotValid>([&] { device.AnalogInput(0); }, kNotValid);

  silenceAfterA = false;
  device_.SetSilent(false);
  device_.SetAnalog(0, 10);
  device_.SetAnalog(1, 20);
  // A complete read gives 10 and 20 and sets the validity, the starting point for the second
  // failure.
  device.ReadAnalogInputs();
  device_.SetAnalog(0, 30);
  device_.SetAnalog(1, 40);
  silenceAfterA = true;
  // Now the failure meets values that are already valid: the bit stays set, A was stored as soon
  // as it arrived and reads 30, and B keeps the 20 of the read before. A caller can thus see
  // values of two different reads after this exception.
  checks::ExpectRaises<ENoResponseFromInterface>([&] { device.ReadAnalogInputs(); }, kNoResponse);
  EXPECT_TRUE(device.IsOpen());
  EXPECT_EQ(device.ValidValues(), TKestrionInterface::kAnalogValid);
  EXPECT_EQ(device.AnalogInput(0), 30);
  EXPECT_EQ(device.AnalogInput(1), 20);
}

TEST_F(KestrionInterfaceTest, SelectingAnotherPortWhileConnectedReconnectsThere) {
  sim::TDeviceSimulator other;
  ports_.Map(5, other.DevicePath());
  TKestrionInterface device;
  // Both devices have to be mapped before this object is created, or COM5 would be missing from
  // its list.
  ASSERT_EQ(device.Ports.Count(), 2);
  device.Open();
  device.SetOutputLine(1, true);
  device.WriteOutputs();
  // Its reply shows that the output command has reached the first device before the connection
  // moves away.
  device.ReadInputs();

  // Selecting while connected closes COM3 and runs a full connect on COM5, with handshake and
  // outputs off; the validity and the cached outputs start anew.
  device.Ports.Items(1).Select();
  EXPECT_TRUE(device.IsOpen());
  EXPECT_EQ(device.ValidValues(), 0);
  EXPECT_EQ(device.Outputs(), 0);
  ASSERT_TRUE(other.WaitForReceived(kConnectBytes.size(), 5s));
  EXPECT_EQ(other.Received(), kConnectBytes);
  EXPECT_TRUE(checks::ComPortIsFree("COM3"));
  EXPECT_EQ(device_.Received(), Concat({kConnectBytes, {0x48, 0x02, 0x40}}));
  EXPECT_EQ(device_.Outputs(), 0x02) << "the former device was not switched off";
}

}  // namespace
