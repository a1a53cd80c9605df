// The ext2/3/4 block allocation map: superblock, group descriptors (32 or 64
// bytes, in the first groups or per meta group), block bitmaps.
#include <algorithm>

#include "base/bytes.h"
#include "scan/fs/allocation.h"

namespace sorrelon {
namespace {

constexpr uint32_t kCompatSparseSuper2 = 0x200;
constexpr uint32_t kIncompatMetaBg = 0x10, kIncompat64Bit = 0x80;
constexpr uint32_t kRoCompatSparseSuper = 0x1, kRoCompatGdtCsum = 0x10, kRoCompatBigalloc = 0x200,
                   kRoCompatMetadataCsum = 0x400;
constexpr uint16_t kBlockUninit = 0x2;
// Clusters a map may hold: 2^32 (512 MB of bits), as for NTFS.
constexpr uint64_t kMaxUnits = uint64_t(1) << 32;

bool IsPowerOf(uint64_t n, uint64_t base) {
  while (n > 1 && n % base == 0) n /= base;
  return n == 1;
}

struct Ext {
  SectorReader& reader;
  Person& person;
  uint32_t blockSize = 0;
  unsigned ratioLog = 0;  // blocks per cluster, as a power of two
  uint64_t blocks = 0;    // blocks the map covers: the file system's, cut at the volume's end
  uint64_t firstDataBlock = 0;
  uint64_t blocksPerGroup = 0, clustersPerGroup = 0, groups = 0;
  uint32_t descSize = 32;
  uint32_t compat = 0, incompat = 0, roCompat = 0;
  uint32_t firstMetaBg = 0, reservedGdt = 0, backupBgs[2] = {0, 0};
  uint64_t descBlocks = 0, itableBlocks = 0;
  std::vector<uint8_t>* bits = nullptr;

  bool Read(uint64_t block, uint8_t* buf) {
    return ReadMapSectors(reader, person, blockSize / 512, buf, int64_t(block) * (blockSize / 512));
  }
  bool HasSuper(uint64_t g) const {
    if (g == 0) return true;
    if (compat & kCompatSparseSuper2) return g == backupBgs[0] || g == backupBgs[1];
    if (!(roCompat & kRoCompatSparseSuper)) return true;
    return g == 1 || IsPowerOf(g, 3) || IsPowerOf(g, 5) || IsPowerOf(g, 7);
  }
  uint64_t GroupFirst(uint64_t g) const { return firstDataBlock + g * blocksPerGroup; }
  uint64_t DescPerBlock() const { return blockSize / descSize; }
  bool MetaBgLayout(uint64_t g) const { return (incompat & kIncompatMetaBg) && g / DescPerBlock() >= firstMetaBg; }
  // The primary superblock's block: the first data block, but block 1 where
  // 1 KB blocks are grouped in clusters (bigalloc starts its groups at 0).
  uint64_t SuperBlock() const { return firstDataBlock == 0 && blockSize == 1024 ? 1 : firstDataBlock; }
  // Where descriptor block i lies.
  uint64_t DescBlock(uint64_t i) const {
    if (!(incompat & kIncompatMetaBg) || i < firstMetaBg) return SuperBlock() + 1 + i;
    const uint64_t g = i * DescPerBlock();
    return GroupFirst(g) + (HasSuper(g) ? 1 : 0);
  }
  void SetUnit(uint64_t u) { (*bits)[size_t(u >> 3)] |= uint8_t(1u << (u & 7)); }
  // Blocks [first, first + count) in use, as far as the map reaches.
  void Mark(uint64_t first, uint64_t count) {
    if (first >= blocks) return;
    const uint64_t end = count > blocks - first ? blocks : first + count;
    for (uint64_t b = std::max(first, firstDataBlock); b < end; ++b) SetUnit((b - firstDataBlock) >> ratioLog);
  }
  // The superblock copy and descriptor blocks group g holds.
  void MarkGroupHead(uint64_t g) {
    const uint64_t start = g == 0 ? SuperBlock() : GroupFirst(g);
    const bool super = HasSuper(g);
    if (!MetaBgLayout(g)) {
      if (super) {
        const uint64_t old = (incompat & kIncompatMetaBg) ? firstMetaBg : descBlocks + reservedGdt;
        Mark(start, 1 + old);
      }
      return;
    }
    if (super) Mark(start, 1);
    const uint64_t k = g % DescPerBlock();
    if (k == 0 || k == 1 || k == DescPerBlock() - 1) Mark(start + (super ? 1 : 0), 1);
  }
};

}  // namespace

bool LoadExtMap(SectorReader& reader, Person& person, int64_t volumeSectors, AllocationBits& out) {
  out = {};
  uint8_t sb[1024];
  if (!ReadMapSectors(reader, person, 2, sb, 2)) return false;
  if (Le16(sb + 0x38) != 0xEF53) return false;
  Ext e{reader, person};
  const uint32_t logBlock = Le32(sb + 0x18);
  if (logBlock > 6) return false;
  e.blockSize = 1024u << logBlock;
  e.compat = Le32(sb + 0x5C);
  e.incompat = Le32(sb + 0x60);
  e.roCompat = Le32(sb + 0x64);
  if (e.roCompat & kRoCompatBigalloc) {
    const uint32_t logCluster = Le32(sb + 0x1C);
    if (logCluster < logBlock || logCluster > 13) return false;
    e.ratioLog = logCluster - logBlock;
  }
  uint64_t blocks = Le32(sb + 0x04);
  if (e.incompat & kIncompat64Bit) {
    blocks |= uint64_t(Le32(sb + 0x150)) << 32;
    e.descSize = Le16(sb + 0xFE);
    if (e.descSize < 64 || e.descSize > 1024 || (e.descSize & (e.descSize - 1)) != 0) return false;
  }
  e.firstDataBlock = Le32(sb + 0x14);
  e.blocksPerGroup = Le32(sb + 0x20);
  e.clustersPerGroup = e.ratioLog ? Le32(sb + 0x24) : e.blocksPerGroup;
  const uint64_t inodesPerGroup = Le32(sb + 0x28);
  const uint64_t inodeSize = Le32(sb + 0x4C) >= 1 ? Le16(sb + 0x58) : 128;
  if (blocks == 0 || e.firstDataBlock >= blocks || (e.ratioLog && e.firstDataBlock != 0)) return false;
  // As e2fsck requires: whole bytes of bitmap per group, one bitmap block.
  if (e.clustersPerGroup < 8 || e.clustersPerGroup % 8 != 0 || e.clustersPerGroup > uint64_t(e.blockSize) * 8 ||
      e.blocksPerGroup != e.clustersPerGroup << e.ratioLog)
    return false;
  if (inodeSize < 128 || inodeSize > e.blockSize || inodesPerGroup == 0 || inodesPerGroup > uint64_t(e.blockSize) * 8)
    return false;
  e.groups = (blocks - e.firstDataBlock + e.blocksPerGroup - 1) / e.blocksPerGroup;
  e.descBlocks = (e.groups + e.DescPerBlock() - 1) / e.DescPerBlock();
  e.itableBlocks = (inodesPerGroup * inodeSize + e.blockSize - 1) / e.blockSize;
  // Inode tables never overlap, so they fit in the file system together, and
  // marking all of them costs no more than a pass over it.
  if (e.itableBlocks >= e.blocksPerGroup || e.groups > blocks / e.itableBlocks) return false;
  e.firstMetaBg = Le32(sb + 0x104);
  e.reservedGdt = Le16(sb + 0xCE);
  e.backupBgs[0] = Le32(sb + 0x24C);
  e.backupBgs[1] = Le32(sb + 0x250);

  // The map covers the file system's blocks that lie on the volume.
  e.blocks = blocks;
  if (volumeSectors >= 0) e.blocks = std::min<uint64_t>(blocks, uint64_t(volumeSectors) / (e.blockSize / 512));
  if (e.blocks <= e.firstDataBlock) return false;
  const uint64_t units = ((e.blocks - e.firstDataBlock) + (uint64_t(1) << e.ratioLog) - 1) >> e.ratioLog;
  if (units > kMaxUnits) return false;
  out.bits.assign(size_t((units + 7) / 8), 0);
  out.origin = int64_t(e.firstDataBlock) * (e.blockSize / 512);
  e.bits = &out.bits;

  const bool uninitTrusted = e.roCompat & (kRoCompatGdtCsum | kRoCompatMetadataCsum);
  std::vector<uint8_t> desc(e.blockSize), bitmap(e.blockSize);
  // The groups that begin on the volume (all of them but on a cut image).
  for (uint64_t g = 0; g < e.groups && e.GroupFirst(g) < e.blocks; ++g) {
    const uint64_t perBlock = e.DescPerBlock();
    if (g % perBlock == 0) {
      const uint64_t at = e.DescBlock(g / perBlock);
      if (at >= blocks || !e.Read(at, desc.data())) return false;
    }
    const uint8_t* d = desc.data() + (g % perBlock) * e.descSize;
    const bool wide = e.descSize >= 64;
    const uint64_t blockBitmap = Le32(d + 0x00) | (wide ? uint64_t(Le32(d + 0x20)) << 32 : 0);
    const uint64_t inodeBitmap = Le32(d + 0x04) | (wide ? uint64_t(Le32(d + 0x24)) << 32 : 0);
    const uint64_t inodeTable = Le32(d + 0x08) | (wide ? uint64_t(Le32(d + 0x28)) << 32 : 0);
    // Past the superblock and inside the file system, or the descriptor is
    // not one mkfs or the kernel wrote.
    const uint64_t low = e.SuperBlock();
    if (blockBitmap <= low || inodeBitmap <= low || inodeTable <= low || blockBitmap >= blocks ||
        inodeBitmap >= blocks || inodeTable >= blocks || e.itableBlocks > blocks - inodeTable)
      return false;
    const uint64_t firstUnit = g * e.clustersPerGroup;
    if (firstUnit < units && !(uninitTrusted && (Le16(d + 0x12) & kBlockUninit))) {
      if (!e.Read(blockBitmap, bitmap.data())) return false;
      // Whole bytes at once where the group starts on a byte of the map
      // (clusters per group are a multiple of 8 on every volume mkfs makes).
      const uint64_t n = std::min<uint64_t>(e.clustersPerGroup, units - firstUnit);
      const uint64_t whole = firstUnit % 8 == 0 ? n / 8 * 8 : 0;
      std::copy_n(bitmap.begin(), size_t(whole / 8), out.bits.begin() + ptrdiff_t(firstUnit / 8));
      for (uint64_t j = whole; j < n; ++j)
        if ((bitmap[size_t(j >> 3)] >> (j & 7)) & 1) e.SetUnit(firstUnit + j);
    }
    // Metadata counts as in use whether or not the bitmap holding it was
    // written: an uninitialised group's bitmap is made up from these.
    e.MarkGroupHead(g);
    e.Mark(blockBitmap, 1);
    e.Mark(inodeBitmap, 1);
    e.Mark(inodeTable, e.itableBlocks);
  }
  return true;
}

}  // namespace sorrelon
