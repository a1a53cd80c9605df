// Shared pieces of the scan and recover commands: the source and scan
// options, choosing the source as the first tab would, and printing lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/console_person.h"
#include "session/session.h"

namespace sorrelon::cli {

struct ScanOptions {
  std::string source;
  std::optional<int64_t> begin, end;
  std::optional<int32_t> step;
  bool allSpace = false;
  std::optional<int32_t> fileId;
  std::optional<int32_t> maxStartPage;
  int forceKind = 0;  // 1 volume, 2 disk, 0 by sector 0
  bool quiet = false;
};

// Defines the scan options on a command (SOURCE itself is the command's own).
void AddScanOptions(CLI::App& sub, ScanOptions& opt);

// Once the source is chosen, before anything is scanned, loaded or created:
// false (after the guard's message on standard error) when one of `outputs`
// would land on one of `inputs` (the source, a saved scan, a content file),
// on a file the session's open source reads besides (a container's
// segments, parts, parent images), on a disk device, or on the source's
// disk. Empty paths are skipped.
bool OutputsAllowed(ConsolePerson& person, const Session& s, const std::vector<std::string>& inputs,
                    const std::vector<std::string>& outputs);

// Whether sector 0 of the source is an NTFS or FAT32 boot sector.
bool LooksLikeVolume(Session& s);

// Chooses the source and applies the options to the first tab's fields.
// false (with a message on standard error) when the source cannot be used.
bool PrepareSource(Session& s, ConsolePerson& person, const ScanOptions& opt);

// Scans with the fields as prepared; false when the settings are invalid.
bool ScanSource(Session& s, ConsolePerson& person, ScanEnd* how = nullptr, const ScanRun& run = {});

void PrintFragmentList(const Session& s);

// Reads a data file's tables and writes their rows as CSV into `folder`
// (recover --extract), printing what each table lost; false when the file
// cannot be read as a database or a file could not be written.
bool ExtractTablesOf(const std::string& mdf, const std::string& folder, const OutputGuard& guard);
// The database-file list as the session holds it (rebuilt by the caller),
// so the printed row numbers are the ones --db refers to.
void PrintDatabaseFiles(const Session& s);

}  // namespace sorrelon::cli
