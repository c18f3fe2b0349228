// The client list's model: after every refresh its rows are exactly the clients, in order,
// whatever came, went or changed since the last one; and the view is told row by row.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "window/ClientListModel.h"

namespace {

using TClients = std::vector<std::unique_ptr<TClient>>;

class ClientListModelTest : public ::testing::Test {
 protected:
  void Add(int count) {
    for (int i = 0; i < count; ++i) {
      auto client = std::make_unique<TClient>();
      client->Socket = nextSocket_++;
      client->Address = 0x0100007F;  // 127.0.0.1 in network byte order
      client->Port = static_cast<std::uint16_t>(40000 + client->Socket);
      Clients.push_back(std::move(client));
    }
  }
  void RemoveAt(std::vector<int> places) {
    std::sort(places.rbegin(), places.rend());
    for (int place : places) Clients.erase(Clients.begin() + place);
  }
  // The rows as a view reads them: "port rights" each.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 0; row < Model.rowCount(); ++row) {
      rows.push_back(Model.index(row, 1).data().toString().toStdString() + " " +
                     Model.index(row, 2).data().toString().toStdString());
    }
    return rows;
  }
  std::vector<std::string> Expected() const {
    std::vector<std::string> rows;
    for (const auto& client : Clients) {
      rows.push_back(client->PortText() + " " +
                     TClientListModel::RightsText(client->Rights).toStdString());
    }
    return rows;
  }

  TClients Clients;
  TClientListModel Model{Clients, {"Client-IP", "Client-Port", "Rechte"}};

 private:
  winsock::SOCKET nextSocket_ = 1;
};

TEST_F(ClientListModelTest, RowsFollowEveryKindOfChangeWithoutAReset) {
  QSignalSpy resets(&Model, &QAbstractItemModel::modelReset);
  const auto check = [&](const char* step) {
    Model.Refresh();
    EXPECT_EQ(Rows(), Expected()) << step;
  };
  check("empty");
  Add(1);
  check("first accepted");
  Add(5);
  check("several accepted at once");
  Clients[2]->Rights = TClient::kRightsRead;
  Clients[0]->Rights = TClient::kRightsReadWrite;
  check("two logins");
  RemoveAt({0});
  check("the first left");
  RemoveAt({4});
  check("the last left");
  RemoveAt({0, 2});
  Add(2);
  Clients[0]->Rights = TClient::kRightsNone;
  check("two left, two came and one logged in, in one refresh");
  RemoveAt({0, 1, 2, 3});
  check("all left");
  EXPECT_EQ(resets.count(), 0);
}

// A new client may get the place of one that has gone; its own socket tells them apart.
TEST_F(ClientListModelTest, ANewClientInTheSamePlaceIsANewRow) {
  Add(2);
  Clients[1]->Rights = TClient::kRightsRead;
  Model.Refresh();
  QSignalSpy inserted(&Model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&Model, &QAbstractItemModel::rowsRemoved);
  RemoveAt({1});
  Add(1);
  Model.Refresh();
  EXPECT_EQ(Rows(), Expected());
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
}

}  // namespace
