// The XFS free-space map: superblock, each allocation group's header (AGF),
// its by-block free-space B+tree and its free list (AGFL). Everything on
// disk is big-endian.
#include <algorithm>
#include <cstring>
#include <set>

#include "base/bytes.h"
#include "scan/fs/allocation.h"

namespace sorrelon {
namespace {

constexpr uint64_t kMaxUnits = uint64_t(1) << 32;
constexpr unsigned kMaxTreeLevels = 9;
// Short-form B+tree block headers: magic, level, record count, siblings;
// version 5 adds the block's own address, LSN, UUID, owner and CRC.
constexpr uint32_t kShortHeaderV4 = 16, kShortHeaderV5 = 56;
constexpr uint32_t kAgflHeaderV5 = 36;

struct Xfs {
  SectorReader& reader;
  Person& person;
  uint32_t blockSize = 0, sectorSize = 0, agBlocks = 0, agCount = 0;
  bool v5 = false;
  uint64_t blocks = 0;  // blocks the map covers
  std::vector<uint8_t>* bits = nullptr;

  int64_t SectorOfBlock(uint64_t linear) const { return int64_t(linear * (blockSize / 512)); }
  bool Read(int64_t sector, uint32_t bytes, uint8_t* buf) { return ReadMapSectors(reader, person, bytes / 512, buf, sector); }
  void Free(uint64_t first, uint64_t count) {
    if (first >= blocks) return;
    const uint64_t end = count > blocks - first ? blocks : first + count;
    for (uint64_t b = first; b < end; ++b) (*bits)[size_t(b >> 3)] &= uint8_t(~(1u << (b & 7)));
  }
  void Use(uint64_t first, uint64_t count) {
    if (first >= blocks) return;
    const uint64_t end = count > blocks - first ? blocks : first + count;
    for (uint64_t b = first; b < end; ++b) (*bits)[size_t(b >> 3)] |= uint8_t(1u << (b & 7));
  }

  // Frees the records of the by-block tree rooted at `agbno` in group
  // `ag` (`length` blocks). Each level is one lower than its parent, and no
  // block is visited twice.
  bool Walk(uint32_t ag, uint32_t length, uint32_t agbno, unsigned level, std::set<uint32_t>& seen,
            std::vector<uint8_t>& buf) {
    if (agbno == 0 || agbno >= length || !seen.insert(agbno).second) return false;
    const uint64_t base = uint64_t(ag) * agBlocks;
    if (!Read(SectorOfBlock(base + agbno), blockSize, buf.data())) return false;
    const uint8_t* b = buf.data();
    if (std::memcmp(b, v5 ? "AB3B" : "ABTB", 4) != 0 || Be16(b + 4) != level) return false;
    const uint32_t header = v5 ? kShortHeaderV5 : kShortHeaderV4;
    const uint32_t records = Be16(b + 6);
    if (level == 0) {
      if (records > (blockSize - header) / 8) return false;
      for (uint32_t i = 0; i < records; ++i) {
        const uint32_t start = Be32(b + header + 8 * i), count = Be32(b + header + 8 * i + 4);
        if (count == 0 || start >= length || count > length - start) return false;
        Free(base + start, count);
      }
      return true;
    }
    // Keys (start, count) then child pointers, each array as long as the
    // block can hold.
    const uint32_t maxRecords = (blockSize - header) / 12;
    if (records == 0 || records > maxRecords) return false;
    std::vector<uint32_t> children(records);
    for (uint32_t i = 0; i < records; ++i) children[i] = Be32(b + header + 8 * maxRecords + 4 * i);
    for (uint32_t child : children)
      if (!Walk(ag, length, child, level - 1, seen, buf)) return false;
    return true;
  }

  bool Group(uint32_t ag) {
    const uint64_t base = uint64_t(ag) * agBlocks;
    const int64_t agStart = SectorOfBlock(base);
    std::vector<uint8_t> agf(sectorSize);
    if (!Read(agStart + sectorSize / 512, sectorSize, agf.data())) return false;
    const uint8_t* a = agf.data();
    if (std::memcmp(a, "XAGF", 4) != 0 || Be32(a + 8) != ag) return false;
    const uint32_t length = Be32(a + 12);
    if (length == 0 || length > agBlocks) return false;
    const uint32_t root = Be32(a + 16), levels = Be32(a + 28);
    if (levels == 0 || levels > kMaxTreeLevels) return false;
    std::set<uint32_t> seen;
    std::vector<uint8_t> buf(blockSize);
    if (!Walk(ag, length, root, levels - 1, seen, buf)) return false;

    // The free list: a ring of block numbers after the AGFL's header.
    const uint32_t first = Be32(a + 40), count = Be32(a + 48);
    std::vector<uint8_t> agfl(sectorSize);
    if (!Read(agStart + 3 * (sectorSize / 512), sectorSize, agfl.data())) return false;
    uint32_t header = 0;
    if (v5) {
      if (std::memcmp(agfl.data(), "XAFL", 4) != 0) return false;
      header = kAgflHeaderV5;
    }
    const uint32_t size = (sectorSize - header) / 4;
    if (count > size || first >= size) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t agbno = Be32(agfl.data() + header + 4 * ((first + i) % size));
      if (agbno == 0 || agbno >= length) return false;
      Free(base + agbno, 1);
    }
    return true;
  }
};

unsigned Log2Ceil(uint32_t v) {
  unsigned l = 0;
  while (l < 32 && (uint64_t(1) << l) < v) ++l;
  return l;
}

}  // namespace

int64_t XfsLinearBlock(uint64_t fsBlock, unsigned agBlockLog, uint32_t agBlocks) {
  if (agBlockLog >= 64) return -1;
  const uint64_t ag = fsBlock >> agBlockLog, agbno = fsBlock & ((uint64_t(1) << agBlockLog) - 1);
  if (agbno >= agBlocks || ag > uint64_t(INT64_MAX) / (uint64_t(agBlocks) + 1)) return -1;
  return int64_t(ag * agBlocks + agbno);
}

bool LoadXfsMap(SectorReader& reader, Person& person, int64_t volumeSectors, AllocationBits& out) {
  out = {};
  uint8_t sb[512];
  if (!ReadMapSectors(reader, person, 1, sb, 0)) return false;
  if (std::memcmp(sb, "XFSB", 4) != 0) return false;
  Xfs x{reader, person};
  x.blockSize = Be32(sb + 4);
  x.agBlocks = Be32(sb + 84);
  x.agCount = Be32(sb + 88);
  x.sectorSize = Be16(sb + 102);
  x.v5 = (Be16(sb + 100) & 0xF) == 5;
  const uint64_t dblocks = Be64(sb + 8);
  const unsigned agBlockLog = sb[124];
  if (x.blockSize < 512 || x.blockSize > 65536 || (x.blockSize & (x.blockSize - 1)) != 0) return false;
  if (x.sectorSize < 512 || x.sectorSize > x.blockSize || (x.sectorSize & (x.sectorSize - 1)) != 0) return false;
  if (x.agBlocks < 4 || x.agCount == 0 || agBlockLog != Log2Ceil(x.agBlocks)) return false;
  if (dblocks == 0 || dblocks > uint64_t(x.agCount) * x.agBlocks) return false;
  x.blocks = dblocks;
  if (volumeSectors >= 0) x.blocks = std::min<uint64_t>(x.blocks, uint64_t(volumeSectors) / (x.blockSize / 512));
  if (x.blocks == 0 || x.blocks > kMaxUnits) return false;
  // Everything in use but what the groups list as free.
  out.bits.assign(size_t((x.blocks + 7) / 8), 0xFF);
  x.bits = &out.bits;
  for (uint32_t ag = 0; ag < x.agCount && uint64_t(ag) * x.agBlocks < x.blocks; ++ag)
    if (!x.Group(ag)) return false;
  // The internal log is never free space; a damaged tree must not say so.
  const uint64_t logStart = Be64(sb + 48);
  const uint32_t logBlocks = Be32(sb + 96);
  if (logStart != 0) {
    const int64_t log = XfsLinearBlock(logStart, agBlockLog, x.agBlocks);
    if (log < 0) return false;
    x.Use(uint64_t(log), logBlocks);
  }
  return true;
}

}  // namespace sorrelon
