// Every surviving row of a data file's user tables out as files: one
// RFC 4180 CSV file per table (UTF-8, a header line of the column names in
// declaration order), deleted rows beside it when asked, and a script of
// CREATE TABLE and INSERT statements when asked. Every file is created
// through the output guard, so none lands on the file being read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "salvage/tables.h"
#include "storage/output_guard.h"

namespace sorrelon::salvage {

struct ExtractOptions {
  std::vector<std::string> tables;  // "schema.table" or "table" (case-insensitive); empty: all
  bool deleted = false;             // also <schema>.<table>.deleted.csv with the ghost rows
  bool sql = false;                 // also <schema>.<table>.sql
};

struct ExtractResult {
  std::vector<TableReport> reports;
  std::vector<std::string> files;          // written, full paths
  std::vector<std::string> unknownTables;  // names in `tables` that no table has
  std::string error;                       // why the export stopped (a file could not be written)
  int64_t rows = 0;                        // rows written to the CSV files

  bool Complete() const;  // every table read whole and every file written
};

// `<schema>.<table>` with the characters a file name cannot hold replaced by '_'.
std::string TableFileStem(const std::string& schema, const std::string& table);

// Whether `name` (as --table gives it) names the table.
bool TableMatches(const std::string& name, const std::string& schema, const std::string& table);

// Exports the chosen tables into `folder` (created when missing).
// `progress` hears (tables done, tables in all) after each table.
ExtractResult ExtractTables(const PageFile& file, const Metadata& m, const std::string& folder,
                            const ExtractOptions& opt, const OutputGuard& guard,
                            const std::function<void(size_t, size_t)>& progress = {});

// Checks every user table without writing anything.
std::vector<TableReport> CheckTables(const PageFile& file, const Metadata& m);

// One line for a table: "schema.table  rows 4/4  pages 1/1  missing 12,13".
std::string TableLine(const TableReport& r);
// The key ranges the missing pages held, where index pages show them:
// "page 280: Logs >= 180; …"; empty when none is known.
std::string LostKeyRange(const TableReport& r);
// The damage summary after the table lines.
std::vector<std::string> DamageSummary(const Metadata& m, const std::vector<TableReport>& reports);

}  // namespace sorrelon::salvage
