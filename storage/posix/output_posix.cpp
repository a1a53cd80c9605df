// POSIX part of the output guard and of the writers' file operations.
//
// A path's file system is named by st_dev; a block device source by st_rdev.
// On Linux, /sys/dev/block/MAJ:MIN tells what a device stands on: the disk of
// a partition, the devices under a mapped device (slaves), the file behind a
// loop device. An output is refused when what its file system stands on meets
// the source or the disk that holds it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "storage/output_guard.h"

namespace sorrelon {
namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<struct stat> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The folder a new file at `path` would be created in.
std::string ParentOf(const std::string& path) {
  std::filesystem::path p(path);
  std::filesystem::path parent = p.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Everything a device stands on: itself, the disk of a partition, the devices
// under a mapped device, and for a loop device its backing file (and what that
// file's own file system stands on).
struct Lineage {
  std::set<dev_t> devices;
  std::set<FileId> backingFiles;

  void Add(dev_t dev, int depth = 0) {
    if (depth > 16 || !devices.insert(dev).second) return;
#ifdef __linux__
    const std::string link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    char real[PATH_MAX];
    if (!::realpath(link.c_str(), real)) return;
    const std::filesystem::path dir(real);
    std::error_code ec;
    std::filesystem::path whole = dir;
    if (std::filesystem::exists(dir / "partition", ec)) {
      whole = dir.parent_path();
      if (auto d = DevOf(whole)) Add(*d, depth + 1);
    }
    for (const auto& slave : std::filesystem::directory_iterator(dir / "slaves", ec))
      if (auto d = DevOf(slave.path())) Add(*d, depth + 1);
    std::ifstream backing(whole / "loop" / "backing_file");
    std::string file;
    if (backing && std::getline(backing, file) && !file.empty()) {
      if (auto st = Stat(file)) {
        backingFiles.insert({st->st_dev, st->st_ino});
        Add(st->st_dev, depth + 1);
      }
    }
#endif
  }

  static std::optional<dev_t> DevOf(const std::filesystem::path& sysDir) {
#ifdef __linux__
    std::ifstream in(sysDir / "dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (in >> maj >> colon >> min && colon == ':') return makedev(maj, min);
#endif
    return std::nullopt;
  }
};

}  // namespace

OutputRefusal CheckOutputPath(const std::string& outPath, const std::vector<std::string>& sources) {
  const std::optional<struct stat> out = Stat(outPath);
  if (out && S_ISBLK(out->st_mode)) return OutputRefusal::kIsDisk;
  // Character devices (/dev/null, /dev/stdout) and the like write nowhere on a disk.
  if (out && !S_ISREG(out->st_mode) && !S_ISDIR(out->st_mode)) return OutputRefusal::kNone;

  // The file system the output lands on.
  std::optional<struct stat> where = out ? out : Stat(ParentOf(outPath));
  Lineage outLineage;
  if (where) outLineage.Add(where->st_dev);

  for (const std::string& source : sources) {
    const std::optional<struct stat> src = Stat(source);
    if (!src) continue;
    if (out && out->st_dev == src->st_dev && out->st_ino == src->st_ino) return OutputRefusal::kIsSource;
    if (S_ISBLK(src->st_mode)) {
      // The source device, the disk that holds it, and for a loop device the
      // file behind it: the output may be none of them and stand on none.
      Lineage srcLineage;
      srcLineage.Add(src->st_rdev);
      if (out)
        for (const FileId& f : srcLineage.backingFiles)
          if (f == FileId{out->st_dev, out->st_ino}) return OutputRefusal::kIsSource;
      if (!where) continue;
      std::set<dev_t> sourceSide{src->st_rdev};
#ifdef __linux__
      // Only the device itself and its disk, not what a loop device's file
      // lives on: a new file beside an image behind a loop device is fine.
      const std::string link = "/sys/dev/block/" + std::to_string(major(src->st_rdev)) + ":" +
                               std::to_string(minor(src->st_rdev));
      char real[PATH_MAX];
      if (::realpath(link.c_str(), real)) {
        const std::filesystem::path dir(real);
        std::error_code ec;
        if (std::filesystem::exists(dir / "partition", ec))
          if (auto d = Lineage::DevOf(dir.parent_path())) sourceSide.insert(*d);
      }
#endif
      for (dev_t d : outLineage.devices)
        if (sourceSide.count(d)) return OutputRefusal::kOnSource;
    } else if (S_ISREG(src->st_mode)) {
      // An image file mounted through a loop device: a file system inside the image.
      if (outLineage.backingFiles.count({src->st_dev, src->st_ino})) return OutputRefusal::kOnSource;
    }
  }
  return OutputRefusal::kNone;
}

OutputSpace SpaceForOutput(const std::string& outPath) {
  OutputSpace space;
  const std::optional<struct stat> out = Stat(outPath);
  if (out && !S_ISREG(out->st_mode)) return space;  // a device: nothing to measure
  const std::string dir = ParentOf(outPath);
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return space;
  space.known = true;
  space.freeBytes = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
  if (out) space.freeBytes += int64_t(out->st_blocks) * 512;  // freed when the file is replaced
  space.holes = true;
#ifdef __linux__
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) == 0) {
    constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0, kHfs = 0x4244;
    if (fs.f_type == kMsdos || fs.f_type == kExfat || fs.f_type == kHfs) space.holes = false;
  }
#endif
  return space;
}

bool SeekFile(std::FILE* f, int64_t offset) { return ::fseeko(f, off_t(offset), SEEK_SET) == 0; }

bool SetFileLength(std::FILE* f, int64_t length) {
  if (std::fflush(f) != 0) return false;
  return ::ftruncate(::fileno(f), off_t(length)) == 0;
}

bool PrepareHoles(std::FILE* f) {
  struct stat st {};
  return ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace sorrelon
