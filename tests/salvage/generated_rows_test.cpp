// Rows built byte by byte for what the shared files do not hold: the
// decimal, money, date and time forms, text pointers, row-overflow and
// (max) values kept out of the row, forwarded and ghost records, columns
// added after a row was written, and damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/bytes.h"
#include "salvage/tables.h"

namespace sorrelon::salvage {
namespace {

using Bytes = std::vector<uint8_t>;

struct Var {
  Bytes bytes;
  bool complex = false;
};

// A FixedVar record: status bits, fixed bytes after the 4-byte prefix, the
// column count, the NULL columns (1-based) and the variable columns.
Bytes BuildRecord(uint8_t kind, const Bytes& fixed, int columns, const std::vector<int>& nulls,
                  const std::vector<Var>& vars) {
  Bytes r(4);
  r[0] = uint8_t(kind << 1) | 0x10 | (vars.empty() ? 0 : 0x20);
  r.insert(r.end(), fixed.begin(), fixed.end());
  PutLe16(r.data() + 2, uint16_t(r.size()));
  r.push_back(uint8_t(columns));
  r.push_back(uint8_t(columns >> 8));
  Bytes bitmap(size_t((columns + 7) / 8));
  for (int n : nulls) bitmap[size_t(n - 1) / 8] |= uint8_t(1 << ((n - 1) % 8));
  r.insert(r.end(), bitmap.begin(), bitmap.end());
  if (!vars.empty()) {
    const size_t countAt = r.size();
    r.resize(r.size() + 2 + 2 * vars.size());
    PutLe16(r.data() + countAt, uint16_t(vars.size()));
    for (size_t k = 0; k < vars.size(); ++k) {
      r.insert(r.end(), vars[k].bytes.begin(), vars[k].bytes.end());
      PutLe16(r.data() + countAt + 2 + 2 * k, uint16_t(r.size() | (vars[k].complex ? 0x8000 : 0)));
    }
  }
  return r;
}

// A blob fragment record: kind (3 data, 0 small root, 5 large root, 2 internal) and body.
Bytes BuildFragment(uint16_t kind, const Bytes& body) {
  Bytes r(14);
  r[0] = 4 << 1;
  PutLe16(r.data() + 12, kind);
  r.insert(r.end(), body.begin(), body.end());
  PutLe16(r.data() + 2, uint16_t(r.size()));
  return r;
}

// Page `n` of a file: unprotected, its records from offset 96 on.
void PutPage(Bytes& file, int32_t n, uint8_t type, const std::vector<Bytes>& records) {
  if (file.size() < size_t(n + 1) * 8192) file.resize(size_t(n + 1) * 8192);
  uint8_t* p = file.data() + size_t(n) * 8192;
  std::memset(p, 0, 8192);
  p[0] = 1;
  p[1] = type;
  PutLe32(p + 32, uint32_t(n));
  PutLe16(p + 36, 1);
  PutLe16(p + 22, uint16_t(records.size()));
  size_t at = 96;
  for (size_t k = 0; k < records.size(); ++k) {
    std::memcpy(p + at, records[k].data(), records[k].size());
    PutLe16(p + 8190 - 2 * k, uint16_t(at));
    at += records[k].size();
  }
  PutLe16(p + 30, uint16_t(at));
}

Bytes Le(uint64_t v, int n) {
  Bytes b(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = uint8_t(v >> (8 * i));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}
Bytes Utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
  return b;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TableColumn Col(const std::string& name, uint8_t type, int length, int offset, int nullBit, uint8_t prec = 0,
                uint8_t scale = 0) {
  TableColumn c;
  c.column.name = name;
  c.column.type = type;
  c.type = ValueType{type, length, prec, scale};
  PhysicalColumn p;
  p.offset = offset;
  p.nullBit = nullBit;
  p.type = type;
  p.length = length;
  c.place = p;
  return c;
}

struct FixedCase {
  const char* what;
  ValueType type;
  Bytes bytes;
  const char* text;
};

// Every fixed-width type, all in one row (each at its own offset), checked by value.
TEST(SalvageGeneratedRows, FixedTypesDecodeByValue) {
  const FixedCase cases[] = {
      {"tinyint", {type::kTinyInt, 1}, {255}, "255"},
      {"smallint", {type::kSmallInt, 2}, Le(0x8000, 2), "-32768"},
      {"bigint", {type::kBigInt, 8}, Le(~0ull, 8), "-1"},
      {"decimal(10,2)", {type::kDecimal, 9, 10, 2}, Cat({{1}, Le(1234567, 8)}), "12345.67"},
      {"decimal(5,2) negative", {type::kDecimal, 5, 5, 2}, Cat({{0}, Le(5, 4)}), "-0.05"},
      {"numeric(38,0)", {type::kNumeric, 17, 38, 0},
       {1, 0, 0, 0, 0, 160, 54, 244, 0, 217, 70, 218, 213, 16, 238, 133, 7}, "10000000000000000000000000000000000000"},
      {"money", {type::kMoney, 8}, Cat({Le(0, 4), Le(12345678, 4)}), "1234.5678"},
      {"money negative", {type::kMoney, 8}, Cat({Le(0xFFFFFFFF, 4), Le(0xFFFFD8F0, 4)}), "-1.0000"},
      {"smallmoney", {type::kSmallMoney, 4}, Le(25000, 4), "2.5000"},
      {"real", {type::kReal, 4}, Le(0x3FC00000, 4), "1.5"},
      {"float", {type::kFloat, 8}, Le(0xBFB999999999999Aull, 8), "-0.1"},
      {"datetime", {type::kDateTime, 8}, Cat({Le(0, 4), Le(35248, 4)}), "1996-07-04 00:00:00.000"},
      {"datetime with ticks", {type::kDateTime, 8}, Cat({Le(13589037, 4), Le(36524, 4)}), "2000-01-01 12:34:56.790"},
      {"datetime before 1900", {type::kDateTime, 8}, Cat({Le(0, 4), Le(uint32_t(-53690), 4)}),
       "1753-01-01 00:00:00.000"},
      {"smalldatetime", {type::kSmallDateTime, 4}, Cat({Le(755, 2), Le(39208, 2)}), "2007-05-08 12:35:00"},
      {"date first", {type::kDate, 3}, Le(0, 3), "0001-01-01"},
      {"date last", {type::kDate, 3}, Le(3652058, 3), "9999-12-31"},
      {"time(7)", {type::kTime, 5, 16, 7}, Le(863999999999ull, 5), "23:59:59.9999999"},
      {"time(0)", {type::kTime, 3, 8, 0}, Le(3600, 3), "01:00:00"},
      {"datetime2(3)", {type::kDateTime2, 7, 23, 3}, Cat({Le(74219123, 4), Le(734737, 3)}), "2012-08-23 20:36:59.123"},
      {"datetimeoffset(0)", {type::kDateTimeOffset, 8, 26, 0}, Cat({Le(72000, 3), Le(737482, 3), Le(330, 2)}),
       "2020-02-29 01:30:00 +05:30"},
      {"uniqueidentifier", {type::kUniqueIdentifier, 16}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "03020100-0504-0706-0809-0A0B0C0D0E0F"},
      {"char", {type::kChar, 4}, {'C', 'a', 'f', 0xE9}, "Caf\xC3\xA9"},
      {"nchar", {type::kNChar, 4}, Utf16(u"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC"},
      {"binary", {type::kBinary, 2}, {0x00, 0xFF}, "0x00FF"},
  };
  Bytes fixed;
  std::vector<TableColumn> cols;
  int nullBit = 0;
  for (const FixedCase& c : cases) {
    TableColumn col = Col(c.what, c.type.type, c.type.length, 4 + int(fixed.size()), ++nullBit, c.type.precision,
                          c.type.scale);
    cols.push_back(col);
    fixed.insert(fixed.end(), c.bytes.begin(), c.bytes.end());
  }
  // A bit column shares a byte with another at bit 3.
  cols.push_back(Col("bit", type::kBit, 1, 4 + int(fixed.size()), ++nullBit));
  cols.back().place->bitPosition = 3;
  fixed.push_back(0x08);

  Bytes file;
  PutPage(file, 0, 1, {BuildRecord(0, fixed, nullBit, {}, {})});
  PageFile pages{Bytes(file)};
  PageBytes page;
  ASSERT_TRUE(pages.Read(0, page));
  const Record rec = ReadRecord(page, 0);
  ASSERT_TRUE(rec.valid);
  std::vector<std::string> notes;
  auto values = DecodeRecord(pages, rec, cols, {}, &notes);
  EXPECT_TRUE(notes.empty()) << notes.front();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(values[i].value_or("NULL"), cases[i].text) << cases[i].what;
  EXPECT_EQ(values.back().value_or("NULL"), "1");
}

// NULL, a column added after the row was written, a trailing variable
// column not stored, an empty string, and a forwarded record with its
// back pointer after the table's columns.
TEST(SalvageGeneratedRows, NullsAddedColumnsAndForwardedRecords) {
  std::vector<TableColumn> cols = {Col("id", type::kInt, 4, 4, 1), Col("name", type::kNVarChar, 100, -1, 2),
                                   Col("note", type::kVarChar, 10, -2, 3), Col("empty", type::kVarChar, 10, -3, 4),
                                   Col("later", type::kInt, 4, 8, 5)};
  const Bytes a = BuildRecord(0, Le(7, 4), 4, {}, {{Utf16(u"x")}, {Text("n")}, {}});
  const Bytes b = BuildRecord(0, Le(8, 4), 4, {2}, {{}});
  const Bytes forwarded =
      BuildRecord(1, Le(9, 4), 4, {}, {{Utf16(u"f")}, {Text("g")}, {Text("")}, {Bytes(10, 0), true}});
  Bytes stub(9);
  stub[0] = 2 << 1;
  Bytes file;
  PutPage(file, 0, 1, {a, b, forwarded, stub});
  PageFile pages{Bytes(file)};
  PageBytes page;
  ASSERT_TRUE(pages.Read(0, page));

  struct Want {
    RecordKind kind;
    std::vector<const char*> values;  // nullptr: NULL
  } wants[] = {{RecordKind::kPrimary, {"7", "x", "n", "", nullptr}},
               {RecordKind::kPrimary, {"8", nullptr, nullptr, nullptr, nullptr}},
               {RecordKind::kForwarded, {"9", "f", "g", "", nullptr}}};
  for (int slot = 0; slot < 3; ++slot) {
    const Record rec = ReadRecord(page, slot);
    ASSERT_TRUE(rec.valid) << slot;
    EXPECT_EQ(rec.kind, wants[slot].kind);
    auto values = DecodeRecord(pages, rec, cols, {}, nullptr);
    for (size_t i = 0; i < cols.size(); ++i) {
      const char* w = wants[slot].values[i];
      EXPECT_EQ(values[i].has_value(), w != nullptr) << "slot " << slot << " column " << i;
      if (w && values[i]) {
        EXPECT_EQ(*values[i], w) << "slot " << slot << " column " << i;
      }
    }
  }
  EXPECT_EQ(CsvField(std::string()), "\"\"");
  EXPECT_EQ(CsvField(std::nullopt), "");
  EXPECT_EQ(ReadRecord(page, 3).kind, RecordKind::kForwardingStub);
}

// Large values kept out of the row: a (max) value's in-row root over two
// data fragments, a row-overflow pointer, and a text pointer to a small
// root; then the same with a link that loops back and one to a missing page.
TEST(SalvageGeneratedRows, LargeValuesFollowTheirFragments) {
  const Bytes first(5000, 'a'), second(3000, 'b');
  Bytes file;
  PutPage(file, 0, 1, {});
  PutPage(file, 2, 3, {BuildFragment(3, first)});
  PutPage(file, 3, 3, {BuildFragment(3, second), BuildFragment(0, Cat({Le(5, 2), Le(0, 4), Text("hello")}))});
  PageFile pages{Bytes(file)};
  auto link = [](uint32_t end, int32_t page, uint16_t slot) { return Cat({Le(end, 4), Le(uint32_t(page), 4), Le(1, 2), Le(slot, 2)}); };
  const Bytes header = Cat({{4, 0, 0, 0}, Le(1, 4), Le(0, 4)});

  std::string note;
  auto root = ReadLargeValue(pages, Cat({header, link(5000, 2, 0), link(8000, 3, 0)}), false, 1 << 20, &note);
  ASSERT_TRUE(root) << note;
  EXPECT_EQ(*root, Cat({first, second}));

  Bytes overflow = Cat({{2, 0, 0, 0}, Le(1, 4), Le(0, 4), link(5000, 2, 0)});
  auto over = ReadLargeValue(pages, overflow, false, 1 << 20, &note);
  ASSERT_TRUE(over) << note;
  EXPECT_EQ(*over, first);

  auto text = ReadLargeValue(pages, Cat({Le(0, 8), Le(3, 4), Le(1, 2), Le(1, 2)}), true, 1 << 20, &note);
  ASSERT_TRUE(text) << note;
  EXPECT_EQ(*text, Text("hello"));

  // A cut at the limit is said; a loop, a missing page and a sparse vector are refused.
  note.clear();
  auto cut = ReadLargeValue(pages, Cat({header, link(5000, 2, 0), link(8000, 3, 0)}), false, 6000, &note);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 6000u);
  EXPECT_NE(note.find("cut"), std::string::npos);
  EXPECT_FALSE(ReadLargeValue(pages, Cat({header, link(5000, 2, 0), link(10000, 2, 0)}), false, 1 << 20, &note));
  EXPECT_NE(note.find("circle"), std::string::npos);
  EXPECT_FALSE(ReadLargeValue(pages, Cat({header, link(5000, 9, 0)}), false, 1 << 20, &note));
  EXPECT_FALSE(ReadLargeValue(pages, Cat({{5, 0}, Bytes(20, 0)}), false, 1 << 20, &note));
  EXPECT_NE(note.find("sparse"), std::string::npos);
}

// Records whose parts do not fit are refused, never read past the page.
TEST(SalvageGeneratedRows, DamagedRecordsAreRefused) {
  Bytes good = BuildRecord(0, Le(1, 4), 2, {}, {{Text("abc")}});
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"fixed end past the page", [](Bytes& r) { PutLe16(r.data() + 2, 0xFFF0); }},
      {"fixed end inside the prefix", [](Bytes& r) { PutLe16(r.data() + 2, 2); }},
      {"variable end before its start", [](Bytes& r) { PutLe16(r.data() + r.size() - 5, 3); }},
      {"variable end past the page", [](Bytes& r) { PutLe16(r.data() + r.size() - 5, 0x7FF0); }},
      {"variable count past the page", [](Bytes& r) { PutLe16(r.data() + r.size() - 7, 0x7FFF); }},
  };
  for (const Case& c : cases) {
    Bytes r = good;
    c.damage(r);
    Bytes file;
    PutPage(file, 0, 1, {r});
    EXPECT_FALSE(ReadRecord(std::span<const uint8_t>(file).first(8192), 0).valid) << c.what;
  }
  Bytes file;
  PutPage(file, 0, 1, {good});
  EXPECT_TRUE(ReadRecord(std::span<const uint8_t>(file).first(8192), 0).valid);
  EXPECT_FALSE(ReadRecord(std::span<const uint8_t>(file).first(8192), 1).valid);
}

}  // namespace
}  // namespace sorrelon::salvage
