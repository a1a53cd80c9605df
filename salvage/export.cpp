/*
 * Exports the chosen user tables of a data file into a folder. The export first resolves the
 * requested names against UserTables and stops, creating nothing, when any name matches no table.
 * It then asks the output guard about the folder and creates it. For each chosen table it opens
 * the CSV file, plus the deleted-rows file and the SQL script when asked, and writes the header
 * lines. ReadTable's row callback then sends ghost rows to the deleted file and live rows to the
 * CSV file and the INSERT statements. TableLine, LostKeyRange and DamageSummary turn the resulting
 * TableReports into report text.
 */
#include "salvage/export.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "catalogue/out_file.h"

namespace sorrelon::salvage {
namespace {

// Only ASCII A-Z are folded; every other byte, including each byte of a UTF-8 sequence, is kept,
// so name matching ignores case for ASCII letters only.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Each closing bracket is doubled so the name cannot end the quoting early: "a]b" becomes
// "[a]]b]".
std::string Bracket(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// A value as a literal of an INSERT statement.
std::string SqlLiteral(const ValueType& t, const std::optional<std::string>& v) {
  if (!v) return "NULL";
  // Numeric, binary and timestamp values are written as their text stands, unquoted; every other
  // type falls through to a quoted literal.
  switch (t.type) {
    case type::kTinyInt: case type::kSmallInt: case type::kInt: case type::kBigInt: case type::kBit:
    case type::kDecimal: case type::kNumeric: case type::kMoney: case type::kSmallMoney: case type::kReal:
    case type::kFloat: case type::kBinary: case type::kVarBinary: case type::kImage: case type::kTimestamp:
      return *v;
    default:
      break;
  }
  // Character types get the N prefix, other quoted types a plain quote, and each single quote is
  // doubled: O'Hara becomes N'O''Hara' for an nvarchar column.
  std::string out = IsCharacterType(t.type) ? "N'" : "'";
  for (char c : *v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A file written line by line; the first failure is kept.
struct TextOut {
  OutFile out;
  std::string path;
  // Both appends must succeed, and CRLF is not attempted after a failed text append. Callers
  // ignore the result; the export checks each file when it closes it.
  bool Line(const std::string& s) { return out.Append(s.data(), s.size()) && out.Append("\r\n", 2); }
};

}  // namespace

// An empty report list with no error and no unknown names counts as complete.
bool ExtractResult::Complete() const {
  if (!error.empty() || !unknownTables.empty()) return false;
  for (const TableReport& r : reports)
    if (!r.Complete()) return false;
  return true;
}

std::string TableFileStem(const std::string& schema, const std::string& table) {
  std::string stem = schema + "." + table;
  for (char& c : stem) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  // A name of dots only would climb out of the folder.
  if (stem.find_first_not_of('.') == std::string::npos) stem = std::string(stem.size(), '_');
  return stem;
}

// Matches either the bare table name or schema.table: "DBO.Orders" and "orders" both name
// dbo.orders.
bool TableMatches(const std::string& name, const std::string& schema, const std::string& table) {
  const std::string n = Lower(name);
  return n == Lower(table) || n == Lower(schema + "." + table);
}

// Default read options and no row callback, so each table is read and reported but nothing is
// written.
std::vector<TableReport> CheckTables(const PageFile& file, const Metadata& m) {
  std::vector<TableReport> out;
  for (const Object* t : UserTables(m)) out.push_back(ReadTable(file, m, *t, {}, {}));
  return out;
}

ExtractResult ExtractTables(const PageFile& file, const Metadata& m, const std::string& folder,
                            const ExtractOptions& opt, const OutputGuard& guard,
                            const std::function<void(size_t, size_t)>& progress) {
  ExtractResult res;
  std::vector<const Object*> chosen;
  const std::vector<const Object*> all = UserTables(m);
  // The first pass only collects names that match no table. A bare name that matches tables in two
  // schemas selects both in the second pass.
  for (const std::string& name : opt.tables) {
    bool found = false;
    for (const Object* t : all)
      if (TableMatches(name, m.SchemaName(t->schemaId), t->name)) found = true;
    if (!found) res.unknownTables.push_back(name);
  }
  for (const Object* t : all) {
    bool wanted = opt.tables.empty();
    for (const std::string& name : opt.tables) wanted = wanted || TableMatches(name, m.SchemaName(t->schemaId), t->name);
    if (wanted) chosen.push_back(t);
  }
  // Unknown names stop the export before the guard is consulted or the folder is created.
  if (!res.unknownTables.empty()) return res;
  // The guard is asked before create_directories, so a refused folder is never created.
  if (auto why = guard.Refusal(folder)) {
    res.error = *why;
    return res;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    res.error = "cannot create " + folder + ": " + ec.message();
    return res;
  }

  size_t done = 0;
  for (const Object* t : chosen) {
    const std::string schema = m.SchemaName(t->schemaId);
    const std::string stem = (std::filesystem::path(folder) / TableFileStem(schema, t->name)).string();
    const std::vector<TableColumn> columns = TableColumns(m, *t);
    std::string header;
    for (size_t i = 0; i < columns.size(); ++i) header += (i ? "," : "") + CsvField(columns[i].column.name);

    TextOut csv, ghosts, sql;
    // The first error text is kept. Each created path goes into res.files at once, so the list
    // also holds files of a table whose later file failed.
    auto open = [&](TextOut& o, const std::string& path) {
      o.path = path;
      if (!o.out.Create(path, guard)) {
        if (res.error.empty()) res.error = CreateFailedText(o.out, " " + path);
        return false;
      }
      res.files.push_back(path);
      return true;
    };
    // Short-circuits at the first file that cannot be created; the table is then not read at all.
    if (!open(csv, stem + ".csv") || (opt.deleted && !open(ghosts, stem + ".deleted.csv")) ||
        (opt.sql && !open(sql, stem + ".sql")))
      return res;
    csv.Line(header);
    if (opt.deleted) ghosts.Line(header);
    // For example "[dbo].[Orders]".
    const std::string target = Bracket(schema) + "." + Bracket(t->name);
    std::string insertHead;
    if (opt.sql) {
      sql.Line("CREATE TABLE " + target + " (");
      for (size_t i = 0; i < columns.size(); ++i)
        sql.Line("  " + Bracket(columns[i].column.name) + " " + TypeName(columns[i].type) +
                 (i + 1 < columns.size() ? "," : ""));
      sql.Line(");");
      // Built once per table, e.g. "INSERT INTO [dbo].[T] ([a], [b]) VALUES (". Each row appends
      // its literals and ");".
      insertHead = "INSERT INTO " + target + " (";
      for (size_t i = 0; i < columns.size(); ++i) insertHead += (i ? ", " : "") + Bracket(columns[i].column.name);
      insertHead += ") VALUES (";
    }
    TableReadOptions ro;
    ro.ghosts = opt.deleted;
    // Ghost rows go only to the deleted file and count neither in res.rows nor as INSERTs.
    TableReport rep = ReadTable(file, m, *t, ro, [&](const DecodedRow& row) {
      std::string line;
      for (size_t i = 0; i < row.values.size(); ++i) line += (i ? "," : "") + CsvField(row.values[i]);
      if (row.ghost) {
        ghosts.Line(line);
        return;
      }
      csv.Line(line);
      ++res.rows;
      if (opt.sql) {
        std::string ins = insertHead;
        // Value i takes its literal form from the type of column i of TableColumns.
        for (size_t i = 0; i < row.values.size(); ++i) ins += (i ? ", " : "") + SqlLiteral(columns[i].type, row.values[i]);
        sql.Line(ins + ");");
      }
    });
    res.reports.push_back(std::move(rep));
    // Files that were never opened (no deleted file or script asked for) are skipped. A close
    // failure is recorded only when no earlier error is held.
    for (TextOut* o : {&csv, &ghosts, &sql}) {
      if (!o->out.isOpen()) continue;
      if (!o->out.Close() && res.error.empty()) res.error = WriteFailedText(o->path, o->out.error());
    }
    // A failed table ends the export before progress hears of it.
    if (!res.error.empty()) return res;
    if (progress) progress(++done, chosen.size());
  }
  return res;
}

std::string TableLine(const TableReport& r) {
  // A negative expected count means unknown and is shown as "?".
  const std::string expected = r.expectedRows < 0 ? "?" : std::to_string(r.expectedRows);
  std::string s = r.schema + "." + r.name + "  rows " + std::to_string(r.rows) + "/" + expected +
                  "  data pages " + std::to_string(r.dataPages) + "/" + std::to_string(r.expectedDataPages);
  if (!r.missingPages.empty()) {
    s += "  missing pages ";
    for (size_t i = 0; i < r.missingPages.size(); ++i) s += (i ? "," : "") + std::to_string(r.missingPages[i].page);
  }
  if (!r.compression.empty()) s += "  compression " + r.compression;
  const std::string range = LostKeyRange(r);
  if (!range.empty()) s += "  lost keys " + range;
  return s;
}

std::string LostKeyRange(const TableReport& r) {
  std::string s;
  for (const MissingPage& p : r.missingPages) {
    // Pages whose key range the index pages did not show add nothing.
    if (!p.keyed) continue;
    // Both bounds give "a <= K < b", only a lower bound "K >= a", only an upper "K < b", neither
    // "every K". For example, page 280 with lower bound 180 on Logs gives "page 280: Logs >= 180".
    std::string range = p.from && p.to ? *p.from + " <= " + p.keyColumn + " < " + *p.to
                        : p.from     ? p.keyColumn + " >= " + *p.from
                        : p.to       ? p.keyColumn + " < " + *p.to
                                     : "every " + p.keyColumn;
    s += (s.empty() ? "" : "; ") + std::string("page ") + std::to_string(p.page) + ": " + range;
  }
  return s;
}

std::vector<std::string> DamageSummary(const Metadata& m, const std::vector<TableReport>& reports) {
  std::vector<std::string> out;
  int64_t lostRows = 0, missing = 0;
  size_t damaged = 0, undecoded = 0;
  for (const TableReport& r : reports) {
    if (!r.Complete()) ++damaged;
    if (!r.decoded) ++undecoded;
    missing += int64_t(r.missingPages.size());
    // Only tables with a known expected count add to lostRows, and only their shortfall; a table
    // with extra rows does not reduce the total.
    if (r.expectedRows >= 0 && r.rows < r.expectedRows) lostRows += r.expectedRows - r.rows;
  }
  // This line is always produced, even with no reports: "0 table(s), 0 with losses: ...".
  out.push_back(std::to_string(reports.size()) + " table(s), " + std::to_string(damaged) + " with losses: " +
                std::to_string(missing) + " page(s) missing, " + std::to_string(lostRows) + " row(s) not found");
  if (undecoded) out.push_back(std::to_string(undecoded) + " table(s) whose rows are not decoded (see notes)");
  if (!m.missingCataloguePages.empty()) {
    std::string s = "catalogue pages missing:";
    for (int32_t p : m.missingCataloguePages) s += " " + std::to_string(p);
    out.push_back(s);
  }
  for (const std::string& n : m.notes) out.push_back("catalogue: " + n);
  for (const TableReport& r : reports)
    for (const std::string& n : r.notes) out.push_back(r.schema + "." + r.name + ": " + n);
  return out;
}

}  // namespace sorrelon::salvage
