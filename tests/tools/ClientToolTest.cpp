// The built kestrion-client against a server played by the test on 127.0.0.1: the login and
// its exit codes, the command bytes, the ends of a session and the password sources.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackClient.h"
#include "TempDirectory.h"
#include "protocol/WireProtocol.h"

namespace {

using process::TClock;
using namespace std::chrono_literals;

constexpr auto kWait = process::kChildWait;

// Appending byte by byte keeps zero bytes, at which a string made from a plain literal would end.
// The values are ints, so 0x80 and 0xFF need no cast at the call.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

const std::string kReadWriteRights = Bytes({protocol::kRightsReadWrite});
const std::string kReadRights = Bytes({protocol::kRightsRead});
const std::string kNoRights = Bytes({protocol::kRightsNone});
const std::string kRecord = Bytes({0x05, 0x00, 0x80, 0xFF});  // inputs 0 and 2, A 128, B 255
// The columns start with bit 0 on the left: 0x05 has bits 0 and 2 set and prints as 1 0 1 0 0 0 0
// 0.
const std::string kRecordLine =
    "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 0 0 0 0 0  Analog A 128  Analog B 255\n";

// The record that reports outputs, for telling the printed lines apart.
std::string RecordWithOutputs(int outputs) { return Bytes({0x05, outputs, 0x80, 0xFF}); }

// Waits for one descriptor until a fixed point in time. After a signal the remaining time is
// worked out anew, so interruptions do not lengthen the wait. A hang-up or an error also counts as
// ready; the caller learns of it from its next recv or read.
bool WaitFor(int fd, short events, TClock::time_point deadline) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, process::Remaining(deadline));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The server's side of the protocol, one connection at a time, driven step by step by the
// test. Every wait ends by kWait.
class TFakeServer {
 public:
  // On a free server port of 127.0.0.1; another program may take it before the bind, so the
  // bind is tried on a few.
  TFakeServer() {
    // Close-on-exec keeps the listener out of the client processes the tests start; an inherited
    // copy would hold the port open after this object has closed its own.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // port_ stays 0 until a bind succeeds and so doubles as the loop's success flag. A failed bind
    // leaves the socket unbound, so the same one serves the next attempt.
    for (int attempt = 0; attempt < 5 && listener_ >= 0 && port_ == 0; ++attempt) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(loopback::FreeServerPort());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        port_ = ntohs(address.sin_port);
      }
    }
    // The kernel completes a connection as soon as the socket listens, so a client may connect and
    // send its password before AcceptLogin is called. A fatal assertion cannot be used in a
    // constructor, hence ADD_FAILURE.
    if (port_ == 0 || ::listen(listener_, 1) != 0) ADD_FAILURE() << "cannot listen on 127.0.0.1";
  }
  ~TFakeServer() {
    Close();
    if (listener_ >= 0) ::close(listener_);
  }
  TFakeServer(const TFakeServer&) = delete;
  TFakeServer& operator=(const TFakeServer&) = delete;

  std::string Port() const { return std::to_string(port_); }

  // Accepts the client and reads its password up to the zero byte; nothing when the client
  // did not get that far.
  std::optional<std::string> AcceptLogin() {
    // One deadline covers both the connection and the whole password; a client that sends slowly
    // does not get a new kWait for each byte.
    const auto deadline = TClock::now() + kWait;
    if (!WaitFor(listener_, POLLIN, deadline)) return std::nullopt;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return std::nullopt;
    std::string password;
    for (;;) {
      // Taking one byte at a time leaves whatever follows the zero byte in the socket, where a
      // later Read or QuietFor finds it.
      const std::string byte = Read(1, deadline);
      if (byte.empty()) return std::nullopt;
      if (byte[0] == '\0') return password;
      password += byte;
    }
  }
  // True when no client connects within duration.
  bool NobodyConnectsWithin(std::chrono::milliseconds duration) const {
    // A waiting connection makes the listener readable and is not accepted here. One that arrived
    // before the call counts as well, so even a duration of 0 ms finds a client that connected
    // earlier.
    return !WaitFor(listener_, POLLIN, TClock::now() + duration);
  }

  void Send(const std::string& bytes) const {
    // MSG_NOSIGNAL turns a send to a client that has gone into a failed assertion; otherwise
    // SIGPIPE could end the whole test program. The assertion leaves Send but not the test that
    // called it.
    ASSERT_EQ(::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads count bytes, fewer when the client ends its data or kWait passes.
  std::string Read(std::size_t count, TClock::time_point deadline = TClock::now() + kWait) const {
    std::string bytes;
    // Each recv asks for no more than is still missing, so bytes beyond count stay in the socket
    // for the next check.
    while (bytes.size() < count && WaitFor(connection_, POLLIN, deadline)) {
      char chunk[256];
      const ssize_t got =
          ::recv(connection_, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  // Everything the client sends until it ends its data; then the server closes too, as the
  // real one does. Nothing when the client did not end within kWait.
  std::optional<std::string> ReadUntilClientEnds() {
    // An empty string means that the client ended without sending anything more, while nullopt
    // means that it did not end in time. Comparing the result with "" therefore checks both the
    // silence and the end. Bytes taken by an earlier Read are not included.
    const auto deadline = TClock::now() + kWait;
    std::string bytes;
    while (WaitFor(connection_, POLLIN, deadline)) {
      char chunk[256];
      const ssize_t got = ::recv(connection_, chunk, sizeof chunk, 0);
      // A reset counts as the end, like an orderly close: a client that quits with records still
      // unread can make the kernel send a reset.
      if (got <= 0) {
        Close();
        return bytes;
      }
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }
  // True when the client neither sends nor ends its data within duration.
  bool QuietFor(std::chrono::milliseconds duration) const {
    // The end of the client's data makes the socket readable too, so a client that has already
    // quit is not quiet.
    return !WaitFor(connection_, POLLIN, TClock::now() + duration);
  }
  // What the real server does when it is stopped.
  void ShutdownSending() const { ::shutdown(connection_, SHUT_WR); }
  void Close() {
    if (connection_ >= 0) ::close(connection_);
    // The -1 makes a second Close do nothing, which the destructor relies on after
    // ReadUntilClientEnds or an explicit Close.
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

// kestrion-client as a child with pipes for its standard streams and no terminal.
class TClientProcess : public process::TChildProcess {
 public:
  explicit TClientProcess(std::vector<std::string> arguments)
      : TChildProcess(WithProgram(std::move(arguments))) {}

 private:
  // Static, because it runs while the arguments of the base class are being made, before any part
  // of the object exists.
  static std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KESTRION_CLIENT_PATH);
    return arguments;
  }
};

// Each test gets its own server, already listening before the client starts. Tests that go through
// several cases make a fresh TFakeServer for each one instead.
class ClientTool : public testing::Test {
 protected:
  TFakeServer server;

  std::vector<std::string> Args(std::vector<std::string> more) const {
    more.insert(more.begin(), {"--port", server.Port()});
    return more;
  }
};

// --- Login ------------------------------------------------------------------------------

struct TLoginCase {
  const char* name;
  std::optional<std::string> reply;  // what the server sends after the password; nothing: it closes
  bool endAfterReply;                // then it ends its sending direction
  std::vector<std::string> extraArguments;
  int exitCode;
  std::string out;
  const char* errorPart;  // a piece of the one error line, or "" for none
};

TEST_F(ClientTool, LoginPrintsTheRightsAndEndsWithItsExitCode) {
  const TLoginCase cases[] = {
      {"read/write",
       kReadWriteRights + kRecord,
       false,
       {"--once"},
       0,
       "Rechte: lesen und schreiben\n" + kRecordLine,
       ""},
      {"read", kReadRights + kRecord, false, {"--once"}, 0, "Rechte: lesen\n" + kRecordLine, ""},
      {"refused", kNoRights, false, {"--once"}, 3, "Rechte: keine\n", "abgelehnt"},
      {"command without write rights",
       kReadRights + kRecord,
       false,
       {"3 on"},
       3,
       "Rechte: lesen\n",
       "Schreibrechte"},
      {"unknown rights byte", "\x03", false, {"--once"}, 2, "", "Rechte-Byte"},
      {"closed before the rights byte", std::nullopt, false, {"--once"}, 2, "", "Rechte-Byte"},
      {"ended inside a record",
       kReadRights + kRecord + Bytes({0x05, 0x00}),
       true,
       {"--count", "2"},
       2,
       "Rechte: lesen\n" + kRecordLine,
       "mitten in einem Zustand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that no connection or unread byte of one row reaches the next.
    TFakeServer fresh;
    std::vector<std::string> arguments = {"--port", fresh.Port(), "--password", "QVK"};
    arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
    TClientProcess client(arguments);
    EXPECT_EQ(fresh.AcceptLogin(), "QVK");
    if (c.reply) {
      fresh.Send(*c.reply);
      if (c.endAfterReply) fresh.ShutdownSending();
      // The row with "3 on" and read rights depends on this: the command must be refused by the
      // client itself and must not reach the server.
      EXPECT_EQ(fresh.ReadUntilClientEnds(), "") << "no command may be sent";
    } else {
      fresh.Close();
    }
    const process::TResult result = client.Finish();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (*c.errorPart == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
      // The first line feed being the last character means exactly one line. For an empty text
      // both sides would be npos and the check would pass, but the search for errorPart above has
      // failed by then.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    }
  }
}

// --- Commands ---------------------------------------------------------------------------

TEST_F(ClientTool, ArgumentCommandsGoOutAsOneByteEachAndTheirAnswersArePrinted) {
  TClientProcess client(Args({"--password", "WBN/RX", "3 on", "1 on", "0 off"}));
  ASSERT_EQ(server.AcceptLogin(), "WBN/RX");
  server.Send(kReadWriteRights + kRecord);
  // The three bytes arrive although just the login record has been sent so far, so the client does
  // not wait for one answer before sending the next command.
  EXPECT_EQ(server.Read(3), Bytes({0x0B, 0x09, 0x00}));
  // The client waits for one record per command before it ends.
  server.Send(RecordWithOutputs(0x08) + RecordWithOutputs(0x0A));
  // Two answers for three commands: 0x08 is switch 3 on, 0x0A is switches 1 and 3 on. A client
  // that already ended here would make the socket readable and fail the check.
  EXPECT_TRUE(server.QuietFor(200ms)) << "ended before the third answer";
  // Switching 0 off changes nothing, so the third answer equals the second. It must still be
  // counted and printed.
  server.Send(RecordWithOutputs(0x0A));
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  const process::TResult result = client.Finish();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "Rechte: lesen und schreiben\n" + kRecordLine +
                "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 0 0 1 0 0 0 0  Analog A 128  Analog B 255\n"
                "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 1 0 1 0 0 0 0  Analog A 128  Analog B 255\n"
                "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 1 0 1 0 0 0 0  Analog A 128  Analog B 255\n");
}

TEST_F(ClientTool, StdinCommandsAreSentLineByLineUntilItsEnd) {
  TClientProcess client(Args({"--password", "WBN/RX"}));
  ASSERT_EQ(server.AcceptLogin(), "WBN/RX");
  server.Send(kReadWriteRights + kRecord);
  // The empty second line must send nothing; a byte for it would turn up in the Read of two bytes
  // further down.
  client.WriteStdin("3 on\n\n");
  EXPECT_EQ(server.Read(1), Bytes({0x0B}));
  server.Send(RecordWithOutputs(0x08));
  client.WriteStdin("  7 on \r\n0 off");  // CR LF and a last line without its LF
  client.CloseStdin();
  // "7 on" is 7 + 8 = 0x0F and "0 off" is 0x00. The last command counts although standard input
  // ends without a line feed after it.
  EXPECT_EQ(server.Read(2), Bytes({0x0F, 0x00}));
  server.Send(RecordWithOutputs(0x88) + RecordWithOutputs(0x88));
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  const process::TResult result = client.Finish();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Five lines: the rights, the login record and one answer for each of the three commands.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
}

TEST_F(ClientTool, ABadStdinCommandEndsWithAUsageErrorAndSendsNothing) {
  TClientProcess client(Args({"--password", "WBN/RX"}));
  ASSERT_EQ(server.AcceptLogin(), "WBN/RX");
  server.Send(kReadWriteRights + kRecord);
  // The valid "1 on" stands behind the bad line, so the empty result below shows that the client
  // stops at the first bad command instead of skipping it.
  client.WriteStdin("3 an\n1 on\n");
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  const process::TResult result = client.Finish();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("3 an"), std::string::npos) << result.err;
}

// Without a command argument the login of a reader succeeds, and the missing right matters when
// the first line arrives on standard input. The exit code is the same 3 as for a command argument.
TEST_F(ClientTool, AStdinCommandOfAReaderEndsWithTheRightsExitCode) {
  TClientProcess client(Args({"--password", "QVK"}));
  ASSERT_EQ(server.AcceptLogin(), "QVK");
  server.Send(kReadRights + kRecord);
  client.WriteStdin("3 on\n");
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  EXPECT_EQ(client.Finish().exitCode, 3);
}

// --- The end of a session ---------------------------------------------------------------

TEST_F(ClientTool, CountEndsAfterThatManyRecords) {
  TClientProcess client(Args({"--password", "QVK", "--count", "3"}));
  ASSERT_EQ(server.AcceptLogin(), "QVK");
  // Five records arrive at once and three may be printed: the login record, which counts as the
  // first, and those with outputs 1 and 2.
  server.Send(kReadRights + kRecord + RecordWithOutputs(1) + RecordWithOutputs(2) +
              RecordWithOutputs(3) + RecordWithOutputs(4));
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  const process::TResult result = client.Finish();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "Rechte: lesen\n" + kRecordLine +
                "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 1 0 0 0 0 0 0 0  Analog A 128  Analog B 255\n"
                "Eingänge 1 0 1 0 0 0 0 0  Ausgänge 0 1 0 0 0 0 0 0  Analog A 128  Analog B 255\n");
}

TEST_F(ClientTool, WaitKeepsPrintingAfterTheCommandsThenEndsByItself) {
  TClientProcess client(Args({"--password", "WBN/RX", "--wait", "1000", "5 on"}));
  ASSERT_EQ(server.AcceptLogin(), "WBN/RX");
  server.Send(kReadWriteRights + kRecord);
  EXPECT_EQ(server.Read(1), Bytes({0x0D}));
  // One command needs one answer, so without --wait the client would be done after the first of
  // these records. The other two must be printed during the 1000 ms wait.
  server.Send(RecordWithOutputs(0x20) + RecordWithOutputs(0x20) + RecordWithOutputs(0x20));
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  const process::TResult result = client.Finish();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The rights, the login record and the three records sent after the command make five lines.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 5) << result.out;
}

TEST_F(ClientTool, TheServersEndFinishesAWatchButCutsShortACount) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--password-stdin"}, 0},
      {{"--password-stdin", "--count", "5"}, 2},
  };
  for (const auto& [extra, exitCode] : cases) {
    SCOPED_TRACE(testing::PrintToString(extra));
    TFakeServer fresh;
    std::vector<std::string> arguments = {"--port", fresh.Port()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    TClientProcess client(arguments);
    // With the password on standard input no commands are read from there, so the end of the
    // session depends on the server and the count alone.
    client.WriteStdin("QVK\n");
    ASSERT_EQ(fresh.AcceptLogin(), "QVK");
    fresh.Send(kReadRights + kRecord + kRecord);
    // Two records have been sent when the data ends. That is a normal end for a client without a
    // count, but too few for a count of 5, which gives exit code 2.
    fresh.ShutdownSending();
    const process::TResult result = client.Finish();
    EXPECT_EQ(result.exitCode, exitCode) << result.err;
    EXPECT_EQ(result.out, "Rechte: lesen\n" + kRecordLine + kRecordLine);
  }
}

// --- Password sources and failures before the login -------------------------------------

TEST_F(ClientTool, PasswordFromFileAndFromStdinGoesOutInWindows1252) {
  const TTempDirectory directory("kestrion-client-program");
  const std::string file = (directory / "kennwort").string();
  // Written in binary so that the CR LF stays as it is. The temporary stream closes at the end of
  // this statement, so the file is complete before a client reads it. The client must take the
  // first line without its line end and ignore the second.
  std::ofstream(file, std::ios::binary) << "Grüße€\r\nzweite Zeile\n";

  struct TCase {
    std::vector<std::string> arguments;
    std::string stdinText;
    std::string password;
  };
  // In Windows-1252 ü is FC, ß is DF and € is 80, one byte each, while the sources hold UTF-8. The
  // literals are split before the "e" because a hexadecimal escape takes every hex digit that
  // follows, and e is one.
  const TCase cases[] = {
      {{"--password-file", file},
       "",
       "Gr\xFC\xDF"
       "e\x80"},
      {{"--password-stdin"}, "WBN/RX\n", "WBN/RX"},
      {{"--password=Grüße"},
       "",
       "Gr\xFC\xDF"
       "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    TFakeServer fresh;
    std::vector<std::string> arguments = {"--port", fresh.Port(), "--once"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    TClientProcess client(arguments);
    client.WriteStdin(c.stdinText);
    EXPECT_EQ(fresh.AcceptLogin(), c.password);
    fresh.Send(kReadWriteRights + kRecord);
    EXPECT_EQ(fresh.ReadUntilClientEnds(), "");
    EXPECT_EQ(client.Finish().exitCode, 0);
  }
}

TEST_F(ClientTool, StandardInputWithThePasswordCarriesNoCommands) {
  TClientProcess client(Args({"--password-stdin"}));
  client.WriteStdin("WBN/RX\n3 on\n");
  ASSERT_EQ(server.AcceptLogin(), "WBN/RX");
  server.Send(kReadWriteRights + kRecord);
  // The rights allow writing, so a missing right cannot be what holds "3 on" back.
  EXPECT_TRUE(server.QuietFor(300ms)) << "the line after the password went out as a command";
  // A client without a count goes on watching, so the server has to end the session.
  server.ShutdownSending();
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  const process::TResult result = client.Finish();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Rechte: lesen und schreiben\n" + kRecordLine);
}

TEST_F(ClientTool, FailuresBeforeTheLoginHaveTheirExitCodesAndNeverConnect) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--password", "QVK", "3 an"}, 1},
      {{"--password", "QVK", "--count", "0"}, 1},
      {{"--password", "Ω"}, 4},
      {{"--password-file", "/nonexistent/kennwort"}, 4},
      {{"--password-stdin"}, 4},  // standard input is empty
      {{}, 4},                    // no terminal to ask on
  };
  for (const auto& [extra, exitCode] : cases) {
    SCOPED_TRACE(testing::PrintToString(extra));
    TClientProcess client(Args(extra));
    // This gives --password-stdin an empty input instead of a pipe on which it would go on
    // waiting.
    client.CloseStdin();
    const process::TResult result = client.Finish();
    EXPECT_EQ(result.exitCode, exitCode) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // No waiting is needed: the client has finished, and a connection it had made would still be
    // in the listener's queue.
    EXPECT_TRUE(server.NobodyConnectsWithin(0ms));
  }
}

TEST_F(ClientTool, NoServerOnThePortIsAConnectionError) {
  std::string port;
  {
    // The server picks a port that could be bound and gives it up at the end of the block, so the
    // client finds nobody listening there.
    TFakeServer gone;
    port = gone.Port();
  }
  TClientProcess client({"--port", port, "--password", "QVK"});
  const process::TResult result = client.Finish();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("127.0.0.1:" + port), std::string::npos) << result.err;
}

// The password typed on the terminal is not echoed, and the terminal gets its echo back.
TEST_F(ClientTool, PromptsOnTheTerminalWithoutEcho) {
  std::vector<std::string> arguments = {KESTRION_CLIENT_PATH, "--port", server.Port(), "--once"};
  // Built before the fork, so the child has nothing left to do but exec. The pointers lead into
  // arguments, which must stay unchanged until then.
  std::vector<char*> argv = process::Argv(arguments);
  int terminal = -1;
  // The child gets the new terminal as its controlling terminal and standard streams; the parent
  // keeps the other end, to type and to read the screen.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string screen;
  // Adds to screen until the wanted text is in it. The search covers everything read so far, so
  // text split over two reads is found, and text already there returns at once.
  const auto readScreen = [&](const std::string& until) {
    const auto deadline = TClock::now() + kWait;
    while (screen.find(until) == std::string::npos && WaitFor(terminal, POLLIN, deadline)) {
      char chunk[256];
      const ssize_t got = ::read(terminal, chunk, sizeof chunk);
      if (got <= 0) break;  // EIO once the child has closed the terminal
      screen.append(chunk, static_cast<std::size_t>(got));
    }
  };
  // Typing has to wait for the prompt: characters that arrive while the echo is still on would
  // appear on the screen and fail the check at the end.
  readScreen("Kennwort: ");
  ASSERT_NE(screen.find("Kennwort: "), std::string::npos) << screen;
  const std::string typed = "Grüße\n";
  ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(server.AcceptLogin(),
            "Gr\xFC\xDF"
            "e");
  server.Send(kReadRights + kRecord);
  // Reads up to the last words of the record line, so that the client's output is in screen before
  // the checks below.
  readScreen("Analog B 255");
  EXPECT_EQ(server.ReadUntilClientEnds(), "");
  EXPECT_EQ(process::AwaitExit(pid, TClock::now() + kWait), 0);
  // The settings are read after the client has exited, to see what it left behind, and before the
  // terminal is closed, since they are reached through this descriptor.
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  ::close(terminal);
  EXPECT_EQ(screen.find("Grüße"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Rechte: lesen"), std::string::npos) << screen;
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
}

}  // namespace
