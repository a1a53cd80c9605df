// A data file read as a database: its pages (torn bits restored), the boot
// page, and the catalogue the file keeps about itself (allocation units,
// rowsets, objects, schemas, columns and the physical place of each column
// in a row). Only the layouts of the four tables needed to read the rest
// (allocation units, rowsets, objects, columns) are built in, per server
// version; every other catalogue table is read through the column rows the
// file holds about it. Nothing here throws; what cannot be read is said in
// `notes`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "salvage/record.h"
#include "storage/device.h"

namespace sorrelon::salvage {

using PageBytes = std::vector<uint8_t>;

// The pages of one data file, read on demand from a read-only device.
class PageFile {
 public:
  explicit PageFile(std::unique_ptr<Device> device);
  // A file in memory (tests, fuzzing).
  explicit PageFile(std::vector<uint8_t> bytes);
  ~PageFile();

  int64_t PageCount() const { return pageCount_; }
  uint16_t FileId() const { return fileId_; }
  // Page n (torn bits restored); false past the end or when it cannot be read.
  // `sound` (when given) says whether its checksum or torn bits agree, or it
  // carries neither (some pages of every file carry no protection).
  bool Read(int64_t n, PageBytes& out, bool* sound = nullptr) const;
  // Pages read so far (for the benchmark and the reports).
  int64_t pagesRead() const { return pagesRead_; }
  // Pages the file should have: its own count, or the larger count page 0
  // gives when the file was cut short (at most 65,536 pages more than it
  // holds, so that a damaged count cannot make every list endless).
  int64_t ExpectedPageCount() const { return expectedPages_; }
  // The pages (of this file) whose header names allocation unit `unitId`,
  // in page order. The index is built on the first call (one read of the file).
  const std::vector<int32_t>& PagesNaming(int64_t unitId) const;
  // The PFS bytes of the PFS page `n` (one per page it describes), read
  // once; empty when it is not a readable PFS page.
  const std::vector<uint8_t>& PfsBytes(int32_t n) const;

 private:
  void Init();
  std::unique_ptr<Device> device_;
  std::vector<uint8_t> bytes_;
  int64_t pageCount_ = 0;
  int64_t expectedPages_ = 0;
  uint16_t fileId_ = 1;
  mutable int64_t pagesRead_ = 0;
  mutable std::optional<std::map<int64_t, std::vector<int32_t>>> byUnit_;
  mutable std::map<int32_t, std::vector<uint8_t>> pfs_;
};

// A page address within the file (file id, page number).
struct PageRef {
  int32_t page = 0;
  uint16_t file = 0;
  bool operator<(const PageRef& o) const { return file != o.file ? file < o.file : page < o.page; }
  bool operator==(const PageRef& o) const = default;
};

// What a page says about itself, against what a caller expects of it.
enum class PageState {
  kPresent,        // readable, its own number, the expected allocation unit, protection sound
  kBeyondEnd,      // past the end of the file
  kZero,           // all zero (never written, or lost)
  kWrongPage,      // its header names another page
  kWrongOwner,     // another allocation unit's page
  kDamaged,        // checksum or torn bits disagree
  kOtherFile,      // lies in another file of the database
};
const char* PageStateText(PageState s);

// The allocation unit a page header names.
int64_t HeaderAllocationUnit(const uint8_t* page);

struct BootInfo {
  bool valid = false;
  int version = 0;         // the server version that last wrote the file
  int createVersion = 0;
  std::string name;        // the database name as the boot page keeps it
  PageRef firstAllocationPage;
};

struct AllocationUnit {
  int64_t id = 0;
  uint8_t type = 0;        // 1 in-row data, 2 LOB data, 3 row-overflow data
  int64_t owner = 0;       // rowset id
  PageRef first, root, firstIam;
  int64_t usedPages = 0, dataPages = 0;
};

struct Rowset {
  int64_t id = 0;
  int32_t objectId = 0;
  int32_t indexId = 0;     // 0 heap, 1 clustered index, more: other indexes
  int64_t rows = 0;        // -1: not known (a rowset re-linked by its column layout)
  int compression = 0;     // 0 none, 1 row, 2 page (other values: other formats)
  bool relinked = false;   // its own row was lost; tied to its table by the column layout
};

struct Object {
  int32_t id = 0;
  std::string name;
  int32_t schemaId = 0;
  std::string type;        // two characters, "U " for a user table
};

struct Column {
  int32_t objectId = 0;
  int32_t id = 0;          // column id, declaration order
  std::string name;
  uint8_t type = 0;        // system type id
  int32_t userType = 0;
  int16_t length = 0;      // bytes; -1 for the (max) types
  uint8_t precision = 0, scale = 0;
  int32_t collation = 0;
  int32_t status = 0;
};

// Where a column lies in the rows of one rowset.
struct PhysicalColumn {
  int64_t rowset = 0;
  int32_t columnId = 0;    // matches Column::id; no match for dropped columns and the uniquifier
  int offset = 0;          // > 0: fixed part offset; < 0: -(variable column index)
  int nullBit = 0;         // 1-based position in the null bitmap
  int bitPosition = 0;     // for bit columns: the bit within the byte at `offset`
  uint8_t type = 0;
  int length = 0;
  bool dropped = false;
  int keyOrder = 0;        // position in the index key (1 first), 0 when not a key column
};

// The catalogue of one file and what could not be read of it.
struct Metadata {
  BootInfo boot;
  std::vector<AllocationUnit> units;
  std::vector<Rowset> rowsets;
  std::vector<Object> objects;
  std::map<int32_t, std::string> schemas;
  std::vector<Column> columns;
  std::vector<PhysicalColumn> physical;
  std::vector<std::string> notes;
  // Catalogue pages that were expected and not present (their numbers).
  std::set<int32_t> missingCataloguePages;
  bool usable = false;     // objects and columns were read

  const Object* FindObject(int32_t id) const;
  std::vector<const Column*> ColumnsOf(int32_t objectId) const;  // in declaration order
  std::vector<const Rowset*> RowsetsOf(int32_t objectId, int32_t indexId) const;
  std::vector<const AllocationUnit*> UnitsOf(int64_t rowset) const;
  std::vector<const PhysicalColumn*> PhysicalOf(int64_t rowset) const;
  std::string SchemaName(int32_t id) const;
};

// The pages an allocation unit's IAM chain lists (extents and single
// pages), in page order; `iamPages` receives the chain itself. Pages of
// other files are kept (with their file id) so that they can be named.
// `missing` receives IAM pages of the chain that could not be read.
std::vector<PageRef> IamPages(const PageFile& file, const AllocationUnit& unit, std::vector<PageRef>* iamPages,
                              std::vector<PageRef>* missing);

// What page `ref` is against an allocation unit that should own it. `out`
// holds the page when it was read.
PageState CheckPage(const PageFile& file, PageRef ref, int64_t unitId, PageBytes& out);

// Whether the PFS byte of page n says allocated; nullopt when the PFS page cannot be read.
std::optional<bool> PfsAllocated(const PageFile& file, int32_t n);

// Reads the boot page and the catalogue. When rows of the rowset table are
// lost (a truncated or partly recovered file), rowsets that own allocation
// units and have a column layout but no rowset row are tied to the user
// table without a rowset whose columns they match exactly (ids and types);
// a rowset that matches several tables, or a table several rowsets, is not
// tied, and `notes` says which.
Metadata ReadMetadata(const PageFile& file);

// The re-linking step alone (exposed for tests).
void RelinkOrphanRowsets(Metadata& m);

}  // namespace sorrelon::salvage
