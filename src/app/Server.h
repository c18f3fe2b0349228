// TKestrionServer: the system without its window. It owns the device object, its poll, the
// connected TCP clients, the listening socket, the passwords, the one switch path and the
// bridges, runs on the event loop alone, and announces what happens to its faces (the
// window, the service, the bridges). Its methods live in one file per concern:
//   ServerController.cpp     start-up, shutdown, connect, disconnect
//   ServerPoll.cpp           the poll: a tick's three exchanges, its readings taken together
//   ServerLog.cpp            the log and its fan-out, error reporting
//   ServerSocket.cpp         start, stop, socket notifications, flushing, finding clients
//   ServerProtocol.cpp       login, switch commands, state records
//   ServerPasswords.cpp      the two passwords, the port chosen by number
//   ServerBridges.cpp        the bridges' lifecycle, the one switch path
//   ServerReconnect.cpp      the device away and back: a line that hung up, a long silence
//   ServerLine.cpp           the line's turns: the poll first, then the faces' merged wishes
//                            and the TCP writers' commands, in turn, each when the line is free
//   ServerLoginDeadline.cpp  closing clients that do not log in in time
//   ServerPeers.cpp          every protocol's peers in one list
// It shows nothing and asks nobody: the faces decide what to show of its events.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/Bridge.h"
#include "app/Client.h"
#include "app/DeviceLine.h"
#include "app/KestrionInterface.h"
#include "app/PasswordRules.h"
#include "app/RepeatedLines.h"
#include "app/ServerEvents.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/DeadlineTimer.h"
#include "platform/vcl/Timer.h"
#include "platform/winsock/WinSock.h"
#include "protocol/WireProtocol.h"

// What a start of the TCP server takes: its port, its address and the two passwords with
// what the password rules need to know of them.
struct TServerStart {
  int Port = protocol::kDefaultPort;                  // checked by the caller (CheckedServerPort)
  std::uint32_t ListenAddress = winsock::INADDR_ANY;  // IPv4, network byte order
  TPasswordMode Mode = TPasswordMode::Window;
  TPasswordSource Read;
  TPasswordSource ReadWrite;
};

class TKestrionServer : public vcl::TObject, public TBridgeHost {
 public:
  static constexpr std::uint32_t kPasswordLimit = protocol::kPasswordLimit;
  static constexpr std::uint32_t kSendQueueLimit = 64 * 1024;  // bytes queued per client at most
  static constexpr std::uint32_t kPollIntervalMs = 1000;
  // The passwords every copy of the program presets (the window's fields show them).
  static constexpr const char* kPresetReadPassword = "QVK";
  static constexpr const char* kPresetReadWritePassword = "WBN/RX";

  // Registers the handle socket notifications go to; does nothing else yet (StartUp).
  TKestrionServer();
  // ShutDown, if nobody did.
  ~TKestrionServer() override;
  TKestrionServer(const TKestrionServer&) = delete;
  TKestrionServer& operator=(const TKestrionServer&) = delete;

  // --- start-up, shutdown and the device link (ServerController.cpp)
  // Creates the device object, which finds the ports, and the socket layer; logs how that
  // went. The faces subscribe before, so that they hear these first lines.
  void StartUp();
  // Closes every socket, cleans up the socket layer, frees the device object (closing its
  // port without a byte to the device) and the clients. Logs nothing; runs once.
  void ShutDown();
  // Opens the port with that index of DeviceObject().Ports (-1: none), runs the connect
  // sequence and the first reads, starts the poll. Raises what the device raises; the port
  // is closed again then.
  void Connect(int portIndex);
  // Ends the poll and closes the port (or the wait for a device that is away).
  void Disconnect();
  // The poll tick: starts its three exchanges, which take the line's next turns; a tick still
  // under way lets this one pass.
  void TimerTimer(vcl::TObject* sender);
  bool Polling() const { return TickStep >= 0; }
  // The line is free and nobody waits for it: a switch would go out at once.
  bool LineIdle() const { return MayCommandNow(); }
  void SetPollInterval(std::uint32_t milliseconds);
  // The index in Ports of COMn; a port the start-up search did not find (a device that came
  // later) is added at the end of Ports.
  int ChooseComPort(int number);
  // The service's policy for a silent device: logged once, and once when it answers again,
  // with the connect sequence run again after a long silence. Without it every silent tick
  // is logged. Set before the device is connected.
  void SetServiceMode(bool serviceMode) { ServiceMode = serviceMode; }

  const TKestrionInterface& DeviceObject() const { return *Device; }
  // The port is open, or the device is away and its port is tried again at every tick.
  bool IsConnected() const { return Device && (Device->IsOpen() || DeviceAway); }
  bool IsDeviceAway() const { return DeviceAway; }
  TDeviceState DeviceState() const override;

  // --- the TCP server (ServerSocket.cpp)
  // Checks the passwords by their rules, listens, starts the bridges. Raises the refusal or
  // the socket error; nothing is left running then.
  void Start(const TServerStart& start);
  // Closes the listening socket, ends every client's sending side, stops the bridges. Every
  // step is tried; a failing one is logged.
  void Stop();
  // The port a port text stands for; raises the designed message when it is none.
  static int CheckedServerPort(const std::string& text);
  void WMSocket(vcl::TMessage& message);
  vcl::HWND Handle() const { return Window; }
  const std::vector<std::unique_ptr<TClient>>& ClientList() const { return Clients; }
  bool IsServerRunning() const { return ServerRunning; }
  bool IsWinSockReady() const { return WinSockReady; }

  // --- passwords (ServerPasswords.cpp)
  // The passwords a login is compared with from now on (UTF-8, as typed or read); a
  // password with a character outside Windows-1252 matches no client.
  void SetPasswords(const std::string& read, const std::string& readWrite);
  static std::vector<std::string> WellKnownPasswords();

  // --- the log (ServerLog.cpp)
  TServerEvents& Events() override { return Announcements; }
  void AddMessage(const std::string& text, TSeverity severity) override;
  // A failure that reached the application's guard: its message, as an error, or as a
  // warning where it is a silent device.
  void ReportFailure(const vcl::Exception& e);
  [[noreturn]] static void RaiseError(const std::string& text);
  [[noreturn]] static void RaiseWinSockError(int code);
  [[noreturn]] static void RaiseLastWinSockError();
  static std::string WinSockErrorName(int code);

  // --- bridges (ServerBridges.cpp)
  // Takes a bridge that starts and stops with the server; only while the server is stopped.
  void AddBridge(std::unique_ptr<TBridge> bridge);
  std::uint8_t JudgePassword(const std::string& bytes) const override;
  // A bridge's switch; a failure is logged, and its Done hears it.
  void SwitchOutputs(TSwitchRequest request) override;
  TServerCounters& Counters() override { return Counted; }
  std::chrono::steady_clock::time_point LastAnswerAt() const override { return LastAnswerTime; }

  // --- every protocol's peers (ServerPeers.cpp)
  // The TCP clients in the order of acceptance, then the faces' peers in the order they came.
  std::vector<TPeer> Peers() const;
  std::uint64_t PeerCame(const TPeer& peer) override;
  void PeerWent(std::uint64_t id) override;
  std::size_t PeerCount(const std::string& protocol) const override;

  // --- deadlines (ServerLoginDeadline.cpp, ServerLine.cpp)
  // Bytes one read notification takes from a client at most: the rest waits in its socket
  // for the next notification, after the other clients, the poll and the faces had theirs.
  static constexpr std::uint32_t kReadPiece = 256;
  // A client that has not sent its password's zero byte this long after it connected is
  // closed; once logged in, with any rights, it is never timed out.
  static constexpr std::chrono::seconds kLoginDeadline{60};
  // Another deadline (1 s or more), for tests and benchmarks; counts for every client not
  // logged in yet, from its connection.
  void SetLoginDeadline(std::chrono::seconds deadline);
  // Off only where the line is a simulation that takes no time (the protocol fuzzer): then
  // commands are not paced to the line's speed.
  void SetLinePaced(bool paced);
  // Shorter than the device's 100 ms only where the line is a simulation that answers at
  // once (the protocol fuzzer), so that a silent device costs no real time. After StartUp.
  void SetReplyTimeout(std::chrono::milliseconds timeout) { Device->SetReplyTimeout(timeout); }
  // A silence this long, and the service runs the connect sequence again once the device
  // answers: it may have restarted, and its outputs with it.
  static constexpr std::chrono::seconds kSilenceBeforeReconnect{3};
  // The window logs a silent device at most this often, whatever the poll's interval.
  static constexpr std::chrono::seconds kSilentLineInterval{1};

 private:
  // --- controller helpers
  // The state has changed: the faces hear it.
  void AnnounceState();
  // --- log helpers
  // The line RaiseWinSockError would give, logged where a step must go on after a failure.
  void LogWinSockError(int code);
  // --- server helpers
  void AcceptClient(winsock::SOCKET listenSocket);
  void ReceiveFromClient(winsock::SOCKET socket);
  void CloseClient(winsock::SOCKET socket);
  void FlushClient(TClient& client);
  TClient& FindClient(winsock::SOCKET socket);
  void RemoveClient(TClient& client);
  // Closes a client that does not take its data; it is removed by RemoveDroppedClients.
  void DropClient(TClient& client);
  // Closes a client the server ends on its own, with the line "Die Verbindung zum Client mit
  // der IP ... und dem Port ..." + ending; it is removed by RemoveDroppedClients.
  void EndClient(TClient& client, const std::string& ending);
  // A client whose connection broke (reset, aborted, timed out): ended with one line naming
  // the error, "... wurde getrennt: WSAECONNRESET."
  void SeverClient(TClient& client, int code);
  void RemoveDroppedClients();
  void AnnounceClient(TClientChange::TKind kind, const TClient& client);
  // The window's client event and the peers' event for one TCP client.
  void AnnounceClientChange(const TClientChange& change);
  // --- protocol helpers
  void ProcessClientData(TClient& client, const std::uint8_t* bytes, std::uint32_t count);
  void SendState(TClient& client);
  void SendStateToReaders();
  void Login(TClient& client);
  // Sets the rights a login ends with (TClient::kRights...), answers and logs the login.
  void FinishLogin(TClient& client, std::uint8_t rights);
  void SwitchOutput(TClient& client, std::uint8_t command);
  protocol::TStateRecord StateRecord() const;
  // Appends to the send queue and flushes; false when the client was dropped for not reading
  // or ended because its connection broke.
  bool QueueForClient(TClient& client, const std::uint8_t* bytes, std::uint32_t count);
  // "mit der IP ... und dem Port ...": how every log line names a client.
  static std::string PeerText(const TClient& client);
  static std::string ClientText(const TClient& client);  // "Der Client " + PeerText
  // --- bridge helpers
  // A TCP client's switch in its turn: one device write, a record to every reader, the faces
  // told, one line naming peer. False when the line hung up (the switch is refused); raises
  // what the device raises otherwise. peer yields the asker's name only once a line is
  // written about it, after the records.
  bool SwitchOutputLines(std::uint8_t mask, std::uint8_t values,
                         const std::function<std::string()>& peer);
  void StartBridges();  // raises the first bridge's failure after stopping the started ones
  void StopBridges();
  // --- device away and back (ServerReconnect.cpp)
  // A read or write found the line hung up: logs once, closes the port, keeps the timer.
  void DeviceWentAway();
  // The away state without its line: the port released, the faces told.
  void MarkDeviceAway();
  // A tick while away: the same port opened again, its name resolved anew.
  void TryDeviceBack();
  // The connect sequence on the closed port (handshake, all outputs off, first reads), then
  // one line and a record to every reader. False, with the port closed, when the device does
  // not come back; then the reason is in failure, and nothing is logged.
  bool BringDeviceBack(std::string& failure);
  // After a connect sequence's first reads: the poll starts from them, the faces hear them.
  void PollFromFirstReads();
  // A tick went unanswered: the faces hear it; the service logs only the first of a silence,
  // the window each, but once a second at most.
  void TickUnanswered(const std::string& failure);
  // A tick's reads succeeded after silence: the service's lines, and after a long silence the
  // connect sequence. True when the tick is done with that.
  bool DeviceAnsweredAgain();
  // A switch while the device is away: the first of the spell for peer is logged, the others
  // are counted; EndAwayRefusals writes the counts when the spell ends.
  void RefuseWhileAway(const std::string& peer);
  void EndAwayRefusals();
  // A switch's one device write; a hung-up line makes the device away, and the switch is
  // refused for peer: false then.
  bool WriteSwitchedOutputs(const std::function<std::string()>& peer);
  // --- the poll (ServerPoll.cpp)
  void StartTickExchange();
  void TickReplied(std::optional<std::uint8_t> reply);
  void TickAnswered();
  // The tick under way ends without its readings (the port closed, the line failed).
  void DropTick();
  // A read of the line failed: a hang-up makes the device away, anything else is a failure.
  void LineFailed(const vcl::Exception& e);
  // --- the line's turns (ServerLine.cpp)
  // A read/write client's command goes to the device only when the line is free and nobody
  // else waits for it: true when both hold.
  bool MayCommandNow() const;
  // The writer's next command waits in its socket until its turn on the line.
  void WaitForLine(TClient& client);
  // The faces' waiting wishes, merged into one device write: one record, a line for each.
  void WriteWishes();
  // Wishes that cannot go out now (the device away, the server stopped) hear it.
  void RefuseWishes();
  // Tells the wishes of a write that it has left the line, once it has (or at once, all of
  // them, when the server stops: the bytes are the driver's then).
  void ConfirmSent(bool all = false);
  // One receive of what client may take now: a writer one command, everybody else a piece of
  // kReadPiece bytes at most, and a password never beyond its zero byte, so that the commands
  // behind it are taken in turn as well.
  void ReadClientPiece(TClient& client);
  // The line timer, and whoever finds the line free: the next turn, by the order above.
  void GiveLineTurn();
  void TakeLineTurns();
  void ArmLineTimer();
  // --- login deadline helpers (ServerLoginDeadline.cpp)
  // Arms the deadline timer for a client just accepted, unless an earlier deadline is due.
  void WatchLoginDeadline(const TClient& client);
  // The deadline timer: closes the clients whose deadline has passed.
  void CloseLateLogins();

  // Fields of the design, in its order.
  std::unique_ptr<TKestrionInterface> Device;
  std::vector<std::unique_ptr<TClient>> Clients;  // in the order of acceptance
  winsock::SOCKET ListenSocket = 0;
  std::uint8_t LastInputs = 0;
  std::uint8_t LastAnalogA = 0;
  std::uint8_t LastAnalogB = 0;
  bool WinSockReady = false;
  bool ServerRunning = false;

  TServerEvents Announcements;
  TServerCounters Counted;
  vcl::HWND Window = 0;  // the handle WSAAsyncSelect posts to; ours from construction on
  vcl::TTimer Timer;     // the poll: on while connected
  bool ShutDownDone = false;

  std::unordered_map<winsock::SOCKET, TClient*> ClientsBySocket;  // index of Clients
  // The passwords a login compares with, as the bytes a client sends; none when a character
  // has no Windows-1252 byte, so that such a password matches no client.
  std::optional<std::string> ReadPassword;
  std::optional<std::string> ReadWritePassword;
  std::size_t DroppedClients = 0;      // marked Dropped since the last RemoveDroppedClients
  bool AcceptFailureReported = false;  // running out of descriptors is logged once per spell
  bool PollAnswered = false;           // the device answered the connect's reads or the last poll

  std::vector<std::unique_ptr<TBridge>> Bridges;  // in the order added
  std::size_t StartedBridges = 0;                 // Bridges[0 .. StartedBridges) are running

  bool ServiceMode = false;
  bool DeviceAway = false;
  bool Silent = false;                                       // the last tick went unanswered
  std::chrono::steady_clock::time_point LastAnswerTime{};    // of a connect or a tick
  std::chrono::steady_clock::time_point LastSilentLineAt{};  // the window's
  std::map<std::string, int> AwayRefusals;  // switches refused in this away spell, by peer

  std::unique_ptr<TDeviceLine> Line;  // the exchanges on the event loop; with Device
  int TickStep = -1;                  // -1: no tick under way; else its next query, 0 to 2
  std::array<std::uint8_t, 3> TickReadings{};
  std::chrono::steady_clock::time_point TickStarted{};
  std::vector<TSwitchRequest> Wishes;  // the faces' switches waiting for the line, in order
  bool WishesNext = false;             // whose turn is next: the wishes' or the writers'
  // Wishes of writes still on the line, with when each write has left it.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<TSwitchRequest>>> Sending;
  TRepeatedLines StatesSentLines;  // the service's "Den Clients ... gesendet.", by the rule

  std::deque<winsock::SOCKET> LineQueue;           // writers waiting for the line, first come first
  std::unique_ptr<vcl::TDeadlineTimer> LineTimer;  // due when the line is free
  std::unique_ptr<vcl::TDeadlineTimer> LoginTimer;  // due at the next login deadline

  std::map<std::uint64_t, TPeer> FacePeers;  // by the number PeerCame gave, in that order
  std::uint64_t NextPeerId = 1;
  std::chrono::seconds LoginDeadline = kLoginDeadline;
};
