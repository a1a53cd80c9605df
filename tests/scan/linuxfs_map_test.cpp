// The ext, XFS and exFAT allocation maps against the file systems' own tools:
// volumes made by mkfs in several layouts, holding files, read through the
// program's map and compared unit by unit with what dumpe2fs and xfs_db
// report free (exFAT: the free-cluster count of dump.exfat).
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "scan/free_space.h"
#include "storage/partition_table.h"
#include "storage/sources.h"
#include "storage/volume_reader.h"
#include "tests/support/fake_person.h"
#include "tests/support/fsimage.h"
#include "tests/support/linuxfs.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

// A folder of files of several sizes for mkfs to copy in.
fs::path MakeTree(const fs::path& dir) {
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "sub");
  std::mt19937 rng(5);
  std::vector<char> data(600 << 10);
  for (char& c : data) c = char(rng());
  for (int i = 0; i < 40; ++i) {
    std::ofstream f(tree / (i % 2 ? "sub" : ".") / ("f" + std::to_string(i)), std::ios::binary);
    f.write(data.data(), std::streamsize(size_t(1 + rng() % 150) << 12));
  }
  return tree;
}

// An XFS prototype file naming every file of `tree` (one level of folders).
fs::path MakeProto(const fs::path& dir, const fs::path& tree) {
  const fs::path proto = dir / "proto";
  std::ofstream p(proto);
  p << "/dev/null\n0 0\nd--755 0 0\n";
  for (const auto& e : fs::directory_iterator(tree)) {
    if (e.is_directory()) {
      p << e.path().filename().string() << " d--755 0 0\n";
      for (const auto& f : fs::directory_iterator(e.path()))
        p << f.path().filename().string() << " ---644 0 0 " << f.path().string() << "\n";
      p << "$\n";
    } else {
      p << e.path().filename().string() << " ---644 0 0 " << e.path().string() << "\n";
    }
  }
  p << "$\n";
  return proto;
}

struct MapCase {
  const char* what;
  FileSystem fs;
  int64_t sizeMb;
  std::string args;  // "@" is replaced by the files to copy in
  const char* name;
  int spc;
};

// Loads the map of `image` as a volume source, as the first tab does.
// The first tab's fields for the volume: its file system's name, its unit
// as sectors per cluster, the free-space-only scan offered and checked.
bool LoadVolumeMap(const fs::path& image, DataSource& ds, FreeSpaceMap& map, test::FakePerson& person) {
  ds = {};
  ds.devicePath = image.string();
  SectorReader reader(ds);
  SourceFields fields;
  if (!ChooseImage(image.string(), true, ds, reader, fields, person)) return false;
  EXPECT_EQ(fields.label5, ds.fileSystemName);
  EXPECT_EQ(fields.secs, std::to_string(ds.sectorsPerCluster));
  EXPECT_EQ(fields.begin, std::to_string(ds.dataStartSector));
  EXPECT_TRUE(fields.freeSpaceEnabled && fields.freeSpaceChecked);
  return LoadFreeSpaceMap(ds, reader, person, map);
}

// Unit by unit, looked up by the volume sector where the unit begins as the
// scan looks it up; the sectors before the first unit are the file system's.
void ExpectMapMatches(const FreeSpaceMap& map, const test::OracleMap& oracle) {
  ASSERT_GT(oracle.sectorsPerUnit, 0);
  if (oracle.firstSector > 0) {
    EXPECT_TRUE(map.IsClusterInUse(oracle.firstSector - 1));
  }
  int64_t mismatches = 0, firstMismatch = -1, free = 0;
  for (int64_t u = 0; u < oracle.units; ++u) {
    const bool inUse = map.IsClusterInUse(oracle.firstSector + u * oracle.sectorsPerUnit + oracle.sectorsPerUnit - 1);
    free += !inUse;
    if (!oracle.free.empty() && inUse == oracle.free[size_t(u)] && mismatches++ == 0) firstMismatch = u;
  }
  EXPECT_EQ(mismatches, 0) << "first at unit " << firstMismatch;
  EXPECT_EQ(free, oracle.freeCount);
  EXPECT_LE(int64_t(map.Bytes().size()), (oracle.units + 7) / 8);
}

TEST(LinuxVolumeMaps, MatchTheFileSystemsOwnTools) {
  if (!test::RequireTools({"mkfs.ext4", "dumpe2fs", "mkfs.xfs", "xfs_db", "mkfs.exfat", "dump.exfat"})) return;
  const auto dir = test::TempDir("linuxfs_maps");
  const fs::path tree = MakeTree(dir);
  const fs::path proto = MakeProto(dir, tree);
  const std::vector<MapCase> cases = {
      {"ext4, 4 KB blocks, flex_bg, 64-bit descriptors", FileSystem::Ext, 64, "-b 4096 -O 64bit -d @", "EXT4", 8},
      {"ext4, 1 KB blocks: 16 groups, most never written (BLOCK_UNINIT)", FileSystem::Ext, 128, "-b 1024 -d @", "EXT4", 2},
      {"32-byte descriptors, no flex_bg", FileSystem::Ext, 128, "-b 1024 -O ^64bit,^flex_bg -d @", "EXT4", 2},
      {"meta_bg", FileSystem::Ext, 128, "-b 1024 -O meta_bg,^resize_inode -d @", "EXT4", 2},
      {"bigalloc, 16 KB clusters", FileSystem::Ext, 128, "-b 1024 -O bigalloc -C 16384 -d @", "EXT4", 32},
      {"sparse_super2", FileSystem::Ext, 128, "-b 1024 -O sparse_super2 -d @", "EXT4", 2},
      {"ext2: no checksums, every bitmap trusted", FileSystem::Ext, 64, "-t ext2 -b 4096 -d @", "EXT2", 8},
      {"XFS v5, 4 groups", FileSystem::Xfs, 128, "-p @", "XFS", 8},
      {"XFS v4 headers", FileSystem::Xfs, 128, "-m crc=0 -p @", "XFS", 8},
      {"XFS, 1 KB blocks", FileSystem::Xfs, 128, "-b size=1024 -p @", "XFS", 2},
      {"XFS, 4 KB sectors", FileSystem::Xfs, 128, "-s size=4096 -p @", "XFS", 8},
      {"exFAT", FileSystem::Exfat, 64, "", "EXFAT", 8},
      {"exFAT, 64 KB clusters", FileSystem::Exfat, 256, "-c 65536", "EXFAT", 128},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string args = c.args;
    if (auto at = args.find('@'); at != std::string::npos)
      args.replace(at, 1, test::Quote((c.fs == FileSystem::Xfs ? proto : tree).string()));
    const fs::path image = dir / "vol.img";
    ASSERT_TRUE(test::MakeVolume(c.fs, image, c.sizeMb << 20, args));
    const test::OracleMap oracle = test::ReadOracleMap(c.fs, image);
    ASSERT_GT(oracle.units, 0);

    DataSource ds;
    FreeSpaceMap map;
    test::FakePerson person;
    ASSERT_TRUE(LoadVolumeMap(image, ds, map, person)) << ::testing::PrintToString(person.MessageTexts());
    EXPECT_EQ(ds.fileSystem, c.fs);
    EXPECT_EQ(ds.fileSystemName, c.name);
    EXPECT_EQ(ds.sectorsPerCluster, c.spc);
    EXPECT_EQ(ds.dataStartSector, c.fs == FileSystem::Exfat ? oracle.firstSector : 0);
    ExpectMapMatches(map, oracle);
    EXPECT_LT(oracle.freeCount, oracle.units);  // the files are in the map
  }
}

// An ext4 volume as the second partition of a whole disk: its layout comes
// from its superblock, and its map read through the partition's own reader
// is the one the volume has alone.
TEST(LinuxVolumeMaps, PartitionOfAWholeDisk) {
  if (!test::RequireTools({"mkfs.ext4", "dumpe2fs"})) return;
  const auto dir = test::TempDir("linuxfs_disk");
  const fs::path vol = dir / "vol.img";
  ASSERT_TRUE(test::MakeVolume(FileSystem::Ext, vol, 32 << 20, "-b 4096 -d " + test::Quote(MakeTree(dir).string())));
  const test::OracleMap oracle = test::ReadOracleMap(FileSystem::Ext, vol);
  const int64_t first = 4096, sectors = (32 << 20) / 512;
  std::vector<uint8_t> disk(size_t(first) * 512, 0);
  uint8_t* e = disk.data() + 446 + 16;  // second entry
  e[4] = 0x83;
  for (int i = 0; i < 4; ++i) e[8 + i] = uint8_t(first >> (8 * i)), e[12 + i] = uint8_t(sectors >> (8 * i));
  disk[510] = 0x55;
  disk[511] = 0xAA;
  const auto bytes = test::ReadFileBytes(vol);
  disk.insert(disk.end(), bytes.begin(), bytes.end());
  test::WriteFileBytes(dir / "disk.img", disk);

  DataSource ds;
  ds.devicePath = (dir / "disk.img").string();
  ds.sourceChosen = true;
  SectorReader reader(ds);
  const auto layouts = ReadVolumeLayouts(reader);
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0].firstSector, first);
  EXPECT_EQ(layouts[0].sectorsPerCluster, 8);
  EXPECT_EQ(layouts[0].clusterOrigin, first);

  VolumeReader volume(ds, reader, first, sectors);
  DataSource vds;
  test::FakePerson person;
  ASSERT_TRUE(ParseBootSector(vds, volume, person));
  FreeSpaceMap map;
  ASSERT_TRUE(LoadFreeSpaceMap(vds, volume, person, map));
  ExpectMapMatches(map, oracle);
}

}  // namespace
}  // namespace sorrelon
