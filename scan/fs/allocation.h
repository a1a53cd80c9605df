// The allocation maps of ext2/3/4, XFS and exFAT volumes, read by hand from
// the volume's own structures (no library: the Windows build reads them the
// same way). One file per file system; free_space.cpp picks the loader by the
// volume's FileSystem and keeps FAT32 and NTFS itself.
#pragma once

#include <cstdint>
#include <vector>

#include "base/person.h"
#include "storage/sector_reader.h"

namespace sorrelon {

// A loaded map: bit i (bit i % 8 of byte i / 8) is set when unit i is in
// use. Unit i begins at volume sector origin + i x sectors per unit; sectors
// before `origin` are the file system's own (ext's boot block with 1 KB
// blocks, exFAT's boot region and FAT).
struct AllocationBits {
  std::vector<uint8_t> bits;
  int64_t origin = 0;
};

// Reads `count` sectors at `sector`; on failure shows "读bitmap错误sec…"
// (the sector) and answers false.
bool ReadMapSectors(SectorReader& reader, Person& person, uint32_t count, void* buf, int64_t sector);

// Each loader reads the volume through `reader` (the volume's first sector
// is sector 0; `volumeSectors` its size, -1 when unknown) and answers false
// for structures that do not hold together. A read that fails shows
// "读bitmap错误sec…" (the sector) through `person`. Maps never grow beyond the
// units the volume holds.

// ext2/3/4: the block bitmap of every group, in clusters with bigalloc.
// Groups whose bitmap was never written (BLOCK_UNINIT, trusted only with
// group-descriptor checksums) count as free but for the metadata placed in
// them; the superblock copies, the group descriptors (in the first groups,
// or per meta group with meta_bg), the reserved descriptor blocks, and every
// group's bitmaps and inode table (anywhere with flex_bg) count as in use.
bool LoadExtMap(SectorReader& reader, Person& person, int64_t volumeSectors, AllocationBits& out);

// XFS: every block in use but those that each allocation group's by-block
// free-space B+tree (v4 and v5 block headers) lists as free, and those on
// the group's free list (taken from free space, and unwritten until the
// trees need them). Units are blocks numbered linearly (group x blocks per
// group + block in group); the internal log stays in use.
bool LoadXfsMap(SectorReader& reader, Person& person, int64_t volumeSectors, AllocationBits& out);

// The linear block of an XFS file-system block number (group << agblklog |
// block in group), as the superblock's log start and inode forks give them.
int64_t XfsLinearBlock(uint64_t fsBlock, unsigned agBlockLog, uint32_t agBlocks);

// exFAT: the allocation bitmap named by directory entry 0x81 in the root
// directory (the first one where two exist). Unit 0 is cluster 2, at the
// start of the cluster heap.
bool LoadExfatMap(SectorReader& reader, Person& person, int64_t volumeSectors, AllocationBits& out);

}  // namespace sorrelon
