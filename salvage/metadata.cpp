/*
 * Reads a data file's catalogue from its pages. PageFile reads pages from a device or an in-memory
 * buffer, restores torn bits and reports whether the page's protection passed; it also caches PFS
 * rows and an index of pages by the allocation unit their header names. ReadMetadata starts from
 * the boot page and reads the allocation-unit table, first through the boot chain and then through
 * its own IAM chain. It then reads rowsets, objects and columns through fixed layouts, and schema
 * names and physical columns through layouts built from the file's own column rows.
 * Reader::ForEachRow gathers each table's pages, falls back to allocated pages naming the unit,
 * drops pages that are free or fail CheckPage, and hands on records whose fixed length fits the
 * layout. Damage is collected in missingCataloguePages and notes, and RelinkOrphanRowsets finally
 * ties rowsets that lost their rowset row back to user tables.
 */
#include "salvage/metadata.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/bytes.h"
#include "page/page.h"

namespace sorrelon::salvage {
namespace {

constexpr int kPage = page::kPageBytes;

// Catalogue tables the reading starts from. Their ids and rowset ids have
// been the same in every version since the catalogue took this form (611).
constexpr int64_t kAllocationUnitsRowset = int64_t(7) << 16;
constexpr int64_t kRowsetsRowset = int64_t(5) << 16;
constexpr int32_t kObjectsId = 34;
constexpr int32_t kColumnsId = 41;
constexpr int kFirstVersion = 611;
constexpr int kCompressionVersion = 655;  // rowsets carry the compression level from here

// Where a column lies in a catalogue row: fixed (offset and size) or
// variable (1-based index among the variable columns).
struct Field {
  int offset = 0;
  int size = 0;
  int var = 0;
};
using Layout = std::map<std::string, Field, std::less<>>;

// A catalogue layout with the fixed length a row of it has.
struct TableLayout {
  Layout fields;
  // Offsets count from the record's start, so the first fixed column sits at 4, as in every layout
  // below.
  int fixedEnd = 4;     // expected end of the fixed part
  // Only layouts built from the file's own column rows are exact; the hand-written ones accept
  // longer fixed parts.
  bool exact = false;   // rows must end their fixed part exactly there (else at least there)
};

Field F(int offset, int size) { return Field{offset, size, 0}; }
Field V(int index) { return Field{0, 0, index}; }

// The six-byte page fields are read by Row::Ref as a 4-byte page and a 2-byte file.
TableLayout AllocationUnitsLayout() {
  return {{{"auid", F(4, 8)},
           {"type", F(12, 1)},
           {"ownerid", F(13, 8)},
           {"pgfirst", F(27, 6)},
           {"pgroot", F(33, 6)},
           {"pgfirstiam", F(39, 6)},
           {"pcused", F(45, 8)},
           {"pcdata", F(53, 8)}},
          69,
          false};
}

// Before 655 there is no cmprlevel field, so Row::Int returns nullopt and the compression becomes
// 0 by value_or. From 655 a row needs at least 57 fixed bytes.
TableLayout RowsetsLayout(int version) {
  TableLayout t{{{"rowsetid", F(4, 8)}, {"idmajor", F(13, 4)}, {"idminor", F(17, 4)}, {"rcrows", F(31, 8)}}, 39, false};
  if (version >= kCompressionVersion) {
    t.fields["cmprlevel"] = F(39, 1);
    t.fixedEnd = 57;
  }
  return t;
}

TableLayout ObjectsLayout() {
  return {{{"id", F(4, 4)}, {"name", V(1)}, {"nsid", F(8, 4)}, {"type", F(17, 2)}}, 44, false};
}

TableLayout ColumnsLayout() {
  return {{{"id", F(4, 4)},
           {"number", F(8, 2)},
           {"colid", F(10, 4)},
           {"name", V(1)},
           {"xtype", F(14, 1)},
           {"utype", F(15, 4)},
           {"length", F(19, 2)},
           {"prec", F(21, 1)},
           {"scale", F(22, 1)},
           {"collationid", F(23, 4)},
           {"status", F(27, 4)}},
          45,
          false};
}

// Bytes a fixed column of a catalogue table takes; 0 for a variable one.
int FixedSize(uint8_t type, int length) {
  // -1 marks a fixed-width type without a positive length, which makes LayoutFromColumns refuse
  // the table. 0 covers both variable and unknown types; the caller tells those apart.
  switch (type) {
    case 48: return 1;                       // tinyint
    case 52: return 2;                       // smallint
    case 56: return 4;                       // int
    case 127: return 8;                      // bigint
    case 61: return 8;                       // datetime
    case 58: return 4;                       // smalldatetime
    case 36: return 16;                      // uniqueidentifier
    case 175: case 173: case 239: return length > 0 ? length : -1;  // char, binary, nchar
    default: return 0;
  }
}

// The layout of a catalogue table from the column rows the file holds
// about it, in declaration order. nullopt when a column has a type these
// tables do not use (the layout could not be trusted).
std::optional<TableLayout> LayoutFromColumns(const std::vector<Column>& columns, int32_t objectId) {
  // Sorting by column id gives declaration order. Fixed columns are placed back to back from
  // offset 4, and variable ones are numbered 1, 2, ... in the same order. For example, int,
  // smallint, nvarchar give int at 4, smallint at 6, the name as variable column 1 and fixedEnd 8.
  std::vector<const Column*> cols;
  for (const Column& c : columns)
    if (c.objectId == objectId) cols.push_back(&c);
  if (cols.empty()) return std::nullopt;
  std::sort(cols.begin(), cols.end(), [](auto* a, auto* b) { return a->id < b->id; });
  TableLayout t;
  t.exact = true;
  int var = 0;
  for (const Column* c : cols) {
    const int size = FixedSize(c->type, c->length);
    if (size < 0) return std::nullopt;
    if (size > 0) {
      t.fields[c->name] = F(t.fixedEnd, size);
      t.fixedEnd += size;
    } else if (c->type == 165 || c->type == 167 || c->type == 231) {
      t.fields[c->name] = V(++var);
    } else {
      return std::nullopt;
    }
  }
  return t;
}

// One catalogue row read through a layout.
struct Row {
  // Holds references only; a Row is valid only during the ForEachRow callback that receives it, as
  // the record dies after the call.
  const Record& r;
  const Layout& l;

  // One byte is read unsigned, two and four bytes sign-extended, and eight bytes as they are. A
  // missing or variable field gives nullopt, and callers then use their value_or default.
  std::optional<int64_t> Int(std::string_view name) const {
    auto it = l.find(name);
    if (it == l.end() || it->second.var) return std::nullopt;
    auto b = r.Fixed(it->second.offset, it->second.size);
    if (!b) return std::nullopt;
    int64_t v = 0;
    switch (b->size()) {
      case 1: v = (*b)[0]; break;
      case 2: v = LeI16(b->data()); break;
      case 4: v = LeI32(b->data()); break;
      case 8: v = int64_t(Le64(b->data())); break;
      default: return std::nullopt;
    }
    return v;
  }
  // Anything but a six-byte fixed field gives a default PageRef.
  PageRef Ref(std::string_view name) const {
    auto it = l.find(name);
    if (it == l.end() || it->second.var || it->second.size != 6) return {};
    auto b = r.Fixed(it->second.offset, 6);
    if (!b) return {};
    return PageRef{LeI32(b->data()), Le16(b->data() + 4)};
  }
  // The raw bytes of a fixed field, e.g. the two characters "U " of an object type.
  std::string Chars(std::string_view name) const {
    auto it = l.find(name);
    if (it == l.end() || it->second.var) return {};
    auto b = r.Fixed(it->second.offset, it->second.size);
    return b ? std::string(b->begin(), b->end()) : std::string();
  }
  // The variable column is read as UTF-16LE; an odd trailing byte is dropped by the halving. A
  // missing or complex column gives an empty name.
  std::string Name(std::string_view name) const {
    auto it = l.find(name);
    if (it == l.end() || !it->second.var) return {};
    const VarColumn* v = r.Var(it->second.var);
    if (!v || v->complex) return {};
    return page::Utf16LeToUtf8(v->bytes.data(), v->bytes.size() / 2);
  }
};

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

class Reader {
 public:
  // Keeps references to both; ForEachRow and its fallback write their findings into m_.
  Reader(const PageFile& file, Metadata& m) : file_(file), m_(m) {}

  // Rows of the data pages of a catalogue table's allocation unit, read
  // through `layout`: the IAM chain's pages, plus `extra` pages (the boot
  // page's chain) when given. A unit whose chain cannot be read is read
  // from the pages that name it and that PFS says are allocated.
  void ForEachRow(const AllocationUnit& unit, const TableLayout& layout, const std::string& what,
                  const std::function<void(const Row&)>& fn, const std::vector<PageRef>& extra = {},
                  bool fallback = true) {
    std::vector<PageRef> iams, missingIam;
    // A unit without a first IAM page starts with no pages, so with fallback on it is read from
    // header pages alone.
    std::vector<PageRef> pages = unit.firstIam.page ? IamPages(file_, unit, &iams, &missingIam) : std::vector<PageRef>{};
    for (PageRef r : missingIam) m_.missingCataloguePages.insert(r.page);
    // The fallback also runs when the chain broke partway, adding header pages to the pages the
    // chain gave. Each run adds a note.
    if (fallback && (pages.empty() || !missingIam.empty())) {
      for (PageRef r : HeaderPages(unit.id)) pages.push_back(r);
      m_.notes.push_back(what + ": allocation chain unreadable; read the allocated pages that name it");
    }
    pages.insert(pages.end(), extra.begin(), extra.end());
    // Sorting and removing duplicates reads once a page that the IAM chain, the header index and
    // the boot chain all name.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    int mismatched = 0;
    PageBytes buf;
    for (PageRef ref : pages) {
      // A page of an allocated extent that PFS says is free is not in use.
      if (ref.file == file_.FileId() && PfsAllocated(file_, ref.page) == false) continue;
      const PageState s = CheckPage(file_, ref, unit.id, buf);
      if (s != PageState::kPresent) {
        // Index pages of the unit are expected in the chain; only a page that is not there is missing.
        if (s != PageState::kWrongOwner) m_.missingCataloguePages.insert(ref.page);
        continue;
      }
      // Only data pages carry rows; the unit's index pages pass CheckPage but are skipped here.
      if (buf[1] != page::kData) continue;
      const std::span<const uint8_t> pg(buf);
      for (int slot = 0, n = SlotCount(pg); slot < n; ++slot) {
        Record rec = ReadRecord(pg, slot);
        if (!rec.valid || rec.kind != RecordKind::kPrimary) continue;
        const int end = int(rec.fixed.size());
        // An exact layout needs the fixed part to end at fixedEnd; a hand layout accepts any end
        // at or beyond it. Skipped rows are counted into one note.
        if (layout.exact ? end != layout.fixedEnd : end < layout.fixedEnd) {
          ++mismatched;
          continue;
        }
        fn(Row{rec, layout.fields});
      }
    }
    if (mismatched)
      m_.notes.push_back(what + ": " + std::to_string(mismatched) + " row(s) whose fixed part (expected " +
                         std::to_string(layout.fixedEnd) + " bytes) does not match were skipped");
  }

  // Pages whose header names `unitId`, that are data pages and that PFS
  // says are allocated (a page that names an object but is not allocated
  // holds stale rows). Built once for the whole file.
  std::vector<PageRef> HeaderPages(int64_t unitId) {
    // != false keeps pages whose PFS byte cannot be read. PagesNaming scans the file only on its
    // first call.
    std::vector<PageRef> out;
    for (int32_t n : file_.PagesNaming(unitId))
      if (PfsAllocated(file_, n) != false) out.push_back(PageRef{n, file_.FileId()});
    return out;
  }

  // Pages of the chain that starts at `first`, following next links (at most
  // the file's page count, never a page twice).
  std::vector<PageRef> Chain(PageRef first) {
    // The walk also stops on a link to page 0 or below, a link into another file, a failed read,
    // or a page whose header id is not the one linked.
    std::vector<PageRef> out;
    std::set<int32_t> seen;
    PageBytes buf;
    PageRef at = first;
    while (at.page > 0 && at.file == file_.FileId() && seen.insert(at.page).second) {
      if (!file_.Read(at.page, buf) || LeI32(buf.data() + page::off::pageId) != at.page) break;
      out.push_back(at);
      at = PageRef{LeI32(buf.data() + page::off::nextPageId), Le16(buf.data() + page::off::nextFileId)};
    }
    return out;
  }

 private:
  const PageFile& file_;
  Metadata& m_;
};

// Page 9 must have type byte 13. Its record 0 needs at least 522 fixed bytes to reach the
// allocation page field at 516..521.
BootInfo ReadBoot(const PageFile& file) {
  BootInfo b;
  PageBytes buf;
  if (!file.Read(9, buf) || buf[1] != 13) return b;
  const Record r = ReadRecord(buf, 0);
  // The boot record keeps the versions at 4 and 6, the database name
  // (128 UTF-16 characters, space-padded) at 52 and the first page of the
  // allocation-unit table at 516.
  if (!r.valid || r.fixed.size() < 522) return b;
  const uint8_t* p = r.fixed.data();
  b.version = Le16(p + 4);
  b.createVersion = Le16(p + 6);
  std::string name = page::Utf16LeToUtf8(p + 52, 128);
  // The padding is spaces in single bytes, which read as U+2020 in pairs.
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  while (name.size() >= 3 && name.compare(name.size() - 3, 3, "\xE2\x80\xA0") == 0) name.resize(name.size() - 3);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  b.name = name;
  // Four bytes of page number, then two of file id.
  b.firstAllocationPage = PageRef{LeI32(p + 516), Le16(p + 520)};
  b.valid = true;
  return b;
}

}  // namespace

// ---- PageFile ----

PageFile::PageFile(std::unique_ptr<Device> device) : device_(std::move(device)) { Init(); }
PageFile::PageFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { Init(); }
PageFile::~PageFile() = default;

// A partial trailing page is not counted. The expected count comes from the file header when it is
// larger, capped at pageCount_ + 65536. A zero file id in the header leaves fileId_ as it was.
void PageFile::Init() {
  const int64_t size = device_ ? device_->Size() : int64_t(bytes_.size());
  pageCount_ = size > 0 ? size / kPage : 0;
  expectedPages_ = pageCount_;
  PageBytes p0;
  if (Read(0, p0) && p0[1] == page::kFileHeader) {
    const uint16_t id = Le16(p0.data() + page::off::fileId);
    if (id) fileId_ = id;
    if (auto n = page::FilePageCount(p0.data()); n && *n > pageCount_)
      expectedPages_ = std::min<int64_t>(*n, pageCount_ + 65536);
  }
}

// The index is built lazily on the first call by reading every page; pages with a zero first byte
// or whose header id is not their position are left out. Unknown units get a shared empty vector.
const std::vector<int32_t>& PageFile::PagesNaming(int64_t unitId) const {
  if (!byUnit_) {
    byUnit_.emplace();
    PageBytes buf;
    for (int64_t n = 0; n < pageCount_; ++n) {
      if (!Read(n, buf) || buf[0] == 0 || LeI32(buf.data() + page::off::pageId) != n) continue;
      (*byUnit_)[HeaderAllocationUnit(buf.data())].push_back(int32_t(n));
    }
  }
  static const std::vector<int32_t> kNone;
  auto it = byUnit_->find(unitId);
  return it == byUnit_->end() ? kNone : it->second;
}

// The sound flag is judged on the bytes as stored, before the torn bits are put back. A page whose
// low four bits of byte 5 are zero carries no protection and counts as sound.
bool PageFile::Read(int64_t n, PageBytes& out, bool* sound) const {
  if (n < 0 || n >= pageCount_) return false;
  out.resize(kPage);
  ++pagesRead_;
  if (device_) {
    if (!device_->ReadAt(uint64_t(n) * kPage, out.data(), kPage)) return false;
  } else {
    std::memcpy(out.data(), bytes_.data() + size_t(n) * kPage, kPage);
  }
  if (sound) *sound = (out[5] & 0x0F) == 0 || page::IsPageIntact(out.data());
  page::RestoreTornBits(out.data());
  return true;
}

const char* PageStateText(PageState s) {
  switch (s) {
    case PageState::kPresent: return "present";
    case PageState::kBeyondEnd: return "beyond the end of the file";
    case PageState::kZero: return "all zero";
    case PageState::kWrongPage: return "holds another page";
    case PageState::kWrongOwner: return "belongs to another object";
    case PageState::kDamaged: return "checksum or torn bits do not match";
    case PageState::kOtherFile: return "in another file";
  }
  return "";
}

// For example, object 34, index 0 gives 34 << 16.
int64_t HeaderAllocationUnit(const uint8_t* p) {
  return int64_t(uint64_t(Le16(p + page::off::indexId)) << 48 | uint64_t(Le32(p + page::off::objectId)) << 16);
}

// The order of checks sets which state is reported: file, range, all zero, wrong page id,
// protection, owner. A page with failing protection is never kPresent, whoever owns it. Out holds
// the bytes whenever the read itself succeeded.
PageState CheckPage(const PageFile& file, PageRef ref, int64_t unitId, PageBytes& out) {
  if (ref.file != file.FileId()) return PageState::kOtherFile;
  bool sound = false;
  if (ref.page < 0 || ref.page >= file.PageCount() || !file.Read(ref.page, out, &sound)) return PageState::kBeyondEnd;
  if (AllZero(out.data(), kPage)) return PageState::kZero;
  if (LeI32(out.data() + page::off::pageId) != ref.page) return PageState::kWrongPage;
  if (!sound) return PageState::kDamaged;
  if (HeaderAllocationUnit(out.data()) != unitId) return PageState::kWrongOwner;
  return PageState::kPresent;
}

// A failed read is cached as an empty vector too, so each PFS page is read at most once.
const std::vector<uint8_t>& PageFile::PfsBytes(int32_t n) const {
  auto it = pfs_.find(n);
  if (it == pfs_.end()) {
    std::vector<uint8_t> bytes;
    PageBytes buf;
    if (Read(n, buf) && buf[1] == page::kPfs) {
      const page::RowPayload row = page::SlotRow(buf.data(), 0);
      if (row.offset >= 0) bytes.assign(row.bytes.begin(), row.bytes.end());
    }
    it = pfs_.emplace(n, std::move(bytes)).first;
  }
  return it->second;
}

std::optional<bool> PfsAllocated(const PageFile& file, int32_t n) {
  if (n < 0) return std::nullopt;
  // The first PFS page is 1 and covers pages from 0; later ones sit at multiples of kPfsInterval
  // and cover from themselves. With interval I, page 2I + 5 reads byte 5 of PFS page 2I. Beyond
  // the row it gives nullopt.
  const int32_t pfs = n < page::kPfsInterval ? 1 : n / page::kPfsInterval * page::kPfsInterval;
  const std::vector<uint8_t>& bytes = file.PfsBytes(pfs);
  const int32_t first = pfs == 1 ? 0 : pfs;
  const size_t at = size_t(n - first);
  if (at >= bytes.size()) return std::nullopt;
  return (bytes[at] & page::kPfsAllocated) != 0;
}

std::vector<PageRef> IamPages(const PageFile& file, const AllocationUnit& unit, std::vector<PageRef>* iamPages,
                              std::vector<PageRef>* missing) {
  // Pages of this file are marked in a bitmap up to the count the file
  // should have; pages of other files are kept as they are named.
  const int64_t limit = file.ExpectedPageCount();
  // Own pages beyond the limit are dropped, and other files' pages are capped at 65536 entries.
  std::vector<bool> own(size_t(limit), false);
  std::set<PageRef> other;
  auto add = [&](PageRef r) {
    if (r.file == file.FileId()) {
      if (r.page >= 0 && r.page < limit) own[size_t(r.page)] = true;
    } else if (other.size() < 65536) {
      other.insert(r);
    }
  };
  std::set<PageRef> seen;
  PageBytes buf;
  PageRef at = unit.firstIam;
  // A link back to a page already seen, or to page 0, ends the walk. A page that is not a present
  // IAM page of this unit is recorded as missing and ends it too; a link into another file is one
  // such page.
  while (at.page > 0 && seen.insert(at).second) {
    const PageState s = CheckPage(file, at, unit.id, buf);
    if (s != PageState::kPresent || buf[1] != page::kIam) {
      if (missing) missing->push_back(at);
      break;
    }
    if (iamPages) iamPages->push_back(at);
    const page::IamHeader h = page::ReadIamHeader(buf.data());
    if (h.valid) {
      const uint8_t* row = buf.data() + page::SlotRow(buf.data(), 0).offset;
      for (int j = 0; j < 8; ++j) {
        // Eight single-page entries of six bytes start at row offset 46: the page comes from the
        // parsed header, the file from bytes 4..5 of each entry.
        const PageRef single{h.singlePages[j], Le16(row + 46 + 6 * j + 4)};
        if (single.page > 0) add(single);
      }
      const page::RowPayload bitmap = page::IamExtentBitmap(buf.data());
      // A zero file id in the IAM row means this file.
      const uint16_t fileId = Le16(row + 44) ? Le16(row + 44) : file.FileId();
      // Only the bytes of the bitmap that can map pages below the limit.
      size_t bytes = bitmap.bytes.size();
      if (fileId == file.FileId()) {
        // Each bitmap byte maps 64 pages (8 extents of 8), so ceil(span / 64) bytes are kept:
        // limit 1000 from firstPage 0 keeps 16 bytes. The add lambda then drops pages 1000..1023.
        const int64_t span = limit - int64_t(h.firstPage);
        bytes = span <= 0 ? 0 : std::min<size_t>(bytes, size_t((span + 63) / 64));
      }
      for (size_t j = 0; j < bytes; ++j) {
        if (!bitmap.bytes[j]) continue;
        for (int b = 0; b < 8; ++b)
          if (bitmap.bytes[j] & (1 << b))
            for (int32_t p = 0; p < 8; ++p) add(PageRef{int32_t(int64_t(h.firstPage) + 64 * int64_t(j) + 8 * b + p), fileId});
      }
    }
    at = PageRef{LeI32(buf.data() + page::off::nextPageId), Le16(buf.data() + page::off::nextFileId)};
  }
  std::vector<PageRef> out;
  // Own pages in order, then other files' pages; the final sort merges both orders.
  for (int64_t n = 0; n < limit; ++n)
    if (own[size_t(n)]) out.push_back(PageRef{int32_t(n), file.FileId()});
  out.insert(out.end(), other.begin(), other.end());
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Metadata lookups ----

const Object* Metadata::FindObject(int32_t id) const {
  for (const Object& o : objects)
    if (o.id == id) return &o;
  return nullptr;
}

// Sorted by column id, which is declaration order.
std::vector<const Column*> Metadata::ColumnsOf(int32_t objectId) const {
  std::vector<const Column*> out;
  for (const Column& c : columns)
    if (c.objectId == objectId) out.push_back(&c);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->id < b->id; });
  return out;
}

std::vector<const Rowset*> Metadata::RowsetsOf(int32_t objectId, int32_t indexId) const {
  std::vector<const Rowset*> out;
  for (const Rowset& r : rowsets)
    if (r.objectId == objectId && r.indexId == indexId) out.push_back(&r);
  return out;
}

std::vector<const AllocationUnit*> Metadata::UnitsOf(int64_t rowset) const {
  std::vector<const AllocationUnit*> out;
  for (const AllocationUnit& u : units)
    if (u.owner == rowset) out.push_back(&u);
  return out;
}

std::vector<const PhysicalColumn*> Metadata::PhysicalOf(int64_t rowset) const {
  std::vector<const PhysicalColumn*> out;
  for (const PhysicalColumn& c : physical)
    if (c.rowset == rowset) out.push_back(&c);
  return out;
}

std::string Metadata::SchemaName(int32_t id) const {
  auto it = schemas.find(id);
  // An unknown schema id gives a name such as "schema5".
  return it == schemas.end() ? "schema" + std::to_string(id) : it->second;
}

// ---- Reading the catalogue ----

Metadata ReadMetadata(const PageFile& file) {
  Metadata m;
  Reader reader(file, m);
  m.boot = ReadBoot(file);
  // Every early return leaves the later parts of m unread and explains why in a note.
  if (!m.boot.valid) {
    m.notes.push_back("the boot page (page 9) cannot be read");
    return m;
  }
  const int version = m.boot.version;
  if (version < kFirstVersion) {
    m.notes.push_back("server version " + std::to_string(version) + " keeps its catalogue in another form (not read)");
    return m;
  }

  // Allocation units: the boot page's chain first, then the unit's own
  // allocation chain once its row is known (pages the links missed).
  const TableLayout unitsLayout = AllocationUnitsLayout();
  const std::vector<PageRef> chain = reader.Chain(m.boot.firstAllocationPage);
  // Each call replaces m.units. byId drops rows with auid 0, keeps the last row read for each id
  // and orders the units by id.
  auto readUnits = [&](const AllocationUnit& unit, const std::vector<PageRef>& extra, bool fallback) {
    std::map<int64_t, AllocationUnit> byId;
    reader.ForEachRow(unit, unitsLayout, "allocation units", [&](const Row& r) {
      AllocationUnit u;
      u.id = r.Int("auid").value_or(0);
      u.type = uint8_t(r.Int("type").value_or(0));
      u.owner = r.Int("ownerid").value_or(0);
      u.first = r.Ref("pgfirst");
      u.root = r.Ref("pgroot");
      u.firstIam = r.Ref("pgfirstiam");
      u.usedPages = r.Int("pcused").value_or(0);
      u.dataPages = r.Int("pcdata").value_or(0);
      if (u.id) byId[u.id] = u;
    }, extra, fallback);
    m.units.clear();
    for (auto& [id, u] : byId) m.units.push_back(u);
  };
  AllocationUnit bootUnit;
  bootUnit.id = kAllocationUnitsRowset;
  // The first pass gives the unit only its id and no fallback, so it reads the boot chain only.
  // The second uses the table's own row, whose IAM chain adds pages the links missed. When that
  // row is not found, the second pass runs on the bare id again with fallback on, adding the
  // allocated header pages.
  readUnits(bootUnit, chain, false);
  std::optional<AllocationUnit> self;
  for (const AllocationUnit& u : m.units)
    if (u.id == kAllocationUnitsRowset) self = u;
  readUnits(self ? *self : bootUnit, chain, true);
  if (m.units.empty()) {
    m.notes.push_back("no allocation unit rows could be read");
    return m;
  }

  // The in-row unit of a rowset is the first unit of type 1 that it owns.
  auto inRowUnit = [&](int64_t rowset) -> const AllocationUnit* {
    for (const AllocationUnit& u : m.units)
      if (u.owner == rowset && u.type == 1) return &u;
    return nullptr;
  };

  // Rowsets.
  const AllocationUnit* rowsetsUnit = inRowUnit(kRowsetsRowset);
  if (!rowsetsUnit) {
    m.notes.push_back("the rowset table's allocation unit is not listed");
    return m;
  }
  const TableLayout rowsetsLayout = RowsetsLayout(version);
  reader.ForEachRow(*rowsetsUnit, rowsetsLayout, "rowsets", [&](const Row& r) {
    Rowset s;
    s.id = r.Int("rowsetid").value_or(0);
    s.objectId = int32_t(r.Int("idmajor").value_or(0));
    s.indexId = int32_t(r.Int("idminor").value_or(0));
    s.rows = r.Int("rcrows").value_or(0);
    s.compression = int(r.Int("cmprlevel").value_or(0));
    m.rowsets.push_back(s);
  });

  // The unit of a catalogue table's rows (its heap or clustered index).
  auto tableUnit = [&](int32_t objectId) -> const AllocationUnit* {
    // The heap (index 0) is tried before the clustered index (1).
    for (int index : {0, 1})
      for (const Rowset* s : m.RowsetsOf(objectId, index))
        if (const AllocationUnit* u = inRowUnit(s->id)) return u;
    return nullptr;
  };

  // Objects and columns.
  const AllocationUnit* objectsUnit = tableUnit(kObjectsId);
  const AllocationUnit* columnsUnit = tableUnit(kColumnsId);
  if (!objectsUnit || !columnsUnit) {
    m.notes.push_back("the object or column table's rowset is not listed");
    return m;
  }
  reader.ForEachRow(*objectsUnit, ObjectsLayout(), "objects", [&](const Row& r) {
    Object o;
    o.id = int32_t(r.Int("id").value_or(0));
    o.name = r.Name("name");
    o.schemaId = int32_t(r.Int("nsid").value_or(0));
    o.type = r.Chars("type");
    m.objects.push_back(o);
  });
  reader.ForEachRow(*columnsUnit, ColumnsLayout(), "columns", [&](const Row& r) {
    // Number 0 rows describe a table's columns; others a procedure's parameters.
    if (r.Int("number").value_or(-1) != 0) return;
    Column c;
    c.objectId = int32_t(r.Int("id").value_or(0));
    c.id = int32_t(r.Int("colid").value_or(0));
    c.name = r.Name("name");
    c.type = uint8_t(r.Int("xtype").value_or(0));
    c.userType = int32_t(r.Int("utype").value_or(0));
    c.length = int16_t(r.Int("length").value_or(0));
    c.precision = uint8_t(r.Int("prec").value_or(0));
    c.scale = uint8_t(r.Int("scale").value_or(0));
    c.collation = int32_t(r.Int("collationid").value_or(0));
    c.status = int32_t(r.Int("status").value_or(0));
    m.columns.push_back(c);
  });
  // Set once objects and columns exist; the later, optional tables only add notes.
  m.usable = !m.objects.empty() && !m.columns.empty();

  // Every further catalogue table by its name and its own column rows.
  auto systemTable = [&](const std::string& name) -> std::pair<const AllocationUnit*, std::optional<TableLayout>> {
    for (const Object& o : m.objects)
      if (o.type == "S " && o.name == name) return {tableUnit(o.id), LayoutFromColumns(m.columns, o.id)};
    return {nullptr, std::nullopt};
  };

  // Schema names (class 50 of the class objects table).
  if (auto [unit, layout] = systemTable("sysclsobjs"); unit && layout) {
    reader.ForEachRow(*unit, *layout, "class objects", [&](const Row& r) {
      if (r.Int("class").value_or(0) == 50) m.schemas[int32_t(r.Int("id").value_or(0))] = r.Name("name");
    });
  } else {
    m.notes.push_back("schema names cannot be read");
  }

  // Physical column layout: one table from 655 on, two tables before.
  if (auto [unit, layout] = systemTable("sysrscols"); unit && layout) {
    reader.ForEachRow(*unit, *layout, "rowset columns", [&](const Row& r) {
      PhysicalColumn c;
      c.rowset = r.Int("rsid").value_or(0);
      c.columnId = int32_t(r.Int("rscolid").value_or(0));
      // ti packs the type in its low byte and the length in the next 16 bits: ti 0x0438 gives type
      // 0x38 (int) and length 4.
      const int64_t ti = r.Int("ti").value_or(0);
      c.type = uint8_t(ti & 0xFF);
      c.length = int((ti >> 8) & 0xFFFF);
      const int64_t status = r.Int("status").value_or(0);
      // Status bit 2 marks a dropped column.
      c.dropped = (status & 2) != 0;
      c.offset = int16_t(r.Int("offset").value_or(0) & 0xFFFF);
      c.nullBit = int(r.Int("nullbit").value_or(0) & 0xFFFF);
      c.bitPosition = int(r.Int("bitpos").value_or(0));
      c.keyOrder = int(r.Int("ordkey").value_or(0));
      m.physical.push_back(c);
    });
  } else if (auto [rsUnit, rsLayout] = systemTable("sysrowsetcolumns"); rsUnit && rsLayout) {
    // In this older form the physical fields live in a second table, joined on (rowset id, hobt
    // column id). Rowset column rows without a match are skipped, and none match when that table
    // cannot be read.
    auto [hcUnit, hcLayout] = systemTable("syshobtcolumns");
    struct HobtColumn {
      int offset = 0, nullBit = 0, bitPosition = 0, length = 0, keyOrder = 0;
      uint8_t type = 0;
      int64_t status = 0;
    };
    std::map<std::pair<int64_t, int32_t>, HobtColumn> hobt;
    if (hcUnit && hcLayout) {
      reader.ForEachRow(*hcUnit, *hcLayout, "hobt columns", [&](const Row& r) {
        HobtColumn h;
        h.offset = int16_t(r.Int("offsetleaf").value_or(0));
        h.nullBit = int(r.Int("nullbitleaf").value_or(0));
        h.bitPosition = int(r.Int("bitposleaf").value_or(0));
        h.keyOrder = int(r.Int("ordkey").value_or(0));
        h.type = uint8_t(r.Int("xtype").value_or(0));
        h.length = int(r.Int("length").value_or(0));
        h.status = r.Int("status").value_or(0);
        hobt[{r.Int("hobtid").value_or(0), int32_t(r.Int("hobtcolumnid").value_or(0))}] = h;
      });
    }
    reader.ForEachRow(*rsUnit, *rsLayout, "rowset columns", [&](const Row& r) {
      PhysicalColumn c;
      c.rowset = r.Int("rowsetid").value_or(0);
      c.columnId = int32_t(r.Int("rowsetcolid").value_or(0));
      auto it = hobt.find({c.rowset, int32_t(r.Int("hobtcolid").value_or(0))});
      if (it == hobt.end()) return;
      c.offset = it->second.offset;
      c.nullBit = it->second.nullBit;
      c.bitPosition = it->second.bitPosition;
      c.keyOrder = it->second.keyOrder;
      c.type = it->second.type;
      c.length = it->second.length;
      c.dropped = (r.Int("status").value_or(0) & 2) != 0;
      m.physical.push_back(c);
    });
  } else {
    m.notes.push_back("the physical column layout cannot be read");
  }
  RelinkOrphanRowsets(m);
  return m;
}

// Finds in-row units whose owner has no rowset row. Each is compared with user tables that have
// neither a heap nor a clustered rowset. A match is linked only when the table and the rowset
// match each other and nothing else; the new row has rows = -1 and relinked set.
void RelinkOrphanRowsets(Metadata& m) {
  std::set<int64_t> known;
  for (const Rowset& r : m.rowsets) known.insert(r.id);
  // Rowsets that own an in-row unit but have no rowset row.
  std::set<int64_t> orphans;
  for (const AllocationUnit& u : m.units)
    if (u.type == 1 && !known.count(u.owner)) orphans.insert(u.owner);
  if (orphans.empty()) return;
  // A rowset's live columns by column id.
  std::map<int64_t, std::map<int32_t, uint8_t>> layouts;
  for (const PhysicalColumn& p : m.physical)
    if (orphans.count(p.rowset) && !p.dropped) layouts[p.rowset][p.columnId] = p.type;
  std::map<int32_t, std::vector<int64_t>> byTable;
  std::map<int64_t, std::vector<int32_t>> byRowset;
  for (const Object& o : m.objects) {
    if (o.type != "U " || !m.RowsetsOf(o.id, 0).empty() || !m.RowsetsOf(o.id, 1).empty()) continue;
    std::map<int32_t, uint8_t> want;
    for (const Column* c : m.ColumnsOf(o.id)) want[c->id] = c->type;
    if (want.empty()) continue;
    for (const auto& [rowset, have] : layouts)
      if (have == want) {
        byTable[o.id].push_back(rowset);
        byRowset[rowset].push_back(o.id);
      }
  }
  for (const Object& o : m.objects) {
    auto it = byTable.find(o.id);
    if (it == byTable.end()) continue;
    const std::string name = m.SchemaName(o.schemaId) + "." + o.name;
    const std::vector<int64_t>& rowsets = it->second;
    bool ambiguous = rowsets.size() > 1;
    // Ambiguous when the table matches several rowsets, or one of its rowsets also matches another
    // table.
    for (int64_t r : rowsets) ambiguous = ambiguous || byRowset[r].size() > 1;
    if (ambiguous) {
      std::string ids;
      for (int64_t r : rowsets) ids += " " + std::to_string(r);
      m.notes.push_back(name + ": its rowset row is lost; rowsets" + ids +
                        " match its columns but so do other tables or rowsets (ambiguous, not linked)");
      continue;
    }
    Rowset r;
    r.id = rowsets.front();
    r.objectId = o.id;
    r.indexId = 0;
    r.rows = -1;
    r.relinked = true;
    m.rowsets.push_back(r);
    m.notes.push_back(name + ": its rowset row is lost; rowset " + std::to_string(r.id) +
                      " is the only one that matches its columns (linked)");
  }
}

}  // namespace sorrelon::salvage
