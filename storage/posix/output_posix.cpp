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
#include <map>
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

// The sysfs folder of a block device (/sys/devices/…/sda/sda1), if any.
std::optional<std::filesystem::path> SysDir(dev_t dev) {
#ifdef __linux__
  const std::string link = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  char real[PATH_MAX];
  if (::realpath(link.c_str(), real)) return std::filesystem::path(real);
#endif
  (void)dev;
  return std::nullopt;
}

// The device number a sysfs folder names in its "dev" file.
std::optional<dev_t> DevOf(const std::filesystem::path& sysDir) {
#ifdef __linux__
  std::ifstream in(sysDir / "dev");
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (in >> maj >> colon >> min && colon == ':') return makedev(maj, min);
#endif
  (void)sysDir;
  return std::nullopt;
}

// A partition's sysfs folder answers its disk's; a disk's, itself.
std::filesystem::path DiskDir(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::exists(dir / "partition", ec) ? dir.parent_path() : dir;
}

// The file behind a loop device (given its disk's sysfs folder), if any.
std::optional<struct stat> BackingFile(const std::filesystem::path& diskDir) {
  std::ifstream backing(diskDir / "loop" / "backing_file");
  std::string file;
  if (backing && std::getline(backing, file) && !file.empty()) return Stat(file);
  return std::nullopt;
}

// Everything a device stands on: itself, the disk of a partition, the devices
// under a mapped device, and for a loop device its backing file (and what that
// file's own file system stands on).
struct Lineage {
  std::set<dev_t> devices;
  std::set<FileId> backingFiles;

  void Add(dev_t dev, int depth = 0) {
    if (depth > 16 || !devices.insert(dev).second) return;
    const std::optional<std::filesystem::path> dir = SysDir(dev);
    if (!dir) return;
    const std::filesystem::path disk = DiskDir(*dir);
    if (disk != *dir)
      if (auto d = DevOf(disk)) Add(*d, depth + 1);
    std::error_code ec;
    for (const auto& slave : std::filesystem::directory_iterator(*dir / "slaves", ec))
      if (auto d = DevOf(slave.path())) Add(*d, depth + 1);
    if (auto file = BackingFile(disk)) {
      backingFiles.insert({file->st_dev, file->st_ino});
      Add(file->st_dev, depth + 1);
    }
  }
};

}  // namespace

struct OutputGuard::Facts {
  // The protected files, and the files behind protected loop devices: an
  // output may not be one of them under any name.
  std::set<FileId> files;
  // Protected files that are images: a file system inside one (mounted
  // through a loop device) is on the source.
  std::set<FileId> images;
  // Protected block devices and the disks that hold them: an output's file
  // system may stand on none of them.
  std::set<dev_t> devices;
  // The verdict for each file system an output was checked on.
  std::map<dev_t, OutputRefusal> places;
};

OutputRefusal OutputGuard::Check(const std::string& outPath) const {
  if (!facts_) {
    facts_ = std::make_shared<Facts>();
    for (const std::string& source : protected_) {
      const std::optional<struct stat> src = Stat(source);
      if (!src) continue;
      if (S_ISREG(src->st_mode)) {
        facts_->files.insert({src->st_dev, src->st_ino});
        facts_->images.insert({src->st_dev, src->st_ino});
      } else if (S_ISBLK(src->st_mode)) {
        // The device itself and its disk, not what a loop device's file lives
        // on: a new file beside an image behind a loop device is fine.
        facts_->devices.insert(src->st_rdev);
        if (auto dir = SysDir(src->st_rdev)) {
          const std::filesystem::path disk = DiskDir(*dir);
          if (disk != *dir)
            if (auto d = DevOf(disk)) facts_->devices.insert(*d);
          if (auto file = BackingFile(disk)) facts_->files.insert({file->st_dev, file->st_ino});
        }
      }
    }
  }
  const Facts& facts = *facts_;

  const std::optional<struct stat> out = Stat(outPath);
  if (out && S_ISBLK(out->st_mode)) return OutputRefusal::kIsDisk;
  // Character devices (/dev/null, /dev/stdout) and the like write nowhere on a disk.
  if (out && !S_ISREG(out->st_mode) && !S_ISDIR(out->st_mode)) return OutputRefusal::kNone;
  if (out && facts.files.count({out->st_dev, out->st_ino})) return OutputRefusal::kIsSource;
  if (facts.devices.empty() && facts.images.empty()) return OutputRefusal::kNone;

  // The file system the output lands on.
  const std::optional<struct stat> where = out ? out : Stat(ParentOf(outPath));
  if (!where) return OutputRefusal::kNone;
  if (auto known = facts_->places.find(where->st_dev); known != facts_->places.end()) return known->second;
  Lineage lineage;
  lineage.Add(where->st_dev);
  OutputRefusal verdict = OutputRefusal::kNone;
  for (dev_t d : lineage.devices)
    if (facts.devices.count(d)) verdict = OutputRefusal::kOnSource;
  for (const FileId& f : lineage.backingFiles)
    if (facts.images.count(f)) verdict = OutputRefusal::kOnSource;
  facts_->places[where->st_dev] = verdict;
  return verdict;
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
