// POSIX backend: image files, block devices and partitions, opened O_RDONLY.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>

#include "storage/device.h"
#ifdef SORRELON_CONTAINERS
#include "storage/images/open_image.h"
#endif

namespace sorrelon {
namespace {

class PosixDevice final : public Device {
 public:
  PosixDevice(int fd, int64_t size, std::string path, bool blockDevice)
      : fd_(fd), size_(size), path_(std::move(path)), blockDevice_(blockDevice) {}
  ~PosixDevice() override {
    ::close(fd_);
    if (directFd_ >= 0) ::close(directFd_);
  }

  bool ReadAt(uint64_t offset, void* buf, size_t len) override {
    if (ReadAll(fd_, offset, static_cast<uint8_t*>(buf), len)) return true;
    // A block device is read through its page cache in blocks of several
    // pages, and one unreadable sector fails the whole block: the readable
    // sectors around it would be lost with it. Read again past the cache,
    // where only the unreadable sectors themselves fail.
    return errno == EIO && blockDevice_ && ReadDirect(offset, buf, len);
  }

  int64_t Size() const override { return size_; }

 private:
  // Reads exactly `len` bytes; false (errno set, 0 for a short read) otherwise.
  static bool ReadAll(int fd, uint64_t offset, uint8_t* p, size_t len) {
    while (len > 0) {
      ssize_t got = ::pread(fd, p, len, off_t(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (got == 0) {  // short read: past the end
        errno = 0;
        return false;
      }
      p += got;
      offset += uint64_t(got);
      len -= size_t(got);
    }
    return true;
  }

  bool ReadDirect(uint64_t offset, void* buf, size_t len) {
#if defined(__linux__) && defined(O_DIRECT) && defined(BLKSSZGET)
    if (directFd_ < 0) {
      directFd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
      int logical = 0;
      if (directFd_ >= 0 && ::ioctl(directFd_, BLKSSZGET, &logical) == 0 && logical > 0) blockSize_ = uint64_t(logical);
    }
    if (directFd_ < 0) return false;
    // Direct reads start, end and land on whole logical blocks.
    const uint64_t first = offset / blockSize_ * blockSize_;
    const uint64_t end = (offset + len + blockSize_ - 1) / blockSize_ * blockSize_;
    constexpr size_t kAlign = 4096;
    const size_t bytes = size_t(end - first);
    void* bounce = std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
    if (!bounce) return false;
    const bool ok = ReadAll(directFd_, first, static_cast<uint8_t*>(bounce), bytes);
    if (ok) std::memcpy(buf, static_cast<uint8_t*>(bounce) + (offset - first), len);
    std::free(bounce);
    return ok;
#else
    (void)offset, (void)buf, (void)len;
    return false;
#endif
  }

  int fd_;
  int64_t size_;
  std::string path_;
  bool blockDevice_;
  int directFd_ = -1;
  uint64_t blockSize_ = 512;
};

}  // namespace

OpenedDevice OpenFileReadOnly(const std::string& path) {
  OpenedDevice out;
  if (path.empty()) {
    out.error = "no source chosen";
    return out;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = path + ": " + std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = path + ": " + std::strerror(errno);
    ::close(fd);
    return out;
  }
  // Only a file or a disk holds sectors: a folder, an empty file or a
  // character device (a terminal, /dev/zero) would scan as an empty source
  // or as an endless one.
  const char* notASource = S_ISDIR(st.st_mode)                       ? "is a folder, not a disk or an image"
                           : S_ISREG(st.st_mode) && st.st_size == 0 ? "is an empty file"
                           : S_ISCHR(st.st_mode)                     ? "is a character device, not a disk"
                                                                     : nullptr;
  if (notASource) {
    out.error = path + ": " + notASource;
    ::close(fd);
    return out;
  }
  int64_t size = -1;
  if (S_ISREG(st.st_mode)) {
    size = int64_t(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
#ifdef BLKGETSIZE64
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = int64_t(bytes);
#endif
  } else {
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end >= 0) size = int64_t(end);
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  out.device = std::make_unique<PosixDevice>(fd, size, path, S_ISBLK(st.st_mode));
  return out;
}

OpenedDevice OpenDeviceReadOnly(const std::string& path) {
#ifdef SORRELON_CONTAINERS
  // A virtual-machine or forensic container is read as the disk it holds.
  return OpenImage(path, OpenFileReadOnly(path), OpenFileReadOnly);
#else
  return OpenFileReadOnly(path);
#endif
}

}  // namespace sorrelon
