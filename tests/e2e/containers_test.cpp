// Recovery through every container: a deleted database file on a FAT32
// volume, an NTFS volume and a whole disk (MBR + FAT32) is recovered from the
// raw image and from the same image converted to each container; the
// fragment list and the rebuilt file must be the raw image's, byte for byte.
#include <gtest/gtest.h>

#include <tuple>

#include "storage/device.h"
#include "tests/support/containers.h"
#include "tests/support/fsimage.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

#ifdef SORRELON_CONTAINERS

// Returns the first real database file whose file name matches `name`, or an empty path when none
// does.
fs::path RealFile(const std::string& name) {
  for (auto& p : test::RealMdfFiles())
    if (p.filename() == name) return p;
  return {};
}

// One parameter of the suite: `name` picks the branch in MakeRaw and the test's suffix, and
// `volume` goes into the recovery options (true for fat32 and ntfs, false for disk).
struct Layout {
  const char* name;
  bool volume;  // chosen as a partition image
};

// Places a real database file in fragments on the layout's file system and
// deletes it.
bool MakeRaw(const std::string& layout, const fs::path& image) {
  const fs::path mdf = RealFile("ybaros-2008r2.mdf");
  if (layout == "ntfs") {
    test::NtfsVolume v;
    // Each step runs only if the one before succeeded, so any failure makes MakeRaw return false
    // and the test stop.
    return v.Create(image) && v.CopyInFragmented(mdf, "DB.MDF", 3) && v.FreeClusters("DB.MDF");
  }
  test::FatVolume v;
  test::FatOptions o;
  o.sectorsPerCluster = 8;
  // Both FAT32 layouts use eight-sector clusters; "disk" puts the volume inside a disk image
  // through CreateInDisk, the others create a bare volume.
  bool made = layout == "disk" ? v.CreateInDisk(image, o, 2048) : v.Create(image, o);
  return made && v.CopyInFragmented(mdf, "DB.MDF", 3) && v.Delete("DB.MDF");
}

struct Result {
  // Start sector, start page, end page and remark of each fragment, in catalogue order, so two
  // results compare element by element.
  std::vector<std::tuple<int64_t, int32_t, int32_t, std::string>> fragments;
  std::vector<uint8_t> file;
};

// EXPECT rather than ASSERT, so an incomplete recovery is reported and the result is still
// returned for comparison.
Result Recover(const fs::path& image, bool volume, const fs::path& out) {
  Session s;
  test::FakePerson person;
  test::RecoverOptions opt;
  opt.volume = volume;
  auto r = test::RecoverImage(s, person, image, out, opt);
  EXPECT_TRUE(r.written.complete) << image;
  Result result;
  for (const Fragment& f : s.catalogue.store.items())
    result.fragments.emplace_back(f.startSector, f.startPage, f.endPage, f.remark);
  result.file = test::ReadFileBytes(out);
  return result;
}

class Containers : public ::testing::TestWithParam<Layout> {};

TEST_P(Containers, RecoveryThroughEachContainerEqualsTheRawImages) {
  SORRELON_REQUIRE_REAL_MDF();
  const Layout layout = GetParam();
  auto dir = test::TempDir(std::string("e2e_containers_") + layout.name);
  const fs::path raw = dir / "raw.img";
  ASSERT_TRUE(MakeRaw(layout.name, raw));
  // The raw image's recovery is the reference that every container must reproduce exactly.
  const Result expected = Recover(raw, layout.volume, dir / "raw.mdf");
  ASSERT_FALSE(expected.fragments.empty());
  ASSERT_FALSE(expected.file.empty());

  std::string skipped;
  for (const test::ContainerKind& kind : test::ContainerKinds()) {
    SCOPED_TRACE(kind.name);
    // A kind whose conversion tool is absent is noted and skipped rather than failing the test.
    if (!test::HaveProgram(kind.tool)) {
      skipped += std::string(" ") + kind.name + " (" + kind.tool + " not found: install " + kind.package + ")";
      continue;
    }
    const fs::path made = test::MakeContainer(kind, raw, dir);
    ASSERT_FALSE(made.empty()) << "could not make it with " << kind.command;
    // Hashed before any reading, so the check at the end can show recovery left the container
    // unchanged.
    const std::string before = test::FileSha256(made);
    OpenedDevice opened = OpenDeviceReadOnly(made.string());
    ASSERT_TRUE(opened.device) << opened.error;
    // rfind(prefix, 0) == 0 holds only when the reported format begins with the kind's format.
    EXPECT_EQ(opened.format.rfind(kind.format, 0), 0u) << opened.format;
    EXPECT_EQ(opened.device->Size(), int64_t(fs::file_size(raw)));
    // Closes this handle before Recover opens the same container again.
    opened.device.reset();

    const Result got = Recover(made, layout.volume, dir / "container.mdf");
    EXPECT_EQ(got.fragments, expected.fragments);
    EXPECT_TRUE(got.file == expected.file) << "the rebuilt file differs from the raw image's";
    EXPECT_EQ(test::FileSha256(made), before) << "the container was written";
  }
  if (!skipped.empty()) {
    RecordProperty("skipped", skipped);
    std::cout << "[ SKIPPED  ] formats whose tool is missing:" << skipped << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Containers,
                         ::testing::Values(Layout{"fat32", true}, Layout{"ntfs", true}, Layout{"disk", false}),
                         [](const auto& info) { return std::string(info.param.name); });

#else

// Without container support the test still exists and is reported as skipped.
TEST(Containers, RecoveryThroughEachContainerEqualsTheRawImages) {
  GTEST_SKIP() << "built without libvhdi, libvmdk, libqcow and libewf (bash scripts/setup installs them)";
}

#endif

}  // namespace
}  // namespace sorrelon
