/*
 * Builds a bitmap of allocated clusters for the chosen volume so the scan can tell sectors held by
 * live files. LoadFreeSpaceMap picks the loader by file system, fills the map's bytes and sets how
 * sectors map to bits through SetLookup. FAT32 sets a bit for each non-zero FAT entry; NTFS reads
 * $Bitmap's data through the run list in MFT record 6; ext, XFS and exFAT use loaders from
 * allocation.h. Every size read is capped by the volume's size and damaged structures fail the
 * load. IsClusterInUse and AnyClusterInUse then answer lookups from the stored bytes.
 */
#include "scan/free_space.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/bytes.h"
#include "scan/fs/allocation.h"

namespace sorrelon {
namespace {

// Caption passed with every message shown during a load.
constexpr const char* kCaptionHint = "提示";
constexpr uint32_t kFatBlockSectors = 12288;                  // FAT sectors per read
constexpr size_t kFatBlockMapBytes = kFatBlockSectors * 128 / 8;  // 196608: one bit per entry
// FAT32 cluster numbers have 28 bits, so no FAT needs more sectors than this.
constexpr uint64_t kMaxFat32Sectors = (uint64_t(1) << 28) * 4 / kSectorSize;
// NTFS cluster numbers of a volume fit in 32 bits: a $Bitmap of 512 MB.
constexpr uint64_t kMaxNtfsBitmapBytes = (uint64_t(1) << 32) / 8;
// NTFS record size assumed throughout; fix-ups expect two 512-byte strides in it.
constexpr uint32_t kMftRecordBytes = 1024;
constexpr uint32_t kFixupStride = 512;
// $Bitmap is read at most this many sectors per call.
constexpr uint32_t kBitmapReadSectors = 2048;

// Sectors of the chosen volume: the opened device's size, else the bound the
// choice recorded; -1 when neither is known.
int64_t VolumeSectors(const DataSource& ds, SectorReader& reader) {
  // The device's own size wins; for a logical drive sectorBound is the last sector's index, so a
  // bound of 999 gives 1000 sectors.
  int64_t n = reader.SourceSectors();
  if (n > 0) return n;
  if (ds.isLogicalDrive && ds.sectorBound >= 0) return ds.sectorBound + 1;
  if (ds.sectorBound > 0) return ds.sectorBound;
  return -1;
}

// Appends to bits one bit per FAT entry, bit k standing for entry k, so data cluster 2 is bit 2.
bool LoadFat32(const DataSource& ds, SectorReader& reader, Person& person, std::vector<uint8_t>& bits) {
  const uint64_t first = ds.fatReservedSectors;
  uint64_t toRead = std::min<uint64_t>(ds.fatSizeSectors, kMaxFat32Sectors);
  const int64_t volume = VolumeSectors(ds, reader);
  if (volume > 0) {
    if (first >= uint64_t(volume)) {
      person.Message("读bitmap错误sec" + std::to_string(first), kCaptionHint);
      return false;
    }
    // The FAT lies inside the volume and needs no entries beyond the
    // clusters the volume can hold.
    toRead = std::min<uint64_t>(toRead, uint64_t(volume) - first);
    const int64_t spc = ds.sectorsPerCluster > 0 ? ds.sectorsPerCluster : 1;
    const int64_t dataSectors = ds.dataStartSector >= 0 && ds.dataStartSector < volume ? volume - ds.dataStartSector : 0;
    const uint64_t entries = uint64_t(dataSectors / spc) + 2;
    toRead = std::min<uint64_t>(toRead, (entries * 4 + kSectorSize - 1) / kSectorSize);
  }
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(toRead, kFatBlockSectors)) * kSectorSize);
  for (uint64_t done = 0; done < toRead; done += kFatBlockSectors) {
    // Each block adds a whole kFatBlockMapBytes to the map even when short, so bit positions keep
    // matching entry numbers across blocks.
    const uint32_t count = uint32_t(std::min<uint64_t>(kFatBlockSectors, toRead - done));
    const uint64_t p = first + done;
    std::fill(buf.begin(), buf.end(), 0);
    if (!reader.ReadSectors(count, buf.data(), int64_t(p))) {
      person.Message("读bitmap错误sec" + std::to_string(p), kCaptionHint);
      return false;
    }
    const size_t base = bits.size();
    bits.resize(base + kFatBlockMapBytes, 0);
    uint8_t* map = bits.data() + base;
    const size_t entries = size_t(count) * (kSectorSize / 4);
    for (size_t k = 0; k < entries; ++k) {
      const uint8_t* e = buf.data() + 4 * k;
      // Any non-zero entry (a next cluster, end mark or bad mark) counts as allocated; only zero
      // means free.
      if (e[0] | e[1] | e[2] | e[3]) map[k >> 3] |= uint8_t(1u << (k & 7));
    }
  }
  return true;
}

// Applies the update-sequence fix-ups of a 1024-byte MFT record: the last two
// bytes of every 512-byte stride hold the sequence number on disk and their
// real values are kept in the update-sequence array.
bool ApplyFixups(uint8_t* rec) {
  // The record must begin with "FILE" and carry exactly three array entries: the sequence number
  // and one per 512-byte stride.
  if (std::memcmp(rec, "FILE", 4) != 0) return false;
  const uint32_t usaOffset = Le16(rec + 4);
  const uint32_t usaCount = Le16(rec + 6);
  if (usaCount != kMftRecordBytes / kFixupStride + 1) return false;
  if (usaOffset < 8 || usaOffset + 2 * usaCount > kMftRecordBytes) return false;
  const uint16_t usn = Le16(rec + usaOffset);
  for (uint32_t i = 1; i < usaCount; ++i) {
    // For stride 1 this is bytes 510..511; they must equal the sequence number and take the
    // array's second entry, or the record was torn.
    uint8_t* end = rec + i * kFixupStride - 2;
    if (Le16(end) != usn) return false;
    std::memcpy(end, rec + usaOffset + 2 * i, 2);
  }
  return true;
}

struct Run {
  int64_t lcn;
  int64_t length;
};

// Finds the unnamed data attribute of the record and decodes its run list.
bool DecodeBitmapRuns(const uint8_t* rec, int64_t volumeClusters, uint64_t capBytes, uint64_t clusterBytes,
                      std::vector<Run>& runs) {
  // The word at byte 20 is the offset of the first attribute; each attribute's length at +4 leads
  // to the next.
  uint32_t off = Le16(rec + 20);
  uint32_t len = 0;
  for (;;) {
    if (off + 8 > kMftRecordBytes) return false;
    const uint32_t type = Le32(rec + off);
    if (type == 0xFFFFFFFFu) return false;  // end of the attributes: no data attribute
    len = Le32(rec + off + 4);
    if (len == 0 || len > kMftRecordBytes - off) return false;
    if (type == 0x80) break;
    off += len;
  }
  // Byte 8 of the attribute is the non-resident flag and the run-list offset sits at +32.
  if (len < 0x40 || rec[off + 8] != 1) return false;  // $Bitmap's data is never resident
  const uint32_t runOffset = Le16(rec + off + 32);
  if (runOffset >= len) return false;
  size_t p = off + runOffset;
  const size_t end = size_t(off) + len;
  int64_t prev = 0;
  uint64_t total = 0;
  while (p < end && rec[p] != 0) {
    const uint8_t h = rec[p];
    // The header's low nibble gives the length field's size and the high nibble the start field's
    // size.
    const unsigned lenBytes = h & 0x0F, lcnBytes = h >> 4;
    // A run without a cluster field is sparse, which $Bitmap never is.
    if (lenBytes == 0 || lenBytes > 8 || lcnBytes == 0 || lcnBytes > 8) return false;
    if (p + 1 + lenBytes + lcnBytes > end) return false;
    uint64_t length = 0;
    for (unsigned i = 0; i < lenBytes; ++i) length |= uint64_t(rec[p + 1 + i]) << (8 * i);
    uint64_t raw = 0;
    for (unsigned i = 0; i < lcnBytes; ++i) raw |= uint64_t(rec[p + 1 + lenBytes + i]) << (8 * i);
    // The start is a signed delta from the previous run: a one-byte field 0xF0 becomes -16.
    if (lcnBytes < 8 && (raw >> (8 * lcnBytes - 1)) & 1) raw |= ~uint64_t(0) << (8 * lcnBytes);
    const int64_t delta = int64_t(raw);
    // Header 0x21 with bytes 10 00 40 is 16 clusters starting 16384 clusters past the previous
    // run.
    if (length == 0 || length > uint64_t(std::numeric_limits<int64_t>::max() / 2)) return false;
    if ((delta > 0 && prev > std::numeric_limits<int64_t>::max() - delta) ||
        (delta < 0 && prev < std::numeric_limits<int64_t>::min() - delta))
      return false;
    const int64_t lcn = prev + delta;
    if (lcn < 0) return false;
    // Each run must lie wholly inside the volume when its cluster count is known.
    if (volumeClusters > 0 && (lcn >= volumeClusters || int64_t(length) > volumeClusters - lcn)) return false;
    for (const Run& r : runs)  // a run list that comes back over itself is damaged
      if (lcn < r.lcn + r.length && r.lcn < lcn + int64_t(length)) return false;
    total += length;
    // Caps the bitmap's total size before any of it is read.
    if (total > capBytes / clusterBytes) return false;
    runs.push_back({lcn, int64_t(length)});
    prev = lcn;
    p += 1 + lenBytes + lcnBytes;
  }
  return !runs.empty();
}

// Reads $Bitmap's data into bits run by run, so byte i of bits is byte i of the file's data.
bool LoadNtfsBitmap(const DataSource& ds, SectorReader& reader, Person& person, std::vector<uint8_t>& bits) {
  const int64_t spc = ds.sectorsPerCluster;
  if (spc <= 0) return false;
  // Bounds the MFT start so the multiplication and the added 12 sectors cannot overflow int64.
  const uint64_t maxCluster = (uint64_t(std::numeric_limits<int64_t>::max()) - 12) / uint64_t(spc);
  if (ds.mftStartCluster > maxCluster) return false;
  // Record 6 lies six 1024-byte records, 12 sectors of 512 bytes, past the MFT's first sector.
  const int64_t recordSector = int64_t(ds.mftStartCluster) * spc + 12;
  uint8_t rec[kMftRecordBytes];
  std::memset(rec, 0, sizeof rec);
  if (!reader.ReadSectors(kMftRecordBytes / kSectorSize, rec, recordSector)) {
    person.Message("读bitmap错误sec" + std::to_string(recordSector), kCaptionHint);
    return false;
  }
  if (!ApplyFixups(rec)) return false;

  const int64_t volume = VolumeSectors(ds, reader);
  const int64_t volumeClusters = volume > 0 ? volume / spc : -1;
  const uint64_t clusterBytes = uint64_t(spc) * kSectorSize;
  uint64_t capBytes = kMaxNtfsBitmapBytes;
  if (volumeClusters > 0) {
    // One bit per cluster, in whole clusters, and one cluster of slack.
    const uint64_t need = (uint64_t(volumeClusters) + 7) / 8;
    // For 1,000,000 clusters of 4096 bytes: 125000 bytes round up to 31 clusters, plus one slack
    // cluster, 131072 bytes.
    capBytes = std::min(capBytes, (need + clusterBytes - 1) / clusterBytes * clusterBytes + clusterBytes);
  }
  std::vector<Run> runs;
  if (!DecodeBitmapRuns(rec, volumeClusters, capBytes, clusterBytes, runs)) return false;

  uint64_t total = 0;
  for (const Run& r : runs) total += uint64_t(r.length) * clusterBytes;
  bits.reserve(size_t(total));
  for (const Run& r : runs) {
    const int64_t firstSector = r.lcn * spc;
    const int64_t sectors = r.length * spc;
    for (int64_t done = 0; done < sectors;) {
      const uint32_t n = uint32_t(std::min<int64_t>(kBitmapReadSectors, sectors - done));
      const size_t base = bits.size();
      bits.resize(base + size_t(n) * kSectorSize, 0);
      if (!reader.ReadSectors(n, bits.data() + base, firstSector + done)) {
        person.Message("512bitmaperror1sec" + std::to_string(firstSector), kCaptionHint);
        person.Message("error,写bitmap内容失败", kCaptionHint);
        return false;
      }
      done += n;
    }
  }
  return true;
}

}  // namespace

// Reads sectors and, on failure, shows the same message the loaders use.
bool ReadMapSectors(SectorReader& reader, Person& person, uint32_t count, void* buf, int64_t sector) {
  if (reader.ReadSectors(count, buf, sector)) return true;
  person.Message("读bitmap错误sec" + std::to_string(sector), kCaptionHint);
  return false;
}

bool FreeSpaceMap::ClusterInUse(int64_t cluster) const {
  // Negative clusters and clusters past the map's end read as free.
  if (cluster < 0) return false;
  const uint64_t byte = uint64_t(cluster) >> 3;
  if (byte >= bits_.size()) return false;
  return (bits_[size_t(byte)] >> (cluster & 7)) & 1;
}

void FreeSpaceMap::SetLookup(FileSystem fs, int64_t originSector, int64_t firstBit, int32_t sectorsPerCluster) {
  fs_ = fs;
  origin_ = originSector;
  firstBit_ = firstBit;
  sectorsPerCluster_ = sectorsPerCluster;
}

bool FreeSpaceMap::IsClusterInUse(int64_t sector) const {
  if (sectorsPerCluster_ <= 0 || fs_ == FileSystem::Unknown) return false;
  // The file system's own sectors before its first cluster.
  if (sector < origin_) return origin_ > 0;
  // FAT32 with origin 8192, 8 sectors per cluster and firstBit 2: sector 8200 gives bit 1 + 2 = 3.
  return ClusterInUse((sector - origin_) / sectorsPerCluster_ + firstBit_);
}

bool FreeSpaceMap::AnyClusterInUse(int64_t first, int64_t end) const {
  if (sectorsPerCluster_ <= 0 || fs_ == FileSystem::Unknown) return false;
  for (int64_t s = first; s < end;) {
    if (IsClusterInUse(s)) return true;
    // On to the first sector of the next cluster (or of the first one).
    s = s < origin_ ? origin_ : origin_ + ((s - origin_) / sectorsPerCluster_ + 1) * sectorsPerCluster_;
  }
  return false;
}

bool LoadFreeSpaceMap(const DataSource& ds, SectorReader& reader, Person& person, FreeSpaceMap& map) {
  // Bits are cleared first so a failed load never mixes in an older volume's map.
  map.bits_.clear();
  switch (ds.fileSystem) {
    case FileSystem::Fat32:
      map.SetLookup(ds.fileSystem, ds.dataStartSector, 2, ds.sectorsPerCluster);
      return LoadFat32(ds, reader, person, map.bits_);
    case FileSystem::Ntfs:
      // NTFS bits are logical cluster numbers counted from the volume's first sector.
      map.SetLookup(ds.fileSystem, 0, 0, ds.sectorsPerCluster);
      if (LoadNtfsBitmap(ds, reader, person, map.bits_)) return true;
      person.Message("取$bitmap文件失败", kCaptionHint);
      return false;
    case FileSystem::Ext:
    case FileSystem::Xfs:
    case FileSystem::Exfat: {
      static constexpr bool (*kLoaders[])(SectorReader&, Person&, int64_t, AllocationBits&) = {
          LoadExtMap, LoadXfsMap, LoadExfatMap};
      AllocationBits loaded;
      // The index assumes Ext, Xfs and Exfat follow one another in this order within FileSystem.
      const auto which = size_t(ds.fileSystem) - size_t(FileSystem::Ext);
      if (!kLoaders[which](reader, person, VolumeSectors(ds, reader), loaded)) return false;
      map.SetLookup(ds.fileSystem, loaded.origin, 0, ds.sectorsPerCluster);
      map.bits_ = std::move(loaded.bits);
      return true;
    }
    case FileSystem::Unknown:
      break;
  }
  // An unknown file system gets an empty map, and its lookups answer false.
  map.SetLookup(ds.fileSystem, 0, 0, ds.sectorsPerCluster);
  return true;
}

}  // namespace sorrelon
