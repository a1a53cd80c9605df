// The scan: walks the source from a begin sector to an end sector in steps of
// a cluster, recognises page headers of one database file, follows each hit
// through the pages lying contiguously behind it, and records every run of
// consecutive pages as a fragment. Reads 6 MB windows strictly forward.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/person.h"
#include "catalogue/add_fragment.h"
#include "catalogue/catalogue.h"
#include "storage/data_source.h"
#include "storage/sector_reader.h"

namespace sorrelon {

class FreeSpaceMap;

constexpr uint32_t kScanWindowSectors = 12288;
constexpr int64_t kJoinDistanceSectors = 129408;

struct ScanParams {
  int64_t begin = 0;             // edtbegin: first sector examined
  int64_t end = 0;               // edtend: first sector not examined
  int32_t sectorsPerCluster = 1; // edtsecs; the step is 16 when this is 32 or more
  bool freeSpaceOnly = false;    // chkfreespace checked
  uint16_t scanFileId = 1;       // Edit2
  AddFragmentOptions limit;      // CheckBox1 / edtmaxpageid
  // Deep recovery: a file-header page without page 1 behind it (page 0
  // split across clusters, or page 1 elsewhere) is recorded as a fragment of
  // one page, so the file is offered all the same.
  bool recordLonelyHeaders = false;
};

enum class ScanEnd { Finished, Stopped, MapFailed, FirstWindowFailed, StoreFull, BadParams };

// Where a scan stands between two steps. With the records found so far it is
// all a later run needs to go on as if the scan had never been interrupted.
struct ScanPosition {
  int64_t next = 0;            // the next sector to examine
  int64_t lastRunEnd = 0;      // the end of the last run followed: no step lands inside it
  int32_t counter = 0;         // the number given to the last record
  int64_t lastUnreadable = -1; // no run is joined across this sector
  std::string pendingRemark;   // the header remark a joined run carries on

  bool operator==(const ScanPosition&) const = default;
};

// Going on from a saved position, and saving positions while the scan runs.
struct ScanRun {
  const ScanPosition* resumeFrom = nullptr;  // the store already holds the records found before it
  // Called on the scan's own thread between two steps, at most every
  // `checkpointSeconds` (longer when writing takes long: the scan spends at
  // most a tenth of its time on it), and once more when the scan is stopped.
  std::function<void(const ScanPosition&)> checkpoint;
  double checkpointSeconds = 5;  // 0: at every step (a test stops the scan anywhere)
};

// Scan texts.
inline constexpr const char* kScanStarted = "开始扫描";
inline constexpr const char* kScanFinished = "完成";
inline constexpr const char* kScanStopped = "已停止扫描";
inline constexpr const char* kLoadingMap = "正在取分区存储位图";
inline constexpr const char* kMapFailed = "生成存储位图失败";
// The line that ends a scan whose store took no more records (memory ran
// out, or a test lowered the store's capacity), naming how many it holds.
std::string StoreFullLine(size_t fragments);

// Runs one scan. Appends to the catalogue (it never clears it), sets
// ds.sectorsPerCluster from the params, sets `scanStopped` when it ends and
// rebuilds the start-page index however it ends.
ScanEnd RunScan(const ScanParams& params, DataSource& ds, SectorReader& reader, Catalogue& cat,
                FreeSpaceMap& freeSpace, std::atomic<bool>& scanStopped, Person& person, const ScanRun& run = {});

}  // namespace sorrelon
