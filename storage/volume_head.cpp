/*
 * Recognises the volume at the start of a source from a 4096-byte head. The XFS and exFAT headers
 * are looked for at byte 0 and the ext superblock at byte 1024, and the first one that matches
 * wins. Each recogniser turns the header's own size fields into 512-byte sectors per allocation
 * unit, and refuses any header whose fields are out of range. HasVolumeHead also accepts NTFS and
 * FAT32 boot-sector signatures, which have no geometry here.
 */
#include "storage/volume_head.h"

#include <cstring>

#include "base/bytes.h"

namespace sorrelon {
namespace {

constexpr uint32_t kExtCompatJournal = 0x4;
constexpr uint32_t kExtIncompatExtents = 0x40, kExtIncompat64Bit = 0x80, kExtIncompatFlexBg = 0x200;
constexpr uint32_t kExtRoCompatBigalloc = 0x200;

std::optional<UnitGeometry> Ext(const uint8_t* sb) {
  if (Le16(sb + 0x38) != 0xEF53) return std::nullopt;
  const uint32_t logBlock = Le32(sb + 0x18), logCluster = Le32(sb + 0x1C);
  // The shift and three count fields are checked before anything is derived from them, so a stray
  // 0xEF53 in random data is not taken as a volume.
  if (logBlock > 6 || Le32(sb + 0x20) == 0 || Le32(sb + 0x28) == 0 || Le32(sb + 0x04) == 0) return std::nullopt;
  uint32_t logUnit = logBlock;
  if (Le32(sb + 0x64) & kExtRoCompatBigalloc) {
    if (logCluster < logBlock || logCluster > 13) return std::nullopt;
    logUnit = logCluster;
  }
  // A block is 1024 << log bytes, so it is 2 << log sectors: log 2 (4096-byte blocks) gives 8.
  // With bigalloc the cluster shift is used instead, and log 13 gives 16384, exactly the limit.
  const int64_t sectors = int64_t(2) << logUnit;  // 1024 << log bytes
  if (sectors > kMaxSectorsPerUnit) return std::nullopt;
  const uint32_t incompat = Le32(sb + 0x60);
  UnitGeometry g;
  g.fs = FileSystem::Ext;
  // Any of extents, 64-bit or flex_bg makes EXT4; otherwise a journal makes EXT3; otherwise EXT2.
  g.name = (incompat & (kExtIncompatExtents | kExtIncompat64Bit | kExtIncompatFlexBg)) ? "EXT4"
           : (Le32(sb + 0x5C) & kExtCompatJournal)                                     ? "EXT3"
                                                                                        : "EXT2";
  g.sectorsPerUnit = int32_t(sectors);
  return g;
}

std::optional<UnitGeometry> Xfs(const uint8_t* sb) {
  if (std::memcmp(sb, "XFSB", 4) != 0) return std::nullopt;
  const uint32_t blockSize = Be32(sb + 4);
  if (blockSize < 512 || blockSize > 65536 || (blockSize & (blockSize - 1)) != 0) return std::nullopt;
  // Byte 120 must hold log2 of the block size, so 4096 needs 12 there. A 4096-byte block then
  // gives 8 sectors.
  if (uint32_t(1) << sb[120] != blockSize || Be32(sb + 84) == 0 || Be32(sb + 88) == 0) return std::nullopt;
  UnitGeometry g;
  g.fs = FileSystem::Xfs;
  g.name = "XFS";
  g.sectorsPerUnit = int32_t(blockSize / 512);
  return g;
}

std::optional<UnitGeometry> Exfat(const uint8_t* b) {
  if (std::memcmp(b + 3, "EXFAT   ", 8) != 0) return std::nullopt;
  const unsigned sectorShift = b[108], clusterShift = b[109];
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) return std::nullopt;
  // Units are 512-byte sectors: a sector shift of 12 with a cluster shift of 3 gives 1 << 6 = 64.
  const int64_t sectors = int64_t(1) << (sectorShift - 9 + clusterShift);
  if (sectors > kMaxSectorsPerUnit || Le32(b + 92) == 0) return std::nullopt;
  UnitGeometry g;
  g.fs = FileSystem::Exfat;
  g.name = "EXFAT";
  g.sectorsPerUnit = int32_t(sectors);
  // The cluster-heap offset is in the volume's own sectors. With 4096-byte sectors, an offset of
  // 2048 becomes 2048 << 3 = 16384.
  g.origin = int64_t(Le32(b + 88)) << (sectorShift - 9);
  return g;
}

}  // namespace

std::optional<UnitGeometry> RecogniseUnitGeometry(const uint8_t* head) {
  if (auto g = Xfs(head)) return g;
  if (auto g = Exfat(head)) return g;
  return Ext(head + 1024);
}

bool ReadVolumeHead(SectorReader& reader, int64_t first, uint8_t* head) {
  // Zeroing first leaves a short read past the source's end as zeros, not stale bytes. Only one
  // readable sector out of eight is needed for true.
  std::memset(head, 0, kVolumeHeadBytes);
  return reader.ReadSectorsUpTo(uint32_t(kVolumeHeadBytes / 512), head, first) > 0;
}

bool HasVolumeHead(SectorReader& reader) {
  uint8_t head[kVolumeHeadBytes];
  if (!ReadVolumeHead(reader, 0, head)) return false;
  return std::memcmp(head + 3, "NTFS", 4) == 0 || std::memcmp(head + 82, "FAT32", 5) == 0 ||
         RecogniseUnitGeometry(head).has_value();
}

}  // namespace sorrelon
