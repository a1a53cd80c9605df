/*
 * Makes ext4, XFS and exFAT volumes in image files, reads their free space back by parsing the
 * text output of each file system's own tools, mounts them through loop devices, scatters free
 * holes in them with filler files, and asks filefrag where a file landed. MountedVolume keeps
 * mounted_ and loop_ in step: the loop device is released only once the volume is no longer
 * mounted, and the destructor unmounts.
 */
#include "tests/support/linuxfs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "tests/support/fsimage.h"
#include "tests/support/testdata.h"

namespace sorrelon::test {
namespace fs = std::filesystem;

namespace {

// mkfs.xfs refuses volumes under 300 MB unless it is told it runs for tests.
constexpr const char* kSmallXfs = "TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 ";

// Finds the first "name: N" or "name = N" and returns N, or -1 when absent; `name` is a regex, so
// callers escape its parentheses. For example "Block count:  8192" with "Block count" gives 8192.
int64_t Field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + R"(\s*[:=]\s*(\d+))"))) return -1;
  return std::stoll(m[1]);
}

}  // namespace

bool MakeVolume(FileSystem fsys, const fs::path& image, int64_t sizeBytes, const std::string& args) {
  // The image is recreated empty and extended to sizeBytes of zeros, so no old content survives
  // the format.
  fs::remove(image);
  { std::ofstream(image, std::ios::binary); }
  fs::resize_file(image, uint64_t(sizeBytes));
  switch (fsys) {
    case FileSystem::Ext:
      // -F because the target is a regular file, -m 0 so no blocks are reserved for root.
      return Tool("mkfs.ext4", "-q -F -m 0 " + args + " " + Quote(image.string()));
    case FileSystem::Xfs: {
      if (!RequireTools({"mkfs.xfs"})) return false;
      std::string out;
      // Run directly rather than through Tool because the environment prefix has to come before
      // the program; stderr is folded into `out` for the failure message.
      const int rc = Run(std::string(kSmallXfs) + Quote(ToolPath("mkfs.xfs")) + " -q -f " + args + " " +
                             Quote(image.string()) + " 2>&1",
                         &out);
      if (rc != 0) ADD_FAILURE() << "mkfs.xfs " << args << ": " << out;
      return rc == 0;
    }
    case FileSystem::Exfat:
      return Tool("mkfs.exfat", args + " " + Quote(image.string()));
    default:
      ADD_FAILURE() << "no mkfs for this file system";
      return false;
  }
}

OracleMap ReadOracleMap(FileSystem fsys, const fs::path& image) {
  OracleMap o;
  std::string out;
  const std::string img = Quote(image.string());
  if (fsys == FileSystem::Ext) {
    if (!Tool("dumpe2fs", img + " 2>/dev/null", &out)) return {};
    const int64_t blocks = Field(out, "Block count"), first = Field(out, "First block");
    const int64_t blockSize = Field(out, "Block size");
    int64_t clusterSize = Field(out, "Cluster size");
    if (clusterSize < 0) clusterSize = blockSize;
    const int64_t ratio = clusterSize / blockSize;
    // Units are rounded up: with bigalloc, 65536 blocks from block 0, 4096-byte blocks and
    // 65536-byte clusters give ratio 16, 4096 units of 128 sectors. With 1024-byte blocks and
    // first block 1, firstSector is 2.
    o.units = (blocks - first + ratio - 1) / ratio;
    o.firstSector = first * blockSize / 512;
    o.sectorsPerUnit = clusterSize / 512;
    o.free.assign(size_t(o.units), false);
    std::istringstream in(out);
    std::string line;
    const std::regex range(R"((\d+)(?:-(\d+))?)");
    while (std::getline(in, line)) {
      const auto at = line.find("  Free blocks: ");
      // Only the indented per-group lines start exactly with this prefix; the unindented summary
      // "Free blocks:" total is skipped. 15 is the prefix's length.
      if (at != 0) continue;
      const std::string list = line.substr(15);
      for (std::sregex_iterator it(list.begin(), list.end(), range), end; it != end; ++it) {
        const int64_t a = std::stoll((*it)[1]), b = (*it)[2].matched ? std::stoll((*it)[2]) : a;
        // A unit is marked free when any of its blocks is listed; the blocks bound keeps the index
        // inside the map.
        for (int64_t blk = a; blk <= b && blk < blocks; ++blk) o.free[size_t((blk - first) / ratio)] = true;
      }
    }
  } else if (fsys == FileSystem::Xfs) {
    if (!Tool("xfs_db", "-r -c 'sb 0' -c 'p agblocks dblocks blocksize' -c 'freesp -d' " + img, &out)) return {};
    const int64_t agBlocks = Field(out, "agblocks"), dblocks = Field(out, "dblocks");
    o.units = dblocks;
    o.sectorsPerUnit = Field(out, "blocksize") / 512;
    o.free.assign(size_t(dblocks), false);
    std::istringstream in(out);
    std::string line;
    const std::regex row(R"(^\s*(\d+)\s+(\d+)\s+(\d+)\s*$)");
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_match(line, m, row)) {
        // Each row of three numbers is read as allocation group, block within it and length. With
        // agblocks 4096, "1 100 8" marks blocks 4196 to 4203.
        const int64_t start = std::stoll(m[1]) * agBlocks + std::stoll(m[2]);
        for (int64_t b = start; b < start + std::stoll(m[3]); ++b) o.free[size_t(b)] = true;
      }
  } else if (fsys == FileSystem::Exfat) {
    if (!Tool("dump.exfat", img, &out)) return {};
    o.units = Field(out, "Cluster Count");
    o.freeCount = Field(out, "Free Clusters");
    const int64_t sectorBits = Field(out, "Sector Size Bits");
    // Offsets in native sectors are turned into 512-byte sectors: with 4096-byte sectors (bits 12)
    // offset 256 becomes 2048.
    o.firstSector = Field(out, R"(Cluster Heap Offset \(sector offset\))") << (sectorBits - 9);
    o.sectorsPerUnit = int64_t(1) << (Field(out, "Sector per Cluster bits") + sectorBits - 9);
    // Returns before the count below, which would otherwise reset freeCount from the empty free
    // map to zero.
    return o;
  }
  for (bool f : o.free) o.freeCount += f;
  return o;
}

MountedVolume::MountedVolume(FileSystem fsys, const fs::path& image, const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir);
  std::string out;
  if (fsys == FileSystem::Exfat) {
    if (ToolPath("mount.exfat-fuse").empty() || ToolPath("losetup").empty()) {
      why_ = "exfat-fuse or losetup not installed";
      return;
    }
    if (Run("losetup -f --show " + Quote(image.string()) + " 2>&1", &out) != 0) {
      why_ = "no loop device: " + out;
      return;
    }
    // losetup prints the device it took on the first line.
    loop_ = out.substr(0, out.find('\n'));
    if (Run(Quote(ToolPath("mount.exfat-fuse")) + " " + loop_ + " " + Quote(dir.string()) + " 2>&1", &out) != 0) {
      why_ = "exfat-fuse cannot mount here: " + out;
      // Frees the loop device again so a failed mount does not hold it.
      Run("losetup -d " + loop_);
      loop_.clear();
      return;
    }
  } else if (Run("mount -o loop " + Quote(image.string()) + " " + Quote(dir.string()) + " 2>&1", &out) != 0) {
    why_ = "mount -o loop is not allowed here: " + out;
    return;
  }
  // Set only after every step succeeded, so Unmount does nothing for a volume that never mounted.
  mounted_ = true;
}

MountedVolume::~MountedVolume() { Unmount(); }

bool MountedVolume::Unmount() {
  bool ok = true;
  if (mounted_) {
    // Flushes first so the image holds every write before the volume is detached.
    Run("sync");
    ok = Run("umount " + Quote(dir_.string()) + " 2>&1") == 0;
    mounted_ = !ok;
  }
  // A volume that could not be unmounted keeps its loop device; a later call tries both again.
  if (!loop_.empty() && !mounted_) {
    Run("losetup -d " + loop_);
    loop_.clear();
  }
  return ok;
}

bool FillAndPunch(const fs::path& dir, uint32_t seed, int64_t leaveBytes) {
  std::mt19937 rng(seed);
  std::vector<fs::path> files;
  std::vector<char> data(24 << 10);
  for (char& c : data) c = char(rng());
  // Space held back for writes in flight comes free again at a flush: fill
  // until it stays below `leaveBytes` after one.
  auto available = [&] {
    std::error_code ec;
    const auto a = fs::space(dir, ec).available;
    // An error reads as nothing free, which ends both fill loops.
    return ec ? int64_t(0) : int64_t(a);
  };
  // A flush can free space held back for pending writes, so filling repeats, at most eight rounds,
  // until available stays below leaveBytes after a sync.
  for (int round = 0; round < 8 && available() >= leaveBytes; ++round) {
    for (int i = 0; available() >= leaveBytes; ++i) {
      // Sizes run from 4 to 24 KB: a draw of 5 modulo 21 gives 9 KB, all taken from the front of
      // the one random buffer.
      const size_t bytes = size_t(4 + rng() % 21) << 10;
      const fs::path p = dir / ("fill" + std::to_string(files.size()));
      std::ofstream f(p, std::ios::binary);
      f.write(data.data(), std::streamsize(bytes));
      f.close();
      // A failed write, such as a full volume, ends this round without keeping the file.
      if (!f) break;
      files.push_back(p);
      if (i % 200 == 199) Run("sync");
    }
    Run("sync");
  }
  if (files.size() < 30) {
    ADD_FAILURE() << "only " << files.size() << " filler files fit in " << dir;
    return false;
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (rng() % 3 == 0) fs::remove(files[i]);
  return Run("sync") == 0;
}

std::vector<std::pair<int64_t, int64_t>> FileRuns(const fs::path& file) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  std::string out;
  if (ToolPath("filefrag").empty() || Run(Quote(ToolPath("filefrag")) + " -b512 -e " + Quote(file.string()) + " 2>&1", &out) != 0)
    return runs;
  std::istringstream in(out);
  std::string line;
  // With -b512 -e, each extent row reads "index: logical start.. end: physical start.. end:
  // length:" in 512-byte units; groups 3 and 5 are the physical start and length, and header lines
  // do not match.
  const std::regex row(R"(^\s*\d+:\s*(\d+)\.\.\s*(\d+):\s*(\d+)\.\.\s*(\d+):\s*(\d+):.*)");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, row)) runs.push_back({std::stoll(m[3]), std::stoll(m[5])});
  return runs;
}

}  // namespace sorrelon::test
