/*
 * Turns the fragment store into rows of the lists and serves them to views. The Rebuild functions
 * fill a RowList with store indices, CellText formats one cell, and SortRows reorders the rows by
 * a column. A row holds only its fragment index, display number, check mark and optional remark
 * override, so every cell is read back from the store. Each row's fragment must therefore still
 * exist in the store when any of these run.
 */
#include "catalogue/lists.h"

#include <algorithm>

#include "base/text.h"

namespace sorrelon {

// A remarkCell set in the list wins over the stored remark; any column outside the seven yields
// empty text.
std::string CellText(const FragmentStore& store, const ListRow& row, int column) {
  const Fragment& f = store[size_t(row.fragment)];
  switch (column) {
    case kColNumber: return std::to_string(row.number);
    case kColSize: return std::to_string(f.sizeKb);
    case kColStartPage: return std::to_string(f.startPage);
    case kColEndPage: return std::to_string(f.endPage);
    case kColRemark: return row.remarkCell ? *row.remarkCell : f.remark;
    case kColStartSector: return std::to_string(f.startSector);
    case kColEndSector: return std::to_string(f.endSector);
    default: return {};
  }
}

namespace {
// Sort key of a numeric column; the remark and unknown columns give 0, though SortRows never asks
// for them.
int64_t NumericKey(const FragmentStore& store, const ListRow& row, int column) {
  const Fragment& f = store[size_t(row.fragment)];
  switch (column) {
    case kColNumber: return row.number;
    case kColSize: return f.sizeKb;
    case kColStartPage: return f.startPage;
    case kColEndPage: return f.endPage;
    case kColStartSector: return f.startSector;
    case kColEndSector: return f.endSector;
    default: return 0;
  }
}
}  // namespace

void SortRows(RowList& list, const FragmentStore& store, int column) {
  auto& rows = list.rows;
  // The current row stays current (commands such as copying its start
  // sector act on it): the same fragment, at its new place.
  const int32_t currentFragment =
      list.current >= 0 && size_t(list.current) < rows.size() ? rows[size_t(list.current)].fragment : -1;
  // Remark column: a case-insensitive stable sort. A column outside 0..6 also lands here, where
  // the comparator always answers false, so the order is left as it was.
  if (column == kColRemark || column < 0 || column > kColEndSector) {
    std::stable_sort(rows.begin(), rows.end(), [&](const ListRow& a, const ListRow& b) {
      const std::string& ra = a.remarkCell ? *a.remarkCell : store[size_t(a.fragment)].remark;
      const std::string& rb = b.remarkCell ? *b.remarkCell : store[size_t(b.fragment)].remark;
      return column == kColRemark ? CompareNoCase(ra, rb) < 0 : false;
    });
  } else {
    // Keys are computed once: a sort of two million rows must not re-read
    // records through the comparator more than it needs to.
    std::vector<std::pair<int64_t, uint32_t>> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) keys[i] = {NumericKey(store, rows[i], column), uint32_t(i)};
    // Pairs compare by key first and then by original position, so equal keys keep their order:
    // keys (5,0),(3,1),(5,2) give rows 1, 0, 2.
    std::sort(keys.begin(), keys.end());  // (key, original position): stable order
    std::vector<ListRow> sorted;
    sorted.reserve(rows.size());
    for (auto& k : keys) sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
  }
  // The current row is found again by fragment index. The first row naming that fragment wins, and
  // it stays -1 when there was no current row.
  list.current = -1;
  if (currentFragment >= 0)
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].fragment == currentFragment) {
        list.current = int(i);
        break;
      }
}

void RebuildFragmentList(const FragmentStore& store, RowList& list) {
  list.rows.clear();
  list.current = -1;
  for (size_t i = 0; i < store.size(); ++i) {
    if (!store[i].visible) continue;
    // Column 0 is the store position plus one, so hidden records leave gaps: with record 1 of
    // records 0..2 hidden, the rows are numbered 1 and 3.
    list.rows.push_back({int32_t(i), int32_t(i + 1), false, std::nullopt});
  }
}

void RebuildAssemblyList(const FragmentStore& store, const std::vector<int32_t>& flags, RowList& list) {
  list.rows.clear();
  list.current = -1;
  // Only indices below both sizes are visited, so a flags vector shorter than the store leaves
  // later fragments out.
  for (size_t i = 0; i < store.size() && i < flags.size(); ++i) {
    if (flags[i] != 1) continue;
    list.rows.push_back({int32_t(i), int32_t(list.rows.size() + 1), false, std::nullopt});
  }
}

void RebuildDatabaseFileList(const FragmentStore& store, RowList& list) {
  list.rows.clear();
  list.current = -1;
  for (size_t i = 0; i < store.size(); ++i) {
    if (!store[i].visible || store[i].startPage != 0) continue;
    list.rows.push_back({int32_t(i), int32_t(list.rows.size() + 1), false, std::nullopt});
  }
}

}  // namespace sorrelon
