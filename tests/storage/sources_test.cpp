/*
 * Tests how sources are captioned, parsed and chosen. Fabricated boot sectors are written into
 * images of chosen sizes by ImageWith and parsed into a DataSource. A SectorReader is built over
 * that DataSource before any path is set, and the Choose functions set the path it then reads.
 * Results land in the DataSource, and the text fields shown to the user in SourceFields.
 * FakePerson supplies scripted file picks and answers and records messages, questions and log
 * lines. The last test lists disks and partitions from a made-up /sys/block tree and label links.
 */
#include "storage/sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/bytes.h"
#include "storage/posix/enumerate_posix.h"
#include "tests/support/fake_person.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

TEST(SourceCaptions, SizeAndCaptionRules) {
  // The argument is a sector count: 1000 * 2048 sectors of 512 bytes is 1000 MiB, shown in GB as
  // 1000 / 1024 = 0.98. One MiB less stays in MB. The closing parenthesis is part of the returned
  // text.
  EXPECT_EQ(DiskSizeText(1000 * 2048), "0.98 GB)");
  EXPECT_EQ(DiskSizeText(999 * 2048), "999.00 MB)");
  EXPECT_EQ(DiskSizeText(0), "0.00 MB)");
  // 976773168 sectors * 512 / 2^30 = 465.76 GB. With no description the caption ends in a space
  // after the size.
  EXPECT_EQ(DiskCaption(0, false, 976773168), "本地磁盘 0 (465.76 GB) ");
  EXPECT_EQ(DiskCaption(1, true, 7831552, "/dev/sdb USB Flash"), "可移动存储 1 (3.73 GB) /dev/sdb USB Flash");
  EXPECT_EQ(DriveLabelText("System"), "[SYSTEM]");
  EXPECT_EQ(DriveLabelText(""), "[]");
  // Only the ASCII letters are upper-cased; the Chinese text is kept as it is.
  EXPECT_EQ(DriveLabelText("数据 d1"), "[数据 D1]");
}

// A boot sector: NTFS, FAT32 or neither.
std::vector<uint8_t> BootSector(const std::string& kind, uint8_t spc) {
  // Byte 13 is always the sectors-per-cluster value, whatever the kind. The other fields are
  // placed where the parse test reads them back: offset 48 as the NTFS MFT cluster, and offsets 14
  // and 36 as the FAT32 reserved and per-FAT sector counts.
  std::vector<uint8_t> s(kSectorSize, 0);
  s[13] = spc;
  if (kind == "NTFS") {
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    PutLe64(s.data() + 48, 786432);
  } else if (kind == "FAT32") {
    std::memcpy(s.data() + 3, "mkfs.fat", 8);
    PutLe16(s.data() + 14, 32);
    s[16] = 1;  // one FAT recorded
    PutLe32(s.data() + 36, 1000);
    std::memcpy(s.data() + 82, "FAT32   ", 8);
  } else {
    std::memcpy(s.data() + 3, "EXFAT   ", 8);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

fs::path ImageWith(const fs::path& dir, const std::string& name, std::vector<uint8_t> first, size_t bytes) {
  // The first resize pads with zeros up to bytes, and the second cuts a longer sector down to
  // bytes. ImageWith(dir, n, {}, 100) therefore writes 100 zero bytes.
  first.resize(std::max(first.size(), bytes), 0);
  first.resize(bytes);
  fs::path p = dir / name;
  test::WriteFileBytes(p, first);
  return p;
}

TEST(ParseBootSector, FileSystemsAndFailures) {
  fs::path dir = test::TempDir("boot_sector");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* name;
    int spc;
    int64_t dataStart;
  };
  const Case cases[] = {
      {"NTFS", BootSector("NTFS", 8), "NTFS", 8, 0},
      {"NTFS with 2 MB clusters", BootSector("NTFS", 0xF4), "NTFS", 4096, 0},
      {"FAT32 recording one FAT: two are assumed", BootSector("FAT32", 16), "FAT32", 16, 32 + 2 * 1000},
      {"neither: byte 13 is kept", BootSector("other", 7), "不可识别", 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataSource ds;
    // Seeding 99 shows that every parse overwrites the data start, including the cases that set it
    // to 0.
    ds.dataStartSector = 99;
    ds.devicePath = ImageWith(dir, "v.img", c.bytes, 4096).string();
    SectorReader reader(ds);
    test::FakePerson person;
    ASSERT_TRUE(ParseBootSector(ds, reader, person));
    EXPECT_EQ(ds.fileSystemName, c.name);
    EXPECT_EQ(ds.sectorsPerCluster, c.spc);
    EXPECT_EQ(ds.dataStartSector, c.dataStart);
    if (ds.fileSystemName == "NTFS") {
      EXPECT_EQ(ds.mftStartCluster, 786432u);
    }
    if (ds.fileSystemName == "FAT32") {
      EXPECT_EQ(ds.fatReservedSectors, 32u);
      EXPECT_EQ(ds.fatSizeSectors, 1000u);
    }
    EXPECT_TRUE(person.messages.empty());
    // The reader is closed before the next case rewrites v.img at the same path.
    reader.Close();
  }

  // Sector 0 unreadable (an image shorter than one sector): logged, nothing changes.
  DataSource ds;
  ds.fileSystemName = "FAT32";
  ds.sectorsPerCluster = 4;
  ds.dataStartSector = 1234;
  ds.devicePath = ImageWith(dir, "short.img", {}, 100).string();
  SectorReader reader(ds);
  test::FakePerson person;
  EXPECT_FALSE(ParseBootSector(ds, reader, person));
  ASSERT_FALSE(person.Log(Log::Scan).empty());
  EXPECT_EQ(person.Log(Log::Scan)[0], "512error 读取sec0");
  EXPECT_EQ(ds.fileSystemName, "FAT32");
  EXPECT_EQ(ds.sectorsPerCluster, 4);
  EXPECT_EQ(ds.dataStartSector, 1234);
}

TEST(ChooseSource, ImageAsWholeDiskOrPartition) {
  fs::path dir = test::TempDir("choose_image");
  // 1,000,000 bytes: 1953 whole sectors, the last 64 bytes are no sector.
  fs::path img = ImageWith(dir, "fat.img", BootSector("FAT32", 8), 1000000);

  DataSource ds;
  SectorReader reader(ds);
  SourceFields fields;
  test::FakePerson person;
  // false chooses the whole disk: sectors 0 to 1953 in steps of 1, with no file system, label or
  // free-space check, even though the image holds a FAT32 boot sector.
  ASSERT_TRUE(ChooseImage(img.string(), false, ds, reader, fields, person));
  EXPECT_TRUE(ds.sourceChosen);
  EXPECT_FALSE(ds.isLogicalDrive);
  EXPECT_FALSE(ds.hasFileSystem);
  EXPECT_EQ(ds.devicePath, img.string());
  EXPECT_EQ(ds.sectorBound, 1953);
  EXPECT_EQ(ds.endSector, 1953);
  EXPECT_EQ(fields.dataStr, img.string());
  EXPECT_EQ(fields.begin, "0");
  EXPECT_EQ(fields.end, "1953");
  EXPECT_EQ(fields.secs, "1");
  EXPECT_EQ(fields.label5, "");
  EXPECT_FALSE(fields.freeSpaceChecked);
  EXPECT_FALSE(fields.freeSpaceEnabled);

  // As a partition, the range is shifted by the data start, 2032 + 1953 = 3985, and the step
  // becomes the cluster size of 8.
  ASSERT_TRUE(ChooseImage(img.string(), true, ds, reader, fields, person));
  EXPECT_TRUE(ds.hasFileSystem);
  EXPECT_FALSE(ds.isLogicalDrive);
  EXPECT_EQ(ds.fileSystemName, "FAT32");
  EXPECT_EQ(ds.dataStartSector, 2032);
  EXPECT_EQ(ds.endSector, 2032 + 1953);
  EXPECT_EQ(fields.begin, "2032");
  EXPECT_EQ(fields.end, "3985");
  EXPECT_EQ(fields.secs, "8");
  EXPECT_EQ(fields.label5, "FAT32");
  EXPECT_TRUE(fields.freeSpaceChecked);
  EXPECT_TRUE(fields.freeSpaceEnabled);
  EXPECT_TRUE(person.messages.empty());

  // A partition image whose sector 0 cannot be read: the image is chosen,
  // the range fields and the end keep what they were.
  fs::path tiny = ImageWith(dir, "tiny.img", {}, 300);
  // 300 bytes hold no whole sector, so the bound becomes 0. The earlier end and begin are kept,
  // and the free-space box stays enabled but unchecked.
  EXPECT_FALSE(ChooseImage(tiny.string(), true, ds, reader, fields, person));
  EXPECT_EQ(person.MessageTexts(), std::vector<std::string>{"取分区信息失败2"});
  EXPECT_EQ(person.messages[0].caption, "提示");
  EXPECT_TRUE(person.Logged(Log::Scan, "512error 读取sec0"));
  EXPECT_EQ(ds.devicePath, tiny.string());
  EXPECT_EQ(ds.sectorBound, 0);
  EXPECT_EQ(ds.endSector, 2032 + 1953);
  EXPECT_EQ(fields.begin, "2032");
  EXPECT_EQ(fields.dataStr, tiny.string());
  EXPECT_TRUE(fields.freeSpaceEnabled);
  EXPECT_FALSE(fields.freeSpaceChecked);
}

TEST(ChooseSource, InteractiveImageChoice) {
  fs::path dir = test::TempDir("choose_interactive");
  fs::path img = ImageWith(dir, "ntfs.img", BootSector("NTFS", 8), 8192);
  DataSource ds;
  SectorReader reader(ds);
  SourceFields fields;
  test::FakePerson person;
  // A nullopt file pick is a cancelled dialog. No question is asked and no source is chosen.
  person.files = {std::nullopt};
  EXPECT_FALSE(ChooseImageInteractive(ds, reader, fields, person));
  EXPECT_FALSE(ds.sourceChosen);
  EXPECT_TRUE(person.questions.empty());
  ASSERT_EQ(person.dialogDefaults.size(), 1u);
  // The image entry first and "all files" last; where containers are read,
  // their entry between.
  const std::string& filter = person.dialogDefaults[0];
  // The filter is a list of description|pattern pairs. The test only checks its first pair, its
  // last pair and, with containers, the container patterns.
  EXPECT_EQ(filter.rfind("镜像文件(*.hdd;*.img;*.dsr;*.bin)|*.hdd;*.img;*.dsr;*.bin|", 0), 0u) << filter;
  EXPECT_TRUE(filter.ends_with("|所有文件(*.*)|*")) << filter;
#ifdef SORRELON_CONTAINERS
  EXPECT_NE(filter.find("|*.vhd;*.vhdx;*.vmdk;*.qcow2;*.qcow;*.E01;*.e01;*.001|"), std::string::npos) << filter;
#endif

  person.files = {img.string()};
  // Answering yes takes the image as a partition. The NTFS data start of 0 and 8192 / 512 = 16
  // sectors give the range 0 to 16.
  person.answers = {true};
  ASSERT_TRUE(ChooseImageInteractive(ds, reader, fields, person));
  ASSERT_EQ(person.questions.size(), 1u);
  EXPECT_EQ(person.questions[0].text, "此镜像文件是逻辑分区镜像请选是，是整个磁盘镜像请选否");
  EXPECT_EQ(person.questions[0].caption, "数据文件类型选择");
  EXPECT_EQ(fields.label5, "NTFS");
  EXPECT_EQ(fields.begin, "0");
  EXPECT_EQ(fields.end, "16");
}

TEST(ChooseSource, DiskAndDrive) {
  fs::path dir = test::TempDir("choose_drive");
  // 1 << 20 bytes is 2048 sectors of 512 bytes.
  fs::path vol = ImageWith(dir, "vol.img", BootSector("NTFS", 8), 1 << 20);
  DataSource ds;
  SectorReader reader(ds);
  SourceFields fields;
  test::FakePerson person;

  DriveEntry drive;
  drive.driveNumber = 3;
  drive.path = vol.string();
  drive.keptText = vol.string() + " [DATA]";
  ASSERT_TRUE(ChooseDrive(drive, ds, reader, fields, person));
  EXPECT_TRUE(ds.isLogicalDrive);
  EXPECT_TRUE(ds.hasFileSystem);
  EXPECT_EQ(ds.driveNumber, 3);
  // A drive's bound is its last sector index, 2047, one less than the whole-disk bound of 2048 for
  // the same file below.
  EXPECT_EQ(ds.sectorBound, 2047);  // the last sector
  EXPECT_EQ(ds.endSector, 2047);
  // The field shows the drive's keptText, not its path.
  EXPECT_EQ(fields.dataStr, drive.keptText);
  EXPECT_EQ(fields.end, "2047");
  EXPECT_EQ(fields.secs, "8");
  EXPECT_TRUE(fields.freeSpaceChecked);

  // An empty volume is refused and changes nothing.
  DriveEntry empty = drive;
  empty.path = ImageWith(dir, "empty.img", {}, 0).string();
  empty.keptText = "x";
  // The copy is taken so the check below can show that the refused drive left the device path
  // alone.
  DataSource before = ds;
  EXPECT_FALSE(ChooseDrive(empty, ds, reader, fields, person));
  ASSERT_EQ(person.messages.size(), 1u);
  EXPECT_EQ(person.messages[0].text, "分区无效！");
  EXPECT_EQ(person.messages[0].caption, "提示");
  EXPECT_EQ(person.messages[0].icon, Icon::Warning);
  EXPECT_EQ(ds.devicePath, before.devicePath);
  EXPECT_EQ(fields.dataStr, drive.keptText);

  // A drive whose boot sector cannot be read.
  DriveEntry shortDrive = drive;
  shortDrive.path = ImageWith(dir, "short.img", {}, 200).string();
  person.messages.clear();
  EXPECT_FALSE(ChooseDrive(shortDrive, ds, reader, fields, person));
  // A drive's unreadable boot sector gives this message, not the one ChooseImage gives. The end
  // field keeps 2047 from the earlier choice.
  EXPECT_EQ(person.MessageTexts(), std::vector<std::string>{"取分区信息失败"});
  EXPECT_TRUE(fields.freeSpaceEnabled);
  EXPECT_FALSE(fields.freeSpaceChecked);
  EXPECT_EQ(fields.end, "2047");

  // A whole disk: 0 to its sector count, step 1, no file system.
  DiskEntry disk;
  disk.path = vol.string();
  disk.caption = "本地磁盘 0 (1.00 MB) ";
  // ChooseDisk's result is not checked. The fields must show the disk's caption and a range of 0
  // to 2048 in steps of 1 with the free-space box disabled.
  ChooseDisk(disk, ds, reader, fields, person);
  EXPECT_FALSE(ds.isLogicalDrive);
  EXPECT_FALSE(ds.hasFileSystem);
  EXPECT_EQ(ds.sectorBound, 2048);
  EXPECT_EQ(ds.endSector, 2048);
  EXPECT_EQ(fields.dataStr, disk.caption);
  EXPECT_EQ(fields.begin, "0");
  EXPECT_EQ(fields.end, "2048");
  EXPECT_EQ(fields.secs, "1");
  EXPECT_EQ(fields.label5, "");
  EXPECT_FALSE(fields.freeSpaceEnabled);
}

TEST(ChooseSource, UnopenableSourceLogsTheReason) {
  fs::path missing = test::TempDir("choose_missing") / "nothere.img";
  DataSource ds;
  SectorReader reader(ds);
  SourceFields fields;
  test::FakePerson person;
  EXPECT_FALSE(ChooseImage(missing.string(), true, ds, reader, fields, person));
  EXPECT_EQ(person.MessageTexts(), std::vector<std::string>{"取分区信息失败2"});
  bool reason = false;
  // Any scan log line that names the missing path together with the system's reason passes.
  for (const auto& line : person.Log(Log::Scan))
    reason |= line.find(missing.string()) != std::string::npos && line.find("No such file") != std::string::npos;
  EXPECT_TRUE(reason) << "the scan log should say why the image could not be opened";
}

// A made-up /sys/block tree.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // A trailing newline is added, as sysfs files end with one, so the enumerator must cope with it.
  std::ofstream(p) << text << "\n";
}

TEST(PosixSources, ListsDisksAndPartitionsFromTheBlockTree) {
  fs::path root = test::TempDir("block_tree");
  fs::path sys = root / "sys", byLabel = root / "by-label";
  Write(sys / "sda/size", "976773168");
  Write(sys / "sda/removable", "0");
  Write(sys / "sda/device/vendor", "ATA");
  Write(sys / "sda/device/model", "Samsung SSD 860");
  Write(sys / "sda/sda1/partition", "1");
  Write(sys / "sda/sda1/size", "1024000");
  Write(sys / "sda/sda2/partition", "2");
  Write(sys / "sda/sda2/size", "975747072");
  Write(sys / "sda/queue/x", "");  // not a partition
  Write(sys / "sdb/size", "7831552");
  Write(sys / "sdb/removable", "1");
  Write(sys / "sdb/device/vendor", "Kingston");
  Write(sys / "sdb/device/model", "DataTraveler");
  // sdc reports 0 sectors, and loop0 has no backing_file; neither appears among the disks below.
  // zram0 and dm-0 appear nowhere, and sr0 shows up only as a drive.
  Write(sys / "sdc/size", "0");  // card reader without a card
  Write(sys / "loop0/size", "100");  // detached
  Write(sys / "loop1/size", "2048");
  Write(sys / "loop1/loop/backing_file", "/srv/images/card.img");
  Write(sys / "zram0/size", "100");
  Write(sys / "dm-0/size", "100");
  Write(sys / "sr0/size", "0");
  fs::create_directories(byLabel);
  // The label link names are matched to devices by the target's last component, and their udev
  // escapes are decoded, so sda1 gets the label MY DISK.
  fs::create_symlink("../../sda1", byLabel / "my\\x20disk");
  fs::create_symlink("../../sdb", byLabel / "STICK");

  SourceMenu menu = posix::EnumerateSourcesIn({sys.string(), byLabel.string(), "/dev"});
  ASSERT_EQ(menu.disks.size(), 3u);
  // loop1 is numbered first, ahead of sda and sdb. Its caption ends with its backing file, and its
  // 2048 sectors show as 1.00 MB.
  EXPECT_EQ(menu.disks[0].caption, "本地磁盘 0 (1.00 MB) /dev/loop1 /srv/images/card.img");
  EXPECT_EQ(menu.disks[1].caption, "本地磁盘 1 (465.76 GB) /dev/sda Samsung SSD 860");
  EXPECT_EQ(menu.disks[1].path, "/dev/sda");
  EXPECT_EQ(menu.disks[2].caption, "可移动存储 2 (3.73 GB) /dev/sdb Kingston DataTraveler");
  EXPECT_TRUE(menu.disks[2].removable);

  // Drives are loop1, the two partitions of sda and sdb, and sr0; sda itself does not appear
  // because it has partitions. sdb has none, so it is listed as a drive of its own.
  ASSERT_EQ(menu.drives.size(), 5u);
  EXPECT_EQ(menu.drives[0].keptText, "/dev/loop1 []");
  EXPECT_EQ(menu.drives[1].path, "/dev/sda1");
  EXPECT_EQ(menu.drives[1].keptText, "/dev/sda1 [MY DISK]");
  EXPECT_EQ(menu.drives[1].caption, "逻辑分区 /dev/sda1 [MY DISK] ");
  EXPECT_EQ(menu.drives[1].sizeBytes, 1024000 * 512LL);
  EXPECT_EQ(menu.drives[2].keptText, "/dev/sda2 []");
  EXPECT_EQ(menu.drives[3].keptText, "/dev/sdb [STICK]");  // a stick without a partition table
  EXPECT_EQ(menu.drives[4].keptText, "/dev/sr0 []");
  // sr0 reports a size of 0, and its drive entry carries -1 as its size in bytes.
  EXPECT_EQ(menu.drives[4].sizeBytes, -1);
  // Drive numbers count from 1, while disk numbers in the captions count from 0.
  for (size_t i = 0; i < menu.drives.size(); ++i) EXPECT_EQ(menu.drives[i].driveNumber, int(i) + 1);

  // Roots that do not exist give an empty list rather than an error.
  EXPECT_TRUE(posix::EnumerateSourcesIn({(root / "none").string(), (root / "none").string(), "/dev"}).disks.empty());
  // Complete \x escapes are decoded, and the cut-short \x2 at the end is kept as it is.
  EXPECT_EQ(posix::DecodeUdevEscapes("A\\x20B\\x2fC\\x2"), "A B/C\\x2");
}

}  // namespace
}  // namespace sorrelon
