// The map of allocated clusters of a volume, built from the volume's own
// allocation data (the first FAT, NTFS's $Bitmap file, ext's block bitmaps,
// XFS's free-space trees, exFAT's allocation bitmap), so a scan can skip
// clusters that a live file still holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/person.h"
#include "storage/data_source.h"
#include "storage/sector_reader.h"

namespace sorrelon {

class FreeSpaceMap {
 public:
  // Bit c (bit c % 8 of byte c / 8) is set when cluster c is allocated.
  // Clusters are FAT entry numbers on FAT32 (the first data cluster is 2),
  // logical cluster numbers on NTFS, blocks (bigalloc: clusters) from the
  // first data block on ext, linear block numbers on XFS, and bitmap
  // positions on exFAT (bit 0 is cluster 2).
  const std::vector<uint8_t>& Bytes() const { return bits_; }
  bool ClusterInUse(int64_t cluster) const;

  // How sectors map to clusters in IsClusterInUse: bit (sector - origin) /
  // sectors per cluster + firstBit. Loading sets them from the descriptor
  // and the volume; the scan then stores the cluster size it scans with (its
  // step field) through SetSectorsPerCluster.
  void SetLookup(FileSystem fs, int64_t originSector, int64_t firstBit, int32_t sectorsPerCluster);
  void SetSectorsPerCluster(int32_t sectorsPerCluster) { sectorsPerCluster_ = sectorsPerCluster; }
  int32_t SectorsPerCluster() const { return sectorsPerCluster_; }
  FileSystem Kind() const { return fs_; }

  // Whether the cluster holding `sector` (a volume sector) is allocated.
  // Sectors before the origin (FAT32's reserved sectors and FATs, exFAT's
  // boot region and FAT, ext's boot block with 1 KB blocks) are in use. False
  // for an unknown file system, for clusters the map does not reach, and
  // when the sectors per cluster are not positive.
  bool IsClusterInUse(int64_t sector) const;
  // Whether any cluster holding a sector of [first, end) is allocated; one
  // lookup a cluster.
  bool AnyClusterInUse(int64_t first, int64_t end) const;

  void Clear() { bits_.clear(); }

 private:
  friend bool LoadFreeSpaceMap(const DataSource&, SectorReader&, Person&, FreeSpaceMap&);
  std::vector<uint8_t> bits_;
  FileSystem fs_ = FileSystem::Unknown;
  int64_t origin_ = 0;
  int64_t firstBit_ = 0;
  int32_t sectorsPerCluster_ = 0;
};

// Replaces `map` with the allocation map of the chosen volume: the first FAT
// on FAT32, the $Bitmap file (found through MFT record 6) on NTFS, the maps
// of scan/fs/allocation.h on ext, XFS and exFAT, an empty map for anything
// else. On failure shows the messages of the load ("读bitmap错误sec…",
// "512bitmaperror1sec…", "error,写bitmap内容失败", "取$bitmap文件失败") and
// answers false. Damaged structures fail the load; the map never grows
// beyond what the volume's size calls for.
bool LoadFreeSpaceMap(const DataSource& ds, SectorReader& reader, Person& person, FreeSpaceMap& map);

}  // namespace sorrelon
