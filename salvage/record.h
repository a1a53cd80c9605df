// Rows of data pages as the database server stores them (the FixedVar
// format): a status byte, the end of the fixed part, the column count and
// null bitmap behind it, then the variable columns' end offsets and data.
// Every access is bounded by the page; a record that does not fit is
// reported as unusable, never read past its page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorrelon::salvage {

enum class RecordKind : uint8_t {
  kPrimary = 0,
  kForwarded = 1,   // a row moved here from its first page (exported where it lies)
  kForwardingStub = 2,
  kIndex = 3,
  kBlobFragment = 4,
  kGhostIndex = 5,
  kGhostData = 6,
  kGhostVersion = 7,
};

// One variable column's bytes; `complex` when the end offset's high bit
// says the bytes are a pointer or a structure (LOB root, row-overflow
// pointer, sparse vector) rather than the value.
struct VarColumn {
  std::span<const uint8_t> bytes;
  bool complex = false;
};

struct Record {
  bool valid = false;
  RecordKind kind = RecordKind::kPrimary;
  int offset = 0;                       // within the page
  std::span<const uint8_t> fixed;       // from the record's first byte to the end of the fixed part
  int columnCount = 0;                  // columns the record stores (fewer when columns were added later)
  std::span<const uint8_t> nullBitmap;  // empty when the record has none
  std::vector<VarColumn> vars;

  // Whether column `nullbit` (1-based) is NULL; a column beyond the stored
  // count is NULL (added after the row was written).
  bool IsNull(int nullbit) const;
  // The fixed bytes at `at` (from the record start), nullopt when outside the fixed part.
  std::optional<std::span<const uint8_t>> Fixed(int at, int size) const;
  // Variable column `index` (1-based), nullopt when the record does not store it.
  const VarColumn* Var(int index) const;
};

// The record a slot points at. Invalid when the slot is empty, its offset
// lies outside the rows area, or the record's parts do not fit in the page.
Record ReadRecord(std::span<const uint8_t> page, int slot);
Record ReadRecordAt(std::span<const uint8_t> page, int offset);

// Slot count from the header (at most what the page can hold).
int SlotCount(std::span<const uint8_t> page);

}  // namespace sorrelon::salvage
