// One session of kestrion-client: login, the loop over the socket and standard input, the end.
// Touches the connection, standard input (commands) and standard output (one line per event).
#include "client/Session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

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

}  // namespace

int RunSession(const TClientOptions& options, const std::string& password) {
  TConnection connection(options.Host, options.Port, kConnectTimeout);
  connection.Send(password + '\0', TClock::now() + kSendTimeout);

  std::string received;
  const std::uint8_t rights = ReceiveRights(connection, received);
  const auto rightsLine = RightsLine(rights);
  if (!rightsLine) throw EConnectionError(kUnknownRights + std::to_string(rights));
  PrintLine(*rightsLine);
  if (rights == protocol::kRightsNone) throw ERightsError(kRefused);
  if (rights != protocol::kRightsReadWrite && !options.Commands.empty()) {
    throw ERightsError(kReadOnly);
  }

  std::uint64_t commandsSent = 0;
  auto sendCommand = [&](std::uint8_t command) {
    connection.Send(std::string(1, static_cast<char>(command)), TClock::now() + kSendTimeout);
    ++commandsSent;
  };
  for (const std::uint8_t command : options.Commands) sendCommand(command);

  const bool stdinCommands = CommandsFromStdin(options);
  TCommandInput input;
  if (!stdinCommands) input.MarkEnded();
  // Without --count and --wait, the session ends once no more commands come and each one
  // sent has been followed by a record; without any commands at all, by the server's end.
  const bool endsByCommands = !options.Commands.empty() || stdinCommands;
  const bool openEnded = !options.Count && !options.Wait;
  const auto waitDeadline =
      options.Wait ? TClock::now() + *options.Wait : TClock::time_point::max();
  const auto firstRecordDeadline = TClock::now() + kReplyTimeout;
  std::uint64_t recordsPrinted = 0;
  bool serverEnded = false;

  for (;;) {
    while (received.size() >= protocol::kRecordSize) {
      protocol::TStateRecord record;
      for (std::size_t i = 0; i < protocol::kRecordSize; ++i) {
        record[i] = static_cast<std::uint8_t>(received[i]);
      }
      received.erase(0, protocol::kRecordSize);
      PrintLine(RecordLine(record));
      ++recordsPrinted;
      if (options.Count && recordsPrinted >= *options.Count) {
        connection.Finish(kFinishTimeout);
        return kExitSuccess;
      }
    }
    if (openEnded && endsByCommands && input.Ended() && recordsPrinted >= 1 + commandsSent) {
      connection.Finish(kFinishTimeout);
      return kExitSuccess;
    }
    if (serverEnded) {
      if (!received.empty()) throw EConnectionError(kEndedInRecord);
      if (openEnded && !endsByCommands) return kExitSuccess;
      throw EConnectionError(kServerEnded);
    }
    const auto now = TClock::now();
    if (now >= waitDeadline) {
      connection.Finish(kFinishTimeout);
      return kExitSuccess;
    }
    if (recordsPrinted == 0 && now >= firstRecordDeadline) throw EConnectionError(kNoFirstRecord);

    pollfd entries[2] = {{connection.Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = input.Ended() ? 1 : 2;
    const auto deadline =
        recordsPrinted == 0 ? std::min(waitDeadline, firstRecordDeadline) : waitDeadline;
    const int ready = ::poll(entries, count, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw EConnectionError(kServerEnded);
    if (entries[0].revents != 0) serverEnded = !connection.Receive(received);
    if (count == 2 && (entries[1].revents & POLLNVAL)) {
      input.MarkEnded();
    } else if (count == 2 && entries[1].revents != 0) {
      input.Read([&](const std::string& line) {
        if (IsBlank(line)) return;
        const auto command =
            ParseCommand(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
        if (!command) throw EUsageError(kBadCommandLine + line);
        if (rights != protocol::kRightsReadWrite) throw ERightsError(kReadOnly);
        sendCommand(*command);
      });
    }
  }
}

}  // namespace client
