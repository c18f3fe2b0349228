// The state display: the sixteen LED images, the two analog fields and the client list,
// drawn from the device object's cached values and from Clients. Reads only.
#include <QComboBox>
#include <QLineEdit>
#include <QTreeView>

#include "app/ClientListModel.h"
#include "app/LEDBitmaps.h"
#include "app/Main.h"
#include "platform/serial/ComNamespace.h"

namespace {
const QString kUnknownValue = QStringLiteral("unbekannt");
}

void TMainForm::UpdateDisplay() {
  const bool open = Device->IsOpen() && !DeviceAway;
  const bool inputsValid = open && (Device->ValidValues() & TKestrionInterface::kInputsValid);
  for (int line = 0; line < 8; ++line) {
    InputLineImages[line]->SetBitmap(inputsValid ? LoadLEDBitmap(lcGreen, Device->InputLine(line))
                                                 : LoadLEDBitmap(lcGray, false));
  }
  for (int line = 0; line < 8; ++line) {
    OutputLineImages[line]->SetBitmap(open ? LoadLEDBitmap(lcRed, Device->OutputLine(line))
                                           : LoadLEDBitmap(lcGray, false));
  }
  if (open && (Device->ValidValues() & TKestrionInterface::kAnalogValid)) {
    AnalogInputAEdit->setText(QString::number(Device->AnalogInput(0)));
    AnalogInputBEdit->setText(QString::number(Device->AnalogInput(1)));
  } else {
    AnalogInputAEdit->setText(kUnknownValue);
    AnalogInputBEdit->setText(kUnknownValue);
  }
}

void TMainForm::UpdateClientList() {
  ClientListModel->Refresh();
  ClientsListView->clearSelection();  // a refill leaves no row selected
}

void TMainForm::ShowComPortDevice() {
  const int chosen = ComPortComboBox->currentIndex();
  if (!Device || chosen < 0) {
    ComPortComboBox->setToolTip(QString());
    return;
  }
  const std::string device = win32::ComDeviceDescription(Device->Ports.Items(chosen).Number);
  ComPortComboBox->setToolTip(QString::fromStdString(device));
}
