// TClientListModel: the client list as a live view of the main window's Clients, so that a
// refresh is one model reset whatever the number of clients, and only visible rows are drawn.
#pragma once

#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QStringList>

#include "app/MainClient.h"

class TClientListModel : public QAbstractTableModel {
 public:
  TClientListModel(const std::vector<std::unique_ptr<TClient>>& clients, QStringList captions)
      : clients_(clients), captions_(std::move(captions)) {}

  // The text of the column "Rechte" for a client's Rights.
  static QString RightsText(std::uint8_t rights);

  // Tells the view that Clients changed as a whole.
  void Refresh();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const std::vector<std::unique_ptr<TClient>>& clients_;  // owned by the main window
  QStringList captions_;
};
