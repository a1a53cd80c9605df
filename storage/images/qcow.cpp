// QCOW and QCOW2 (QEMU/KVM) through libqcow: compressed clusters included,
// a backing file opened from the name the image stores. Encrypted images are
// refused: there is no way to give a key here.
#include <libqcow.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "storage/images/container.h"

namespace sorrelon::images {
namespace {

std::string Error(libqcow_error_t* e) { return LibraryError(e, libqcow_error_backtrace_sprint, libqcow_error_free); }

using File = Owned<libqcow_file_t, libqcow_error_t, libqcow_file_close, libqcow_file_free>;

// The clusters of the disk whose data the file does not wholly hold (a
// truncated image, a damaged table entry pointing past the end). libqcow
// reads such a cluster short and then copies past the end of its buffer, so
// their reads fail here instead, as unreadable sectors.
struct CutClusters {
  uint32_t bits = 0;  // cluster size = 1 << bits; 0: not checked
  // Runs of disk cluster numbers, [first, last], in increasing order.
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  void Add(uint64_t cluster) {
    if (!runs.empty() && runs.back().second + 1 == cluster) runs.back().second = cluster;
    else runs.emplace_back(cluster, cluster);
  }
  void AddRun(uint64_t first, uint64_t last) {
    Add(first);
    runs.back().second = last;
  }
  bool Touches(uint64_t offset, size_t len) const {
    if (bits == 0 || runs.empty() || len == 0) return false;
    const uint64_t first = offset >> bits, last = (offset + len - 1) >> bits;
    // The first run that ends at or after `first`.
    auto it = std::lower_bound(runs.begin(), runs.end(), first,
                               [](const std::pair<uint64_t, uint64_t>& r, uint64_t c) { return r.second < c; });
    return it != runs.end() && it->first <= last;
  }
};

CutClusters FindCutClusters(const std::string& path, const RawOpener& openRaw) {
  CutClusters c;
  OpenedDevice raw = openRaw(path);
  if (!raw.device) return c;
  Device& f = *raw.device;
  const uint64_t fileSize = uint64_t(std::max<int64_t>(f.Size(), 0));
  uint8_t h[48];
  if (!f.ReadAt(0, h, sizeof h) || Be32(h + 4) < 2) return c;  // version 1 keeps its own layout
  const uint32_t bits = Be32(h + 20);
  if (bits < 9 || bits > 21) return c;
  const uint64_t clusterBytes = uint64_t(1) << bits, perTable = clusterBytes / 8;
  // Only the tables the disk's size needs (the library reads no others).
  const uint64_t diskSize = Be64(h + 24), l1At = Be64(h + 40);
  const uint64_t needed = diskSize / clusterBytes / perTable + 1;
  const uint64_t l1Size = std::min<uint64_t>(Be32(h + 36), needed);
  if (l1Size > (1u << 22) || l1At >= fileSize || l1Size * 8 > fileSize - l1At) return c;
  std::vector<uint8_t> l1(size_t(l1Size) * 8);
  std::vector<uint8_t> l2(static_cast<size_t>(clusterBytes));
  if (!f.ReadAt(l1At, l1.data(), l1.size())) return c;
  c.bits = bits;
  // The library takes every bit below the two flags as the offset, so an
  // entry that is not aligned (or lies past the end) is damage, not data.
  constexpr uint64_t kOffset = 0x3fffffffffffffffull;
  const uint64_t fileSectorsEnd = (fileSize + 511) / 512 * 512;
  for (uint64_t i = 0; i < l1Size; ++i) {
    const uint64_t tableAt = Be64(&l1[size_t(i) * 8]) & kOffset;
    if (tableAt == 0) continue;
    if (tableAt % clusterBytes != 0 || tableAt >= fileSize || clusterBytes > fileSize - tableAt ||
        !f.ReadAt(tableAt, l2.data(), l2.size())) {
      c.AddRun(i * perTable, i * perTable + perTable - 1);
      continue;
    }
    for (uint64_t j = 0; j < perTable; ++j) {
      const uint64_t entry = Be64(&l2[size_t(j) * 8]);
      bool cut;
      if (entry >> 62 & 1) {  // compressed: offset, then the count of further sectors
        const uint32_t offsetBits = 62 - (bits - 8);
        const uint64_t at = entry & ((uint64_t(1) << offsetBits) - 1);
        const uint64_t sectors = ((entry & kOffset) >> offsetBits) + 1;
        cut = at >= fileSize || sectors * 512 > fileSectorsEnd - at / 512 * 512;
      } else {  // bit 0: a cluster that reads as zeros
        const uint64_t at = entry & kOffset & ~uint64_t(1);
        cut = at != 0 && (at % clusterBytes != 0 || at >= fileSize || clusterBytes > fileSize - at);
      }
      if (cut) c.Add(i * perTable + j);
    }
  }
  return c;
}

class QcowDevice final : public Device {
 public:
  QcowDevice(std::vector<File> chain, int64_t size, std::vector<CutClusters> cut)
      : chain_(std::move(chain)), size_(size), cut_(std::move(cut)) {}
  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    for (const CutClusters& c : cut_)
      if (c.Touches(offset, len)) return false;
    libqcow_error_t* e = nullptr;
    ssize_t got = libqcow_file_read_buffer_at_offset(chain_.front().get(), buf, len, off64_t(offset), &e);
    if (e) libqcow_error_free(&e);
    return got >= 0 && size_t(got) == len;
  }
  int64_t Size() const override { return size_; }

 private:
  std::vector<File> chain_;  // the image first, then its backing files
  int64_t size_;
  std::vector<CutClusters> cut_;  // of the image and of each backing file
};

File OpenOne(const std::string& path, std::string& why) {
  File file = OpenForReading<File>(libqcow_file_initialize, libqcow_file_open, libqcow_file_free, LIBQCOW_OPEN_READ,
                                   path, why, Error);
  if (!file) return nullptr;
  uint32_t method = 0;
  libqcow_file_get_encryption_method(file.get(), &method, nullptr);
  if (method != LIBQCOW_ENCRYPTION_METHOD_NONE) {
    why = "it is encrypted: not supported (convert it to raw with qemu-img and its key)";
    return nullptr;
  }
  return file;
}

OpenedDevice Open(const std::string& path, const char* format, const RawOpener& openRaw) {
  OpenedDevice out;
  std::vector<File> chain;
  std::vector<std::string> files;
  auto parentOf = [](libqcow_file_t* f) {
    return Utf8Name(f, libqcow_file_get_utf8_backing_filename_size, libqcow_file_get_utf8_backing_filename);
  };
  auto link = [](libqcow_file_t* child, libqcow_file_t* parent) {
    return libqcow_file_set_parent_file(child, parent, nullptr);
  };
  out.error = OpenChain(path, "QCOW", "backing file", OpenOne, parentOf, link, chain, files);
  if (!out.error.empty()) return out;
  out.files = files;
  uint32_t version = 0;
  libqcow_file_get_format_version(chain.front().get(), &version, nullptr);
  size64_t size = 0;
  libqcow_error_t* e = nullptr;
  if (libqcow_file_get_media_size(chain.front().get(), &size, &e) != 1) {
    out.error = path + ": not a readable QCOW image: " + Error(e);
    return out;
  }
  out.format = version >= 2 ? "QCOW2" : "QCOW";
  std::vector<CutClusters> cut;
  for (const std::string& file : files) cut.push_back(FindCutClusters(file, openRaw));
  out.device = std::make_unique<QcowDevice>(std::move(chain), int64_t(size), std::move(cut));
  return out;
}

const char* Probe(const ProbeBytes& b) { return b.HeadIs(0, "QFI\xfb", 4) ? "QCOW" : nullptr; }

}  // namespace

const Container kQcow{Probe, Open};

}  // namespace sorrelon::images
