// A disk without a file system holding a checksum-protected file in runs of
// 8 to 24 sectors, some runs overwritten, scanned sector by sector: every
// sector may begin a cluster, so the search for pages in three or four
// pieces tries billions of arrangements and chance checksum matches turn up.
// Deep recovery must still write no page that is not the original's.
#include <gtest/gtest.h>

#include <cstdio>

#include "analysis/deep.h"
#include "page/page.h"
#include "tests/support/fsimage.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

// A data page of object 500 holding one small row, not yet protected.
std::vector<uint8_t> OneRowPage(int32_t pageId) {
  std::vector<uint8_t> pg(kPageSize, 0);
  mdfgen::Header h;
  h.pageType = page::kData;
  h.pageId = pageId;
  h.objectId = 500;
  h.slotCount = 1;
  h.freeData = 112;
  mdfgen::WriteHeader(pg.data(), h);
  pg[96] = 0x08;
  mdfgen::SetSlot(pg.data(), 0, 96);
  return pg;
}

// A generated database of `pages` pages with page checksums.
std::vector<uint8_t> ChecksumFile(int32_t pages, uint64_t seed) {
  mdfgen::Options o;
  o.pages = pages;
  o.protection = mdfgen::Protection::kChecksum;
  o.seed = seed;
  return mdfgen::GenerateFile(o);
}

TEST(DeepRecovery, ScatteredRunsWithLostPiecesOnARawDisk) {
  auto dir = test::TempDir("deep_scattered");
  const auto original = ChecksumFile(2000, 11);
  for (int lostEvery : {0, 10, 5}) {
    SCOPED_TRACE("one run in " + std::to_string(lostEvery) + " lost");
    ASSERT_GT(mdfgen::WriteScatteredImage(dir / "disk.img", original, 5, lostEvery), 0);
    test::Fidelity f[2];
    std::vector<uint8_t> out[2];
    for (bool deep : {false, true}) {
      Session s;
      test::FakePerson person;
      test::RecoverOptions opt;
      opt.deep = deep;
      opt.step = 1;
      auto r = test::RecoverImage(s, person, dir / "disk.img", dir / "out.mdf", opt);
      ASSERT_TRUE(r.written.complete) << deep;
      out[deep] = test::ReadFileBytes(dir / "out.mdf");
      f[deep] = test::Compare(original, out[deep]);
      EXPECT_EQ(f[deep].wrong, 0) << (deep ? "deep" : "plain") << ", first wrong page "
                                  << (f[deep].wrongPages.empty() ? -1 : f[deep].wrongPages[0]);
    }
    std::printf("[deep] scattered_raw_lost_%d: plain %lld/%lld, deep %lld/%lld\n", lostEvery,
                (long long)f[0].recovered, (long long)f[0].genuine, (long long)f[1].recovered,
                (long long)f[1].genuine);
    EXPECT_GT(f[1].recovered, f[0].recovered);
    EXPECT_EQ(test::PlainPagesDeepLost(original, out[0], out[1]), std::vector<int64_t>{});
    if (lostEvery == 0) {
      EXPECT_EQ(f[1].recovered, f[1].genuine);
    }
  }
}

// The places of a page's last piece looked up in the region table give the
// same pages, and the same ambiguous ones, as walking the window: every page
// header of the scattered disk mended both ways.
TEST(DeepRecovery, TailTableAndWindowWalkMendTheSamePages) {
  auto dir = test::TempDir("deep_tail_table");
  const auto original = ChecksumFile(1500, 23);
  ASSERT_GT(mdfgen::WriteScatteredImage(dir / "disk.img", original, 5, 7), 0);
  const auto image = test::ReadFileBytes(dir / "disk.img");
  DataSource ds;
  ds.sourceChosen = true;
  ds.devicePath = (dir / "disk.img").string();
  ds.sectorsPerCluster = 1;
  SectorReader reader(ds);  // reads running past the end are shortened, as on a disk
  DeepMender table(ds, reader), walk(ds, reader);
  walk.tailTable = false;
  int mended = 0, ambiguous = 0;
  for (size_t s = 0; (s + 16) * 512 <= image.size(); ++s) {
    const uint8_t* at = image.data() + s * 512;
    if (!page::IsPlausibleHeader(at, 1)) continue;
    std::vector<uint8_t> a(at, at + kPageSize), b = a;
    const bool ma = table.Mend(int64_t(s), a.data()), mb = walk.Mend(int64_t(s), b.data());
    ASSERT_EQ(ma, mb) << "sector " << s;
    ASSERT_EQ(a, b) << "sector " << s;
    ASSERT_EQ(table.Ambiguous(int64_t(s)), walk.Ambiguous(int64_t(s))) << "sector " << s;
    mended += ma;
    ambiguous += table.Ambiguous(int64_t(s));
  }
  std::printf("[deep] tail table against window walk: %d pages mended alike, %d ambiguous alike\n", mended, ambiguous);
  EXPECT_GT(mended, 500);

  // A tail far from its head, where only the two-piece search reaches:
  // eight-sector clusters, the head at 800, the tail 3,000 sectors on.
  std::vector<uint8_t> pg = OneRowPage(9);
  for (size_t i = 4096; i < 8000; ++i) pg[i] = uint8_t(i * 2654435761u >> 11);  // no fill the checksum cannot see
  mdfgen::ProtectPage(pg.data(), mdfgen::Protection::kChecksum);
  std::vector<uint8_t> far(size_t(32768) * 512);
  for (size_t i = 0; i < far.size(); ++i) far[i] = uint8_t(i * 40503u >> 7);
  std::copy(pg.begin(), pg.begin() + 4096, far.begin() + 800 * 512);
  std::copy(pg.begin() + 4096, pg.end(), far.begin() + 3800 * 512);
  DataSource fds;
  fds.sourceChosen = true;
  fds.sectorsPerCluster = 8;
  for (bool useTable : {true, false}) {
    test::MemoryReader r(fds, far);
    DeepMender m(fds, r);
    m.tailTable = useTable;
    std::vector<uint8_t> read(far.begin() + 800 * 512, far.begin() + 816 * 512);
    ASSERT_TRUE(m.Mend(800, read.data())) << (useTable ? "table" : "walk");
    EXPECT_EQ(read, pg) << (useTable ? "table" : "walk");
  }
}

// A page whose tail could be either of two runs of clusters that the
// checksum cannot tell apart (the same slot array behind zeros or behind the
// 0x21 fill, both folding to nothing) and whose own first sectors show no
// fill to decide by: neither is used, and the page is marked ambiguous.
TEST(DeepRecovery, TwoConfirmedReassembliesAreRefusedAndMarked) {
  std::vector<uint8_t> pg = OneRowPage(5);
  pg[4090] = 0x55;  // a stale byte in the unused area: no fill to continue
  mdfgen::ProtectPage(pg.data(), mdfgen::Protection::kChecksum);

  // One-sector clusters of eight: the page's first half at sector 16, noise
  // behind it, its true tail at 40 and a look-alike at 56.
  std::vector<uint8_t> image(128 * 512, 0);
  std::copy(pg.begin(), pg.begin() + 4096, image.begin() + 16 * 512);
  for (size_t i = 24 * 512; i < 32 * 512; ++i) image[i] = uint8_t(i * 2654435761u >> 13);
  std::copy(pg.begin() + 4096, pg.end(), image.begin() + 40 * 512);
  std::vector<uint8_t> lookAlike(pg.begin() + 4096, pg.end());
  std::fill(lookAlike.begin(), lookAlike.end() - 512, uint8_t(0x21));
  std::copy(lookAlike.begin(), lookAlike.end(), image.begin() + 56 * 512);

  DataSource ds;
  ds.sourceChosen = true;
  ds.sectorsPerCluster = 8;
  test::MemoryReader reader(ds, image);
  DeepMender mender(ds, reader);
  std::vector<uint8_t> read(image.begin() + 16 * 512, image.begin() + 32 * 512);
  EXPECT_FALSE(mender.Mend(16, read.data()));
  EXPECT_TRUE(mender.Ambiguous(16));
  EXPECT_TRUE(std::equal(read.begin(), read.end(), image.begin() + 16 * 512)) << "the page was changed";

  // With the look-alike gone the true tail is the one confirmed.
  std::fill(image.begin() + 56 * 512, image.begin() + 64 * 512, uint8_t(0));
  test::MemoryReader clean(ds, image);
  DeepMender mender2(ds, clean);
  ASSERT_TRUE(mender2.Mend(16, read.data()));
  EXPECT_FALSE(mender2.Ambiguous(16));
  EXPECT_EQ(read, pg);
}

}  // namespace
}  // namespace sorrelon
