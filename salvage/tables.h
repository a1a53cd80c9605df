// The user tables of a data file: what each has lost (pages its allocation
// map lists that are not there, rows the catalogue counts that were not
// found) and its rows, decoded by the physical column layout the catalogue
// records for its rowset. A missing page costs the rows on it, never the
// table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "salvage/metadata.h"
#include "salvage/values.h"

namespace sorrelon::salvage {

struct MissingPage {
  int32_t page = 0;
  PageState state = PageState::kZero;
  // The keys the page held, where an index page above it shows them: the
  // first key column from `from` (nullopt: from the start) up to below `to`
  // (nullopt: to the end). `keyed` is false when no index page shows it.
  bool keyed = false;
  std::optional<std::string> from, to;
  std::string keyColumn;
};

struct TableReport {
  int32_t objectId = 0;
  std::string schema, name;
  int64_t rows = 0;             // rows read (live records, forwarded ones where they lie)
  int64_t expectedRows = 0;     // what the rowsets record; -1 when not known
  int64_t ghostRows = 0;        // deleted rows still on the pages
  int64_t dataPages = 0;        // data pages present
  int64_t expectedDataPages = 0;
  std::vector<MissingPage> missingPages;
  std::string compression;      // "", "ROW", "PAGE", "COLUMNSTORE"…
  std::vector<std::string> notes;
  bool decoded = true;          // rows could be decoded (not a compressed or unknown layout)
  bool relinked = false;        // its rowset was tied to it by the column layout (the count is unknown)

  bool Complete() const { return decoded && !relinked && missingPages.empty() && rows >= expectedRows; }
};

// One table column with its place in the rows.
struct TableColumn {
  Column column;
  ValueType type;
  std::optional<PhysicalColumn> place;  // none: not stored in this rowset (read as NULL)
};

// A decoded row: one value per column in declaration order (nullopt is NULL).
struct DecodedRow {
  std::vector<std::optional<std::string>> values;
  bool ghost = false;
  int32_t page = 0;
  int slot = 0;
};

struct TableReadOptions {
  bool ghosts = false;                    // also hand over deleted rows (ghost records)
  int64_t maxLobBytes = int64_t(1) << 30;  // a larger value is cut and noted
};

// User tables of the catalogue (type "U "), ordered by schema and name.
std::vector<const Object*> UserTables(const Metadata& m);

// The columns of a table in declaration order with their places in its
// heap or clustered index rowset (`rowset`; 0: the first found).
std::vector<TableColumn> TableColumns(const Metadata& m, const Object& table, int64_t rowset = 0);

// Reads one table: checks its allocation (IAM against PFS, each page
// present) and hands every decoded row to `onRow` (may be empty: the check
// only). Never throws.
TableReport ReadTable(const PageFile& file, const Metadata& m, const Object& table, const TableReadOptions& opt,
                      const std::function<void(const DecodedRow&)>& onRow);

// Decodes one record by a column list (exposed for tests and the fuzz
// target). nullopt values for columns not stored; `notes` receives what
// could not be decoded (once per kind).
std::vector<std::optional<std::string>> DecodeRecord(const PageFile& file, const Record& rec,
                                                     const std::vector<TableColumn>& columns,
                                                     const TableReadOptions& opt, std::vector<std::string>* notes);

// The bytes of a large value from its in-row form: a text pointer (16
// bytes) or a complex column (in-row root, row-overflow pointer). nullopt
// when its pages cannot be followed; `note` says why.
std::optional<std::vector<uint8_t>> ReadLargeValue(const PageFile& file, std::span<const uint8_t> inRow, bool textPointer,
                                                   int64_t maxBytes, std::string* note);

}  // namespace sorrelon::salvage
