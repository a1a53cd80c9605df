// Fuzzes container detection and opening: the input is written to a file
// (the libraries open files by name) and opened as a source; when it opens,
// reads at the start, across the middle and at the end of the virtual disk
// must answer without crashing, and a read never claims more than the size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A VHDX's metadata alone lies beyond its first MiB.
  if (size > (8u << 20)) return 0;
  struct TempFile {
    std::string path = "/tmp/sorrelon-fuzz-containers-" + std::to_string(::getpid()) + ".img";
    ~TempFile() { std::remove(path.c_str()); }
  };
  static const TempFile temp;
  const std::string& path = temp.path;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  sorrelon::OpenedDevice d = sorrelon::OpenDeviceReadOnly(path);
  if (d.device) {
    const int64_t end = d.device->Size();
    std::vector<uint8_t> buf(64 * 1024);
    for (int64_t at : {int64_t(0), end / 2 - 4096, end - 65536, end - 512}) {
      if (at < 0) continue;
      const size_t len = size_t(std::min<int64_t>(int64_t(buf.size()), end - at));
      d.device->ReadAt(uint64_t(at), buf.data(), len);
    }
    // Past the end is never read.
    if (end >= 0) sorrelon::fuzz::Check(!d.device->ReadAt(uint64_t(end), buf.data(), 512));
  } else {
    sorrelon::fuzz::Check(!d.error.empty());
  }
  return 0;
}
