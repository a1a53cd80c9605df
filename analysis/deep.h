// Deep recovery: getting pages back where the plain algorithm gives up.
// ClusterGeometry tells where clusters begin around a sector (the volume's
// own boot sector, or on a whole disk the partition that holds the sector).
// DeepMender rebuilds a page split across runs of clusters: first in the
// order in which the file system hands out free clusters (read from each
// volume's own allocation map, also on a whole disk), then by a search
// guided by the page checksum over the clusters that follow; a rebuilt page
// is used only when its protection and its structure confirm it (a page
// without protection: its structure, and only in allocation order).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/fragment_reader.h"
#include "scan/free_space.h"
#include "storage/data_source.h"
#include "storage/partition_table.h"
#include "storage/sector_reader.h"

namespace sorrelon {

class ClusterGeometry {
 public:
  // Reads the boot sector of a volume source, or the partition table and the
  // boot sectors of a whole disk. Falls back on ds.sectorsPerCluster with
  // clusters counted from sector 0.
  void Load(const DataSource& ds, SectorReader& reader);
  bool Loaded() const { return loaded_; }
  // Load, unless done already.
  void LoadOnce(const DataSource& ds, SectorReader& reader) {
    if (!loaded_) Load(ds, reader);
  }
  // The layout of the volume holding `sector`.
  ClusterLayout At(int64_t sector) const;
  // Cut points of the split-page repair for the page at `pageSector`,
  // continued by the fragment at `nextStart`: page::SplitCuts on the cluster
  // boundaries of the volume holding the page; where no volume's layout is
  // known (saved contents without the source, a raw image),
  // page::SplitCutsFromEnd with the sectors per cluster the user set. A
  // setting of 16 or more turns the repair off.
  std::vector<int> SplitCuts(int64_t pageSector, int64_t nextStart) const;

 private:
  bool loaded_ = false;
  int32_t userSectorsPerCluster_ = 0;
  std::vector<ClusterLayout> volumes_;
  ClusterLayout fallback_;
};

// The folded words of each sector of a source (page::FoldSector), read in
// aligned chunks and kept for the last few chunks: the checksum search of
// neighbouring split pages looks at nearly the same window after each page,
// so each sector is read and folded about once instead of once per page.
class SectorFolds {
 public:
  static constexpr int64_t kChunkSectors = 4096;
  // Folds of sectors [first, first + count) into out[0 ..]; answers how
  // many were placed (fewer at the end of the source), or -1 when a chunk
  // the range touches cannot be read.
  int64_t Get(SectorReader& reader, int64_t first, int64_t count, uint32_t* out);
  // Sectors of [first, first + count) holding a page header of page
  // `pageNumber` of file `fileId` (page::IsHeaderOfPage), ascending, at most
  // `most`, into `out`; false when a chunk the range touches cannot be read.
  // Noted while the chunk is folded, so the search for a page's successor
  // reads nothing again.
  bool HeadersOf(SectorReader& reader, int64_t first, int64_t count, uint16_t fileId, int32_t pageNumber, size_t most,
                 std::vector<int64_t>& out);
  void Clear() { chunks_.clear(); }

 private:
  struct Header {
    int32_t at = 0;  // sector in the chunk
    int32_t pageId = 0;
    uint16_t fileId = 0;
  };
  struct Chunk {
    int64_t index = -1;
    int64_t sectors = 0;  // read; -1: the read failed
    uint64_t used = 0;
    std::vector<uint32_t> folds;
    std::vector<Header> headers;  // sectors that hold a plausible page header of some file
  };
  const Chunk& Load(SectorReader& reader, int64_t index);
  static constexpr size_t kChunksKept = 4;
  std::vector<Chunk> chunks_;
  std::vector<uint8_t> buf_;
  uint64_t clock_ = 0;
};

// Runs of sectors keyed by the part they add to a page checksum, grouped by
// the key's top bits: the parts of runs of real data are spread over all 32
// bits, so looking up one part reads a bucket of about one entry instead of
// a binary search. Runs of equal part are visited in the order they were
// added (by place, ascending, as every caller adds them).
class PartBuckets {
 public:
  void Clear() {
    raw_.clear();
    offsets_.clear();
    keys_.clear();
    places_.clear();
  }
  void Reserve(size_t n) { raw_.reserve(n); }
  void Add(uint32_t part, int32_t place) { raw_.push_back({part, place}); }
  // Groups what was added; Add starts the next table.
  void Finish();
  template <typename F>
  void ForEach(uint32_t part, F&& f) const {
    if (offsets_.empty()) return;
    const size_t b = size_t(part >> shift_);
    const uint32_t* keys = keys_.data();
    const int32_t* places = places_.data();
    for (uint32_t i = offsets_[b], end = offsets_[b + 1]; i < end; ++i)
      if (keys[i] == part) f(places[i]);
  }

 private:
  std::vector<std::pair<uint32_t, int32_t>> raw_;
  unsigned shift_ = 31;
  std::vector<uint32_t> offsets_, keys_;
  std::vector<int32_t> places_;
};

// For the two-piece search: over a region of the source, every run of
// len = 1..15 sectors keyed by the part it adds to a page's checksum when
// it ends the page. That part depends on where the run lies on the source
// and on len alone, not on the page, so one table answers every split page
// whose window lies inside the region by lookups instead of a walk.
class TailPieces {
 public:
  static constexpr int64_t kRegionSectors = 16384;
  // True when the table covers sectors [first, first + count), built anew
  // from `folds` (starting at `first`) when it does not.
  bool Cover(SectorReader& reader, SectorFolds& folds, int64_t first, int64_t count);
  // Start sectors (ascending) of the runs of `len` sectors whose part is `part`.
  template <typename F>
  void ForEach(int len, uint32_t part, F&& f) const {
    byLen_[size_t(len)].ForEach(part, [&](int32_t at) { f(base_ + at); });
  }
  void Clear() {
    base_ = -1;
    sectors_ = 0;
  }

 private:
  int64_t base_ = -1, sectors_ = 0;
  PartBuckets byLen_[16];  // part -> start - base_
  std::vector<uint32_t> fold_;
};

class DeepMender : public PageMender {
 public:
  DeepMender(const DataSource& ds, SectorReader& reader) : ds_(ds), reader_(reader) {}

  bool Mend(int64_t sector, uint8_t* page) override;
  bool FoundInPlace(int64_t sector) const override { return inPlace_.count(sector) > 0; }
  bool Ambiguous(int64_t sector) const override { return ambiguous_.count(sector) > 0; }

  // Forgets the cache and the geometry (a new source or a new scan).
  void Reset();
  // What the cache of pages worked on holds, roughly (its entries and runs),
  // and how many pages it knows.
  size_t CacheBytes() const;
  size_t CachedPages() const { return cache_.size(); }
  // Sectors after a page's first piece searched for its other pieces. (Not
  // before it: sectors whose words cancel in the checksum, all zero or one
  // repeated word, let pieces from elsewhere pass for the page's own, and
  // searching back as far as forward made more pages ambiguous than it
  // found.)
  int64_t searchWindowSectors = 4096;
  // Places of a page's last piece from the region table (on) or by walking
  // the window (off); both give the same pages, the table in a fraction of
  // the time. Off only to compare the two.
  bool tailTable = true;

 private:
  // Where a rebuilt page's sectors lie, in page order: runs of sectors of
  // the source, together sixteen. Kept for each page instead of its bytes
  // (16 bytes a run against 8 KB a page), so that what deep recovery holds
  // for a file split everywhere grows by tens of bytes a page; a page asked
  // for again is read again from its runs.
  struct Run {
    int64_t sector = 0;
    int32_t count = 0;
  };
  using Arrangement = std::vector<Run>;
  struct Rebuilt {
    Arrangement runs;
    std::vector<uint8_t> bytes;
  };
  // The page put together from its runs; false when one cannot be read.
  bool ReadArrangement(const Arrangement& runs, uint8_t* page);

  std::optional<Rebuilt> Rebuild(int64_t sector, const uint8_t* page, int64_t pageNumber, uint16_t fileId);
  std::optional<Rebuilt> InAllocationOrder(int64_t sector, const ClusterLayout& l, int64_t pageNumber,
                                                        uint16_t fileId);
  // The allocation map of the volume `l`, loaded on first use; null when the
  // volume's file system or its map cannot be read.
  const FreeSpaceMap* MapOf(const ClusterLayout& l);
  std::optional<Rebuilt> ByChecksum(int64_t sector, const uint8_t* page, const ClusterLayout& l,
                                                 int64_t pageNumber, uint16_t fileId);

  const DataSource& ds_;
  SectorReader& reader_;
  ClusterGeometry geometry_;
  std::map<int64_t, std::optional<FreeSpaceMap>> maps_;  // by the volume's first sector
  std::map<int64_t, std::optional<Arrangement>> cache_;  // by the page's first sector
  std::set<int64_t> inPlace_;    // sectors of unprotected pages whole as read
  std::set<int64_t> ambiguous_;  // sectors of pages with several confirmed reassemblies
  SectorFolds folds_;
  TailPieces tails_;
};

struct AnalysisContext;

// Deep recovery: database-file rows whose page 0 the scan could not read
// whole ("无效文件头") named from page 0 as deep recovery reads it (its page
// count) and from the page 32 nearest after it on the source, as
// "name(size)" in the row's file-name cell (the stored record is unchanged).
void NameUnreadHeaders(AnalysisContext& ctx, uint16_t fileId);

// Deep recovery: rows of the database-file list whose texts are equal (two
// copies of one database, two files named alike) also show where their
// first run begins, so that a person can tell which is which.
void TellEqualNamesApart(AnalysisContext& ctx);
inline constexpr const char* kStartSectorNote = ",起始扇区(START SECTOR):";

}  // namespace sorrelon
