// What the window needs to be worked without a person at it: a copy of every log line for
// standard output, a port chosen by number, the listen address, passwords from files, and the
// password rules Start applies. Touches ComPortComboBox, Device's Ports and PasswordFiles.
#include <QComboBox>
#include <QLineEdit>

#include "app/Main.h"

namespace {

TMainForm::TMessageSink& Sink() {
  static TMainForm::TMessageSink sink;
  return sink;
}

}  // namespace

void TMainForm::SetMessageSink(TMessageSink sink) { Sink() = std::move(sink); }

void TMainForm::PassToMessageSink(const std::string& line) {
  if (Sink()) Sink()(line);
}

void TMainForm::ChooseComPort(int number) {
  int index = -1;
  for (int i = 0; i < Device->Ports.Count(); ++i) {
    if (Device->Ports.Items(i).Number == number) index = i;
  }
  if (index < 0) {
    TComPort& port = Device->Ports.Add();
    port.Name = TComPortInterface::ComPortName(number);
    port.Number = number;
    ComPortComboBox->addItem(QString::fromStdString(port.Name));
    index = port.Index();
  }
  ComPortComboBox->setCurrentIndex(index);
  UpdateControls();
}

std::vector<std::string> TMainForm::WellKnownPasswords() const {
  return {KnownReadPassword.toStdString(), KnownReadWritePassword.toStdString()};
}

void TMainForm::SetPasswordFiles(const TPasswordFile& read, const TPasswordFile& readWrite) {
  PasswordFiles = {read, readWrite};
}

TPasswordVerdict TMainForm::CheckFieldPasswords() const {
  const auto source = [this](TPasswordRole role, const QLineEdit* field, const QString& preset) {
    TPasswordSource result;
    result.Role = role;
    result.Text = field->text().toStdString();
    // setText clears the modified flag: only an edit by hand (or the service) sets it.
    result.UntouchedPreset = field->text() == preset && !field->isModified();
    if (PasswordFiles) result.File = (*PasswordFiles)[role == TPasswordRole::Read ? 0 : 1];
    return result;
  };
  return CheckPasswords(
      PasswordFiles ? TPasswordMode::Service : TPasswordMode::Window,
      source(TPasswordRole::Read, ReadPasswordEdit, KnownReadPassword),
      source(TPasswordRole::ReadWrite, ReadWritePasswordEdit, KnownReadWritePassword),
      WellKnownPasswords());
}
