// The built window: fixed size, caption, focus order, read-only and masked fields, and the
// LED images' handle ownership over repeated refreshes.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeView>

#include "WindowFixture.h"
#include "platform/vcl/widgets/Resources.h"
#include "protocol/WireProtocol.h"

namespace {

class WindowTest : public TWindowTest {};

TEST_F(WindowTest, HasItsDesignedFixedSizeAndCaption) {
  OpenWindow();
  EXPECT_EQ(Form->windowTitle(), "Kestrion-Server");
  // Size, minimum and maximum are all checked, because only equal limits keep the window from
  // being resized.
  EXPECT_EQ(Form->size(), QSize(424, 448));
  EXPECT_EQ(Form->minimumSize(), QSize(424, 448));
  EXPECT_EQ(Form->maximumSize(), QSize(424, 448));
  EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(Form->windowIcon().isNull());
}

TEST_F(WindowTest, FocusRunsThroughTheGroupsInDesignedOrder) {
  OpenWindow();
  const std::vector<std::string> designed = {
      "ComPortComboBox",  "ConnectButton", "DisconnectButton", "AnalogInputAEdit",
      "AnalogInputBEdit", "PortEdit",      "ReadPasswordEdit", "ReadWritePasswordEdit",
      "StartButton",      "StopButton",    "ClientsListView",  "MessageMemo"};
  // Collects the names in the order in which Tab would reach them, starting at the first designed
  // control.
  std::vector<std::string> chain;
  QWidget* first = Control<QWidget>(designed.front().c_str());
  QWidget* widget = first;
  do {
    // Labels and other widgets that Tab does not stop at are left out.
    if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget->objectName().toStdString());
    // The focus chain is a ring, so the walk normally ends back at the first widget; 40 collected
    // names are the second way out.
    widget = widget->nextInFocusChain();
  } while (widget != first && chain.size() < 40);
  // The chain may hold the window's own widgets too; the designed ones keep their order.
  std::vector<std::string> designedInChain;
  for (const auto& name : chain) {
    if (std::find(designed.begin(), designed.end(), name) != designed.end()) {
      designedInChain.push_back(name);
    }
  }
  // Comparing whole lists finds a control that is missing from the chain as well as one out of
  // order.
  EXPECT_EQ(designedInChain, designed);
}

TEST_F(WindowTest, LabelsShowTheirAccessKeyUnderlinedWithoutTheAmpersand) {
  OpenWindow();
  auto* label = Control<QLabel>("ComPortLabel");
  // The property keeps the caption as written, with its ampersand; the label's text is the rich
  // text made from it. The second label has no access key and shows its caption without markup.
  EXPECT_EQ(label->property("caption").toString(), "Verbinden &über:");
  EXPECT_EQ(label->text(), "Verbinden <u>ü</u>ber:");
  EXPECT_EQ(Control<QLabel>("InputLinesLabel")->text(), "Eingänge:");
}

TEST_F(WindowTest, ReadOnlyFieldsIgnoreTypingAndPasswordsAreMaskedButUnchanged) {
  OpenWindow();
  Form->show();
  auto* analog = Control<QLineEdit>("AnalogInputAEdit");
  // Sent straight to the field, so it is the field that has to refuse the keys. Its text must stay
  // what it was before.
  QTest::keyClicks(analog, "123");
  EXPECT_EQ(analog->text(), "unbekannt");
  auto* memo = Control<QPlainTextEdit>("MessageMemo");
  QTest::keyClicks(memo, "abc");
  EXPECT_EQ(LogText(), "WinSock wurde initialisiert.");
  auto* password = Control<QLineEdit>("ReadWritePasswordEdit");
  // The echo mode changes only what is drawn: text() still returns the real password, and the
  // server needs that one.
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->text(), "WBN/RX");
  EXPECT_EQ(Control<QLineEdit>("ReadPasswordEdit")->text(), "QVK");
  EXPECT_EQ(Control<QLineEdit>("PortEdit")->text(), "24505");
}

// The window description holds its own preset port text; the clients' default must match it.
TEST_F(WindowTest, PortPresetIsTheProtocolsDefaultPort) {
  OpenWindow();
  EXPECT_EQ(Control<QLineEdit>("PortEdit")->text().toStdString(),
            std::to_string(protocol::kDefaultPort));
}

TEST_F(WindowTest, RepeatedRefreshesLeaveNoBitmapHandleBehind) {
  AddDevice(1);
  OpenWindow();
  // Taken with the window open, so the bitmaps it already shows are part of the count.
  const std::size_t shown = vcl::LiveBitmapCount();
  Form->ConnectButtonClick(nullptr);
  // A refresh that loads a new LED picture without releasing the one it replaces would raise the
  // count with every round.
  for (int i = 0; i < 50; ++i) Form->UpdateDisplay();
  EXPECT_EQ(vcl::LiveBitmapCount(), shown);
  CloseWindow();
  // Closing must give back sixteen handles. Only the difference is checked, so bitmaps held
  // elsewhere do not matter.
  EXPECT_EQ(vcl::LiveBitmapCount(), shown - 16);
}

TEST_F(WindowTest, ClientListHasItsDesignedColumns) {
  OpenWindow();
  auto* list = Control<QTreeView>("ClientsListView");
  // Both assertions end the test early: the model is dereferenced right below, and the loop relies
  // on three columns.
  ASSERT_NE(list->model(), nullptr);
  ASSERT_EQ(list->model()->columnCount(), 3);
  const std::pair<const char*, int> columns[] = {
      {"Client-IP", 93}, {"Client-Port", 60}, {"Rechte", 73}};
  for (int column = 0; column < 3; ++column) {
    EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(), columns[column].first);
    EXPECT_EQ(list->columnWidth(column), columns[column].second);
  }
  // No client has connected yet, so the list has its headers but no rows.
  EXPECT_EQ(list->model()->rowCount(), 0);
}

}  // namespace
