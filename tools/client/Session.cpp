// One session of kestrion-client: the login, then TSession over the socket and standard input
// until one of its ends. Touches the connection, standard input (commands) and standard output
// (one line per event).
#include "client/Session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "client/ClientErrors.h"
#include "client/Connection.h"
#include "client/StateRecord.h"
#include "protocol/WireProtocol.h"

namespace client {

namespace {

constexpr const char* kNoRightsByte = "Der Server hat das Rechte-Byte nicht rechtzeitig gesendet.";
constexpr const char* kEndedBeforeRights =
    "Der Server hat die Verbindung vor dem Rechte-Byte beendet.";
constexpr const char* kUnknownRights = "Der Server hat ein unbekanntes Rechte-Byte gesendet: ";
constexpr const char* kRefused =
    "Die Anmeldung wurde abgelehnt: das Kennwort gewährt keine Rechte.";
constexpr const char* kReadOnly =
    "Schaltbefehle verlangen Schreibrechte; das Kennwort gewährt nur Lesezugriff.";
constexpr const char* kNoFirstRecord = "Der Server hat den Zustand nicht rechtzeitig gesendet.";
constexpr const char* kServerEnded = "Der Server hat die Verbindung beendet.";
constexpr const char* kEndedInRecord =
    "Der Server hat die Verbindung mitten in einem Zustand beendet.";
constexpr const char* kBadCommandLine =
    "Ungültiger Befehl auf der Standardeingabe (erwartet \"N on\" oder \"N off\" mit N von 0 "
    "bis 7): ";

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Collects standard input into lines of switch commands.
class TCommandInput {
 public:
  bool Ended() const { return ended_; }

  // Reads what standard input holds now; complete lines go to onLine, and at the end the last
  // line even without its LF.
  template <typename TOnLine>
  void Read(TOnLine&& onLine) {
    char chunk[1024];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      ended_ = true;
      if (!pending_.empty()) onLine(pending_);
      pending_.clear();
      return;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    std::size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
      const std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      onLine(line);
    }
  }
  void MarkEnded() { ended_ = true; }

 private:
  std::string pending_;
  bool ended_ = false;
};

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

std::uint8_t ReceiveRights(TConnection& connection, std::string& received) {
  const auto deadline = TClock::now() + kReplyTimeout;
  while (received.empty()) {
    if (!connection.WaitReadable(deadline)) throw EConnectionError(kNoRightsByte);
    if (!connection.Receive(received) && received.empty()) {
      throw EConnectionError(kEndedBeforeRights);
    }
  }
  const auto rights = static_cast<std::uint8_t>(received[0]);
  received.erase(0, 1);
  return rights;
}

// Sends the password and prints the rights it gives; refuses the session when they allow
// nothing or not the commands given. received keeps what came after the rights byte.
std::uint8_t LogIn(TConnection& connection, const std::string& password,
                   const TClientOptions& options, std::string& received) {
  connection.Send(password + static_cast<char>(protocol::kPasswordEnd),
                  TClock::now() + kSendTimeout);
  const std::uint8_t rights = ReceiveRights(connection, received);
  const auto rightsLine = RightsLine(rights);
  if (!rightsLine) throw EConnectionError(kUnknownRights + std::to_string(rights));
  PrintLine(*rightsLine);
  if (rights == protocol::kRightsNone) throw ERightsError(kRefused);
  if (rights != protocol::kRightsReadWrite && !options.Commands.empty()) {
    throw ERightsError(kReadOnly);
  }
  return rights;
}

// How a session that is over ends: with the orderly end of our side, or at the server's.
enum class TEnd { kFinish, kServerClosed };

// A session after its login: the records as they come, the commands, and when it ends.
// Throws an EClientError for every end that is a failure.
class TSession {
 public:
  TSession(const TClientOptions& options, TConnection& connection, std::uint8_t rights,
           std::string received)
      : options_(options),
        connection_(connection),
        rights_(rights),
        received_(std::move(received)),
        stdinCommands_(CommandsFromStdin(options)),
        endsByCommands_(!options.Commands.empty() || stdinCommands_),
        openEnded_(!options.Count && !options.Wait) {
    if (!stdinCommands_) input_.MarkEnded();
  }

  // Sends the command arguments; --wait and the first record's time-out count from here.
  void Start() {
    for (const std::uint8_t command : options_.Commands) SendCommand(command);
    waitDeadline_ = options_.Wait ? TClock::now() + *options_.Wait : TClock::time_point::max();
    firstRecordDeadline_ = TClock::now() + kReplyTimeout;
  }

  // Prints each complete record that has arrived; true once --count of them are printed.
  bool PrintRecords() {
    while (received_.size() >= protocol::kRecordSize) {
      protocol::TStateRecord record;
      std::copy_n(received_.begin(), protocol::kRecordSize, record.begin());
      received_.erase(0, protocol::kRecordSize);
      PrintLine(RecordLine(record));
      ++recordsPrinted_;
      if (options_.Count && recordsPrinted_ >= *options_.Count) return true;
    }
    return false;
  }

  // How the session ends now, if it does.
  std::optional<TEnd> EndNow() const {
    // Without --count and --wait: once no more commands come and each one sent has been
    // followed by a record; without any commands at all, by the server's end.
    if (openEnded_ && endsByCommands_ && input_.Ended() && recordsPrinted_ >= 1 + commandsSent_) {
      return TEnd::kFinish;
    }
    if (serverEnded_) return AtServersEnd();
    const auto now = TClock::now();
    if (now >= waitDeadline_) return TEnd::kFinish;
    if (recordsPrinted_ == 0 && now >= firstRecordDeadline_) {
      throw EConnectionError(kNoFirstRecord);
    }
    return std::nullopt;
  }

  // Waits for the server or standard input until the next deadline and takes what came.
  void WaitAndTake() {
    pollfd entries[2] = {{connection_.Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = input_.Ended() ? 1 : 2;
    const auto deadline =
        recordsPrinted_ == 0 ? std::min(waitDeadline_, firstRecordDeadline_) : waitDeadline_;
    const int ready = ::poll(entries, count, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) return;
    if (ready < 0) throw EConnectionError(kServerEnded);
    if (entries[0].revents != 0) serverEnded_ = !connection_.Receive(received_);
    if (count == 2) TakeInput(entries[1].revents);
  }

 private:
  TEnd AtServersEnd() const {
    if (!received_.empty()) throw EConnectionError(kEndedInRecord);
    if (openEnded_ && !endsByCommands_) return TEnd::kServerClosed;
    throw EConnectionError(kServerEnded);
  }

  void TakeInput(short events) {
    if (events & POLLNVAL) {
      input_.MarkEnded();
    } else if (events != 0) {
      input_.Read([this](const std::string& line) { TakeCommandLine(line); });
    }
  }

  void TakeCommandLine(const std::string& line) {
    if (IsBlank(line)) return;
    const auto command = ParseCommand(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    if (!command) throw EUsageError(kBadCommandLine + line);
    if (rights_ != protocol::kRightsReadWrite) throw ERightsError(kReadOnly);
    SendCommand(*command);
  }

  void SendCommand(std::uint8_t command) {
    connection_.Send(std::string(1, static_cast<char>(command)), TClock::now() + kSendTimeout);
    ++commandsSent_;
  }

  const TClientOptions& options_;
  TConnection& connection_;
  const std::uint8_t rights_;
  std::string received_;  // bytes from the server not yet printed
  const bool stdinCommands_;
  const bool endsByCommands_;  // commands are given, as arguments or on standard input
  const bool openEnded_;       // neither --count nor --wait
  TCommandInput input_;
  TClock::time_point waitDeadline_ = TClock::time_point::max();
  TClock::time_point firstRecordDeadline_ = TClock::time_point::max();
  std::uint64_t commandsSent_ = 0;
  std::uint64_t recordsPrinted_ = 0;
  bool serverEnded_ = false;
};

}  // namespace

int RunSession(const TClientOptions& options, const std::string& password) {
  TConnection connection(options.Host, options.Port, kConnectTimeout);
  std::string received;
  const std::uint8_t rights = LogIn(connection, password, options, received);
  TSession session(options, connection, rights, std::move(received));
  session.Start();
  for (;;) {
    const std::optional<TEnd> end =
        session.PrintRecords() ? std::optional<TEnd>(TEnd::kFinish) : session.EndNow();
    if (end) {
      if (*end == TEnd::kFinish) connection.Finish(kFinishTimeout);
      return kExitSuccess;
    }
    session.WaitAndTake();
  }
}

}  // namespace client
