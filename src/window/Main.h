// TMainForm: the one window of the program, a face of the server. Its handlers ask the server
// (TKestrionServer) and it shows what the server announces; its methods live in one file per
// concern:
//   MainForm.cpp        construction, binding of the named controls, destruction
//   MainController.cpp  start-up, shutdown, the buttons, the control rules, the message log
//   MainDisplay.cpp     LED images, analog fields, client list
// It owns no device, client or socket: those are the server's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QString>

#include "app/Server.h"
#include "platform/vcl/widgets/Form.h"
#include "platform/vcl/widgets/Image.h"
#include "platform/vcl/widgets/Memo.h"
#include "platform/vcl/widgets/PaintPacer.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class TClientListModel;

class TMainForm : public vcl::TForm {
 public:
  static constexpr int kLogLineLimit = 101;

  // Builds the window from its description, binds the controls and runs FormCreate, which
  // starts the server object up.
  explicit TMainForm(TKestrionServer& server);
  // Runs FormDestroy.
  ~TMainForm() override;

  // --- controller (MainController.cpp)
  void FormCreate(vcl::TObject* sender);
  void FormDestroy(vcl::TObject* sender);
  void ConnectButtonClick(vcl::TObject* sender);
  void DisconnectButtonClick(vcl::TObject* sender);
  void StartButtonClick(vcl::TObject* sender);
  void StopButtonClick(vcl::TObject* sender);
  void ApplicationException(vcl::TObject* sender, const vcl::Exception& e);
  // One line into the message log, which keeps the last kLogLineLimit lines.
  void AddMessage(const std::string& text);
  void UpdateControls();

  // --- display (MainDisplay.cpp)
  void UpdateDisplay();
  void UpdateClientList();

 private:
  void BindControls();
  // The server hears the password fields' texts whenever they change: a client that logs in
  // after a stop compares with what the fields hold then.
  void HandPasswords();
  // The rules' view of the two fields, for Start.
  TPasswordSource FieldSource(TPasswordRole role, const QLineEdit* field,
                              const QString& preset) const;
  // The server's events, as the window shows them.
  void Subscribe();
  // display helpers
  void ShowComPortDevice();
  // The client list's view hears of new rows with the next pass, during a burst once a frame.
  void PaceClientListPainting();

  TKestrionServer& Server;  // not owned; lives longer than the window
  TDeviceState Shown;       // the state the display shows

  // The password fields' texts as the window description presets them: known to everybody
  // who has the program, so the server does not start while either stands untouched.
  QString KnownReadPassword;
  QString KnownReadWritePassword;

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

  // What each LED image shows (inputs 0-7, outputs 8-15): 0 nothing yet, else 1 + 2 *
  // colour + on, so that only a change loads a bitmap and repaints.
  std::array<std::uint8_t, 16> ShownLEDs{};
  std::unique_ptr<vcl::TPaintPacer> ClientListPacer;

  TFanOut<TLogLine>::TSubscription MessageWatch;
  TFanOut<TDeviceState>::TSubscription StateWatch;
  TFanOut<TClientChange>::TSubscription ClientWatch;
  TFanOut<bool>::TSubscription RunningWatch;
};
