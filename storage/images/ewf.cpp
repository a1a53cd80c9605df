// E01 (EnCase / EWF) through libewf: the segment files (.E01, .E02, …) are
// found from the first. A chunk whose checksum does not match is a read
// failure, as a bad sector on a disk would be, not data.
#include <libewf.h>

#include <memory>

#include "storage/images/container.h"

namespace sorrelon::images {
namespace {

std::string Error(libewf_error_t* e) { return LibraryError(e, libewf_error_backtrace_sprint, libewf_error_free); }

using Handle = Owned<libewf_handle_t, libewf_error_t, libewf_handle_close, libewf_handle_free>;

uint32_t ChecksumErrors(libewf_handle_t* h) {
  uint32_t n = 0;
  libewf_handle_get_number_of_checksum_errors(h, &n, nullptr);
  return n;
}

class EwfDevice final : public Device {
 public:
  EwfDevice(Handle h, int64_t size) : handle_(std::move(h)), size_(size) {}
  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    const uint32_t before = ChecksumErrors(handle_.get());
    libewf_error_t* e = nullptr;
    ssize_t got = libewf_handle_read_random(handle_.get(), buf, len, off64_t(offset), &e);
    if (e) libewf_error_free(&e);
    return got >= 0 && size_t(got) == len && ChecksumErrors(handle_.get()) == before;
  }
  int64_t Size() const override { return size_; }

 private:
  Handle handle_;
  int64_t size_;
};

OpenedDevice Open(const std::string& path, const char* format, const RawOpener& openRaw) {
  OpenedDevice out;
  libewf_error_t* e = nullptr;
  // The segments are found by name from the first (NAME.E01, NAME.E02, …);
  // a file not named so (the content said E01) is opened alone.
  char** names = nullptr;
  int count = 0;
  std::string alone = path;
  char* single[] = {alone.data()};
  if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) != 1) {
    libewf_error_free(&e);
    names = nullptr;
    count = 1;
  }
  libewf_handle_t* h = nullptr;
  int opened = libewf_handle_initialize(&h, &e);
  if (opened == 1) opened = libewf_handle_open(h, names ? names : single, count, LIBEWF_OPEN_READ, &e);
  std::vector<std::string> segments;
  for (int i = 0; names && i < count; ++i) segments.emplace_back(names[i]);
  if (names) libewf_glob_free(names, count, nullptr);
  Handle handle(h);
  if (opened != 1) {
    handle.release();
    if (h) libewf_handle_free(&h, nullptr);
    out.error = path + ": not a readable E01 image (" + std::to_string(count) + " segment file" +
                (count == 1 ? "" : "s") + " found): " + Error(e);
    return out;
  }
  // A segment missing from the middle of the set leaves chunks that no
  // segment holds; the library marks the set as corrupted.
  if (libewf_handle_segment_files_corrupted(h, nullptr) == 1) {
    out.error = path + ": a segment file of this E01 image is missing or damaged (" + std::to_string(count) +
                " segment file" + (count == 1 ? "" : "s") + " found beside it)";
    return out;
  }
  out.files = std::move(segments);
  size64_t size = 0;
  if (libewf_handle_get_media_size(h, &size, &e) != 1) {
    out.error = path + ": not a readable E01 image: " + Error(e);
    return out;
  }
  out.format = "E01";
  out.device = std::make_unique<EwfDevice>(std::move(handle), int64_t(size));
  return out;
}

const char* Probe(const ProbeBytes& b) { return b.HeadIs(0, "EVF\x09\x0d\x0a\xff\x00", 8) ? "E01" : nullptr; }

}  // namespace

const Container kEwf{Probe, Open};

}  // namespace sorrelon::images
