// VHD (Virtual PC, Hyper-V 2008) and VHDX (Hyper-V 2012 on, Azure) through
// libvhdi: fixed, dynamic and differencing disks, a differencing disk's
// parent chain opened from the file names it stores.
#include <libvhdi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "storage/images/container.h"

namespace sorrelon::images {
namespace {

std::string Error(libvhdi_error_t* e) { return LibraryError(e, libvhdi_error_backtrace_sprint, libvhdi_error_free); }

using File = Owned<libvhdi_file_t, libvhdi_error_t, libvhdi_file_close, libvhdi_file_free>;
using VhdiDevice = ChainDevice<File, libvhdi_error_t, libvhdi_file_read_buffer_at_offset, libvhdi_error_free>;

// A dynamic VHD read straight from its block table. libvhdi reads such a
// disk one sector at a time (about 14 MB/s here, where the file reads at
// GB/s); the layout is simple enough to map whole runs: each block is a
// sector bitmap followed by its data, an unallocated block reads as zeros.
// The bitmap only matters for a differencing disk, which stays with libvhdi.
class DynamicVhdDevice final : public Device {
 public:
  DynamicVhdDevice(std::unique_ptr<Device> file, std::vector<uint32_t> table, uint32_t blockBytes, int64_t size)
      : file_(std::move(file)), table_(std::move(table)), blockBytes_(blockBytes), size_(size) {
    bitmapBytes_ = (uint64_t(blockBytes) / 512 / 8 + 511) / 512 * 512;
  }
  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    if (offset > uint64_t(size_) || len > uint64_t(size_) - offset) return false;
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
      const uint64_t block = offset / blockBytes_, in = offset % blockBytes_;
      const size_t n = size_t(std::min<uint64_t>(len, blockBytes_ - in));
      const uint32_t at = table_[size_t(block)];
      if (at == 0xffffffffu) {
        std::memset(p, 0, n);
      } else if (!file_->ReadAt(uint64_t(at) * 512 + bitmapBytes_ + in, p, n)) {
        return false;
      }
      p += n;
      offset += n;
      len -= n;
    }
    return true;
  }
  int64_t Size() const override { return size_; }

 private:
  std::unique_ptr<Device> file_;
  std::vector<uint32_t> table_;  // per block: its first sector in the file, or all ones
  uint32_t blockBytes_;
  uint64_t bitmapBytes_ = 0;
  int64_t size_;
};

// The block-table reader for a dynamic VHD that libvhdi has opened (and so
// checked), or null when anything does not add up (libvhdi then reads it).
std::unique_ptr<Device> OpenDynamicVhd(const std::string& path, int64_t size, const RawOpener& openRaw) {
  OpenedDevice raw = openRaw(path);
  if (!raw.device || raw.device->Size() < 1024) return nullptr;
  Device& f = *raw.device;
  uint8_t footer[512], header[1024];
  if (!f.ReadAt(uint64_t(f.Size()) - 512, footer, 512) || std::memcmp(footer, "conectix", 8) != 0) return nullptr;
  if (Be32(footer + 60) != LIBVHDI_DISK_TYPE_DYNAMIC) return nullptr;
  const uint64_t headerAt = Be64(footer + 16);
  if (!f.ReadAt(headerAt, header, sizeof header) || std::memcmp(header, "cxsparse", 8) != 0) return nullptr;
  const uint64_t tableAt = Be64(header + 16);
  const uint32_t entries = Be32(header + 28), blockBytes = Be32(header + 32);
  if (blockBytes < 512 || blockBytes > (256u << 20) || (blockBytes & (blockBytes - 1)) != 0) return nullptr;
  if (uint64_t(entries) * blockBytes < uint64_t(size)) return nullptr;
  std::vector<uint8_t> bytes(size_t(entries) * 4);
  if (!f.ReadAt(tableAt, bytes.data(), bytes.size())) return nullptr;
  std::vector<uint32_t> table(entries);
  for (uint32_t i = 0; i < entries; ++i) table[i] = Be32(bytes.data() + size_t(i) * 4);
  return std::make_unique<DynamicVhdDevice>(std::move(raw.device), std::move(table), blockBytes, size);
}

// Opens `path`; on failure answers null with `why` set.
File OpenOne(const std::string& path, std::string& why) {
  return OpenForReading<File>(libvhdi_file_initialize, libvhdi_file_open, libvhdi_file_free, LIBVHDI_OPEN_READ, path,
                              why, Error);
}

OpenedDevice Open(const std::string& path, const char* format, const RawOpener& openRaw) {
  OpenedDevice out;
  std::vector<File> chain;
  std::vector<std::string> files;
  auto parentOf = [](libvhdi_file_t* f) -> std::string {
    uint32_t type = 0;
    libvhdi_file_get_disk_type(f, &type, nullptr);
    if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) return {};
    std::string name =
        Utf8Name(f, libvhdi_file_get_utf8_parent_filename_size, libvhdi_file_get_utf8_parent_filename);
    return name.empty() ? "(not named)" : name;
  };
  auto link = [](libvhdi_file_t* child, libvhdi_file_t* parent) {
    return libvhdi_file_set_parent_file(child, parent, nullptr);
  };
  out.error = OpenChain(path, format, "parent disk", OpenOne, parentOf, link, chain, files);
  if (!out.error.empty()) return out;
  out.files = files;
  uint64_t size = 0;
  libvhdi_error_t* e = nullptr;
  if (libvhdi_file_get_media_size(chain.front().get(), &size, &e) != 1) {
    out.error = path + ": not a readable " + std::string(format) + " image: " + Error(e);
    return out;
  }
  int fileType = 0;
  libvhdi_file_get_file_type(chain.front().get(), &fileType, nullptr);
  out.format = fileType == LIBVHDI_FILE_TYPE_VHDX ? "VHDX" : "VHD";
  if (fileType == LIBVHDI_FILE_TYPE_VHD && chain.size() == 1) {
    if (auto fast = OpenDynamicVhd(path, int64_t(size), openRaw)) {
      out.device = std::move(fast);
      return out;
    }
  }
  out.device = std::make_unique<VhdiDevice>(std::move(chain), int64_t(size));
  return out;
}

const char* Probe(const ProbeBytes& b) {
  if (b.HeadIs(0, "vhdxfile", 8)) return "VHDX";
  // A VHD ends with its 512-byte footer (511 bytes in the oldest); a dynamic
  // disk also starts with a copy of it.
  if (b.TailIs(512, "conectix", 8) || b.TailIs(511, "conectix", 8) || b.HeadIs(0, "conectix", 8)) return "VHD";
  return nullptr;
}

}  // namespace

const Container kVhdi{Probe, Open};

}  // namespace sorrelon::images
