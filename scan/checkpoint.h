// A scan's checkpoint. A scan saved to the scan-info file F keeps, beside
// it, the file "F.checkpoint": the scan's settings, the size of the source it
// reads and where it stood when the records in F were written. A scan of a
// large disk that is interrupted (Ctrl-C, a crash, a power cut) goes on from
// there and ends with the fragments an uninterrupted scan would have found.
// F itself stays an ordinary scan-info file that OPEN reads; the checkpoint
// is removed once the scan has finished.
//
// F and its checkpoint are each written to a temporary file and renamed over
// the old one, F first. Killed between the two renames, F may hold records
// the checkpoint does not name yet; the checkpoint therefore names how many
// records of F are its own and holds the last of them as it stood (a later
// run joined to it grows it in F), so reading takes exactly its own state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/fragment.h"
#include "scan/scan.h"
#include "storage/output_guard.h"

namespace sorrelon {

struct ScanCheckpoint {
  std::string source;         // the source as named when the scan began (shown, not compared)
  int64_t sourceSectors = 0;  // a source of another size is another source
  bool volume = false;        // read as a volume (free-space map, cluster geometry) or as a disk
  ScanParams params;
  ScanPosition position;
  int64_t records = 0;           // how many records of the scan-info file belong to it
  std::optional<Fragment> last;  // the last of them, as it stood

  bool operator==(const ScanCheckpoint&) const;
};

// "F.checkpoint" for the scan-info file F.
std::string CheckpointPath(const std::string& scanInfoPath);

// The checkpoint's text: one "key=value" line each, after a first line that
// names the format; the remark carried and the last record are hexadecimal.
std::string FormatCheckpoint(const ScanCheckpoint& cp);
// nullopt (and why, in `error`) for text that is not a whole checkpoint.
std::optional<ScanCheckpoint> ParseCheckpoint(std::string_view text, std::string* error = nullptr);

// Writes the store to `scanInfoPath` and then its checkpoint, each through a
// temporary file renamed over the old one; `cp.records` and `cp.last` are
// taken from the store. False with the reason in `error`.
bool WriteCheckpoint(const std::string& scanInfoPath, const FragmentStore& store, ScanCheckpoint cp,
                     const OutputGuard& guard, std::string* error = nullptr);

struct SavedScanProgress {
  ScanCheckpoint checkpoint;
  std::vector<Fragment> records;  // the store as it stood at the checkpoint
};
// Reads the checkpoint of `scanInfoPath` and the records it names. nullopt
// with the reason in `error`: no checkpoint (the scan finished), a damaged
// one, or a scan-info file that holds fewer records than it names.
std::optional<SavedScanProgress> ReadCheckpoint(const std::string& scanInfoPath, std::string* error = nullptr);

// Puts the records of a saved scan into an empty catalogue as the scan had
// them (store, fragment list, assembly flags), before the scan goes on.
void RestoreScanRecords(Catalogue& cat, std::vector<Fragment> records);

}  // namespace sorrelon
