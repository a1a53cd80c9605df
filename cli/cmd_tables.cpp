// sorrelon tables FILE.mdf [--json FILE]
// sorrelon extract FILE.mdf -o DIR [--table NAME]... [--deleted] [--sql]
// Read a data file (rebuilt or brought by the user) as a database: what
// each user table lost, and every surviving row out as CSV. Exit 0 when
// every table was read whole, 1 when rows were lost (the summary says
// which), 2 when the file cannot be read as a data file.
#include <iostream>

#include <nlohmann/json.hpp>

#include "catalogue/out_file.h"
#include "cli/common.h"
#include "salvage/export.h"

namespace sorrelon::cli {
namespace {

using Json = nlohmann::ordered_json;

// Opens the data file and reads its catalogue; nullptr (after a message)
// when it is not a data file whose catalogue can be read.
std::unique_ptr<salvage::PageFile> OpenDataFile(const std::string& command, const std::string& path,
                                                salvage::Metadata& m) {
  // Opens the file read only; on failure the device is null and `opened.error` holds the reason
  // printed below.
  OpenedDevice opened = OpenFileReadOnly(path);
  if (!opened.device) {
    std::cerr << "sorrelon " << command << ": cannot open " << path << ": " << opened.error << "\n";
    return nullptr;
  }
  // The page file takes ownership of the device, so the returned pointer keeps it open for the
  // caller's later reads.
  auto file = std::make_unique<salvage::PageFile>(std::move(opened.device));
  m = salvage::ReadMetadata(*file);
  // When the catalogue is unusable, each note is printed on its own indented line so the user sees
  // why.
  if (!m.usable) {
    std::cerr << "sorrelon " << command << ": " << path << " cannot be read as a database file";
    for (const std::string& n : m.notes) std::cerr << "\n  " << n;
    std::cerr << "\n";
    return nullptr;
  }
  return file;
}

// tables, extract and recover --extract all report through this: database header, one line per
// table, then the damage summary.
void PrintReports(const salvage::Metadata& m, const std::vector<salvage::TableReport>& reports) {
  std::cout << "database " << m.boot.name << " (version " << m.boot.version << ")\n";
  for (const salvage::TableReport& r : reports) std::cout << salvage::TableLine(r) << "\n";
  for (const std::string& line : salvage::DamageSummary(m, reports)) std::cout << line << "\n";
}

// A single incomplete table makes the result false; an empty report list gives true.
bool AllComplete(const std::vector<salvage::TableReport>& reports) {
  for (const salvage::TableReport& r : reports)
    if (!r.Complete()) return false;
  return true;
}

// Builds the report in insertion order. Absent values become JSON null instead of sentinels: a
// negative expectedRows such as -1, an empty lost key range and empty compression text are all
// written as null.
Json ReportsJson(const salvage::Metadata& m, const std::vector<salvage::TableReport>& reports) {
  Json tables = Json::array();
  for (const salvage::TableReport& r : reports) {
    Json missing = Json::array();
    // Only the page numbers of missing pages go into the JSON.
    for (const salvage::MissingPage& p : r.missingPages) missing.push_back(p.page);
    tables.push_back({{"schema", r.schema},
                      {"name", r.name},
                      {"rows", r.rows},
                      {"expectedRows", r.expectedRows < 0 ? Json(nullptr) : Json(r.expectedRows)},
                      {"dataPages", r.dataPages},
                      {"expectedDataPages", r.expectedDataPages},
                      {"missingPages", std::move(missing)},
                      {"lostKeyRange", salvage::LostKeyRange(r).empty() ? Json(nullptr) : Json(salvage::LostKeyRange(r))},
                      {"compression", r.compression.empty() ? Json(nullptr) : Json(r.compression)},
                      {"notes", r.notes}});
  }
  return Json{{"database", m.boot.name}, {"version", m.boot.version}, {"tables", std::move(tables)}};
}

struct TablesOptions {
  std::string file, json;
};

// Output paths are checked before the data file is opened, so a refused --json path stops with
// exit 1 before anything is read.
int RunTables(const TablesOptions& o) {
  Session s;
  ConsolePerson person;
  if (!OutputsAllowed(person, s, {o.file}, {o.json})) return kExitFailed;
  salvage::Metadata m;
  auto file = OpenDataFile("tables", o.file, m);
  // An unreadable data file gives exit 2, the same code as a usage error.
  if (!file) return kExitUsage;
  const std::vector<salvage::TableReport> reports = salvage::CheckTables(*file, m);
  PrintReports(m, reports);
  if (!o.json.empty()) {
    // Create checks the JSON path against a guard that also protects the data file.
    OutputGuard guard = s.fragments.Guard();
    guard.Protect(o.file);
    // Indent 2. The replace handler substitutes invalid UTF-8 in names or notes instead of
    // throwing.
    const std::string text = ReportsJson(m, reports).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    OutFile out;
    // Any failed step (Create, Append or Close) prints out.error() and exits 1. Because of
    // short-circuiting, a failed Create skips the other two.
    if (!out.Create(o.json, guard) || !out.Append(text.data(), text.size()) || !out.Close()) {
      std::cerr << "sorrelon tables: cannot write " << o.json << ": " << out.error() << "\n";
      return kExitFailed;
    }
  }
  // The JSON is written even when tables lost rows; completeness only decides the exit code.
  return AllComplete(reports) ? 0 : kExitFailed;
}

struct ExtractCliOptions {
  std::string file, folder;
  salvage::ExtractOptions extract;
};

// Follows the same order as RunTables: refuse outputs, open the data file, then extract through a
// guard that protects it.
int RunExtract(const ExtractCliOptions& o) {
  Session s;
  ConsolePerson person;
  if (!OutputsAllowed(person, s, {o.file}, {o.folder})) return kExitFailed;
  salvage::Metadata m;
  auto file = OpenDataFile("extract", o.file, m);
  if (!file) return kExitUsage;
  OutputGuard guard = s.fragments.Guard();
  guard.Protect(o.file);
  const salvage::ExtractResult res = salvage::ExtractTables(*file, m, o.folder, o.extract, guard);
  // Every unknown --table name is reported before returning 2; the table reports are not printed
  // then.
  for (const std::string& name : res.unknownTables) std::cerr << "sorrelon extract: no table named " << name << "\n";
  if (!res.unknownTables.empty()) return kExitUsage;
  PrintReports(m, res.reports);
  // The reports are printed before the error, so what was read is shown even when writing failed.
  if (!res.error.empty()) {
    std::cerr << "sorrelon extract: " << res.error << "\n";
    return kExitFailed;
  }
  std::cout << "exported " << res.rows << " row(s) of " << res.reports.size() << " table(s) to " << o.folder << "\n";
  // Exit 1 when any table lost rows, even though every surviving row was exported.
  return res.Complete() ? 0 : kExitFailed;
}

}  // namespace

// Uses the caller's guard and extracts every table with default options. Returns false only for an
// unreadable file or an extraction error; lost rows still give true.
bool ExtractTablesOf(const std::string& mdf, const std::string& folder, const OutputGuard& guard) {
  salvage::Metadata m;
  auto file = OpenDataFile("recover --extract", mdf, m);
  if (!file) return false;
  const salvage::ExtractResult res = salvage::ExtractTables(*file, m, folder, {}, guard);
  PrintReports(m, res.reports);
  if (!res.error.empty()) {
    std::cerr << "sorrelon recover --extract: " << res.error << "\n";
    return false;
  }
  std::cout << "exported " << res.rows << " row(s) of " << res.reports.size() << " table(s) to " << folder << "\n";
  return true;
}

namespace {

// The options sit in a shared_ptr so the runner reads the values CLI11 fills during parsing, after
// this definer has returned.
Registrar tablesReg("tables", "list the user tables of a data file with what each has lost",
                    [](CLI::App& sub) -> Runner {
                      auto o = std::make_shared<TablesOptions>();
                      sub.add_option("FILE", o->file, "the data file (.mdf), read only")->required();
                      sub.add_option("--json", o->json, "also write the report as JSON");
                      return [o] { return RunTables(*o); };
                    });

Registrar extractReg("extract", "export every surviving row of a data file's tables as CSV",
                     [](CLI::App& sub) -> Runner {
                       auto o = std::make_shared<ExtractCliOptions>();
                       sub.add_option("FILE", o->file, "the data file (.mdf), read only")->required();
                       sub.add_option("-o,--output", o->folder, "folder for <schema>.<table>.csv")->required();
                       // --table may be repeated; each value is added to extract.tables.
                       sub.add_option("--table", o->extract.tables, "only this table (schema.table or table)");
                       sub.add_flag("--deleted", o->extract.deleted, "also <schema>.<table>.deleted.csv (ghost rows)");
                       sub.add_flag("--sql", o->extract.sql, "also <schema>.<table>.sql (CREATE TABLE and INSERT)");
                       return [o] { return RunExtract(*o); };
                     });

}  // namespace
}  // namespace sorrelon::cli
