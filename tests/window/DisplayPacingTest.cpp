// The display under load: a switch redraws only the LED that changed, after its records went
// out; the client list's rows are current at once while its view hears of them once a frame,
// also while clients come and go and the view is looked at and clicked meanwhile.
#include <random>

#include <QLabel>
#include <QSignalSpy>
#include <QTreeView>

#include "WindowServerFixture.h"

using namespace std::chrono_literals;
using loopback::TLoopbackClient;

namespace {

class DisplayPacingTest : public TWindowServerTest {
 protected:
  // What each of the sixteen LED images shows, by its pixmap's identity.
  std::vector<qint64> LedPictures() const {
    std::vector<qint64> keys;
    for (const char* kind : {"InputLine", "OutputLine"}) {
      for (int line = 0; line < 8; ++line) {
        const std::string name = kind + std::to_string(line) + "Image";
        keys.push_back(Control<QLabel>(name.c_str())->pixmap().cacheKey());
      }
    }
    return keys;
  }
  QTreeView* View() const { return Control<QTreeView>("ClientsListView"); }
};

TEST_F(DisplayPacingTest, ASwitchRedrawsOnlyTheLedThatChanged) {
  StartServer();
  auto writer = LoginClient(kReadWritePassword, protocol::kRightsReadWrite);
  ASSERT_TRUE(writer);
  const std::vector<qint64> before = LedPictures();
  ASSERT_TRUE(writer->Send(std::string(1, static_cast<char>(protocol::SwitchCommand(3, true)))));
  ASSERT_EQ(writer->Read(protocol::kRecordSize).size(), protocol::kRecordSize);
  std::vector<qint64> after = LedPictures();
  EXPECT_EQ(LedColour("OutputLine", 3), kRedOn);
  for (std::size_t led = 0; led < after.size(); ++led) {
    if (led == 8 + 3) {
      EXPECT_NE(after[led], before[led]) << "output line 3";
    } else {
      EXPECT_EQ(after[led], before[led]) << "LED " << led;
    }
  }
  // The same state again: the record and the line as always, no LED redrawn.
  const int lines = CountLogStartingWith(ClientText(*writer) + " hat das Einschalten");
  ASSERT_TRUE(writer->Send(std::string(1, static_cast<char>(protocol::SwitchCommand(3, true)))));
  ASSERT_EQ(writer->Read(protocol::kRecordSize).size(), protocol::kRecordSize);
  EXPECT_EQ(CountLogStartingWith(ClientText(*writer) + " hat das Einschalten"), lines + 1);
  EXPECT_EQ(LedPictures(), after);
}

// Qt's complaints about the model, such as a persistent index moved out of its rows.
std::vector<std::string> modelWarnings;
void RecordModelWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (message.contains(QStringLiteral("QAbstractItemModel"))) {
    modelWarnings.push_back(message.toStdString());
  }
}

TEST_F(DisplayPacingTest, TheListsRowsAreCurrentAtOnceAndItsViewHearsOnceAFrame) {
  modelWarnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(RecordModelWarning);
  StartServer();
  QSignalSpy inserted(View()->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(View()->model(), &QAbstractItemModel::rowsRemoved);
  std::vector<std::unique_ptr<TLoopbackClient>> clients;
  std::mt19937 random(7);
  const auto begin = std::chrono::steady_clock::now();
  for (int round = 0; round < 60; ++round) {
    if (clients.size() > 5 && random() % 3 == 0) {
      const auto gone = clients.begin() + static_cast<std::ptrdiff_t>(random() % clients.size());
      const std::uint16_t port = (*gone)->LocalPort();
      clients.erase(gone);
      ASSERT_TRUE(loopback::PumpUntil([&] {
        return std::none_of(Server->ClientList().begin(), Server->ClientList().end(),
                            [&](const auto& c) { return c->Port == port; });
      }));
    } else {
      clients.push_back(ConnectClient());
      ASSERT_TRUE(clients.back());
    }
    // Read at once, the model has every client in its place.
    const QAbstractItemModel* model = View()->model();
    ASSERT_EQ(model->rowCount(), static_cast<int>(clients.size()));
    for (int row = 0; row < model->rowCount(); ++row) {
      EXPECT_EQ(model->index(row, 1).data().toString().toStdString(),
                Server->ClientList()[static_cast<std::size_t>(row)]->PortText());
    }
    // The view looked at and clicked meanwhile, on rows it may not have heard of yet.
    const QModelIndex any = model->index(static_cast<int>(random() % clients.size()), 0);
    View()->scrollTo(any);
    View()->setCurrentIndex(any);
    [[maybe_unused]] const QRect place = View()->visualRect(any);
  }
  const auto frames = (std::chrono::steady_clock::now() - begin) / vcl::TPaintPacer::kFrame + 2;
  loopback::PumpFor(2 * vcl::TPaintPacer::kFrame);
  // At most one insertion and a removal per frame, rather than one per event.
  EXPECT_LE(inserted.count(), frames);
  EXPECT_LT(inserted.count() + removed.count(), 60 / 2);
  EXPECT_EQ(View()->model()->rowCount(), static_cast<int>(clients.size()));
  qInstallMessageHandler(previous);
  EXPECT_TRUE(modelWarnings.empty()) << modelWarnings.front();
}

}  // namespace
