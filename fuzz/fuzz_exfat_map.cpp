// Fuzzes the map of exFAT boot sector, root directory and allocation bitmap.
#include "fuzz/fuzz_linux_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return sorrelon::fuzz::FuzzVolumeMap(data, size, sorrelon::LoadExfatMap);
}
