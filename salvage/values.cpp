/*
 * Turns the stored bytes of one column value into text, by the value's declared type, and says
 * which types are variable-length, character or large and what each type is called. FormatValue is
 * the hub: for each type it checks the byte count and the value's range and returns nullopt when
 * either is wrong. It relies on the file's helpers for dates, times, exact decimals, hex and
 * code-page text. CsvField then writes one formatted value, or a NULL, as a CSV field.
 */
#include "salvage/values.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "page/page.h"

namespace sorrelon::salvage {
namespace {

// Days since 0001-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d) {
  // Shift to days since 0000-03-01, the start of a 400-year era.
  const int64_t z = days + 306;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  // Example: days 0 gives z 306, era 0, doe 306, yoe 0, doy 306, mp 10, so d is 1, m is 1 and y is
  // raised to 1, giving 0001-01-01.
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

constexpr int64_t kDays0001To1900 = 693595;
constexpr int64_t kMaxDays = 3652058;  // 9999-12-31

// Only two digits are kept (v % 100), so callers pass values below 100, such as hours, minutes and
// seconds.
std::string Two(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02u", v % 100);
  return b;
}

// hh:mm:ss[.fraction] from units of 10^-scale seconds.
std::optional<std::string> TimeText(uint64_t units, int scale) {
  // 10^scale units per second; for example, scale 3 counts milliseconds.
  uint64_t perSecond = 1;
  for (int i = 0; i < scale; ++i) perSecond *= 10;
  const uint64_t seconds = units / perSecond;
  // A full day or more is not a time of day, so the value is rejected.
  if (seconds >= 86400) return std::nullopt;
  std::string s = Two(unsigned(seconds / 3600)) + ":" + Two(unsigned(seconds / 60 % 60)) + ":" + Two(unsigned(seconds % 60));
  if (scale > 0) {
    std::string f = std::to_string(units % perSecond);
    // The fraction is left-padded to exactly `scale` digits: units 5 at scale 3 gives
    // 00:00:00.005.
    s += "." + std::string(size_t(scale) - f.size(), '0') + f;
  }
  return s;
}

uint64_t LeN(std::span<const uint8_t> b) {
  uint64_t v = 0;
  // Reads from the last byte down, so the first byte ends up least significant; at most 8 bytes
  // fit in the result.
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// Bytes of the time part of time, datetime2 and datetimeoffset at `scale`.
size_t TimeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// An unsigned little-endian integer of up to 16 bytes as decimal digits.
std::string BigDecimalDigits(std::span<const uint8_t> b) {
  uint32_t w[4] = {};
  // The value is packed into four 32-bit words, w[0] least significant; bytes past the sixteenth
  // are ignored.
  for (size_t i = 0; i < b.size() && i < 16; ++i) w[i / 4] |= uint32_t(b[i]) << (8 * (i % 4));
  std::string digits;
  for (;;) {
    bool zero = true;
    uint64_t rem = 0;
    // Long division of the 128-bit value by 10, from the top word down: each remainder is carried
    // into the next word, and the last remainder is the lowest digit. Example: bytes {0x0A} give
    // "0" on the first pass and "10" on the second, where the quotient becomes zero.
    for (int i = 3; i >= 0; --i) {
      const uint64_t cur = (rem << 32) | w[i];
      w[i] = uint32_t(cur / 10);
      rem = cur % 10;
      zero = zero && w[i] == 0;
    }
    digits.insert(digits.begin(), char('0' + rem));
    // The loop always runs at least once, so a zero value still yields "0".
    if (zero) break;
  }
  return digits;
}

// Digits with `scale` of them after a decimal point.
std::string WithScale(std::string digits, int scale, bool negative) {
  if (scale > 0) {
    // Zeros are added in front so that at least one digit stays before the point: "5" at scale 2
    // becomes "005", then "0.05".
    if (digits.size() <= size_t(scale)) digits.insert(0, size_t(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - size_t(scale), ".");
  }
  // A zero value loses its sign, so a negative zero is shown as "0.00" and not "-0.00".
  bool allZero = digits.find_first_not_of("0.") == std::string::npos;
  return (negative && !allZero ? "-" : "") + digits;
}

std::string Float(double v) {
  char b[64];
  // std::to_chars without a precision writes the shortest text that reads back to the same double.
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

}  // namespace

bool IsVariableType(uint8_t t) {
  switch (t) {
    case type::kVarBinary: case type::kVarChar: case type::kNVarChar: case type::kText: case type::kNText:
    case type::kImage: case type::kXml: case type::kSqlVariant:
      return true;
    default:
      return false;
  }
}

bool IsCharacterType(uint8_t t) {
  switch (t) {
    case type::kChar: case type::kVarChar: case type::kNChar: case type::kNVarChar: case type::kText:
    case type::kNText: case type::kXml:
      return true;
    default:
      return false;
  }
}

bool IsLargeType(const ValueType& t) {
  return t.type == type::kText || t.type == type::kNText || t.type == type::kImage || t.type == type::kXml ||
         (t.length == -1 && (t.type == type::kVarChar || t.type == type::kNVarChar || t.type == type::kVarBinary));
}

std::string TypeName(const ValueType& t) {
  auto sized = [&](const char* name, int chars) {
    // With length -1 the name gets "max" and `chars` is ignored.
    return std::string(name) + "(" + (t.length == -1 ? std::string("max") : std::to_string(chars)) + ")";
  };
  switch (t.type) {
    case type::kTinyInt: return "tinyint";
    case type::kSmallInt: return "smallint";
    case type::kInt: return "int";
    case type::kBigInt: return "bigint";
    case type::kBit: return "bit";
    case type::kDecimal: return "decimal(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case type::kNumeric: return "numeric(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case type::kMoney: return "money";
    case type::kSmallMoney: return "smallmoney";
    case type::kReal: return "real";
    case type::kFloat: return "float";
    case type::kDateTime: return "datetime";
    case type::kSmallDateTime: return "smalldatetime";
    case type::kDate: return "date";
    case type::kTime: return "time(" + std::to_string(t.scale) + ")";
    case type::kDateTime2: return "datetime2(" + std::to_string(t.scale) + ")";
    case type::kDateTimeOffset: return "datetimeoffset(" + std::to_string(t.scale) + ")";
    case type::kUniqueIdentifier: return "uniqueidentifier";
    case type::kChar: return sized("char", t.length);
    case type::kVarChar: return sized("varchar", t.length);
    // The length is halved for the n-types, taking it as bytes of two-byte characters: length 20
    // gives nchar(10).
    case type::kNChar: return sized("nchar", t.length / 2);
    case type::kNVarChar: return sized("nvarchar", t.length / 2);
    case type::kBinary: return sized("binary", t.length);
    case type::kVarBinary: return sized("varbinary", t.length);
    case type::kText: return "text";
    case type::kNText: return "ntext";
    case type::kImage: return "image";
    case type::kXml: return "xml";
    case type::kTimestamp: return "timestamp";
    case type::kSqlVariant: return "sql_variant";
    default: return "varbinary(max)";  // an unknown type is kept as its bytes
  }
}

std::string DateText(int64_t days) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char b[32];
  std::snprintf(b, sizeof b, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return b;
}

std::string HexText(std::span<const uint8_t> bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = "0x";
  s.reserve(2 + 2 * bytes.size());
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::string Cp1252ToUtf8(std::span<const uint8_t> bytes) {
  // 0x80-0x9F differ from Latin-1; the five unassigned ones become U+FFFD.
  static const uint16_t k80[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                   0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) {
    // Bytes below 0x80 are kept, 0x80-0x9F go through the table, and 0xA0 and above keep their own
    // value as the code point.
    const uint32_t u = b < 0x80 ? b : b < 0xA0 ? k80[b - 0x80] : b;
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> FormatValue(const ValueType& t, std::span<const uint8_t> b) {
  const size_t n = b.size();
  const uint8_t* p = b.data();
  switch (t.type) {
    case type::kTinyInt:
      if (n != 1) return std::nullopt;
      return std::to_string(p[0]);
    case type::kSmallInt:
      if (n != 2) return std::nullopt;
      return std::to_string(LeI16(p));
    case type::kInt:
      if (n != 4) return std::nullopt;
      return std::to_string(LeI32(p));
    case type::kBigInt:
      if (n != 8) return std::nullopt;
      return std::to_string(int64_t(Le64(p)));
    case type::kDecimal:
    case type::kNumeric: {
      // One sign byte followed by 4 to 16 little-endian magnitude bytes; a sign byte of 0 means
      // negative.
      if (n < 5 || n > 17 || t.scale > 38) return std::nullopt;
      return WithScale(BigDecimalDigits(b.subspan(1)), t.scale, p[0] == 0);
    }
    case type::kMoney: {
      // Two 32-bit halves, the high one first.
      if (n != 8) return std::nullopt;
      const int64_t v = int64_t((uint64_t(Le32(p)) << 32) | Le32(p + 4));
      // The magnitude is taken in unsigned arithmetic, so the most negative 64-bit value still
      // converts. A raw value of 12345 prints as 1.2345.
      const uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
      return WithScale(std::to_string(mag), 4, v < 0);
    }
    case type::kSmallMoney: {
      if (n != 4) return std::nullopt;
      const int64_t v = LeI32(p);
      return WithScale(std::to_string(v < 0 ? -v : v), 4, v < 0);
    }
    case type::kReal: {
      if (n != 4) return std::nullopt;
      float f;
      std::memcpy(&f, p, 4);
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, f);
      return std::string(buf, r.ptr);
    }
    case type::kFloat: {
      if (n != 8) return std::nullopt;
      double d;
      std::memcpy(&d, p, 8);
      return Float(d);
    }
    case type::kDateTime: {
      // Ticks of 1/300 second since midnight, then days since 1900-01-01.
      if (n != 8) return std::nullopt;
      const uint32_t ticks = Le32(p);
      const int64_t days = LeI32(p + 4) + kDays0001To1900;
      // 25919999 is the last tick of a day (300 x 86400 - 1).
      if (ticks > 25919999 || days < 0 || days > kMaxDays) return std::nullopt;
      // Ticks are rounded to whole milliseconds: 1 tick gives 3 ms, 2 ticks give 7 ms, and the
      // last tick gives 23:59:59.997.
      const uint64_t ms = (uint64_t(ticks) * 10 + 1) / 3;
      return DateText(days) + " " + *TimeText(ms, 3);
    }
    case type::kSmallDateTime: {
      if (n != 4) return std::nullopt;
      const unsigned minutes = Le16(p);
      if (minutes >= 1440) return std::nullopt;
      // Minutes since midnight in the first two bytes and unsigned days since 1900 in the next
      // two; even the largest day count stays below kMaxDays, so it is not checked.
      return DateText(Le16(p + 2) + kDays0001To1900) + " " + *TimeText(uint64_t(minutes) * 60, 0);
    }
    case type::kDate: {
      if (n != 3) return std::nullopt;
      // Three little-endian bytes counting days since 0001-01-01.
      const int64_t days = int64_t(LeN(b));
      if (days > kMaxDays) return std::nullopt;
      return DateText(days);
    }
    case type::kTime: {
      if (n != TimeBytes(t.scale) || t.scale > 7) return std::nullopt;
      return TimeText(LeN(b), t.scale);
    }
    case type::kDateTime2:
    case type::kDateTimeOffset: {
      if (t.scale > 7) return std::nullopt;
      const size_t tb = TimeBytes(t.scale);
      const size_t want = tb + 3 + (t.type == type::kDateTimeOffset ? 2 : 0);
      if (n != want) return std::nullopt;
      uint64_t units = LeN(b.subspan(0, tb));
      int64_t days = int64_t(LeN(b.subspan(tb, 3)));
      std::string zone;
      if (t.type == type::kDateTimeOffset) {
        // Kept in UTC with the offset beside it: shown as the local time it was given in.
        const int offset = LeI16(p + tb + 3);
        // Offsets are limited to ±840 minutes, that is ±14:00.
        if (offset < -840 || offset > 840) return std::nullopt;
        uint64_t perMinute = 60;
        for (int i = 0; i < t.scale; ++i) perMinute *= 10;
        const int64_t perDay = int64_t(perMinute) * 1440;
        // Adds the offset to the UTC time and carries any overflow into the day count. Example at
        // scale 0 with offset +60: 23:30:00 (84600) plus 3600 is 88200, which wraps to 00:30:00 on
        // the next day, with zone " +01:00".
        int64_t local = int64_t(units) + int64_t(offset) * int64_t(perMinute);
        while (local < 0) local += perDay, --days;
        while (local >= perDay) local -= perDay, ++days;
        units = uint64_t(local);
        const int a = offset < 0 ? -offset : offset;
        zone = std::string(" ") + (offset < 0 ? "-" : "+") + Two(unsigned(a / 60)) + ":" + Two(unsigned(a % 60));
      }
      // The range of the days is checked only after the offset has been applied, because the shift
      // can move the date across a bound.
      if (days < 0 || days > kMaxDays) return std::nullopt;
      auto time = TimeText(units, t.scale);
      if (!time) return std::nullopt;
      return DateText(days) + " " + *time + zone;
    }
    case type::kBit:
      if (n != 1) return std::nullopt;
      return std::string(p[0] ? "1" : "0");
    case type::kUniqueIdentifier: {
      if (n != 16) return std::nullopt;
      char s[40];
      // The first three groups are stored little-endian; the last eight bytes are printed in their
      // stored order.
      std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Le32(p), Le16(p + 4),
                    Le16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
      return std::string(s);
    }
    case type::kChar:
    case type::kVarChar:
    case type::kText:
      return Cp1252ToUtf8(b);
    case type::kNChar:
    case type::kNVarChar:
    case type::kNText:
      // UTF-16 text must be an even number of bytes.
      if (n % 2) return std::nullopt;
      return page::Utf16LeToUtf8(p, n / 2);
    case type::kBinary:
    case type::kVarBinary:
    case type::kImage:
    case type::kTimestamp:
      return HexText(b);
    default:
      return std::nullopt;
  }
}

std::string CsvField(const std::optional<std::string>& value) {
  // NULL becomes an empty field while an empty string becomes "", so the two stay distinct in the
  // output.
  if (!value) return {};
  if (value->empty()) return "\"\"";
  // Quoting is only needed for a comma, a quote or a line break; inside quotes each quote is
  // doubled.
  if (value->find_first_of(",\"\r\n") == std::string::npos) return *value;
  std::string q = "\"";
  for (char c : *value) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace sorrelon::salvage
