// Deep recovery on an ext4 volume, where the allocator puts a file's next
// extent wherever it finds room: a torn-page-protected page whose first half
// ends before a block a live file holds, the next free block holding a tail
// that passes its torn bits and structure (the same page with other bytes in
// its unused area, as another page of the same file can look), and its own
// tail just before the next page's run. The page written is its own.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "page/page.h"
#include "tests/support/fsimage.h"
#include "tests/support/linuxfs.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

TEST(DeepRecovery, Ext4TornPageTakesNoLookAlikeTailFromTheNextFreeBlock) {
  if (!test::RequireTools({"mkfs.ext4", "dumpe2fs", "debugfs"})) return;
  mdfgen::Options o;
  o.pages = 120;
  o.protection = mdfgen::Protection::kTornBits;
  o.seed = 9;
  const auto file = mdfgen::GenerateFile(o);
  // A data or index page whose unused area reaches into its second half.
  constexpr size_t kDecoyByte = 4096 + 300;
  int32_t split = -1;
  for (int32_t p = 33; p + 1 < o.pages && split < 0; ++p) {
    const uint8_t* pg = file.data() + size_t(p) * kPageSize;
    const size_t freeData = Le16(pg + page::off::freeData), slots = Le16(pg + page::off::slotCount);
    if ((pg[1] == page::kData || pg[1] == page::kIndex) && freeData < kDecoyByte && kDecoyByte < kPageSize - 2 * slots &&
        file[size_t(p + 1) * kPageSize] == 1)
      split = p;
  }
  ASSERT_GE(split, 0);

  const auto dir = test::TempDir("deep_ext4_decoy");
  const fs::path image = dir / "vol.img";
  ASSERT_TRUE(test::MakeVolume(FileSystem::Ext, image, 32 << 20, "-b 4096"));
  const test::OracleMap oracle = test::ReadOracleMap(FileSystem::Ext, image);
  // The last free stretch of the volume, far from mkfs's own blocks.
  int64_t a = oracle.units - 1;
  while (a > 0 && !oracle.free[size_t(a)]) --a;
  a -= 2 * o.pages + 40;
  ASSERT_GT(a, 0);
  const int64_t live = a + 2 * split + 1;  // the block after the page's first half
  ASSERT_TRUE(test::Tool("debugfs", "-w -R 'setb " + std::to_string(live) + "' " + test::Quote(image.string())));

  auto img = test::ReadFileBytes(image);
  auto put = [&](int64_t block, const uint8_t* bytes, size_t n) {
    ASSERT_LE(size_t(block) * 4096 + n, img.size());
    std::copy_n(bytes, n, img.begin() + ptrdiff_t(block * 4096));
  };
  const uint8_t* own = file.data() + size_t(split) * kPageSize;
  put(a, file.data(), size_t(split) * kPageSize + 4096);  // pages 0 .. split, up to the first half
  std::vector<uint8_t> noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 11);
  put(live, noise.data(), noise.size());
  std::vector<uint8_t> decoy(own + 4096, own + kPageSize);
  decoy[kDecoyByte - 4096] ^= 0x5A;
  put(live + 1, decoy.data(), decoy.size());
  const int64_t tail = live + 20;
  put(tail, own + 4096, 4096);
  put(tail + 1, file.data() + size_t(split + 1) * kPageSize, file.size() - size_t(split + 1) * kPageSize);
  test::WriteFileBytes(image, img);

  Session s;
  test::FakePerson person;
  test::RecoverOptions opt;
  opt.volume = true;
  opt.deep = true;
  auto r = test::RecoverImage(s, person, image, dir / "out.mdf", opt);
  ASSERT_TRUE(r.analysed);
  const auto out = test::ReadFileBytes(dir / "out.mdf");
  ASSERT_GE(out.size(), size_t(split + 1) * kPageSize);
  const std::vector<uint8_t> written(out.begin() + ptrdiff_t(split * kPageSize), out.begin() + ptrdiff_t((split + 1) * kPageSize));
  EXPECT_TRUE(std::equal(written.begin(), written.end(), own)) << "page " << split << " is not its own";
  const auto f = test::Compare(file, out);
  EXPECT_EQ(f.wrong, 0);
}

}  // namespace
}  // namespace sorrelon
