// The client list of the window, end to end: the rows of ClientsListView, read back through
// its model, as loopback clients connect, log in and leave.
#include <QItemSelectionModel>
#include <QTreeView>

#include "WindowServerFixture.h"

using loopback::TLoopbackClient;

namespace {

using TRow = std::vector<std::string>;  // IP, port, rights

// Fixture for checks of the client list. Rows are read as text from the view's model rather than
// from what is painted, so the tests compare what the model holds, cell by cell.
class ClientListTest : public TWindowServerTest {
 protected:
  QTreeView* View() const { return Control<QTreeView>("ClientsListView"); }
  std::vector<TRow> Rows() const {
    const QAbstractItemModel* model = View()->model();
    std::vector<TRow> rows;
    for (int row = 0; row < model->rowCount(); ++row) {
      TRow cells;
      for (int column = 0; column < model->columnCount(); ++column) {
        cells.push_back(model->index(row, column).data().toString().toStdString());
      }
      rows.push_back(cells);
    }
    return rows;
  }
  // Builds the row expected for a client. The loopback address is the same for all of them, so the
  // client's own local port is what tells the rows apart.
  static TRow RowOf(const TLoopbackClient& client, const char* rights) {
    return {"127.0.0.1", std::to_string(client.LocalPort()), rights};
  }
};

TEST_F(ClientListTest, RowsShowEachClientWithItsRightsInTheOrderOfArrival) {
  const QAbstractItemModel* model = View()->model();
  ASSERT_EQ(model->columnCount(), 3);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Client-IP");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Client-Port");
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Rechte");
  StartServer();
  EXPECT_TRUE(Rows().empty());

  auto first = ConnectClient();
  auto second = ConnectClient();
  auto third = ConnectClient();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(Rows(), (std::vector<TRow>{RowOf(*first, "Prüfe"), RowOf(*second, "Prüfe"),
                                       RowOf(*third, "Prüfe")}));
  for (const auto* client : {first.get(), second.get(), third.get()}) {
    EXPECT_EQ(CountLog(ClientText(*client) + " hat eine Verbindung aufgebaut."), 1);
  }

  // Logged in out of order: each row changes in its place.
  ASSERT_TRUE(third->Send(std::string("nein", 5)));
  // The terminating zero is sent along with the password, as the count of 5 for the four letters
  // of "nein" does too.
  ASSERT_TRUE(first->Send(std::string(kReadWritePassword) + '\0'));
  ASSERT_TRUE(second->Send(std::string(kReadPassword) + '\0'));
  // The refused client gets one byte, the accepted ones five. Reading all three replies first
  // makes sure that every login has been judged before the rows are compared.
  ASSERT_EQ(third->Read(1).size(), 1u);
  ASSERT_EQ(first->Read(5).size(), 5u);
  ASSERT_EQ(second->Read(5).size(), 5u);
  // Kept for the comparisons below, where clients leave one by one and the remaining rows must
  // keep their rights and order.
  const std::vector<TRow> judged{RowOf(*first, "Lesen/Schr."), RowOf(*second, "Lesen"),
                                 RowOf(*third, "Keine")};
  EXPECT_EQ(Rows(), judged);

  second->Close();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Rows().size() == 2; }));
  EXPECT_EQ(Rows(), (std::vector<TRow>{judged[0], judged[2]}));
  first->Close();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Rows().size() == 1; }));
  EXPECT_EQ(Rows(), (std::vector<TRow>{judged[2]}));
  third->Close();
  EXPECT_TRUE(loopback::PumpUntil([&] { return Rows().empty(); }));
}

TEST_F(ClientListTest, RefillLeavesNoRowSelected) {
  StartServer();
  auto first = ConnectClient();
  ASSERT_TRUE(first);
  View()->setCurrentIndex(View()->model()->index(0, 0));
  // Without a selection to lose, the final check would pass for nothing.
  ASSERT_TRUE(View()->selectionModel()->hasSelection());
  auto second = ConnectClient();
  ASSERT_TRUE(second);
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_FALSE(View()->selectionModel()->hasSelection());
}

}  // namespace
