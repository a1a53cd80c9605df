// The exFAT allocation bitmap: boot sector, the root directory's chain in the
// FAT, its allocation-bitmap entry (type 0x81) and the bitmap's clusters.
#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "scan/fs/allocation.h"

namespace sorrelon {
namespace {

constexpr uint8_t kEntryBitmap = 0x81;
constexpr uint32_t kFatEnd = 0xFFFFFFFF;
constexpr uint32_t kMaxClusterCount = 0xFFFFFFF5;
// Root-directory clusters looked through for the bitmap's entry.
constexpr uint32_t kMaxRootClusters = 256;

struct Exfat {
  SectorReader& reader;
  Person& person;
  int64_t fatSector = 0, heapSector = 0, clusterSectors = 0;
  uint32_t clusterCount = 0;

  bool Read(int64_t sector, uint32_t count, uint8_t* buf) { return ReadMapSectors(reader, person, count, buf, sector); }
  bool Valid(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
  int64_t SectorOf(uint32_t cluster) const { return heapSector + int64_t(cluster - 2) * clusterSectors; }
  // The next cluster of a chain; 0 at its end. A cluster whose FAT entry is
  // free is followed by the next one (a chain that was never written to the
  // FAT is contiguous). -1 on a read failure or a link out of the heap.
  int64_t Next(uint32_t cluster) {
    uint8_t s[512];
    const uint64_t byte = uint64_t(cluster) * 4;
    if (!Read(fatSector + int64_t(byte / 512), 1, s)) return -1;
    const uint32_t next = Le32(s + byte % 512);
    if (next == kFatEnd) return 0;
    if (next == 0) return Valid(cluster + 1) ? int64_t(cluster) + 1 : 0;
    return Valid(next) ? int64_t(next) : -1;
  }
};

}  // namespace

bool LoadExfatMap(SectorReader& reader, Person& person, int64_t volumeSectors, AllocationBits& out) {
  out = {};
  uint8_t b[512];
  if (!ReadMapSectors(reader, person, 1, b, 0)) return false;
  if (std::memcmp(b + 3, "EXFAT   ", 8) != 0) return false;
  const unsigned sectorShift = b[108], clusterShift = b[109];
  if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) return false;
  Exfat x{reader, person};
  const unsigned toSectors = sectorShift - 9;  // the volume's sectors in 512-byte sectors
  x.fatSector = int64_t(Le32(b + 80)) << toSectors;
  x.heapSector = int64_t(Le32(b + 88)) << toSectors;
  x.clusterSectors = int64_t(1) << (toSectors + clusterShift);
  x.clusterCount = Le32(b + 92);
  const uint32_t root = Le32(b + 96);
  if (x.clusterCount == 0 || x.clusterCount > kMaxClusterCount || x.fatSector == 0 || x.heapSector <= x.fatSector)
    return false;
  // The clusters the map covers: the volume's, cut at the source's end.
  uint64_t units = x.clusterCount;
  if (volumeSectors >= 0)
    units = volumeSectors > x.heapSector
                ? std::min<uint64_t>(units, uint64_t(volumeSectors - x.heapSector) / uint64_t(x.clusterSectors))
                : 0;
  if (units == 0 || !x.Valid(root)) return false;

  // The bitmap's entry in the root directory.
  std::vector<uint8_t> cluster(size_t(x.clusterSectors) * 512);
  uint32_t bitmapFirst = 0;
  uint64_t bitmapBytes = 0;
  int64_t at = root;
  for (uint32_t hops = 0; at > 0 && hops < kMaxRootClusters && bitmapFirst == 0; ++hops) {
    if (!x.Read(x.SectorOf(uint32_t(at)), uint32_t(x.clusterSectors), cluster.data())) return false;
    bool end = false;
    for (size_t off = 0; off < cluster.size() && !end; off += 32) {
      const uint8_t* e = cluster.data() + off;
      if (e[0] == 0) end = true;
      else if (e[0] == kEntryBitmap && (e[1] & 1) == 0) {
        bitmapFirst = Le32(e + 20);
        bitmapBytes = Le64(e + 24);
        break;
      }
    }
    if (end) break;
    at = x.Next(uint32_t(at));
    if (at < 0) return false;
  }
  if (!x.Valid(bitmapFirst) || bitmapBytes < (uint64_t(x.clusterCount) + 7) / 8) return false;

  // The bitmap's clusters, in chain order, up to the bytes the map needs.
  const uint64_t need = (units + 7) / 8;
  out.bits.reserve(size_t(need));
  at = bitmapFirst;
  while (out.bits.size() < need) {
    if (at <= 0) return false;
    if (!x.Read(x.SectorOf(uint32_t(at)), uint32_t(x.clusterSectors), cluster.data())) return false;
    const size_t take = size_t(std::min<uint64_t>(cluster.size(), need - out.bits.size()));
    out.bits.insert(out.bits.end(), cluster.begin(), cluster.begin() + ptrdiff_t(take));
    if (out.bits.size() < need) at = x.Next(uint32_t(at));
  }
  // Bits past the last cluster the volume holds are not clusters.
  if (units % 8) out.bits.back() &= uint8_t((1u << (units % 8)) - 1);
  out.origin = x.heapSector;
  return true;
}

}  // namespace sorrelon
