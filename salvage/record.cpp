/*
 * Parses FixedVar records out of an 8192-byte page. ReadRecord finds a slot's record offset in the
 * slot array at the page's end and hands it to ReadRecordAt. ReadRecordAt walks the status byte,
 * the fixed part, the column count, the optional null bitmap and the variable columns' end
 * offsets, checking each step against the page end. The Record accessors then bound every lookup
 * by what was parsed.
 */
#include "salvage/record.h"

#include "base/bytes.h"

namespace sorrelon::salvage {
namespace {

constexpr int kPage = 8192;
constexpr int kRowsStart = 96;

}  // namespace

bool Record::IsNull(int nullbit) const {
  // A nullbit past the stored column count reads as NULL, as does a nullbit below 1.
  if (nullbit < 1 || nullbit > columnCount) return true;
  const size_t byte = size_t(nullbit - 1) / 8;
  if (byte >= nullBitmap.size()) return false;  // no bitmap: nothing is NULL
  return (nullBitmap[byte] >> ((nullbit - 1) % 8)) & 1;
}

std::optional<std::span<const uint8_t>> Record::Fixed(int at, int size) const {
  // The first four bytes are the status bytes and the fixed-end offset, so values start at byte 4
  // at the earliest. For example, with fixedEnd 12, the call (4, 8) fits but (8, 8) does not.
  if (at < 4 || size < 0 || size_t(at) + size_t(size) > fixed.size()) return std::nullopt;
  return fixed.subspan(size_t(at), size_t(size));
}

const VarColumn* Record::Var(int index) const {
  if (index < 1 || size_t(index) > vars.size()) return nullptr;
  return &vars[size_t(index - 1)];
}

int SlotCount(std::span<const uint8_t> page) {
  if (page.size() < size_t(kPage)) return 0;
  // The slot count is the 2-byte header field at byte 22. It is capped at the (8192-96)/2 = 4048
  // two-byte slots the rows area could hold.
  const int n = Le16(page.data() + 22);
  return std::min(n, (kPage - kRowsStart) / 2);
}

Record ReadRecordAt(std::span<const uint8_t> page, int offset) {
  Record r;
  if (page.size() < size_t(kPage) || offset < kRowsStart || offset > kPage - 4) return r;
  const uint8_t* p = page.data();
  const uint8_t status = p[offset];
  r.offset = offset;
  // Bits 1 to 3 of the status byte give the kind.
  r.kind = RecordKind((status >> 1) & 7);
  if (r.kind == RecordKind::kForwardingStub) {
    if (offset + 9 > kPage) return r;
    r.fixed = page.subspan(size_t(offset), 9);
    r.valid = true;
    return r;
  }
  // Bytes 2 and 3 of the record give the offset just past the fixed part, where the column count
  // starts.
  const int fixedEnd = Le16(p + offset + 2);
  if (fixedEnd < 4 || offset + fixedEnd + 2 > kPage) return r;
  r.fixed = page.subspan(size_t(offset), size_t(fixedEnd));
  int pos = offset + fixedEnd;
  r.columnCount = Le16(p + pos);
  pos += 2;
  if (status & 0x10) {
    // The bitmap has one bit per stored column, rounded up; 10 columns take 2 bytes.
    const int bytes = (r.columnCount + 7) / 8;
    if (pos + bytes > kPage) return r;
    r.nullBitmap = page.subspan(size_t(pos), size_t(bytes));
    pos += bytes;
  }
  if (status & 0x20) {
    if (pos + 2 > kPage) return r;
    const int count = Le16(p + pos);
    pos += 2;
    if (pos + 2 * count > kPage) return r;
    // Variable data begins right after the end-offset array. For example, a record at 200 whose
    // array starts at 220 with 2 entries gives start 24.
    int start = pos + 2 * count - offset;  // relative to the record
    r.vars.reserve(size_t(count));
    for (int k = 0; k < count; ++k) {
      const uint16_t raw = Le16(p + pos + 2 * k);
      // The high bit flags a complex column and is masked off the end offset.
      const int end = raw & 0x7FFF;
      // Ends never go backwards; a column ending before the previous one is damage.
      if (end < start || offset + end > kPage) return r;
      r.vars.push_back({page.subspan(size_t(offset + start), size_t(end - start)), (raw & 0x8000) != 0});
      start = end;
    }
  }
  r.valid = true;
  return r;
}

Record ReadRecord(std::span<const uint8_t> page, int slot) {
  if (page.size() < size_t(kPage) || slot < 0 || slot >= SlotCount(page)) return {};
  // The slot array grows backwards from the page end: slot 0 is at 8190, slot 1 at 8188.
  const int offset = Le16(page.data() + kPage - 2 - 2 * slot);
  return ReadRecordAt(page, offset);
}

}  // namespace sorrelon::salvage
