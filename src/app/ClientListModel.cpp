// The client list's rows: address, port and rights text of each client, in list order.
// Reads the main window's Clients; changes nothing.
#include "app/ClientListModel.h"

// A value outside the four rights gives a null string, so its cell stays blank.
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

// Nothing needs updating between the two calls, since data() reads clients_ afresh each time. The
// reset makes attached views ask for everything again, which also clears their selection.
void TClientListModel::Refresh() {
  beginResetModel();
  endResetModel();
}

// A valid parent is a cell, and cells of a table have no children.
int TClientListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(clients_.size());
}

int TClientListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant TClientListModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the list's present length before it serves as a subscript: with two
  // clients, row 2 gives an empty value.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const TClient& client = *clients_[static_cast<std::size_t>(index.row())];
  // These numbers must follow the order of captions_, which headerData indexes by the same column.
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
