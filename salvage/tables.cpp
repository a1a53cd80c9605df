/*
 * Reads the rows of user tables from one data file with the help of its catalogue. UserTables
 * picks the tables, and TableColumns pairs each declared column with its place in a rowset's rows.
 * ReadTable walks the pages of every in-row allocation unit of the heap or clustered rowsets,
 * taking them from the IAM chain, or from page headers and PFS when the chain is damaged. It
 * checks each page, counts rows and decodes them through DecodeRecord, which follows out-of-row
 * values with LobReader. It reports missing pages, one-way page links, key ranges of missing
 * leaves, and pages on which the allocation maps disagree.
 */
#include "salvage/tables.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/bytes.h"
#include "page/page.h"

namespace sorrelon::salvage {
namespace {

constexpr int kPage = page::kPageBytes;
// Fragment fails once a large value's tree is nested deeper than this.
constexpr int kMaxLobDepth = 16;

void NoteOnce(std::vector<std::string>* notes, const std::string& text) {
  // Notes are kept once per exact text, so a per-row problem is noted once per table rather than
  // once per row. A null list is ignored.
  if (notes && std::find(notes->begin(), notes->end(), text) == notes->end()) notes->push_back(text);
}

// Bytes a fixed column's value takes in a row.
int FixedBytes(const ValueType& t) {
  switch (t.type) {
    case type::kTinyInt: case type::kBit: return 1;
    case type::kSmallInt: return 2;
    case type::kInt: case type::kSmallMoney: case type::kReal: case type::kSmallDateTime: return 4;
    case type::kBigInt: case type::kMoney: case type::kFloat: case type::kDateTime: case type::kTimestamp: return 8;
    case type::kUniqueIdentifier: return 16;
    // Other types take the catalogue length, e.g. a char(10) column takes 10 bytes.
    default: return t.length;
  }
}

// A record addressed by page, file and slot: a large value's fragment.
struct Rid {
  int32_t page = 0;
  uint16_t file = 0;
  uint16_t slot = 0;
  bool operator<(const Rid& o) const {
    // Orders rids for the seen set that detects revisited fragments.
    return page != o.page ? page < o.page : file != o.file ? file < o.file : slot < o.slot;
  }
};

// A rid is 8 bytes: a 4-byte page, a 2-byte file and a 2-byte slot.
Rid RidAt(const uint8_t* p) { return Rid{LeI32(p), Le16(p + 4), Le16(p + 6)}; }

// Follows the fragments of one large value, each fragment once, no deeper
// than kMaxLobDepth, no more than `max` bytes.
class LobReader {
 public:
  // `out` gathers the value, `problem` keeps the first failure and `cut` marks that `max` was
  // reached. The seen set spans the whole value, so each value needs its own reader.
  LobReader(const PageFile& file, int64_t max) : file_(file), max_(max) {}

  std::vector<uint8_t> out;
  std::string problem;
  bool cut = false;

  // The fragment at `rid` (a root, an internal node or data).
  bool Node(Rid rid, int depth) {
    // The fragment's 2-byte kind lies at byte 12 of its record.
    std::vector<uint8_t> rec;
    if (!Fragment(rid, depth, rec)) return false;
    const int kind = Le16(rec.data() + 12);
    switch (kind) {
      case 3:  // data
        // Data fragments carry the value's bytes from byte 14 on.
        return Append(std::span<const uint8_t>(rec).subspan(14));
      case 0: {  // a small value kept whole in its root
        if (rec.size() < 20) return Fail("a small root is too short");
        // The size is at byte 14 and the data at byte 20; a size of 30 needs a record of at least
        // 50 bytes.
        const size_t size = Le16(rec.data() + 14);
        if (20 + size > rec.size()) return Fail("a small root is shorter than its size");
        return Append(std::span<const uint8_t>(rec).subspan(20, size));
      }
      case 5: {  // a large root: links of end offset and address
        if (rec.size() < 24) return Fail("a large root is too short");
        // Count at 16 and level at 18; links start at 24, each a 4-byte end offset followed by an
        // 8-byte rid.
        const int count = Le16(rec.data() + 16);
        const int level = Le16(rec.data() + 18);
        return Links(std::span<const uint8_t>(rec).subspan(24), count, 12, 4, level, depth);
      }
      case 2: {  // an internal node: links of 8-byte end offset and address
        if (rec.size() < 20) return Fail("an internal node is too short");
        const int count = Le16(rec.data() + 16);
        const int level = Le16(rec.data() + 18);
        return Links(std::span<const uint8_t>(rec).subspan(20), count, 16, 8, level, depth);
      }
      default:
        return Fail("a large value's fragment has an unknown kind " + std::to_string(kind));
    }
  }

  // Links (end offset, address) to data fragments (level 0) or further nodes.
  bool Links(std::span<const uint8_t> links, int count, size_t linkBytes, size_t ridAt, int level, int depth) {
    // The links must fit the bytes given; for example, 3 links of 12 bytes need 36. Level 0 links
    // lead to data, higher levels to further nodes, one deeper each step. The first failing link
    // abandons the whole value, and reaching `max` stops the walk without failing.
    if (count < 0 || size_t(count) * linkBytes > links.size()) return Fail("a link list is longer than its fragment");
    for (int k = 0; k < count; ++k) {
      const Rid rid = RidAt(links.data() + size_t(k) * linkBytes + ridAt);
      if (!(level == 0 ? Data(rid, depth + 1) : Node(rid, depth + 1))) return false;
      if (cut) return true;
    }
    return true;
  }

  bool Data(Rid rid, int depth) {
    // Level-0 links are expected to reach data fragments (kind 3), whose bytes from byte 14 on are
    // appended.
    std::vector<uint8_t> rec;
    if (!Fragment(rid, depth, rec)) return false;
    if (Le16(rec.data() + 12) != 3) return Node(rid, depth);
    return Append(std::span<const uint8_t>(rec).subspan(14));
  }

 private:
  bool Fail(const std::string& why) {
    // Only the first reason is kept; failures reported while unwinding the recursion do not
    // replace it. Returning false lets callers return the result directly.
    if (problem.empty()) problem = why;
    return false;
  }

  bool Append(std::span<const uint8_t> bytes) {
    // Appends at most `max` bytes in all and never fails. With max 100, 90 bytes held and 30
    // offered, 10 are kept and `cut` is set.
    const size_t room = size_t(max_) - out.size();
    if (bytes.size() > room) {
      bytes = bytes.first(room);
      cut = true;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }

  // The fragment record's bytes (its header included).
  bool Fragment(Rid rid, int depth, std::vector<uint8_t>& rec) {
    // Checks run in order: depth, revisit, file, readable and sound, page id, page type 3 or 4,
    // slot, offset and a length of at least 14. The record is copied because `page_` is reused by
    // the nested reads the caller makes next.
    if (depth > kMaxLobDepth) return Fail("a large value's tree is deeper than any the server writes");
    if (!seen_.insert(rid).second) return Fail("a large value's links go round in a circle");
    if (rid.file != file_.FileId()) return Fail("a large value continues in another file");
    bool sound = false;
    if (!file_.Read(rid.page, page_, &sound)) return Fail("a large value's page " + std::to_string(rid.page) + " is missing");
    if (!sound || LeI32(page_.data() + page::off::pageId) != rid.page || (page_[1] != 3 && page_[1] != 4))
      return Fail("a large value's page " + std::to_string(rid.page) + " is missing or damaged");
    if (rid.slot >= SlotCount(page_)) return Fail("a large value's fragment is not on its page");
    const int offset = Le16(page_.data() + kPage - 2 - 2 * rid.slot);
    if (offset < page::kHeaderBytes || offset + 14 > kPage) return Fail("a large value's fragment is not on its page");
    const int length = Le16(page_.data() + offset + 2);
    if (length < 14 || offset + length > kPage) return Fail("a large value's fragment does not fit its page");
    rec.assign(page_.begin() + offset, page_.begin() + offset + length);
    return true;
  }

  const PageFile& file_;
  int64_t max_;
  std::set<Rid> seen_;
  PageBytes page_;
};

std::string CompressionName(int level) {
  switch (level) {
    case 0: return "";
    case 1: return "ROW";
    case 2: return "PAGE";
    case 3: return "COLUMNSTORE";
    // Unknown levels are named by number, e.g. 7 gives "format 7".
    default: return "format " + std::to_string(level);
  }
}

// The pages that name `unitId` and that PFS says are allocated, when the
// unit's allocation chain cannot be read.
std::vector<PageRef> PagesNamingUnit(const PageFile& file, int64_t unitId) {
  std::vector<PageRef> out;
  // `!= false` also keeps pages whose PFS page cannot be read (nullopt).
  for (int32_t n : file.PagesNaming(unitId))
    if (PfsAllocated(file, n) != false) out.push_back(PageRef{n, file.FileId()});
  return out;
}

// What a page of a table says about its neighbours.
struct PageLinks {
  int32_t prev = 0, next = 0;
  uint8_t level = 0, type = 0;
};

std::string PageList(const std::vector<int32_t>& pages) {
  std::string s = pages.size() == 1 ? "page " : "pages ";
  // At most 20 numbers are listed; 25 pages show the first 20 and then ",… (25)".
  for (size_t i = 0; i < pages.size() && i < 20; ++i) s += (i ? "," : "") + std::to_string(pages[i]);
  if (pages.size() > 20) s += ",… (" + std::to_string(pages.size()) + ")";
  return s;
}

// Pages of one index level are linked both ways: P's next names N and N's
// previous names P. A link to a page the table does not hold is named
// unless that page is already named missing.
void CheckLinks(const std::map<int32_t, PageLinks>& present, const std::set<int32_t>& missing, TableReport& rep) {
  std::vector<int32_t> oneWay, outside;
  // Each nonzero neighbour must link back and sit on the same index level. A neighbour the table
  // does not hold is listed unless it is already reported missing.
  for (const auto& [p, l] : present) {
    for (const int32_t n : {l.next, l.prev}) {
      if (n == 0) continue;
      auto it = present.find(n);
      if (it == present.end()) {
        if (!missing.count(n)) outside.push_back(p);
      } else if ((n == l.next ? it->second.prev : it->second.next) != p || it->second.level != l.level) {
        oneWay.push_back(p);
      }
    }
  }
  if (!oneWay.empty()) rep.notes.push_back(PageList(oneWay) + ": links to a page that does not link back");
  if (!outside.empty()) rep.notes.push_back(PageList(outside) + ": link to a page the table does not hold");
}

// An entry of an index page one level above the leaves: the first key
// column's value and the child page.
struct IndexEntry {
  // Empty when the key bytes cannot be formatted.
  std::optional<std::string> key;
  int32_t child = 0;
};

// The key ranges of missing leaf pages from the index pages above them.
// Index rows hold the key's fixed columns in key order from byte 1, then
// the child's page and file; only a fixed first key column is shown.
void KeyRanges(const std::map<int32_t, PageLinks>& present, const std::map<int32_t, std::vector<IndexEntry>>& index,
               const std::string& keyColumn, TableReport& rep) {
  // Every index page is searched for entries pointing at each missing page, so a later match
  // overwrites an earlier one. For example, entries (10, p5) and (20, p7) give missing p5 the
  // range 10 to 20. When p5 is the first entry of the leftmost page, the lower bound stays empty.
  // The last entry's upper bound comes from the first entry of the next index page.
  if (index.empty()) return;
  for (MissingPage& mp : rep.missingPages) {
    for (const auto& [page, entries] : index) {
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].child != mp.page) continue;
        // Index entries are only gathered for pages already put in `present`, so `at` finds them.
        const PageLinks& links = present.at(page);
        mp.keyed = true;
        mp.keyColumn = keyColumn;
        // The first entry of the leftmost page stands for every key below the next.
        if (!(i == 0 && links.prev == 0)) mp.from = entries[i].key;
        if (i + 1 < entries.size()) {
          mp.to = entries[i + 1].key;
        } else if (links.next != 0) {
          auto next = index.find(links.next);
          if (next != index.end() && !next->second.empty()) mp.to = next->second.front().key;
          else mp.keyed = false;  // the bound lies on a page that is not there
        }
      }
    }
  }
}

// GAM pages (page 2 and every 511,232 pages on): a set bit is a free extent.
class GamMap {
 public:
  explicit GamMap(const PageFile& file) : file_(file) {}
  bool Free(int32_t n) {
    constexpr int32_t kInterval = 511232;
    // Each bit covers one 8-page extent, read from the GAM page's slot 1 and cached per GAM page.
    // An unreadable GAM page caches as empty, so its pages never read as free. For example, page
    // 1000 maps to GAM page 2, extent 125, byte 15, bit 5.
    const int32_t gam = n / kInterval * kInterval + 2;
    auto it = pages_.find(gam);
    if (it == pages_.end()) {
      PageBytes buf;
      std::vector<uint8_t> bits;
      if (file_.Read(gam, buf) && buf[1] == page::kGam) {
        const page::RowPayload row = page::SlotRow(buf.data(), 1);
        if (row.offset >= 0) bits.assign(row.bytes.begin(), row.bytes.end());
      }
      it = pages_.emplace(gam, std::move(bits)).first;
    }
    const size_t extent = size_t(n % kInterval) / 8;
    return extent / 8 < it->second.size() && ((it->second[extent / 8] >> (extent % 8)) & 1);
  }

 private:
  const PageFile& file_;
  std::map<int32_t, std::vector<uint8_t>> pages_;
};

}  // namespace

std::optional<std::vector<uint8_t>> ReadLargeValue(const PageFile& file, std::span<const uint8_t> inRow, bool textPointer,
                                                   int64_t maxBytes, std::string* note) {
  // Returns the value's bytes, or nullopt with the reason in `note`. A value cut at maxBytes is
  // returned with a note as well.
  LobReader lob(file, maxBytes);
  bool ok = false;
  if (textPointer) {
    // A text pointer: 8 bytes of timestamp, then the root's page, file and slot.
    if (inRow.size() != 16) {
      if (note) *note = "a text pointer has " + std::to_string(inRow.size()) + " bytes";
      return std::nullopt;
    }
    ok = lob.Node(RidAt(inRow.data() + 8), 0);
  } else {
    // A complex column: kind, tree level, then after 12 bytes links of end
    // offset (4 bytes) and address. Kind 2 points at row-overflow data
    // (one link), kind 4 is the root of a (max) value kept out of the row.
    if (inRow.size() < 12 || (inRow[0] != 2 && inRow[0] != 4)) {
      if (note)
        *note = inRow.empty() ? "an empty complex column"
                              : inRow[0] == 5 ? "sparse columns (not decoded)"
                                              : "a complex column of kind " + std::to_string(inRow[0]) + " (not decoded)";
      return std::nullopt;
    }
    const int level = inRow[1];
    // Trailing bytes short of a whole link are ignored; a 36-byte column gives 2 links.
    const size_t count = (inRow.size() - 12) / 12;
    ok = lob.Links(inRow.subspan(12), int(count), 12, 4, level, 0);
  }
  if (!ok) {
    if (note) *note = lob.problem;
    return std::nullopt;
  }
  if (lob.cut && note) *note = "a large value was cut at " + std::to_string(maxBytes) + " bytes";
  return std::move(lob.out);
}

std::vector<const Object*> UserTables(const Metadata& m) {
  std::vector<const Object*> out;
  // Only "U " objects are listed, sorted by schema, then name, then id so that same-named tables
  // keep a fixed order.
  for (const Object& o : m.objects)
    // Tables the server ships in the sys schema are not the user's.
    if (o.type == "U " && m.SchemaName(o.schemaId) != "sys") out.push_back(&o);
  std::sort(out.begin(), out.end(), [&](const Object* a, const Object* b) {
    const std::string sa = m.SchemaName(a->schemaId), sb = m.SchemaName(b->schemaId);
    return sa != sb ? sa < sb : a->name != b->name ? a->name < b->name : a->id < b->id;
  });
  return out;
}

namespace {

std::vector<const Rowset*> BaseRowsets(const Metadata& m, int32_t objectId) {
  // Heap rowsets (index 0) come first, then clustered ones (index 1); rowsets of other index ids
  // are left out.
  std::vector<const Rowset*> out = m.RowsetsOf(objectId, 0);
  for (const Rowset* r : m.RowsetsOf(objectId, 1)) out.push_back(r);
  return out;
}

}  // namespace

std::vector<TableColumn> TableColumns(const Metadata& m, const Object& table, int64_t rowset) {
  // Rowset 0 means the table's first base rowset. Columns with no non-dropped physical match keep
  // an empty place; when several match, the last one wins.
  if (!rowset) {
    auto rowsets = BaseRowsets(m, table.id);
    if (!rowsets.empty()) rowset = rowsets.front()->id;
  }
  const std::vector<const PhysicalColumn*> places = m.PhysicalOf(rowset);
  std::vector<TableColumn> out;
  for (const Column* c : m.ColumnsOf(table.id)) {
    TableColumn tc;
    tc.column = *c;
    tc.type = ValueType{c->type, c->length, c->precision, c->scale};
    for (const PhysicalColumn* p : places)
      if (p->columnId == c->id && !p->dropped) tc.place = *p;
    out.push_back(tc);
  }
  return out;
}

std::vector<std::optional<std::string>> DecodeRecord(const PageFile& file, const Record& rec,
                                                     const std::vector<TableColumn>& columns,
                                                     const TableReadOptions& opt, std::vector<std::string>* notes) {
  // Gives one entry per column. An entry stays empty for NULL, for a column without a place, for a
  // value that cannot be read and for a type not decoded. Problems go to `notes` once per text.
  std::vector<std::optional<std::string>> values;
  values.reserve(columns.size());
  for (const TableColumn& tc : columns) {
    values.emplace_back();
    if (!tc.place) continue;
    const PhysicalColumn& pc = *tc.place;
    if (rec.IsNull(pc.nullBit)) continue;
    const std::string& name = tc.column.name;
    if (tc.type.type == type::kBit) {
      auto b = rec.Fixed(pc.offset, 1);
      // Several bit columns share a byte; bitPosition 3 of byte 0x08 gives "1".
      if (b) values.back() = std::string(((*b)[0] >> (pc.bitPosition & 7)) & 1 ? "1" : "0");
      else NoteOnce(notes, "column " + name + ": a value lies outside its row");
      continue;
    }
    std::span<const uint8_t> bytes;
    std::vector<uint8_t> large;
    // A positive offset is a fixed-part position; a negative one is a variable column index, so -2
    // reads Var(2).
    if (pc.offset > 0) {
      auto b = rec.Fixed(pc.offset, FixedBytes(tc.type));
      if (!b) {
        NoteOnce(notes, "column " + name + ": a value lies outside its row");
        continue;
      }
      bytes = *b;
    } else {
      const VarColumn* v = rec.Var(-pc.offset);
      if (!v) continue;  // trailing variable columns that are NULL are not stored
      bytes = v->bytes;
      // text, ntext and image keep a 16-byte text pointer in the row even when the column is not
      // flagged complex.
      const bool textPointer =
          !v->complex && (tc.type.type == type::kText || tc.type.type == type::kNText || tc.type.type == type::kImage);
      if (v->complex || textPointer) {
        std::string note;
        auto value = ReadLargeValue(file, bytes, textPointer, opt.maxLobBytes, &note);
        if (!note.empty()) NoteOnce(notes, "column " + name + ": " + note);
        if (!value) continue;
        large = std::move(*value);
        bytes = large;
      }
    }
    // Their bytes are still read first, so problems reaching them out of row are noted too.
    if (tc.type.type == type::kXml || tc.type.type == type::kSqlVariant) {
      NoteOnce(notes, "column " + name + ": " + TypeName(tc.type) + " values are not decoded (left empty)");
      continue;
    }
    values.back() = FormatValue(tc.type, bytes);
    if (!values.back()) NoteOnce(notes, "column " + name + ": some values cannot be read as " + TypeName(tc.type));
  }
  return values;
}

TableReport ReadTable(const PageFile& file, const Metadata& m, const Object& table, const TableReadOptions& opt,
                      const std::function<void(const DecodedRow&)>& onRow) {
  TableReport rep;
  rep.objectId = table.id;
  rep.schema = m.SchemaName(table.schemaId);
  rep.name = table.name;
  const std::vector<const Rowset*> rowsets = BaseRowsets(m, table.id);
  if (rowsets.empty()) {
    rep.decoded = false;
    rep.notes.push_back("no rowset is recorded for the table");
    return rep;
  }
  for (const Rowset* rs : rowsets) {
    // One re-linked rowset makes the expected count -1, and the else-if keeps it there.
    if (rs->relinked) {
      rep.expectedRows = -1;
      rep.relinked = true;
      NoteOnce(&rep.notes, "the table's rowset row is lost: rows tied to it by their column layout, their count unknown");
    } else if (rep.expectedRows >= 0) {
      rep.expectedRows += rs->rows;
    }
    // Compressed rows are still counted per used slot below, but never decoded.
    if (rs->compression) {
      rep.compression = CompressionName(rs->compression);
      rep.decoded = false;
    }
  }
  if (!rep.decoded) NoteOnce(&rep.notes, "rows are stored compressed (" + rep.compression + "): not decoded");

  std::set<int32_t> missingSeen;
  auto missing = [&](PageRef ref, PageState s) {
    // Pages are kept once by page number, whatever their file.
    if (!missingSeen.insert(ref.page).second) return;
    MissingPage mp;
    mp.page = ref.page;
    mp.state = s;
    rep.missingPages.push_back(mp);
  };

  PageBytes buf;
  GamMap gam(file);
  for (const Rowset* rs : rowsets) {
    const std::vector<TableColumn> columns = TableColumns(m, table, rs->id);
    // One rowset without a recorded layout turns decoding off for the whole table.
    if (rep.decoded && m.PhysicalOf(rs->id).empty()) {
      rep.decoded = false;
      NoteOnce(&rep.notes, "the rows' column layout is not recorded: rows not decoded");
    }
    for (const TableColumn& c : columns)
      if (!c.place) NoteOnce(&rep.notes, "column " + c.column.name + " has no place in the rows (left empty)");
    // The clustered key's first column, when every fixed key column's size is known.
    struct {
      bool usable = false;
      std::string column;
      ValueType type;
      int size = 0, childAt = 1;
    } key;
    if (rs->indexId == 1) {
      std::vector<const TableColumn*> keys;
      for (const TableColumn& c : columns)
        if (c.place && c.place->keyOrder > 0) keys.push_back(&c);
      std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->place->keyOrder < b->place->keyOrder; });
      key.usable = !keys.empty() && !IsVariableType(keys.front()->type.type) && keys.front()->type.length != -1;
      for (const TableColumn* k : keys) {
        if (IsVariableType(k->type.type) || k->type.length == -1) continue;
        const int size = FixedBytes(k->type);
        if (size <= 0 || k->type.type == type::kBit) key.usable = false;
        if (k == keys.front()) {
          key.column = k->column.name;
          key.type = k->type;
          key.size = size;
        }
        key.childAt += size;
      }
    }
    for (const AllocationUnit* unit : m.UnitsOf(rs->id)) {
      // Only in-row data units (type 1) hold the table's rows.
      if (unit->type != 1) continue;
      rep.expectedDataPages += unit->dataPages;
      std::vector<PageRef> iams, missingIam;
      std::vector<PageRef> pages;
      if (unit->firstIam.page) pages = IamPages(file, *unit, &iams, &missingIam);
      for (PageRef r : missingIam) missing(r, CheckPage(file, r, unit->id, buf));
      // The pages naming the unit are merged in when the chain is incomplete, or when there is no
      // chain yet pages are in use. Sorting and removing duplicates keep each page read once.
      if (!missingIam.empty() || (!unit->firstIam.page && unit->usedPages > 0)) {
        NoteOnce(&rep.notes, "the allocation map is damaged: read the allocated pages that name the table");
        for (PageRef r : PagesNamingUnit(file, unit->id)) pages.push_back(r);
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
      }
      std::map<int32_t, PageLinks> present;
      std::map<int32_t, std::vector<IndexEntry>> index;
      std::vector<int32_t> freeInGam;
      for (PageRef ref : pages) {
        // A page of an allocated extent that PFS says is free is not in use.
        if (ref.file == file.FileId() && PfsAllocated(file, ref.page) == false) continue;
        if (ref.file == file.FileId() && gam.Free(ref.page)) freeInGam.push_back(ref.page);
        const PageState s = CheckPage(file, ref, unit->id, buf);
        if (s != PageState::kPresent) {
          missing(ref, s);
          continue;
        }
        present[ref.page] = PageLinks{LeI32(buf.data() + page::off::prevPageId), LeI32(buf.data() + page::off::nextPageId),
                                      buf[page::off::level], buf[1]};
        // Only level-1 index pages feed key ranges. Each index record (kind 3) must also hold the
        // 4-byte child page and 2-byte file after childAt.
        if (buf[1] == page::kIndex && buf[page::off::level] == 1 && key.usable) {
          std::vector<IndexEntry>& entries = index[ref.page];
          const std::span<const uint8_t> pg(buf);
          for (int slot = 0, n = SlotCount(pg); slot < n; ++slot) {
            const int at = Le16(buf.data() + kPage - 2 - 2 * slot);
            if (at < page::kHeaderBytes || at + key.childAt + 6 > kPage || ((buf[at] >> 1) & 7) != 3) continue;
            entries.push_back({FormatValue(key.type, std::span<const uint8_t>(buf).subspan(size_t(at + 1), size_t(key.size))),
                               LeI32(buf.data() + at + key.childAt)});
          }
        }
        // Only data pages hold rows; index pages are counted in `present` for link checks only.
        if (buf[1] != page::kData) continue;
        ++rep.dataPages;
        const std::span<const uint8_t> pg(buf);
        if (!rep.compression.empty()) {
          // Compressed rows have another format: each used slot is counted as a row.
          for (int slot = 0, n = SlotCount(pg); slot < n; ++slot)
            rep.rows += Le16(buf.data() + kPage - 2 - 2 * slot) != 0;
          continue;
        }
        for (int slot = 0, n = SlotCount(pg); slot < n; ++slot) {
          const Record rec = ReadRecord(pg, slot);
          if (!rec.valid) continue;
          const bool ghost = rec.kind == RecordKind::kGhostData;
          // Stubs, index records, LOB fragments and other ghost kinds are skipped; forwarded rows
          // are counted where they lie.
          if (rec.kind != RecordKind::kPrimary && rec.kind != RecordKind::kForwarded && !ghost) continue;
          if (ghost) ++rep.ghostRows;
          else ++rep.rows;
          // Ghost rows are counted even when they are not handed on.
          if (!onRow || !rep.decoded || (ghost && !opt.ghosts)) continue;
          DecodedRow row;
          row.values = DecodeRecord(file, rec, columns, opt, &rep.notes);
          row.ghost = ghost;
          row.page = ref.page;
          row.slot = slot;
          onRow(row);
        }
      }
      // Links and key ranges are judged once all of the unit's pages are read.
      CheckLinks(present, missingSeen, rep);
      if (key.usable) KeyRanges(present, index, key.column, rep);
      if (!freeInGam.empty())
        rep.notes.push_back(PageList(freeInGam) + ": listed by the allocation map in extents GAM says are free");
      // The other way: pages that name the table and PFS says are in use, but no map lists.
      if (!unit->firstIam.page || !missingIam.empty()) continue;
      std::vector<int32_t> stray;
      std::set<PageRef> listed(pages.begin(), pages.end());
      listed.insert(iams.begin(), iams.end());
      for (int32_t n : file.PagesNaming(unit->id))
        if (!listed.count(PageRef{n, file.FileId()}) && PfsAllocated(file, n) == true) stray.push_back(n);
      if (!stray.empty())
        rep.notes.push_back(PageList(stray) + ": name the table and are allocated, but its allocation map does not list them (not read)");
    }
  }
  std::sort(rep.missingPages.begin(), rep.missingPages.end(),
            [](const MissingPage& a, const MissingPage& b) { return a.page < b.page; });
  // Only a shortfall against a known count is noted; extra rows are not.
  if (rep.expectedRows >= 0 && rep.rows < rep.expectedRows)
    rep.notes.push_back(std::to_string(rep.expectedRows - rep.rows) + " row(s) the catalogue counts were not found");
  return rep;
}

}  // namespace sorrelon::salvage
