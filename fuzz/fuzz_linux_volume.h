// The body of the ext, XFS and exFAT map fuzz targets: the input is a sparse
// volume (see SparseReader) of 32 MB; the volume is recognised from its
// start, its geometry read as a partition's would be, and its map loaded
// both through the file system's own loader and as the scan loads it.
#pragma once

#include "fuzz/fuzz_support.h"
#include "scan/free_space.h"
#include "scan/fs/allocation.h"
#include "storage/partition_table.h"
#include "storage/sources.h"

namespace sorrelon::fuzz {

constexpr int64_t kFuzzVolumeSectors = 65536;

template <typename Loader>
int FuzzVolumeMap(const uint8_t* data, size_t size, Loader load) {
  if (size > 1 << 20) return 0;
  DataSource ds;
  ds.sourceChosen = true;
  ds.isLogicalDrive = true;
  ds.hasFileSystem = true;
  ds.sectorBound = kFuzzVolumeSectors - 1;
  SparseReader reader(ds, data, size, kFuzzVolumeSectors);
  SilentPerson person;
  AllocationBits bits;
  if (load(reader, person, kFuzzVolumeSectors, bits)) {
    Check(bits.bits.size() <= size_t(kFuzzVolumeSectors / 8 + 1));
    Check(bits.origin >= 0 && bits.origin <= kFuzzVolumeSectors);
  }
  uint8_t head[kVolumeHeadBytes];
  if (ReadVolumeHead(reader, 0, head)) (void)LayoutFromVolumeHead(head, 0, kFuzzVolumeSectors);
  if (!ParseBootSector(ds, reader, person)) return 0;
  FreeSpaceMap map;
  if (LoadFreeSpaceMap(ds, reader, person, map))
    for (int64_t s = 0; s < kFuzzVolumeSectors; s += 61) (void)map.IsClusterInUse(s);
  return 0;
}

}  // namespace sorrelon::fuzz
