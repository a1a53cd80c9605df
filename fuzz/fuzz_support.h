// Shared pieces of the fuzz targets: an in-memory volume read through the
// sector reader's interface, fragment pages served as content-mode reads, and
// an abort for a broken expectation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "catalogue/fragment_reader.h"
#include "storage/sector_reader.h"
#include "tests/support/memory_source.h"

namespace sorrelon::fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// The bytes of a small volume or image. Reads behave as the file-backed
// reader's: a read running past the end is cut at the last sector and the
// rest of the buffer is zero-filled; a read starting past the end fails.
class MemoryReader final : public SectorReader {
 public:
  MemoryReader(const DataSource& ds, std::vector<uint8_t> bytes) : SectorReader(ds), bytes_(std::move(bytes)) {
    bytes_.resize((bytes_.size() + 511) / 512 * 512, 0);
  }
  int64_t ReadSectorsUpTo(uint32_t count, void* buf, int64_t first) override {
    ++reads;
    if (count == 0) return 0;
    const int64_t have = SourceSectors();
    if (first < 0 || first >= have) return -1;
    const int64_t n = std::min<int64_t>(count, have - first);
    std::memcpy(buf, bytes_.data() + size_t(first) * 512, size_t(n) * 512);
    if (n < int64_t(count)) std::memset(static_cast<uint8_t*>(buf) + n * 512, 0, size_t(count - n) * 512);
    return n;
  }
  int64_t SourceSectors() override { return int64_t(bytes_.size() / 512); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t reads = 0;

 private:
  std::vector<uint8_t> bytes_;
};

// A volume of `sectors` sectors given as records of a 4-byte little-endian
// sector number and that sector's 512 bytes (a trailing partial record
// fills the start of its sector); every other sector reads as zeros. Lets
// small inputs place file-system structures far apart, as on a volume.
class SparseReader final : public SectorReader {
 public:
  SparseReader(const DataSource& ds, const uint8_t* data, size_t size, int64_t sectors)
      : SectorReader(ds), sectors_(sectors) {
    for (size_t at = 0; at + 4 < size; at += 516) {
      const int64_t sector = int64_t(uint32_t(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24) % uint64_t(sectors));
      std::vector<uint8_t>& s = map_[sector];
      s.assign(512, 0);
      std::memcpy(s.data(), data + at + 4, std::min<size_t>(512, size - at - 4));
    }
  }
  int64_t ReadSectorsUpTo(uint32_t count, void* buf, int64_t first) override {
    if (count == 0) return 0;
    if (first < 0 || first >= sectors_) return -1;
    auto* out = static_cast<uint8_t*>(buf);
    std::memset(out, 0, size_t(count) * 512);
    const int64_t n = std::min<int64_t>(count, sectors_ - first);
    for (auto it = map_.lower_bound(first); it != map_.end() && it->first < first + n; ++it)
      std::memcpy(out + size_t(it->first - first) * 512, it->second.data(), 512);
    return n;
  }
  int64_t SourceSectors() override { return sectors_; }

 private:
  int64_t sectors_;
  std::map<int64_t, std::vector<uint8_t>> map_;
};

// Fragment contents by start sector, served as content-mode reads: the
// tests' in-memory source.
using PagesSource = test::MemorySource;

}  // namespace sorrelon::fuzz
