// TMainForm: the one window of the program. It owns the device object, the connected clients
// and the listening socket; its methods live in one file per concern:
//   MainForm.cpp        construction, binding of the named controls, destruction
//   MainController.cpp  start-up, shutdown, connect, disconnect, poll, control rules, log,
//                       error reporting
//   MainServer.cpp      start, stop, socket notifications, flushing, finding clients
//   MainProtocol.cpp    login, switch commands, state records
//   MainDisplay.cpp     LED images, analog fields, client list
//   MainBridges.cpp     the open-protocol bridges: their lifecycle, state and switches
//   MainReconnect.cpp   the device away and back: a line that hung up, a long silence
//   MainPacing.cpp      fair turns: bounded reads, commands paced to the device line
//   MainLoginDeadline.cpp  closing clients that do not log in in time
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include "app/Bridge.h"
#include "app/KestrionInterface.h"
#include "app/MainClient.h"
#include "app/PasswordRules.h"
#include "platform/vcl/DeadlineTimer.h"
#include "platform/vcl/Form.h"
#include "platform/vcl/Image.h"
#include "platform/vcl/Memo.h"
#include "platform/vcl/PaintPacer.h"
#include "platform/vcl/Timer.h"
#include "platform/winsock/WinSock.h"
#include "protocol/WireProtocol.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class TClientListModel;

class TMainForm : public vcl::TForm, public TBridgeHost {
 public:
  static constexpr std::uint32_t kPasswordLimit = protocol::kPasswordLimit;
  static constexpr std::uint32_t kSendQueueLimit = 64 * 1024;  // bytes queued per client at most
  static constexpr int kLogLineLimit = 101;

  // Builds the window from its description, binds the controls and runs FormCreate.
  TMainForm();
  // Runs FormDestroy.
  ~TMainForm() override;

  // --- controller (MainController.cpp)
  void FormCreate(vcl::TObject* sender);
  void FormDestroy(vcl::TObject* sender);
  void ConnectButtonClick(vcl::TObject* sender);
  void DisconnectButtonClick(vcl::TObject* sender);
  void TimerTimer(vcl::TObject* sender);
  void ApplicationException(vcl::TObject* sender, const vcl::Exception& e);
  void AddMessage(const std::string& text) override;
  void UpdateControls();
  [[noreturn]] static void RaiseError(const std::string& text);
  [[noreturn]] static void RaiseWinSockError(int code);
  [[noreturn]] static void RaiseLastWinSockError();
  // The line RaiseWinSockError would give, logged where a step must go on after a failure.
  void LogWinSockError(int code);
  static std::string WinSockErrorName(int code);

  // --- server socket (MainServer.cpp)
  void StartButtonClick(vcl::TObject* sender);
  void StopButtonClick(vcl::TObject* sender);
  void WMSocket(vcl::TMessage& message);
  void FlushClient(TClient& client);
  TClient& FindClient(winsock::SOCKET socket);

  // --- client protocol (MainProtocol.cpp)
  void ProcessClientData(TClient& client, const std::uint8_t* bytes, std::uint32_t count);
  void SendState(TClient& client);
  void SendStateToReaders();

  // --- bridges (MainBridges.cpp)
  // Takes a bridge that starts and stops with the server; only while the server is stopped.
  void AddBridge(std::unique_ptr<TBridge> bridge);
  TDeviceState DeviceState() const override;
  // A bridge's switch: logs a failure before it raises it again.
  void SwitchOutputs(std::uint8_t mask, std::uint8_t values, const std::string& peer) override;

  // --- display (MainDisplay.cpp)
  void UpdateDisplay();
  void UpdateClientList();

  // State, for the other units and for tests.
  TKestrionInterface& DeviceObject() { return *Device; }
  const std::vector<std::unique_ptr<TClient>>& ClientList() const { return Clients; }
  bool IsServerRunning() const { return ServerRunning; }
  bool IsWinSockReady() const { return WinSockReady; }

 protected:
  void Dispatch(vcl::TMessage& message) override;

 private:
  void BindControls();
  // server helpers
  void AcceptClient(winsock::SOCKET listenSocket);
  void ReceiveFromClient(winsock::SOCKET socket);
  void CloseClient(winsock::SOCKET socket);
  void RemoveClient(TClient& client);
  // Closes a client that does not take its data; it is removed by RemoveDroppedClients.
  void DropClient(TClient& client);
  // Closes a client the server ends on its own, with the line "Die Verbindung zum Client mit
  // der IP ... und dem Port ..." + ending; it is removed by RemoveDroppedClients.
  void EndClient(TClient& client, const std::string& ending);
  void RemoveDroppedClients();
  // protocol helpers
  void Login(TClient& client);
  // Sets the rights a login ends with (TClient::kRights...), answers and logs the login.
  void FinishLogin(TClient& client, std::uint8_t rights);
  void SwitchOutput(TClient& client, std::uint8_t command);
  protocol::TStateRecord StateRecord() const;
  // Appends to the send queue and flushes; false when the client was dropped for not reading.
  bool QueueForClient(TClient& client, const std::uint8_t* bytes, std::uint32_t count);
  // "mit der IP ... und dem Port ...": how every log line names a client.
  static std::string PeerText(const TClient& client);
  static std::string ClientText(const TClient& client);  // "Der Client " + PeerText
  // bridge helpers
  // The one path of every switch, whoever asks: one device write, the display, a record to
  // every reader, the bridges told, one line naming peer. Raises what the device raises.
  // peer yields the asker's name only once a line is written about it, after the records.
  void SwitchOutputLines(std::uint8_t mask, std::uint8_t values,
                         const std::function<std::string()>& peer);
  void StartBridges();  // raises the first bridge's failure after stopping the started ones
  void StopBridges();
  void NotifyBridges();
  // display helpers
  void ShowComPortDevice();

  // Fields of the design, in its order.
  std::unique_ptr<TKestrionInterface> Device;
  std::vector<std::unique_ptr<TClient>> Clients;  // in the order of acceptance
  winsock::SOCKET ListenSocket = 0;
  std::uint8_t LastInputs = 0;
  std::uint8_t LastAnalogA = 0;
  std::uint8_t LastAnalogB = 0;
  bool WinSockReady = false;
  bool ServerRunning = false;

  std::unordered_map<winsock::SOCKET, TClient*> ClientsBySocket;  // index of Clients
  // The password fields' texts as the window description presets them: known to everybody
  // who has the program, so the server does not start while either stands untouched.
  QString KnownReadPassword;
  QString KnownReadWritePassword;
  bool AcceptFailureReported = false;
  bool PollAnswered = false;  // the device answered the connect's reads or the last poll  //
                              // running out of descriptors is logged once per spell

  // Controls, bound by name from the window description.
  QGroupBox* KestrionGroupBox = nullptr;
  QGroupBox* ServerGroupBox = nullptr;
  QGroupBox* MessageGroupBox = nullptr;
  QComboBox* ComPortComboBox = nullptr;
  QPushButton* ConnectButton = nullptr;
  QPushButton* DisconnectButton = nullptr;
  QLineEdit* AnalogInputAEdit = nullptr;
  QLineEdit* AnalogInputBEdit = nullptr;
  QLineEdit* PortEdit = nullptr;
  QLineEdit* ReadPasswordEdit = nullptr;
  QLineEdit* ReadWritePasswordEdit = nullptr;
  QPushButton* StartButton = nullptr;
  QPushButton* StopButton = nullptr;
  QTreeView* ClientsListView = nullptr;
  QPlainTextEdit* MessageMemo = nullptr;
  std::array<std::unique_ptr<vcl::TImage>, 8> InputLineImages;
  std::array<std::unique_ptr<vcl::TImage>, 8> OutputLineImages;
  std::unique_ptr<vcl::TMemo> Messages;
  std::unique_ptr<TClientListModel> ClientListModel;
  vcl::TTimer Timer;

  std::vector<std::unique_ptr<TBridge>> Bridges;  // in the order added
  std::size_t StartedBridges = 0;                 // Bridges[0 .. StartedBridges) are running

  // --- unattended use (MainUnattended.cpp)
 public:
  // Receives every line AddMessage logs, when it is logged. Process-wide, so that it also
  // gets the lines of the window's own start-up; empty: none.
  using TMessageSink = std::function<void(const std::string& line)>;
  static void SetMessageSink(TMessageSink sink);
  // Makes COMn the port selector's chosen entry; a port that the start-up search did not
  // find (a device that came later) is added at the end of Ports and of the selector.
  void ChooseComPort(int number);
  // The local IPv4 address Start binds to (network byte order); INADDR_ANY as designed.
  void SetListenAddress(std::uint32_t address) { ListenAddress = address; }
  // The password fields' presets, which every copy of the program has.
  std::vector<std::string> WellKnownPasswords() const;
  // The files the fields' passwords came from: Start then follows the service's column of the
  // password rules and names these files. The window never sets them.
  void SetPasswordFiles(const TPasswordFile& read, const TPasswordFile& readWrite);
  // The port Start takes from a port text; raises Start's message when it refuses the text.
  static int CheckedServerPort(const std::string& text);  // (MainServer.cpp, beside Start)

 private:
  static void PassToMessageSink(const std::string& line);
  // The rules for the passwords in the fields now, as the rules see them.
  TPasswordVerdict CheckFieldPasswords() const;
  std::uint32_t ListenAddress = winsock::INADDR_ANY;
  std::optional<std::array<TPasswordFile, 2>> PasswordFiles;  // read, read/write

  // --- device away and back (MainReconnect.cpp)
 public:
  // Ticks of silence after which the service runs the connect sequence again once the device
  // answers: it may have restarted, and its outputs with it.
  static constexpr int kSilentTicksBeforeReconnect = 3;
  // The service's policy for a silent device: logged once, and once when it answers again,
  // with the connect sequence run again after a long silence. The window, without it, logs
  // every silent tick as designed. Set before the device is connected.
  void SetServiceMode(bool serviceMode) { ServiceMode = serviceMode; }
  // The line hung up after a connect: the port is closed, and every tick tries to open it
  // again, until it opens or Trennen ends the wait.
  bool IsDeviceAway() const { return DeviceAway; }

 private:
  // A read or write found the line hung up: logs once, closes the port, keeps the timer.
  void DeviceWentAway();
  // The away state without its line: the port released, the display and the bridges told.
  void MarkDeviceAway();
  // A tick while away: the same port opened again, its name resolved anew.
  void TryDeviceBack();
  // The connect sequence on the closed port (handshake, all outputs off, first reads), then
  // one line and a record to every reader. False, with the port closed, when the device does
  // not come back; then the reason is in failure, and nothing is logged.
  bool BringDeviceBack(std::string& failure);
  // After a connect sequence's first reads: the poll starts from them, the display shows them.
  void PollFromFirstReads();
  // A tick's reads failed for silence: the service logs only the first silent tick.
  bool ReportSilentTick();
  // A tick's reads succeeded after silence: the service's lines, and after a long silence the
  // connect sequence. True when the tick is done with that.
  bool DeviceAnsweredAgain();
  // A switch's one device write; a hung-up line makes the device away, and the switch fails
  // with the line that names peer.
  void WriteSwitchedOutputs(const std::function<std::string()>& peer);
  [[noreturn]] static void RaiseSwitchWhileAway(const std::string& peer);

  bool ServiceMode = false;
  bool DeviceAway = false;
  int SilentTicks = 0;  // consecutive ticks whose reads found no answer

  // --- fair turns and deadlines (MainPacing.cpp, MainLoginDeadline.cpp)
 public:
  // Bytes one read notification takes from a client at most: the rest waits in its socket
  // for the next notification, after the other clients, the poll and the buttons had theirs.
  static constexpr std::uint32_t kReadPiece = 256;
  // A client that has not sent its password's zero byte this long after it connected is
  // closed; once logged in, with any rights, it is never timed out.
  static constexpr std::chrono::seconds kLoginDeadline{60};
  // Another deadline (1 s or more), for tests and benchmarks; counts for every client not
  // logged in yet, from its connection.
  void SetLoginDeadline(std::chrono::seconds deadline);

 private:
  // A read/write client's command goes to the device only when the previous write has left
  // the line and no other writer waits for its turn: true when both hold.
  bool MayCommandNow() const;
  // The writer's next command waits in its socket until its turn on the line.
  void WaitForLine(TClient& client);
  // One receive of what client may take now: a writer one command, everybody else a piece of
  // kReadPiece bytes at most, and a password never beyond its zero byte, so that the commands
  // behind it are taken in turn as well.
  void ReadClientPiece(TClient& client);
  // The line timer: the first writer in line takes its turn, one command.
  void GiveLineTurn();
  void ArmLineTimer();
  // Arms the deadline timer for a client just accepted, unless an earlier deadline is due.
  void WatchLoginDeadline(const TClient& client);
  // The deadline timer: closes the clients whose deadline has passed.
  void CloseLateLogins();
  // The client list's view hears of new rows with the next pass, during a burst once a frame.
  void PaceClientListPainting();

  std::deque<winsock::SOCKET> LineQueue;           // writers waiting for the line, first come first
  std::unique_ptr<vcl::TDeadlineTimer> LineTimer;  // due when the line is free
  std::unique_ptr<vcl::TDeadlineTimer> LoginTimer;  // due at the next login deadline
  std::chrono::seconds LoginDeadline = kLoginDeadline;
  // What each LED image shows (inputs 0-7, outputs 8-15): 0 nothing yet, else 1 + 2 *
  // colour + on, so that only a change loads a bitmap and repaints.
  std::array<std::uint8_t, 16> ShownLEDs{};
  std::unique_ptr<vcl::TPaintPacer> ClientListPacer;
  std::size_t DroppedClients = 0;  // marked Dropped since the last RemoveDroppedClients
};
