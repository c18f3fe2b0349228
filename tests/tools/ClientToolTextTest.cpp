// kestrion-client's texts: the password bytes it may send (the encoding itself is the
// server's, tested with it), read from a file, and the printed lines of the rights byte and of a
// state record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "TempDirectory.h"
#include "client/ClientErrors.h"
#include "client/Password.h"
#include "client/StateRecord.h"
#include "protocol/WireProtocol.h"

namespace {

// Whole pieces are appended, so multi-byte characters stay intact and the byte length is
// piece.size() * times; a count of zero gives an empty string.
std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ClientToolPassword, RefusesZeroBytesAndMoreThan1024Bytes) {
  constexpr int kLimit = static_cast<int>(protocol::kPasswordLimit);
  struct TCase {
    std::string utf8;
    std::optional<std::size_t> sentBytes;  // nothing: EPasswordError
  };
  // The limit counts bytes after encoding: kLimit euro signs pass although they hold 3 * kLimit
  // UTF-8 bytes. The text with a zero inside needs its explicit length 4, because a plain C string
  // would end at "ab" and be accepted.
  const TCase cases[] = {
      {Repeated("a", kLimit), kLimit},
      {Repeated("€", kLimit), kLimit},  // three UTF-8 bytes each, one on the wire
      {Repeated("a", kLimit + 1), std::nullopt},
      {Repeated("ü", kLimit + 1), std::nullopt},
      {std::string("ab\0c", 4), std::nullopt},
      {std::string(1, '\0'), std::nullopt},
      {"Ω", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8.substr(0, 8));
    try {
      // Comparing with the optional also covers a refusal that does not come: a size never equals
      // an empty optional. The opposite mistake, an unexpected exception, fails in the handler.
      EXPECT_EQ(client::PasswordBytes(c.utf8).size(), c.sentBytes);
    } catch (const client::EPasswordError& e) {
      EXPECT_FALSE(c.sentBytes) << e.what();
      EXPECT_EQ(e.ExitCode(), client::kExitPassword);
    }
  }
}

class ClientToolPasswordFile : public testing::Test {
 protected:
  std::string Path() const { return (directory_ / "kennwort").string(); }
  void Write(const std::string& content) const {
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before Read opens it. Binary mode keeps "\r\n" as written, and trunc drops the previous
    // case's content.
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << content;
  }
  // Only EPasswordError becomes nullopt; another exception escapes and fails the test. An empty
  // password stays distinct from a refusal.
  std::optional<std::string> Read() const {
    client::TClientOptions options;
    options.PasswordSource = client::TPasswordSource::File;
    options.PasswordArgument = Path();
    try {
      return client::ReadPassword(options);
    } catch (const client::EPasswordError&) {
      return std::nullopt;
    }
  }

 private:
  TTempDirectory directory_{"kestrion-client-test"};
};

TEST_F(ClientToolPasswordFile, TakesTheFirstLineWithoutItsLineEnd) {
  // Expected values are the encoded bytes, not UTF-8: "Grüße" shrinks from seven bytes to five.
  // Its literal is split because the hex escape would otherwise take the following "e" as another
  // digit.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"geheim\n", "geheim"},
      {"geheim", "geheim"},
      {"geheim\r\nzweite Zeile\n", "geheim"},
      {"geheim\n\n", "geheim"},
      {" mit Blanks \n", " mit Blanks "},
      {"Grüße\n",
       "Gr\xFC\xDF"
       "e"},
      {"\n", ""},  // an empty first line is the empty password
      {"", std::nullopt},
      {Repeated("a", 5000) + "\n", std::nullopt},
      {"Ω\n", std::nullopt},
  };
  for (const auto& [content, password] : cases) {
    Write(content);
    EXPECT_EQ(Read(), password) << content.substr(0, 20);
  }
}

// Each test has its own fixture, and nothing was written here, so Path() names no file.
TEST_F(ClientToolPasswordFile, AMissingFileIsAPasswordError) { EXPECT_EQ(Read(), std::nullopt); }

TEST(ClientToolRecord, PrintsTheRightsByte) {
  EXPECT_EQ(client::RightsLine(protocol::kRightsNone), "Rechte: keine");
  EXPECT_EQ(client::RightsLine(protocol::kRightsRead), "Rechte: lesen");
  EXPECT_EQ(client::RightsLine(protocol::kRightsReadWrite), "Rechte: lesen und schreiben");
  // Values without a meaning give no line at all, rather than a misleading text.
  EXPECT_EQ(client::RightsLine(3), std::nullopt);
  EXPECT_EQ(client::RightsLine(255), std::nullopt);
}

TEST(ClientToolRecord, PrintsLinesZeroToSevenFromLeftToRight) {
  // The bytes are inputs, outputs, analog A and analog B. Bit 0 is printed first: 0x05 has bits 0
  // and 2 set and gives "1 0 1 0 0 0 0 0", while 0x80 sets only the last digit.
  const std::pair<protocol::TStateRecord, const char*> cases[] = {
      {{0x05, 0x00, 0x80, 0xFF},
       "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 0 0 0 0 0  Analog A 128  Analog B 255"},
      {{0x05, 0x08, 0x80, 0xFF},
       "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 1 0 0 0 0  Analog A 128  Analog B 255"},
      {{0x80, 0x01, 0x00, 0x07},
       "Eingänge 0 0 0 0 0 0 0 1  Ausgänge 1 0 0 0 0 0 0 0  Analog A 0  Analog B 7"},
      {{0xFF, 0xFF, 0xFF, 0x00},
       "Eingänge 1 1 1 1 1 1 1 1  Ausgänge 1 1 1 1 1 1 1 1  Analog A 255  Analog B 0"},
  };
  for (const auto& [record, line] : cases) EXPECT_EQ(client::RecordLine(record), line);
}

}  // namespace
