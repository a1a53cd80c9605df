// The output guard on real block devices: loop devices over images, file
// systems mounted from them by the kernel, a disk with partitions. An output
// may be none of the devices and may lie on no file system of the source's
// disk, nor on one inside the source image; a file elsewhere is fine. Skips
// with a message where loop devices, partitions or mounting are not allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/output_guard.h"
#include "tests/support/failing_disk.h"
#include "tests/support/fsimage.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// A file system mounted by the kernel, unmounted when the test ends.
struct Mount {
  fs::path dir;
  bool Do(const std::string& dev, const fs::path& at) {
    fs::create_directories(at);
    if (test::Run("mount " + dev + " " + Q(at)) != 0) return false;
    dir = at;
    return true;
  }
  ~Mount() {
    if (!dir.empty()) test::Run("umount " + Q(dir));
  }
};

// A 64 MB disk image: partition 1 (FAT32, 32 MB from sector 2048), partition
// 2 (the rest), in a hand-written MBR.
bool MakeDisk(const fs::path& image) {
  constexpr uint32_t kP1 = 2048, kP1Sectors = 65536, kTotal = 131072;
  std::vector<uint8_t> mbr(512, 0);
  auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
    uint8_t* e = &mbr[446 + 16 * i];
    e[4] = type;
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = uint8_t(start >> (8 * b));
      e[12 + b] = uint8_t(count >> (8 * b));
    }
  };
  entry(0, 0x0c, kP1, kP1Sectors);
  entry(1, 0x83, kP1 + kP1Sectors, kTotal - kP1 - kP1Sectors);
  mbr[510] = 0x55;
  mbr[511] = 0xaa;
  std::ofstream f(image, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(mbr.data()), std::streamsize(mbr.size()));
  f.close();
  fs::resize_file(image, uint64_t(kTotal) * 512);
  return bool(f);
}

std::string Sha(const std::string& path) {
  std::string out;
  test::Run("sha256sum " + Q(path), &out);
  return out.substr(0, 64);
}

struct GuardCase {
  std::string source, output;
  OutputRefusal expected;
};

void ExpectDecisions(const std::vector<GuardCase>& cases) {
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.output);
    OutputGuard guard;
    guard.Protect(c.source);
    EXPECT_EQ(guard.Check(c.output), c.expected);
  }
}

// Runs each command and expects exit 1 with the guard's text.
void ExpectRefused(const std::vector<std::pair<std::string, std::string>>& commands) {
  for (const auto& [args, text] : commands) {
    SCOPED_TRACE(args);
    std::string out;
    EXPECT_EQ(test::Run(std::string(SORRELON_CLI) + " " + args, &out), 1) << out;
    EXPECT_NE(out.find(text), std::string::npos) << out;
  }
}

// A loop device over an ext4 image that holds a database file, the file
// system mounted (read-only) by the kernel: the device and every file on the
// mounted file system are refused as outputs, whether the source is named as
// the device or as the image; a file elsewhere is written.
TEST(OutputGuard, LoopDeviceAndTheFileSystemMountedFromIt) {
  if (!test::RequireTools({"losetup", "mount", "mkfs.ext4", "sha256sum"})) return;
  const fs::path dir = test::TempDir("output_guard_loop");
  const fs::path image = dir / "ext4.img", mnt = dir / "mnt";
  mdfgen::Options o;
  o.pages = 300;
  ASSERT_TRUE(mdfgen::WriteFile(dir / "db.mdf", o));
  std::ofstream(image).close();
  fs::resize_file(image, 32 << 20);
  ASSERT_EQ(test::Run("mkfs.ext4 -q " + Q(image)), 0);
  test::LoopDevice loop;
  if (std::string why = loop.Attach(image, false, /*writable=*/true); !why.empty()) GTEST_SKIP() << why;
  const std::string dev = loop.Path();
  {
    Mount rw;
    if (!rw.Do(dev, mnt)) GTEST_SKIP() << "mount -o loop is not allowed here";
    fs::copy_file(dir / "db.mdf", mnt / "db.mdf");
  }
  Mount ro;
  ASSERT_TRUE(ro.Do("-o ro " + dev, mnt));
  const std::string onMount = (mnt / "out.mdf").string(), fine = (dir / "out.mdf").string();
  ExpectDecisions({
      {dev, dev, OutputRefusal::kIsDisk},
      {"", dev, OutputRefusal::kIsDisk},  // a disk device is never an output
      {dev, onMount, OutputRefusal::kOnSource},
      {dev, mnt.string(), OutputRefusal::kOnSource},  // the export folder itself
      {image.string(), onMount, OutputRefusal::kOnSource},  // a file system inside the source image
      {dev, image.string(), OutputRefusal::kIsSource},  // the file behind the loop device
      {dev, fine, OutputRefusal::kNone},
      {image.string(), fine, OutputRefusal::kNone},  // beside the image
      {dev, "/dev/null", OutputRefusal::kNone},
  });

  const std::string before = Sha(image.string());
  ExpectRefused({
      {"recover " + dev + " -q -o " + dev, "(OUTPUT IS A DISK)"},
      {"recover " + dev + " -q -o " + Q(onMount), "(OUTPUT IS ON THE SOURCE)"},
      {"recover " + Q(image) + " -q -o " + Q(onMount), "(OUTPUT IS ON THE SOURCE)"},
      {"recover " + dev + " -q -o " + Q(image), "(OUTPUT IS THE SOURCE)"},
      {"export " + dev + " -q --fragments all --per-fragment " + Q(mnt), "(OUTPUT IS ON THE SOURCE)"},
      {"scan " + dev + " -q --save " + Q(onMount), "(OUTPUT IS ON THE SOURCE)"},
  });
  std::string out;
  // The database file is live on the ext4 volume: the whole volume is scanned.
  ASSERT_EQ(test::Run(std::string(SORRELON_CLI) + " recover " + dev + " -q --all-space -o " + Q(fine), &out), 0) << out;
  EXPECT_EQ(test::ReadFileBytes(fine), test::ReadFileBytes(dir / "db.mdf"));
  EXPECT_EQ(Sha(image.string()), before) << "the source changed";
}

// A disk with two partitions: an output may lie on no partition of the
// source's disk. Needs the kernel to scan a loop device's partition table.
TEST(OutputGuard, PartitionsOfTheSourceDisk) {
  if (!test::RequireTools({"losetup", "mount", "mkfs.ext4"})) return;
  const fs::path dir = test::TempDir("output_guard_disk");
  const fs::path disk = dir / "disk.img";
  ASSERT_TRUE(MakeDisk(disk));
  test::LoopDevice loop;
  if (std::string why = loop.Attach(disk, /*partitions=*/true, /*writable=*/true); !why.empty()) GTEST_SKIP() << why;
  const std::string dev = loop.Path();
  const std::string p1 = dev + "p1", p2 = dev + "p2";
  for (int i = 0; i < 20 && !(fs::exists(p1) && fs::exists(p2)); ++i) test::Run("sleep 0.1");
  if (!fs::exists(p1) || !fs::exists(p2))
    GTEST_SKIP() << "the kernel shows no partitions of " << dev << " (losetup -P): partition cases not run";
  ASSERT_EQ(test::Run("mkfs.ext4 -q " + p2), 0);
  Mount onDisk;
  if (!onDisk.Do(p2, dir / "mnt")) GTEST_SKIP() << "mount is not allowed here";
  const std::string onP2 = (dir / "mnt" / "out.mdf").string();
  ExpectDecisions({
      {p1, dev, OutputRefusal::kIsDisk},
      {dev, p1, OutputRefusal::kIsDisk},
      {dev, onP2, OutputRefusal::kOnSource},  // a partition of the source disk
      {p2, onP2, OutputRefusal::kOnSource},        // the source partition itself
      {p1, onP2, OutputRefusal::kOnSource},        // another partition of the disk holding the source
      {p1, (dir / "out.mdf").string(), OutputRefusal::kNone},
  });
  ExpectRefused({{"recover " + p1 + " -q -o " + Q(onP2), "(OUTPUT IS ON THE SOURCE)"}});
}

}  // namespace
}  // namespace sorrelon
