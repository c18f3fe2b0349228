// The clients' byte protocol, end to end over 127.0.0.1: the password and the rights it gives,
// switch commands reaching the simulated device, and the state records sent to readers.
#include <algorithm>

#include "ServerFixture.h"

using namespace std::chrono_literals;
using loopback::TBytes;
using loopback::TLoopbackClient;

namespace {

constexpr auto kNothingMore = 100ms;  // long enough for a record sent already to arrive

// The verdicts of the login line, by the rights byte.
const std::string kVerdicts[] = {
    "Da es keinem der beiden eingestellten Kennwörtern entspricht, werden alle weiteren Daten "
    "vom Client ignoriert.",
    "Es entspricht dem Kennwort für Lesezugriff. Dem Client wird gestattet,das Kestrion zu "
    "lesen.",
    "Es entspricht dem Kennwort für Lese- und Schreibzugriff. Dem Client wird gestattet, das "
    "Kestrion zu lesen und zu schreiben.",
};

// Builds the whole line, not a prefix, so a wrong verdict fails the comparison. The rights byte is
// used directly as the index into kVerdicts, which has entries for 0, 1 and 2 only; a larger value
// would read past its end.
std::string LoginLine(const TLoopbackClient& client, std::uint8_t rights) {
  return TServerTest::ClientText(client) + " hat ein Kennwort gesendet. " + kVerdicts[rights];
}

// One login attempt. The two fields are text as typed, while password holds raw bytes, so a case
// can send an encoding that differs from the field's.
struct TLoginCase {
  const char* name;
  const char* readField;  // the passwords as typed into the window's fields (UTF-8)
  const char* readWriteField;
  std::string password;  // the bytes the client sends before its zero byte
  std::uint8_t rights;   // the rights byte it must get
};

// GoogleTest finds this overload through the type's namespace and prints the case's name when a
// test fails; without it, the struct would be dumped as raw bytes.
void PrintTo(const TLoginCase& c, std::ostream* out) { *out << c.name; }

// The names become test names, so each must be unique and made of letters, digits and underscores.
// Where a password matches both fields, as with two equal or two empty ones, the higher right wins
// and the byte is 2. Blanks count on either side, and an empty field is matched only by an empty
// password. A field is compared in Windows-1252: ä is the one byte E4, so its UTF-8 form C3 A4 is
// refused, and € is 80.
const TLoginCase kLoginCases[] = {
    {"ReadWritePassword", "LKW", "SRX/42", "SRX/42", 2},
    {"ReadPassword", "LKW", "SRX/42", "LKW", 1},
    {"OtherCase", "LKW", "SRX/42", "lkw", 0},
    {"OtherCaseOfReadWrite", "LKW", "SRX/42", "srx/42", 0},
    {"TrailingBlank", "LKW", "SRX/42", "LKW ", 0},
    {"FieldWithTrailingBlank", "LKW ", "SRX/42", "LKW", 0},
    {"Prefix", "LKW", "SRX/42", "SRX/4", 0},
    {"EmptyPasswordWithFieldsSet", "LKW", "SRX/42", "", 0},
    {"EmptyPasswordMatchesEmptyField", "", "SRX/42", "", 1},
    {"BothFieldsEmpty", "", "", "", 2},
    {"PasswordWithBothFieldsEmpty", "", "", "LKW", 0},
    {"BothFieldsEqual", "gleich", "gleich", "gleich", 2},
    {"UmlautAsWindows1252", "Kä", "SRX/42", "K\xE4", 1},
    {"UmlautAsUtf8", "Kä", "SRX/42", "K\xC3\xA4", 0},
    {"EuroSignAsWindows1252", "5€", "SRX/42", "5\x80", 1},
};

class LoginTest : public TServerTest, public ::testing::WithParamInterface<TLoginCase> {};

TEST_P(LoginTest, PasswordGivesItsRightsByteAndLoginLine) {
  const TLoginCase& c = GetParam();
  SetPasswords(c.readField, c.readWriteField);
  StartServer();
  auto client = LoginClient(c.password, c.rights);
  ASSERT_TRUE(client);
  // Only a client that may read gets a record after its rights byte; a refused one gets the byte 0
  // and nothing else.
  if (c.rights != 0) {
    EXPECT_EQ(FirstRecord, DeviceRecord());
  }
  EXPECT_TRUE(client->Read(1, kNothingMore).empty());
  EXPECT_EQ(LastLogLine(), LoginLine(*client, c.rights));
  ASSERT_NE(ServerSide(*client), nullptr);
  // The server's own value is one above the byte it sends: a refused client, sent 0, is held as 1,
  // and a read/write client, sent 2, as 3.
  EXPECT_EQ(ServerSide(*client)->Rights, c.rights + 1);
}

INSTANTIATE_TEST_SUITE_P(Passwords, LoginTest, ::testing::ValuesIn(kLoginCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ProtocolTest : public TServerTest {
 protected:
  // Device's record with another output byte.
  TBytes RecordWith(std::uint8_t outputs) const {
    // The other three bytes come from the device as it is now; byte 1, the outputs, is replaced so
    // that a test can state the record it expects before the device has taken the write.
    TBytes record = DeviceRecord();
    record[1] = outputs;
    return record;
  }
  // Looks for the bytes as one unbroken run anywhere in what the device has received, since a
  // poll's queries may stand before and after a write. Clear the received bytes first if an
  // earlier write could match as well.
  bool DeviceReceived(const TBytes& bytes) const {
    const auto received = Device->Received();
    return std::search(received.begin(), received.end(), bytes.begin(), bytes.end()) !=
           received.end();
  }
  // Counts switching on and switching off alike: both lines go on with "hat das ", while the login
  // line goes on with "hat ein".
  int SwitchLines(const TLoopbackClient& client) const {
    return CountLogStartingWith(ClientText(client) + " hat das ");
  }
};

TEST_F(ProtocolTest, PasswordInPiecesIsCollectedUntilTheZeroByte) {
  StartServer();
  auto client = ConnectClient();
  ASSERT_TRUE(client);
  for (const char* piece : {"S", "RX", "/4", "2"}) {
    SCOPED_TRACE(piece);
    ASSERT_TRUE(client->Send(piece));
    // Without this wait several pieces could reach the server in one read, and the test would no
    // longer show that it collects them.
    ASSERT_TRUE(WaitUntilServerRead(*client));
    EXPECT_TRUE(client->Read(1, 0ms).empty()) << "answered before the zero byte";
    EXPECT_EQ(ServerSide(*client)->Rights, TClient::kRightsPending);
  }
  // The length is given because a string made from a bare zero literal ends at that zero and would
  // send nothing.
  ASSERT_TRUE(client->Send(std::string(1, '\0')));
  EXPECT_EQ(client->Read(1), TBytes{protocol::kRightsReadWrite});
  EXPECT_EQ(client->Read(protocol::kRecordSize), DeviceRecord());
  EXPECT_EQ(LastLogLine(), LoginLine(*client, 2));
}

// The bytes after the zero byte, in the same piece, are commands only after a read/write
// login.
TEST_F(ProtocolTest, BytesAfterTheZeroByteInTheSamePiece) {
  struct TCase {
    const char* name;
    std::string bytes;
    std::uint8_t rights;
    // The first entry is the record of the login itself, then one for each command carried out; it
    // is empty for a client that gets no record.
    std::vector<std::uint8_t> outputs;  // of each record that follows the rights byte
  };
  const TCase cases[] = {
      {"read", std::string("LKW\0\x0B\x09", 6), 1, {0x00}},
      {"none", std::string("nein\0\x0B\x09", 7), 0, {}},
      {"read/write", std::string("SRX/42\0\x0B\x09", 9), 2, {0x00, 0x08, 0x0A}},
  };
  StartServer();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = ConnectClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->SendNow(c.bytes));  // all of it waits for one read notification
    EXPECT_EQ(client->Read(1), TBytes{c.rights});
    TBytes records;
    for (const std::uint8_t outputs : c.outputs) {
      const TBytes record = RecordWith(outputs);
      records.insert(records.end(), record.begin(), record.end());
    }
    EXPECT_EQ(client->Read(records.size()), records);
    EXPECT_TRUE(client->Read(1, kNothingMore).empty());
    const std::uint8_t finalOutputs = c.outputs.empty() ? 0 : c.outputs.back();
    // True from the start for the two clients that may not write; for those the wait just above
    // gives a command taken by mistake the time to show.
    EXPECT_TRUE(loopback::PumpUntil([&] { return Device->Outputs() == finalOutputs; }));
    EXPECT_EQ(SwitchLines(*client), c.rights == protocol::kRightsReadWrite ? 2 : 0);
  }
}

TEST_F(ProtocolTest, SwitchCommandsReachTheDeviceAndEveryReader) {
  struct TStep {
    std::uint8_t command;
    std::uint8_t outputs;  // after the command
    const char* action;
    int line;
  };
  const TStep steps[] = {
      {0xF9, 0x02, "Ein", 1},                          // bits 4 to 7 are ignored
      {0x0B, 0x0A, "Ein", 3}, {0x0B, 0x0A, "Ein", 3},  // already on: carried out all the same
      {0x03, 0x02, "Aus", 3}, {0x00, 0x02, "Aus", 0},  // already off
      {0x8F, 0x82, "Ein", 7}, {0x70, 0x82, "Aus", 0},
  };
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  auto refused = LoginClient("falsch", protocol::kRightsNone);
  auto pending = ConnectClient();
  ASSERT_TRUE(writer && reader && refused && pending);
  ASSERT_TRUE(pending->Send("LK"));

  for (const TStep& step : steps) {
    SCOPED_TRACE("command " + std::to_string(step.command));
    // The second 0x0B writes the same two bytes as the first, so without clearing, the earlier
    // write would pass for the later one.
    Device->ClearReceived();
    const TBytes record = RecordWith(step.outputs);
    ASSERT_TRUE(writer->Send(TBytes{step.command}));
    EXPECT_EQ(writer->Read(protocol::kRecordSize), record);
    EXPECT_EQ(reader->Read(protocol::kRecordSize), record);
    EXPECT_TRUE(loopback::PumpUntil([&] {
      return DeviceReceived({0x48, step.outputs});
    })) << "the outputs were not written to the device";
    EXPECT_EQ(Device->Outputs(), step.outputs);
    const auto lines = LogLines();
    // Keeps the index below from wrapping around when the log has fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    // The line for the sent records comes before the line for the command that caused them.
    EXPECT_EQ(lines[lines.size() - 2], kStatesSent);
    EXPECT_EQ(lines.back(), ClientText(*writer) + " hat das " + step.action +
                                "schalten der Ausgabeleitung " + std::to_string(step.line) +
                                " veranlasst.");
    // What the faces are told; the window's output LEDs show it (ProtocolWindowTest).
    EXPECT_EQ(Server->DeviceState().Outputs, step.outputs);
  }
  EXPECT_TRUE(refused->Read(1, kNothingMore).empty());
  // No further wait is needed: the read before it has already given a stray record time to arrive
  // here too.
  EXPECT_TRUE(pending->Read(1, 0ms).empty());
  // The length 2 takes in the literal's closing zero, which completes the password begun before
  // the steps. The client then gets the outputs as they stand now, 0x82, and none of the records
  // sent meanwhile.
  ASSERT_TRUE(pending->Send(std::string("W", 2)));
  EXPECT_EQ(pending->Read(1), TBytes{protocol::kRightsRead});
  EXPECT_EQ(pending->Read(protocol::kRecordSize), RecordWith(0x82));
}

TEST_F(ProtocolTest, ClientsWithoutWriteRightsAreIgnoredWithoutALogLine) {
  StartServer();
  auto refused = LoginClient("falsch", protocol::kRightsNone);
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  ASSERT_TRUE(refused && reader);
  const auto linesBefore = LogLines();
  Device->ClearReceived();
  // A second login and commands, in pieces of their own.
  ASSERT_TRUE(refused->Send(std::string("SRX/42\0\x0B", 8)));
  ASSERT_TRUE(refused->Send(std::string("\x0B\x0F", 2)));
  ASSERT_TRUE(reader->Send(std::string("\x0B\x0F", 2)));
  // The checks for silence below mean something only once the server has read these bytes.
  ASSERT_TRUE(WaitUntilServerRead(*refused));
  ASSERT_TRUE(WaitUntilServerRead(*reader));
  EXPECT_EQ(LogLines(), linesBefore);
  // 0x48 starts every output write, so its absence rules out a write of any value.
  EXPECT_FALSE(DeviceReceived({0x48}));
  EXPECT_TRUE(refused->Read(1, kNothingMore).empty());
  EXPECT_TRUE(reader->Read(1, 0ms).empty());
  EXPECT_EQ(ServerSide(*refused)->Rights, TClient::kRightsNone);
  EXPECT_EQ(ServerSide(*reader)->Rights, TClient::kRightsRead);
}

// The poll's changes reach every reader with the next tick, and nobody else: neither a client
// without rights nor one still sending its password.
TEST_F(ProtocolTest, DeviceChangesReachEveryReaderWithTheNextTick) {
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  auto reader = LoginClient(kReadPassword, protocol::kRightsRead);
  auto refused = LoginClient("falsch", protocol::kRightsNone);
  auto pending = ConnectClient();
  ASSERT_TRUE(writer && reader && refused && pending);
  ASSERT_TRUE(pending->Send("SRX"));
  const int statesSentBefore = CountLog(kStatesSent);

  Device->SetInputs(0xA5);  // the server's own timer polls
  // Taken after the inputs were set, so it already holds the new value that the next tick has to
  // deliver.
  TBytes record = DeviceRecord();
  EXPECT_EQ(writer->Read(protocol::kRecordSize), record);
  EXPECT_EQ(reader->Read(protocol::kRecordSize), record);
  // One line covers the tick, however many readers got its record.
  EXPECT_EQ(CountLog(kStatesSent), statesSentBefore + 1);

  Device->SetAnalog(1, 200);
  // The record is inputs, outputs, then the two analog values, so channel 1 is byte 3.
  record[3] = 200;
  EXPECT_EQ(writer->Read(protocol::kRecordSize), record);
  EXPECT_EQ(reader->Read(protocol::kRecordSize), record);
  EXPECT_EQ(CountLog(kStatesSent), statesSentBefore + 2);

  EXPECT_TRUE(refused->Read(1, 0ms).empty());
  EXPECT_TRUE(pending->Read(1, 0ms).empty());
  ASSERT_TRUE(pending->Send(std::string("/42", 4)));
  EXPECT_EQ(pending->Read(1), TBytes{protocol::kRightsReadWrite});
  EXPECT_EQ(pending->Read(protocol::kRecordSize), record);
}

TEST_F(ProtocolTest, PasswordsNeverAppearInTheLog) {
  // All passwords of this test, the wrong ones included, share one word, so a single search of the
  // log covers every login.
  SetPasswords("Kanarie-Lesen-4711", "Kanarie-Schreiben-4712");
  StartServer();
  auto wrong = LoginClient("Kanarie-Falsch-4713", protocol::kRightsNone);
  auto reader = LoginClient("Kanarie-Lesen-4711", protocol::kRightsRead);
  auto writer = LoginClient("Kanarie-Schreiben-4712", protocol::kRightsReadWrite);
  // 13 + 1100 = 1113 bytes, beyond the 1024 that are collected, so the path for an overlong
  // password is searched as well.
  auto tooLong = LoginClient("Kanarie-Lang-" + std::string(1100, 'x'), protocol::kRightsNone);
  ASSERT_TRUE(wrong && reader && writer && tooLong);
  // A connect line and a login line for each of the four clients. This shows that the logins were
  // logged at all, without which the search below would pass on an empty log.
  EXPECT_EQ(CountLogStartingWith("Der Client mit der IP 127.0.0.1 und dem Port "), 4 + 4);
  EXPECT_EQ(LogText().find("Kanarie"), std::string::npos) << LogText();
}

// At most 1024 password bytes are collected: the 1025th ends the login as failed, whatever
// the passwords are, and what follows is ignored.
TEST_F(ProtocolTest, PasswordLongerThanTheLimitEndsTheLoginAsFailed) {
  struct TCase {
    const char* name;
    std::size_t length;
    std::size_t firstPiece;  // bytes in the first piece; the rest follows in a second one
    std::uint8_t rights;
  };
  // The password of 1025 bytes equals the read/write field, so only the limit can refuse it. Split
  // as 1000 and 25 bytes, it shows that the count runs on across pieces.
  const TCase cases[] = {
      {"at the limit", 1024, 1024, 1},
      {"one over, matching the read/write field", 1025, 1025, 0},
      {"one over, in two pieces", 1025, 1000, 0},
      {"far over", 5000, 5000, 0},
  };
  SetPasswords(std::string(1024, 'a'), std::string(1025, 'a'));
  StartServer();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = ConnectClient();
    ASSERT_TRUE(client);
    const std::string password(c.length, 'a');
    ASSERT_TRUE(client->Send(password.substr(0, c.firstPiece)));
    ASSERT_TRUE(WaitUntilServerRead(*client));
    ASSERT_TRUE(client->Send(password.substr(c.firstPiece) + std::string("\0\x0B\0", 3)));
    EXPECT_EQ(client->Read(1), TBytes{c.rights});
    if (c.rights != 0) {
      EXPECT_EQ(client->Read(protocol::kRecordSize), DeviceRecord());
    }
    EXPECT_TRUE(client->Read(1, kNothingMore).empty()) << "a second answer";
    // The first count allows one login line with any verdict, the second requires that it is the
    // right one.
    EXPECT_EQ(CountLogStartingWith(ClientText(*client) + " hat ein Kennwort gesendet."), 1);
    EXPECT_EQ(CountLog(LoginLine(*client, c.rights)), 1);
    // Had the command been carried out, this would be 0x08.
    EXPECT_EQ(Device->Outputs(), 0x00);
  }
}

}  // namespace
