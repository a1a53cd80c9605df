// VHD (Virtual PC, Hyper-V 2008) and VHDX (Hyper-V 2012 on, Azure) through
// libvhdi: fixed, dynamic and differencing disks, a differencing disk's
// parent chain opened from the file names it stores.
#include <libvhdi.h>

#include <memory>
#include <vector>

#include "storage/images/container.h"

namespace sorrelon::images {
namespace {

std::string Error(libvhdi_error_t* e) { return LibraryError(e, libvhdi_error_backtrace_sprint, libvhdi_error_free); }

struct FileDeleter {
  void operator()(libvhdi_file_t* f) const {
    libvhdi_file_close(f, nullptr);
    libvhdi_file_free(&f, nullptr);
  }
};
using File = std::unique_ptr<libvhdi_file_t, FileDeleter>;

class VhdiDevice final : public Device {
 public:
  VhdiDevice(std::vector<File> chain, int64_t size) : chain_(std::move(chain)), size_(size) {}
  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    libvhdi_error_t* e = nullptr;
    ssize_t got = libvhdi_file_read_buffer_at_offset(chain_.front().get(), buf, len, off64_t(offset), &e);
    if (e) libvhdi_error_free(&e);
    return got >= 0 && size_t(got) == len;
  }
  int64_t Size() const override { return size_; }

 private:
  std::vector<File> chain_;  // the disk first, then its parents (which must outlive it)
  int64_t size_;
};

// Opens `path`; on failure answers null with `why` set.
File OpenOne(const std::string& path, std::string& why) {
  libvhdi_file_t* f = nullptr;
  libvhdi_error_t* e = nullptr;
  if (libvhdi_file_initialize(&f, &e) != 1) {
    why = Error(e);
    return nullptr;
  }
  if (libvhdi_file_open(f, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1) {
    why = Error(e);
    libvhdi_file_free(&f, nullptr);
    return nullptr;
  }
  return File(f);
}

std::string ParentName(libvhdi_file_t* f) {
  size_t n = 0;
  if (libvhdi_file_get_utf8_parent_filename_size(f, &n, nullptr) != 1 || n == 0) return {};
  std::string name(n, '\0');
  if (libvhdi_file_get_utf8_parent_filename(f, reinterpret_cast<uint8_t*>(name.data()), n, nullptr) != 1) return {};
  name.resize(name.find('\0') == std::string::npos ? n : name.find('\0'));
  return name;
}

OpenedDevice Open(const std::string& path, const char* format) {
  OpenedDevice out;
  std::vector<File> chain;
  std::string current = path, why;
  for (int depth = 0;; ++depth) {
    File f = OpenOne(current, why);
    if (!f) {
      out.error = current + ": not a readable " + format + " image: " + why;
      return out;
    }
    uint32_t type = 0;
    libvhdi_file_get_disk_type(f.get(), &type, nullptr);
    chain.push_back(std::move(f));
    if (type != LIBVHDI_DISK_TYPE_DIFFERENTIAL) break;
    if (depth == kMaxParentDepth) {
      out.error = path + ": its chain of parent disks is longer than " + std::to_string(kMaxParentDepth) + " (a loop?)";
      return out;
    }
    std::string stored = ParentName(chain.back().get());
    std::string parent = FindParentFile(current, stored);
    if (parent.empty()) {
      out.error = current + ": a differencing disk whose parent " + (stored.empty() ? "(not named)" : stored) +
                  " is not found (place it beside the file)";
      return out;
    }
    current = parent;
  }
  // Each disk reads through its parent: link them from the base up.
  for (size_t i = chain.size() - 1; i > 0; --i) {
    libvhdi_error_t* e = nullptr;
    if (libvhdi_file_set_parent_file(chain[i - 1].get(), chain[i].get(), &e) != 1) {
      out.error = path + ": its parent disk does not fit it: " + Error(e);
      return out;
    }
  }
  uint64_t size = 0;
  libvhdi_error_t* e = nullptr;
  if (libvhdi_file_get_media_size(chain.front().get(), &size, &e) != 1) {
    out.error = path + ": not a readable " + std::string(format) + " image: " + Error(e);
    return out;
  }
  int fileType = 0;
  libvhdi_file_get_file_type(chain.front().get(), &fileType, nullptr);
  out.format = fileType == LIBVHDI_FILE_TYPE_VHDX ? "VHDX" : "VHD";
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
