// Which file system a volume holds, from its first 4096 bytes: the NTFS and
// FAT32 boot sectors, the ext2/3/4 superblock (at byte 1024), the XFS
// superblock and the exFAT boot sector (both at byte 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "storage/sector_reader.h"

namespace sorrelon {

// Bytes read from a volume's start to recognise it.
constexpr size_t kVolumeHeadBytes = 4096;

// The allocation unit of an ext, XFS or exFAT volume as the volume's own
// header gives it. Unit k begins at sector origin + (k - firstUnit) x
// sectorsPerUnit of the volume.
struct UnitGeometry {
  FileSystem fs = FileSystem::Unknown;
  const char* name = "";       // "EXT2", "EXT3", "EXT4", "XFS" or "EXFAT"
  int32_t sectorsPerUnit = 0;  // 512-byte sectors per block (ext: per cluster with bigalloc)
  int64_t origin = 0;          // exFAT: the cluster heap; 0 for ext and XFS
};

// Units above this size (8 MB) are not taken: every map and scan step of
// the program counts sectors per cluster in 16 bits.
constexpr int32_t kMaxSectorsPerUnit = 16384;

// The geometry of an ext2/3/4, XFS or exFAT volume from `head`
// (kVolumeHeadBytes bytes); nullopt for anything else, or when the header's
// sizes are out of range.
std::optional<UnitGeometry> RecogniseUnitGeometry(const uint8_t* head);

// Reads the first kVolumeHeadBytes of a volume starting at sector `first`
// into `head`, zero-filled past the source's end; false when not even the
// first sector can be read.
bool ReadVolumeHead(SectorReader& reader, int64_t first, uint8_t* head);

// Whether the source at sector 0 is a volume of a file system this program
// knows (NTFS, FAT32, ext2/3/4, XFS, exFAT): such a source is taken as a
// volume unless the caller says otherwise.
bool HasVolumeHead(SectorReader& reader);

}  // namespace sorrelon
