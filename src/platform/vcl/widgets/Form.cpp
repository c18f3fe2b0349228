// TForm: builds the window from its description at run time and receives posted messages.
// Touches the window's own attributes (caption, size, flags, font, icon) and its handle.
#include "platform/vcl/widgets/Form.h"

#include <QBuffer>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QUiLoader>

#include "platform/vcl/widgets/Resources.h"

namespace vcl {

namespace {

constexpr const char* kIconResource = "MAINICON";

QWidget* LoadDescription(const char* descriptionName, QWidget* parent) {
  QByteArray description = ResourceData(descriptionName);
  if (description.isEmpty()) {
    throw Exception(std::string("Die Fensterbeschreibung ") + descriptionName +
                    " fehlt in den Ressourcen.");
  }
  QBuffer buffer(&description);
  buffer.open(QIODevice::ReadOnly);
  QUiLoader loader;
  QWidget* root = loader.load(&buffer, parent);
  if (root == nullptr) {
    throw Exception(std::string("Die Fensterbeschreibung ") + descriptionName +
                    " ist fehlerhaft: " + loader.errorString().toStdString());
  }
  return root;
}

// A label tied to no control still shows its access key underlined, but grabs no shortcut:
// Qt would print the "&" of such a label literally. The caption stays in "caption".
void ShowLabelAccessKeys(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    const QString caption = label->text();
    if (label->buddy() != nullptr || !caption.contains(QLatin1Char('&'))) continue;
    QString rich;
    for (qsizetype i = 0; i < caption.size(); ++i) {
      if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) {
        ++i;
        if (caption[i] == QLatin1Char('&')) {
          rich += QStringLiteral("&amp;");
        } else {
          rich +=
              QStringLiteral("<u>") + QString(caption[i]).toHtmlEscaped() + QStringLiteral("</u>");
        }
      } else {
        rich += QString(caption[i]).toHtmlEscaped();
      }
    }
    label->setProperty("caption", caption);
    label->setTextFormat(Qt::RichText);
    label->setText(rich);
  }
}

}  // namespace

TForm::TForm(const char* descriptionName)
    : handle_(RegisterMessageTarget([this](TMessage& message) { Dispatch(message); })) {
  root_ = LoadDescription(descriptionName, this);
  ShowLabelAccessKeys(root_);
  // A single fixed border: a title bar with system menu and minimise button, no maximise.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(root_->windowTitle());
  const QVariant family = root_->property("fontFamily");
  const QVariant pixelSize = root_->property("fontPixelSize");
  if (family.isValid() && pixelSize.isValid()) {
    QFont font(family.toString());
    font.setPixelSize(pixelSize.toInt());
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    root_->setFont(font);
  }
  const QSize clientSize = root_->geometry().size();
  root_->move(0, 0);
  setFixedSize(clientSize);
  QIcon icon = LoadIconA(HInstance, kIconResource);
  if (!icon.isNull()) setWindowIcon(icon);
}

TForm::~TForm() { UnregisterMessageTarget(handle_); }

QVariant TForm::DescriptionProperty(const char* name) const { return root_->property(name); }

void TForm::Dispatch(TMessage&) {}

void TForm::ReportMissingControl(const char* name) {
  throw Exception(std::string("Das Steuerelement ") + name + " fehlt in der Fensterbeschreibung.");
}

}  // namespace vcl
