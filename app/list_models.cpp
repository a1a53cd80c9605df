/*
 * Serves each of the three list views its rows, cell text, icons, check marks and column captions,
 * read from the shared catalogue, with one RowsModel per list. A model keeps only count_, the
 * number of rows the view has been told of. Each cell is read on demand under cat_.mutex and
 * checked against the live row list, so a rebuild the view has not yet heard of gives empty cells
 * instead of reading past the end. Reload, Grow and RefreshAll are how callers announce changes,
 * and they are the only places count_ moves.
 */
#include "app/list_models.h"

#include <QPainter>
#include <QPixmap>

#include <mutex>

#include "window/columns.h"

namespace sorrelon::app {
namespace {

// Paints a 16 x 16 icon by hand on a transparent pixmap, so no image file has to ship with the
// program.
QPixmap DrawIcon(bool headerPage) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // Antialiasing is off so the one-pixel lines fall on whole pixels at this small size.
  p.setRenderHint(QPainter::Antialiasing, false);
  // A sheet with a folded corner and a few text lines.
  QPolygon sheet({QPoint(2, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(2, 14)});
  p.setPen(QColor(60, 60, 60));
  p.setBrush(QColor(250, 250, 245));
  p.drawPolygon(sheet);
  p.drawLine(10, 1, 10, 4);
  p.drawLine(10, 4, 13, 4);
  if (headerPage) {
    // The file-header page: a navy title band and a gold seal.
    p.fillRect(QRect(3, 2, 7, 3), QColor(20, 40, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 170, 20));
    p.drawEllipse(QRect(8, 9, 6, 6));
    p.setPen(QColor(130, 130, 130));
    p.drawLine(4, 7, 10, 7);
    p.drawLine(4, 9, 7, 9);
    p.drawLine(4, 11, 7, 11);
  } else {
    p.setPen(QColor(130, 130, 130));
    // Four grey text lines, at y = 5, 7, 9 and 11.
    for (int y = 5; y <= 11; y += 2) p.drawLine(4, y, 11, y);
  }
  return pm;
}

}  // namespace

QIcon RowsModel::RowIcon(int image) {
  // Both icons are built once, on the first call, which has to come after the application object
  // exists because QPixmap needs it. Any image value other than 1 gives icon 0.
  static const QIcon icons[2] = {QIcon(DrawIcon(false)), QIcon(DrawIcon(true))};
  return icons[image == 1 ? 1 : 0];
}

RowsModel::RowsModel(window::ListId list, Catalogue& cat, QObject* parent)
    : QAbstractTableModel(parent), kind_(list), cat_(cat) {}

RowList& RowsModel::rows() const {
  switch (kind_) {
    case window::ListId::Fragments: return cat_.fragmentList;
    case window::ListId::DatabaseFiles: return cat_.databaseFiles;
    case window::ListId::Assembly: return cat_.assemblyList;
  }
  // Reached only with a ListId value outside the three cases, which falls back to the fragment
  // list.
  return cat_.fragmentList;
}

int RowsModel::CoreColumn(int column) const { return window::CoreColumn(kind_, column); }

// A flat table: a valid parent (a would-be child level) has no rows or columns, and the count is
// the rows already announced, not the catalogue's current size.
int RowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }
int RowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 7; }

QVariant RowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_) return {};
  const int r = index.row();
  // The stripe colour depends only on the row number, so it is returned before the lock is taken.
  if (role == Qt::BackgroundRole) return RowColour(r);
  if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::CheckStateRole && role != Qt::ToolTipRole)
    return {};
  std::lock_guard<std::mutex> lock(cat_.mutex);
  const RowList& list = rows();
  // The core may have rebuilt the rows a moment before the view hears of it.
  if (size_t(r) >= list.size() || size_t(list.rows[size_t(r)].fragment) >= cat_.store.size()) return {};
  const ListRow& row = list.rows[size_t(r)];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      // Only the remark column has a tooltip, carrying the same text as the cell, which may be too
      // wide to read in place.
      if (role == Qt::ToolTipRole && CoreColumn(index.column()) != kColRemark) return {};
      return QString::fromStdString(CellText(cat_.store, row, CoreColumn(index.column())));
    case Qt::DecorationRole:
      if (index.column() != 0) return {};
      if (kind_ == window::ListId::DatabaseFiles) return RowIcon(1);
      // Rows of the database-file list always show the header-page icon; other rows show it only
      // when the fragment's startPage is 0.
      return RowIcon(cat_.store[size_t(row.fragment)].startPage == 0 ? 1 : 0);
    case Qt::CheckStateRole:
      if (kind_ != window::ListId::Fragments || index.column() != 0) return {};
      return row.checked ? Qt::Checked : Qt::Unchecked;
  }
  return {};
}

bool RowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only the check box in column 0 of the fragment list can be changed; every other edit is
  // refused.
  if (kind_ != window::ListId::Fragments || role != Qt::CheckStateRole || index.column() != 0 || index.row() >= count_)
    return false;
  {
    std::lock_guard<std::mutex> lock(cat_.mutex);
    RowList& list = rows();
    if (size_t(index.row()) >= list.size()) return false;
    list.rows[size_t(index.row())].checked = value.toInt() == Qt::Checked;
  }
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags RowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (kind_ == window::ListId::Fragments && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The same captions serve every role-free lookup; vertical headers and columns outside
  // kListColumns get nothing.
  if (orientation != Qt::Horizontal || section < 0 || section >= window::kListColumns) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(window::Columns(kind_)[section].caption);
  // MakeListView reads this width to size each column when it builds the view; the height of 20 is
  // not used there.
  if (role == Qt::SizeHintRole) return QSize(window::Columns(kind_)[section].width, 20);
  return {};
}

void RowsModel::Reload() {
  beginResetModel();
  {
    std::lock_guard<std::mutex> lock(cat_.mutex);
    // The new count is read between beginResetModel and endResetModel, so the view asks for rows
    // only after count_ matches the rebuilt list.
    count_ = int(rows().size());
  }
  endResetModel();
}

void RowsModel::RefreshAll() {
  // Covers all 7 columns of every announced row; with no rows there is nothing to announce.
  if (count_ > 0) emit dataChanged(index(0, 0), index(count_ - 1, 6));
}

void RowsModel::Grow() {
  int n;
  {
    std::lock_guard<std::mutex> lock(cat_.mutex);
    n = int(rows().size());
  }
  // For example, count_ 10 and n 8: the list was rebuilt smaller, so an insertion cannot describe
  // the change and the view is reset instead.
  if (n < count_) {  // rebuilt smaller meanwhile: start again
    Reload();
    return;
  }
  // For example, count_ 10 and n 15: row 9 is redrawn, rows 10 to 14 are inserted and count_
  // becomes 15. With count_ 0 there is no earlier last row to redraw.
  if (count_ > 0) emit dataChanged(index(count_ - 1, 0), index(count_ - 1, 6));
  if (n == count_) return;
  // beginInsertRows takes the first and last new row, both inclusive, and count_ moves before
  // endInsertRows, so rowCount is already n when the view asks for it.
  beginInsertRows({}, count_, n - 1);
  count_ = n;
  endInsertRows();
}

}  // namespace sorrelon::app
