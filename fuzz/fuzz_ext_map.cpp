// Fuzzes the map of ext2/3/4 block bitmaps and group descriptors.
#include "fuzz/fuzz_linux_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return sorrelon::fuzz::FuzzVolumeMap(data, size, sorrelon::LoadExtMap);
}
