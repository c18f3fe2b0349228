// The state display: the sixteen LED images, the two analog fields and the client list,
// drawn from the device state the server announced last and from its clients. Reads only,
// apart from what each LED image shows (ShownLEDs) and the pacing of the list's painting.
#include <QComboBox>
#include <QLineEdit>
#include <QTreeView>

#include "platform/serial/ComNamespace.h"
#include "window/ClientListModel.h"
#include "window/LEDBitmaps.h"
#include "window/Main.h"

namespace {

const QString kUnknownValue = QStringLiteral("unbekannt");

// An LED image gets a new bitmap, and repaints, only when what it is to show differs from
// what it shows: shown holds 0 before the first bitmap, else 1 + 2 * colour + on.
void ShowLED(vcl::TImage& image, std::uint8_t& shown, TLEDColor colour, bool on) {
  const bool lit = on && colour != lcGray;  // a gray LED looks the same either way
  const auto wanted = static_cast<std::uint8_t>(1 + 2 * colour + (lit ? 1 : 0));
  if (shown == wanted) return;
  image.SetBitmap(LoadLEDBitmap(colour, lit));
  shown = wanted;
}

}  // namespace

void TMainForm::UpdateDisplay() {
  const bool open = Shown.Link == TDeviceLink::Connected;
  const bool inputsValid = open && (Shown.ValidValues & TKestrionInterface::kInputsValid);
  for (int line = 0; line < 8; ++line) {
    ShowLED(*InputLineImages[line], ShownLEDs[line], inputsValid ? lcGreen : lcGray,
            inputsValid && ((Shown.Inputs >> line) & 1));
  }
  for (int line = 0; line < 8; ++line) {
    ShowLED(*OutputLineImages[line], ShownLEDs[8 + line], open ? lcRed : lcGray,
            open && ((Shown.Outputs >> line) & 1));
  }
  if (open && (Shown.ValidValues & TKestrionInterface::kAnalogValid)) {
    AnalogInputAEdit->setText(QString::number(Shown.AnalogA));
    AnalogInputBEdit->setText(QString::number(Shown.AnalogB));
  } else {
    // A device that is away has no values at all, not unknown ones: the fields stay empty.
    const QString shown = Shown.Link == TDeviceLink::Away ? QString() : kUnknownValue;
    AnalogInputAEdit->setText(shown);
    AnalogInputBEdit->setText(shown);
  }
}

void TMainForm::UpdateClientList() {
  ClientsListView->clearSelection();  // a refill leaves no row selected
  PaceClientListPainting();
}

void TMainForm::PaceClientListPainting() {
  // The model's rows are current at once for whoever reads them; the view hears of them with
  // the next pass of the event loop, and while clients keep coming and going once per frame.
  if (!ClientListPacer) {
    ClientListPacer = std::make_unique<vcl::TPaintPacer>([this] { ClientListModel->Refresh(); });
  }
  ClientListPacer->Changed();
}

void TMainForm::ShowComPortDevice() {
  const int chosen = ComPortComboBox->currentIndex();
  if (chosen < 0) {
    ComPortComboBox->setToolTip(QString());
    return;
  }
  const std::string device =
      win32::ComDeviceDescription(Server.DeviceObject().Ports.Items(chosen).Number);
  ComPortComboBox->setToolTip(QString::fromStdString(device));
}
