// TClientListModel: the client list as a live view of the server's Clients. Rows and
// their texts are read from Clients when asked for, so they are current right after every
// change. The view hears of the changes only from Refresh, which tells it just the rows that
// came, went or changed; the window calls it once per frame while clients keep coming, so that
// the view lays itself out (all its rows) once a frame and not after every accept and login.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>

#include "app/Client.h"

class TClientListModel : public QAbstractTableModel {
 public:
  TClientListModel(const std::vector<std::unique_ptr<TClient>>& clients, QStringList captions)
      : clients_(clients), captions_(std::move(captions)) {}

  // The text of the column "Rechte" for a client's Rights.
  static QString RightsText(std::uint8_t rights);

  // Brings the view up to date with Clients, which since the last refresh may have lost
  // clients anywhere, gained clients at its end, and changed clients' rights.
  void Refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // What the view was last told of a row; sockets are never reused, so they name clients.
  struct TShownRow {
    std::uint32_t socket;
    std::uint8_t rights;
  };

  const std::vector<std::unique_ptr<TClient>>& clients_;  // owned by the server
  QStringList captions_;
  std::vector<TShownRow> shown_;  // the rows as the view knows them, in order
  bool refreshing_ = false;       // in Refresh: the row count is what the view has been told
};
