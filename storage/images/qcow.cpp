// QCOW and QCOW2 (QEMU/KVM) through libqcow: compressed clusters included,
// a backing file opened from the name the image stores. Encrypted images are
// refused: there is no way to give a key here.
#include <libqcow.h>

#include <cstring>
#include <memory>
#include <vector>

#include "storage/images/container.h"

namespace sorrelon::images {
namespace {

std::string Error(libqcow_error_t* e) { return LibraryError(e, libqcow_error_backtrace_sprint, libqcow_error_free); }

struct FileDeleter {
  void operator()(libqcow_file_t* f) const {
    libqcow_file_close(f, nullptr);
    libqcow_file_free(&f, nullptr);
  }
};
using File = std::unique_ptr<libqcow_file_t, FileDeleter>;

class QcowDevice final : public Device {
 public:
  QcowDevice(std::vector<File> chain, int64_t size) : chain_(std::move(chain)), size_(size) {}
  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    libqcow_error_t* e = nullptr;
    ssize_t got = libqcow_file_read_buffer_at_offset(chain_.front().get(), buf, len, off64_t(offset), &e);
    if (e) libqcow_error_free(&e);
    return got >= 0 && size_t(got) == len;
  }
  int64_t Size() const override { return size_; }

 private:
  std::vector<File> chain_;  // the image first, then its backing files
  int64_t size_;
};

File OpenOne(const std::string& path, std::string& why) {
  libqcow_file_t* f = nullptr;
  libqcow_error_t* e = nullptr;
  if (libqcow_file_initialize(&f, &e) != 1) {
    why = Error(e);
    return nullptr;
  }
  if (libqcow_file_open(f, path.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
    why = Error(e);
    libqcow_file_free(&f, nullptr);
    return nullptr;
  }
  return File(f);
}

std::string BackingName(libqcow_file_t* f) {
  size_t n = 0;
  if (libqcow_file_get_utf8_backing_filename_size(f, &n, nullptr) != 1 || n == 0) return {};
  std::string name(n, '\0');
  if (libqcow_file_get_utf8_backing_filename(f, reinterpret_cast<uint8_t*>(name.data()), n, nullptr) != 1) return {};
  name.resize(std::strlen(name.c_str()));
  return name;
}

OpenedDevice Open(const std::string& path, const char* format) {
  OpenedDevice out;
  std::vector<File> chain;
  std::string current = path, why;
  uint32_t version = 0;
  for (int depth = 0;; ++depth) {
    File f = OpenOne(current, why);
    if (!f) {
      out.error = current + ": not a readable QCOW image: " + why;
      return out;
    }
    uint32_t method = 0;
    libqcow_file_get_encryption_method(f.get(), &method, nullptr);
    if (method != LIBQCOW_ENCRYPTION_METHOD_NONE) {
      out.error = current + ": an encrypted QCOW image: not supported (convert it to raw with qemu-img and its key)";
      return out;
    }
    if (depth == 0) libqcow_file_get_format_version(f.get(), &version, nullptr);
    std::string stored = BackingName(f.get());
    chain.push_back(std::move(f));
    if (stored.empty()) break;
    if (depth == kMaxParentDepth) {
      out.error = path + ": its chain of backing files is longer than " + std::to_string(kMaxParentDepth) + " (a loop?)";
      return out;
    }
    std::string parent = FindParentFile(current, stored);
    if (parent.empty()) {
      out.error = current + ": its backing file " + stored + " is not found (place it beside the file)";
      return out;
    }
    current = parent;
  }
  for (size_t i = chain.size() - 1; i > 0; --i) {
    libqcow_error_t* e = nullptr;
    if (libqcow_file_set_parent_file(chain[i - 1].get(), chain[i].get(), &e) != 1) {
      out.error = path + ": its backing file does not fit it: " + Error(e);
      return out;
    }
  }
  size64_t size = 0;
  libqcow_error_t* e = nullptr;
  if (libqcow_file_get_media_size(chain.front().get(), &size, &e) != 1) {
    out.error = path + ": not a readable QCOW image: " + Error(e);
    return out;
  }
  out.format = version >= 2 ? "QCOW2" : "QCOW";
  out.device = std::make_unique<QcowDevice>(std::move(chain), int64_t(size));
  return out;
}

const char* Probe(const ProbeBytes& b) { return b.HeadIs(0, "QFI\xfb", 4) ? "QCOW" : nullptr; }

}  // namespace

const Container kQcow{Probe, Open};

}  // namespace sorrelon::images
