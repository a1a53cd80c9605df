// ext4, XFS and exFAT volumes for tests: made by mkfs, read back through the
// tools' own view of their allocation (dumpe2fs, xfs_db, dump.exfat), and
// filled by the kernel itself through `mount -o loop` (exFAT through
// exfat-fuse on a loop device) where this machine allows mounting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/data_source.h"

namespace sorrelon::test {

// Formats `image` (made `sizeBytes` long) with the file system's mkfs and
// `args`; records a test failure and answers false when that fails.
bool MakeVolume(FileSystem fs, const std::filesystem::path& image, int64_t sizeBytes, const std::string& args = {});

// Free units as the file system's own tools see them, numbered as the
// program's map numbers them (ext: blocks, or clusters with bigalloc, from
// the first data block; XFS: linear blocks; exFAT: cluster - 2). Empty on
// failure (a test failure recorded). exFAT's tool gives only the count:
// `freeCount` is filled for every file system, `free` for ext and XFS.
struct OracleMap {
  std::vector<bool> free;
  int64_t freeCount = 0;
  int64_t units = 0;
  int64_t firstSector = 0;  // where unit 0 begins on the volume
  int64_t sectorsPerUnit = 0;
};
OracleMap ReadOracleMap(FileSystem fs, const std::filesystem::path& image);

// A volume mounted read-write by the kernel (exFAT: exfat-fuse). `why` says
// why it could not be mounted (the test skips with it).
class MountedVolume {
 public:
  MountedVolume(FileSystem fs, const std::filesystem::path& image, const std::filesystem::path& dir);
  ~MountedVolume();
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& Dir() const { return dir_; }
  // Flushes and unmounts (and frees the loop device); true when done.
  bool Unmount();

 private:
  bool mounted_ = false;
  std::string why_;
  std::string loop_;
  std::filesystem::path dir_;
};

// Fills the mounted volume with small files (4 to 24 KB, from `seed`) until
// less than `leaveBytes` is free, then deletes a scattered third of them, so
// that a file copied in next lands in the holes.
bool FillAndPunch(const std::filesystem::path& dir, uint32_t seed, int64_t leaveBytes = 256 << 10);

// Where a file's bytes lie on the volume, as (first sector, sectors) runs in
// file order (filefrag, through the kernel's extent map). Empty when the
// file system cannot say (exfat-fuse).
std::vector<std::pair<int64_t, int64_t>> FileRuns(const std::filesystem::path& file);

}  // namespace sorrelon::test
