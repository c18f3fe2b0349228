// Construction and destruction of the main window: the controls of the window description
// bound by name, their events tied to the handlers.
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include "window/ClientListModel.h"
#include "window/Main.h"

namespace {

// Name under which vcl::TForm is given the window description; BindControls finds the controls in
// it by name.
constexpr const char* kDescription = "TMAINFORM";

// Runs a handler of the form under the application's guard.
template <class Handler>
auto Guarded(TMainForm* form, Handler handler) {
  // The closures hold form and handler by value, since they run long after Guarded has returned.
  // They take no argument, so the checked flag of clicked is dropped, and the handler gets nullptr
  // as its sender.
  return [form, handler] {
    vcl::Application->Guard(form, [form, handler] { (form->*handler)(nullptr); });
  };
}

}  // namespace

// BindControls runs first because FormCreate may use the control pointers, Messages and
// ClientListModel, which are unset until then. Only FormCreate runs under the guard here.
TMainForm::TMainForm(TKestrionServer& server) : vcl::TForm(kDescription), Server(server) {
  BindControls();
  vcl::Application->Guard(this, [this] { FormCreate(this); });
}

// FormDestroy runs in the destructor's body, so members such as Messages and ClientListModel still
// exist for it; they are destroyed after the body.
TMainForm::~TMainForm() {
  vcl::Application->Guard(this, [this] { FormDestroy(this); });
}

// The order matters: pointers first, then the objects built on them, and the signals last, so that
// no handler runs while the form is half bound.
void TMainForm::BindControls() {
  KestrionGroupBox = Control<QGroupBox>("KestrionGroupBox");
  ServerGroupBox = Control<QGroupBox>("ServerGroupBox");
  MessageGroupBox = Control<QGroupBox>("MessageGroupBox");
  ComPortComboBox = Control<QComboBox>("ComPortComboBox");
  ConnectButton = Control<QPushButton>("ConnectButton");
  DisconnectButton = Control<QPushButton>("DisconnectButton");
  AnalogInputAEdit = Control<QLineEdit>("AnalogInputAEdit");
  AnalogInputBEdit = Control<QLineEdit>("AnalogInputBEdit");
  PortEdit = Control<QLineEdit>("PortEdit");
  ReadPasswordEdit = Control<QLineEdit>("ReadPasswordEdit");
  ReadWritePasswordEdit = Control<QLineEdit>("ReadWritePasswordEdit");
  StartButton = Control<QPushButton>("StartButton");
  StopButton = Control<QPushButton>("StopButton");
  ClientsListView = Control<QTreeView>("ClientsListView");
  MessageMemo = Control<QPlainTextEdit>("MessageMemo");
  // Taken before textChanged is connected further down, so the texts of the description count as
  // known and are not reported as a change.
  KnownReadPassword = ReadPasswordEdit->text();
  KnownReadWritePassword = ReadWritePasswordEdit->text();
  for (int line = 0; line < 8; ++line) {
    const std::string index = std::to_string(line);
    InputLineImages[line] =
        std::make_unique<vcl::TImage>(Control<QLabel>(("InputLine" + index + "Image").c_str()));
    OutputLineImages[line] =
        std::make_unique<vcl::TImage>(Control<QLabel>(("OutputLine" + index + "Image").c_str()));
  }
  Messages = std::make_unique<vcl::TMemo>(MessageMemo);

  ClientListModel = std::make_unique<TClientListModel>(
      Server.ClientList(), ClientsListView->property("columnCaptions").toStringList());
  // Must come before the widths are set: the header has no sections until the view has a model,
  // and resizing a missing section does nothing.
  ClientsListView->setModel(ClientListModel.get());
  const QStringList widths = ClientsListView->property("columnWidths").toString().split(',');
  for (int column = 0; column < widths.size(); ++column) {
    // The widths are one comma-separated text: "120, 80" gives column 0 a width of 120 and column
    // 1, once trimmed, 80.
    ClientsListView->header()->resizeSection(column, widths[column].trimmed().toInt());
  }

  // The description's timer is the server's poll: it runs while the device is connected.
  Server.SetPollInterval(DescriptionProperty("timerInterval").toUInt());

  QObject::connect(ConnectButton, &QPushButton::clicked,
                   Guarded(this, &TMainForm::ConnectButtonClick));
  QObject::connect(DisconnectButton, &QPushButton::clicked,
                   Guarded(this, &TMainForm::DisconnectButtonClick));
  QObject::connect(StartButton, &QPushButton::clicked, Guarded(this, &TMainForm::StartButtonClick));
  QObject::connect(StopButton, &QPushButton::clicked, Guarded(this, &TMainForm::StopButtonClick));
  // The new index is not passed on; ShowComPortDevice asks the combo box for it.
  QObject::connect(ComPortComboBox, &QComboBox::currentIndexChanged,
                   [this] { vcl::Application->Guard(this, [this] { ShowComPortDevice(); }); });
  for (QLineEdit* field : {ReadPasswordEdit, ReadWritePasswordEdit}) {
    QObject::connect(field, &QLineEdit::textChanged,
                     [this] { vcl::Application->Guard(this, [this] { HandPasswords(); }); });
  }
}
