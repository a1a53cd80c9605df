/*
 * Holds one fixed column table per list, each with kListColumns entries of caption, width and core
 * column. Columns picks a table by list, and CoreColumn turns a column's position on screen into
 * the core column that a header click sorts by.
 */
#include "window/columns.h"

#include "catalogue/lists.h"

namespace sorrelon::window {
namespace {

const ListColumn kFragmentColumns[kListColumns] = {
    {"序号", 100, kColNumber},          {"碎片大小(KB)", 80, kColSize},    {"开始页面号", 80, kColStartPage},
    {"结束页面号", 80, kColEndPage},    {"备注", 800, kColRemark},         {"开始扇区", 100, kColStartSector},
    {"结束扇区", 100, kColEndSector}};
// Here kColRemark is second, before the size, so on-screen column 1 maps to a different core
// column than in the other two tables.
const ListColumn kDatabaseFileColumns[kListColumns] = {
    {"序号", 100, kColNumber},          {"文件名", 800, kColRemark},       {"碎片大小(KB)", 80, kColSize},
    {"开始页面号", 80, kColStartPage},  {"结束页面号", 80, kColEndPage},   {"开始扇区", 100, kColStartSector},
    {"结束扇区", 100, kColEndSector}};
const ListColumn kAssemblyColumns[kListColumns] = {
    {"序号", 100, kColNumber},          {"碎片大小(KB)", 100, kColSize},   {"起始页面号", 100, kColStartPage},
    {"结束页面号", 100, kColEndPage},   {"备注", 800, kColRemark},         {"开始扇区", 100, kColStartSector},
    {"结束扇区", 100, kColEndSector}};

}  // namespace

const ListColumn* Columns(ListId list) {
  switch (list) {
    case ListId::Fragments: return kFragmentColumns;
    case ListId::DatabaseFiles: return kDatabaseFileColumns;
    case ListId::Assembly: return kAssemblyColumns;
  }
  // A ListId value outside the switch falls back to the fragment table, so callers always get
  // kListColumns entries.
  return kFragmentColumns;
}

int CoreColumn(ListId list, int column) {
  // For example, column 7 or -1 gives -1, which ColumnClick takes as nothing to sort.
  return column >= 0 && column < kListColumns ? Columns(list)[column].core : -1;
}

}  // namespace sorrelon::window
