// Column values as text: numbers plain (money with its four decimals), bit
// as 0/1, dates and times ISO 8601, uniqueidentifier in its usual form,
// binary as 0x hex, character data as UTF-8 (single-byte strings read in
// Windows code page 1252, the Latin collations' code page).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sorrelon::salvage {

// System type ids.
namespace type {
constexpr uint8_t kImage = 34, kText = 35, kUniqueIdentifier = 36, kDate = 40, kTime = 41, kDateTime2 = 42,
                  kDateTimeOffset = 43, kTinyInt = 48, kSmallInt = 52, kInt = 56, kSmallDateTime = 58, kReal = 59,
                  kMoney = 60, kDateTime = 61, kFloat = 62, kSqlVariant = 98, kNText = 99, kBit = 104,
                  kDecimal = 106, kNumeric = 108, kSmallMoney = 122, kBigInt = 127, kVarBinary = 165,
                  kVarChar = 167, kBinary = 173, kChar = 175, kTimestamp = 189, kNVarChar = 231, kNChar = 239,
                  kXml = 241;
}

struct ValueType {
  uint8_t type = 0;
  int length = 0;  // bytes; -1 for the (max) types
  uint8_t precision = 0, scale = 0;
};

// Whether values of the type lie in the variable part of a row.
bool IsVariableType(uint8_t type);
// Whether the type's value is text in the export (quoted when it must be).
bool IsCharacterType(uint8_t type);
// Whether the column holds large values kept outside the row when they do not fit.
bool IsLargeType(const ValueType& t);
// The type's name as a table definition writes it ("decimal(18,2)", "nvarchar(max)").
std::string TypeName(const ValueType& t);

// The value's text; nullopt when the bytes cannot be this type's (wrong
// length, a date out of range) or the type is not decoded.
std::optional<std::string> FormatValue(const ValueType& t, std::span<const uint8_t> bytes);

// Text of the row-level date forms, exposed for the tests.
std::string DateText(int64_t daysSince0001);
// Hexadecimal with 0x in front.
std::string HexText(std::span<const uint8_t> bytes);
// Windows code page 1252 to UTF-8.
std::string Cp1252ToUtf8(std::span<const uint8_t> bytes);

// One field of an RFC 4180 line: NULL is empty and unquoted, an empty
// string "", a value with a comma, quote or line break quoted.
std::string CsvField(const std::optional<std::string>& value);

}  // namespace sorrelon::salvage
