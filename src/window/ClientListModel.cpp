// The client list's rows: address, port and rights text of each client, in list order.
// Reads the main window's Clients; changes nothing but what the view has been told (shown_).
#include "window/ClientListModel.h"

QString TClientListModel::RightsText(std::uint8_t rights) {
  switch (rights) {
    case TClient::kRightsPending:
      return QStringLiteral("Prüfe");
    case TClient::kRightsNone:
      return QStringLiteral("Keine");
    case TClient::kRightsRead:
      return QStringLiteral("Lesen");
    case TClient::kRightsReadWrite:
      return QStringLiteral("Lesen/Schr.");
    default:
      return QString();
  }
}

void TClientListModel::Refresh() {
  // An index the view made of a row it had not been told of yet (a click between two
  // refreshes) would be moved by the changes below as if it had been; it goes, as a
  // selection does at every refill.
  for (const QModelIndex& index : persistentIndexList()) {
    if (static_cast<std::size_t>(index.row()) >= shown_.size()) {
      changePersistentIndex(index, QModelIndex());
    }
  }
  refreshing_ = true;
  // One walk over both lists in step: a shown row whose client is not next in Clients has
  // gone (the order of the others never changes); what Clients holds beyond the shown rows
  // came since. The view hears of each change, so it lays out only what changed.
  std::size_t row = 0;
  while (row < shown_.size()) {
    const bool present = row < clients_.size() && clients_[row]->Socket == shown_[row].socket;
    if (!present) {
      const int gone = static_cast<int>(row);
      beginRemoveRows(QModelIndex(), gone, gone);
      shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(row));
      endRemoveRows();
      continue;
    }
    if (clients_[row]->Rights != shown_[row].rights) {
      shown_[row].rights = clients_[row]->Rights;
      const QModelIndex changed = index(static_cast<int>(row), 0);
      emit dataChanged(changed, changed.siblingAtColumn(columnCount() - 1));
    }
    ++row;
  }
  if (clients_.size() > shown_.size()) {
    beginInsertRows(QModelIndex(), static_cast<int>(shown_.size()),
                    static_cast<int>(clients_.size()) - 1);
    for (std::size_t added = shown_.size(); added < clients_.size(); ++added) {
      shown_.push_back({clients_[added]->Socket, clients_[added]->Rights});
    }
    endInsertRows();
  }
  refreshing_ = false;
}

int TClientListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(refreshing_ ? shown_.size() : clients_.size());
}

int TClientListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant TClientListModel::data(const QModelIndex& index, int role) const {
  // The view may ask for a row it knows of that Clients no longer holds.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
      static_cast<std::size_t>(index.row()) >= clients_.size()) {
    return {};
  }
  const TClient& client = *clients_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0:
      return QString::fromStdString(client.AddressText());
    case 1:
      return QString::fromStdString(client.PortText());
    case 2:
      return RightsText(client.Rights);
    default:
      return {};
  }
}

QVariant TClientListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= captions_.size()) {
    return {};
  }
  return captions_[section];
}

Qt::ItemFlags TClientListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
