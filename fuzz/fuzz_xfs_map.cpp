// Fuzzes the map of XFS allocation-group headers, free-space trees and free lists.
#include "fuzz/fuzz_linux_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return sorrelon::fuzz::FuzzVolumeMap(data, size, sorrelon::LoadXfsMap);
}
