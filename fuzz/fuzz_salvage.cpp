// A data file read as a database from arbitrary bytes: the input as the
// file's pages (catalogue, allocation chains, rows, large-value fragments),
// every table checked and its rows decoded, and every record of the first
// page decoded by a column list taken from the input. Catches reads past a
// page, endless fragment chains and lists that grow without bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "salvage/export.h"

namespace {

using namespace sorrelon::salvage;

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr uint8_t kTypes[] = {type::kTinyInt,  type::kSmallInt,   type::kInt,          type::kBigInt,
                              type::kBit,      type::kDecimal,    type::kNumeric,      type::kMoney,
                              type::kSmallMoney, type::kReal,     type::kFloat,        type::kDateTime,
                              type::kSmallDateTime, type::kDate,  type::kTime,         type::kDateTime2,
                              type::kDateTimeOffset, type::kUniqueIdentifier, type::kChar, type::kVarChar,
                              type::kNChar,    type::kNVarChar,   type::kBinary,       type::kVarBinary,
                              type::kText,     type::kNText,      type::kImage,        type::kXml};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (size_t(8) << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize((size + 8191) / 8192 * 8192, 0);
  PageFile file{std::move(bytes)};
  const Metadata m = ReadMetadata(file);
  TableReadOptions opt;
  opt.ghosts = true;
  opt.maxLobBytes = 1 << 20;
  int64_t rows = 0;
  for (const Object* t : UserTables(m)) {
    const std::vector<TableColumn> columns = TableColumns(m, *t);
    const TableReport r = ReadTable(file, m, *t, opt, [&](const DecodedRow& row) {
      Check(row.values.size() == columns.size());
      for (const auto& v : row.values)
        if (v) Check(v->size() <= size_t(4) * (1 << 20) + 2);
      ++rows;
    });
    Check(r.rows >= 0 && r.ghostRows >= 0);
    Check(int64_t(r.missingPages.size()) <= file.ExpectedPageCount() + 65536);
  }

  // The first page's records by a column list from the input's first bytes.
  if (size >= 64) {
    std::vector<TableColumn> cols;
    for (int i = 0; i < 16; ++i) {
      TableColumn c;
      const uint8_t t = kTypes[data[i] % std::size(kTypes)];
      c.type = ValueType{t, int(int8_t(data[16 + i])), uint8_t(data[32 + i] % 40), uint8_t(data[48 + i] % 9)};
      c.column.type = t;
      PhysicalColumn p;
      p.offset = IsVariableType(t) || (data[16 + i] & 0x80) ? -(1 + data[32 + i] % 8) : 4 + data[48 + i];
      p.nullBit = 1 + data[i] % 20;
      p.bitPosition = data[i] % 8;
      c.place = p;
      cols.push_back(c);
    }
    PageBytes page;
    if (file.Read(0, page)) {
      for (int slot = 0, n = SlotCount(page); slot < n; ++slot) {
        const Record rec = ReadRecord(page, slot);
        if (!rec.valid) continue;
        std::vector<std::string> notes;
        const auto values = DecodeRecord(file, rec, cols, opt, &notes);
        Check(values.size() == cols.size());
      }
    }
  }
  return 0;
}
