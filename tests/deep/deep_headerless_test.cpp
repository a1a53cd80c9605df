// A deleted database file whose file-header page (page 0) was overwritten,
// on a FAT32 volume. The plain algorithm offers no database file; deep
// recovery offers it from its first PFS page, named from page 32, and
// rebuilds every other surviving page with a zero page 0 that CHECK lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "page/page.h"
#include "tests/support/fsimage.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

struct Result {
  std::vector<std::string> remarks;  // the database-file list
  bool written = false;
  test::Fidelity fidelity;
  std::vector<std::string> checkLines;
  std::vector<uint8_t> output;
  double seconds = 0;
};

// Recovers the file of row `row` of the database-file list (when there is
// one); the original's page 0 is counted only when `pageZeroSurvives`.
Result RecoverHeaderless(const fs::path& image, const fs::path& out, const std::vector<uint8_t>& original, bool deep,
                         size_t row = 0, bool pageZeroSurvives = false) {
  Session s;
  test::FakePerson person;
  Result res;
  const auto t0 = std::chrono::steady_clock::now();
  test::RecoverOptions opt;
  opt.volume = true;
  opt.deep = deep;
  EXPECT_TRUE(test::ScanImage(s, person, image, opt));  // deep: with the rows of files without page 0
  const Catalogue& cat = s.catalogue;
  for (size_t i = 0; i < cat.databaseFiles.size(); ++i) res.remarks.push_back(cat.databaseFiles.Remark(cat.store, i));
  std::vector<bool> considered(original.size() / kPageSize, true);
  considered[0] = pageZeroSurvives;
  if (row < cat.databaseFiles.size()) {
    const test::Recovery r = test::RebuildRow(s, person, int(row), out);
    EXPECT_TRUE(r.analysed);
    res.checkLines = r.checkLines;
    res.written = r.written.complete;
  }
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (res.written) res.output = test::ReadFileBytes(out);
  res.fidelity = test::Compare(original, res.output, considered);
  return res;
}

// Writes `bytes` at byte `at` of an image.
void WriteAt(const fs::path& image, int64_t at, const std::vector<char>& bytes) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  ASSERT_TRUE(f.write(bytes.data(), std::streamsize(bytes.size())));
}

std::vector<char> ReadAt(const fs::path& image, int64_t at, size_t n) {
  std::vector<char> b(n);
  std::ifstream f(image, std::ios::binary);
  f.seekg(at);
  f.read(b.data(), std::streamsize(n));
  return b;
}

const std::vector<char> kJunk(kPageSize, '\x5A');

// A generated file copied into `fragments` runs of a FAT32 volume.
std::vector<uint8_t> Generate(const fs::path& file, int32_t pages, uint64_t seed, const std::string& logical,
                              const std::string& physical) {
  mdfgen::Options o;
  o.pages = pages;
  o.protection = mdfgen::Protection::kTornBits;
  o.seed = seed;
  o.logicalName = logical;
  o.physicalName = physical;
  std::string error;
  EXPECT_TRUE(mdfgen::WriteFile(file, o, &error)) << error;
  return test::ReadFileBytes(file);
}

// `file` placed in `runs` runs of a new FAT32 volume with one-sector
// clusters, deleted, and its page 0 overwritten.
bool PlaceWithoutPageZero(test::FatVolume& v, const fs::path& image, const fs::path& file, int runs,
                          test::FatOptions fo = {}) {
  fo.sectorsPerCluster = 1;
  if (!v.Create(image, fo) || !v.CopyInFragmented(file, "DB.MDF", runs)) return false;
  const auto ext = v.Extents("DB.MDF");
  if (ext.empty() || !v.Delete("DB.MDF")) return false;
  WriteAt(v.Image(), (v.offsetSectors + ext[0].firstSector) * 512, kJunk);
  return true;
}

void Report(const std::string& name, const Result& plain, const Result& deep) {
  std::printf("[deep] %s: plain %lld/%lld in %.2f s, deep %lld/%lld in %.2f s\n", name.c_str(),
              (long long)plain.fidelity.recovered, (long long)plain.fidelity.genuine, plain.seconds,
              (long long)deep.fidelity.recovered, (long long)deep.fidelity.genuine, deep.seconds);
  ::testing::Test::RecordProperty(name + "_plain", std::to_string(plain.fidelity.recovered) + "/" +
                                                       std::to_string(plain.fidelity.genuine));
  ::testing::Test::RecordProperty(name + "_deep", std::to_string(deep.fidelity.recovered) + "/" +
                                                      std::to_string(deep.fidelity.genuine));
}

TEST(DeepRecovery, FileWithoutItsFileHeaderPage) {
  auto dir = test::TempDir("deep_headerless");
  for (auto protection : {mdfgen::Protection::kChecksum, mdfgen::Protection::kTornBits}) {
    const bool torn = protection == mdfgen::Protection::kTornBits;
    SCOPED_TRACE(torn ? "torn bits" : "checksum");
    mdfgen::Options o;
    o.pages = 256;
    o.protection = protection;
    o.seed = 13;
    o.physicalName = "D:\\Data\\Headless.mdf";
    std::string error;
    ASSERT_TRUE(mdfgen::WriteFile(dir / "db.mdf", o, &error)) << error;
    const auto original = test::ReadFileBytes(dir / "db.mdf");

    test::FatVolume v;
    ASSERT_TRUE(PlaceWithoutPageZero(v, dir / "vol.img", dir / "db.mdf", 4));

    Result plain = RecoverHeaderless(v.Image(), dir / "plain.mdf", original, false);
    Result deep = RecoverHeaderless(v.Image(), dir / "deep.mdf", original, true);
    Report(torn ? "headerless_fat32_512_torn" : "headerless_fat32_512_checksum", plain, deep);

    // The plain list is as it always was: no file-header page, no row.
    EXPECT_TRUE(plain.remarks.empty());
    EXPECT_FALSE(plain.written);
    ASSERT_EQ(deep.remarks.size(), 1u);
    EXPECT_EQ(deep.remarks[0], std::string(kPageZeroMissing) + "D:\\Data\\Headless.mdf");
    ASSERT_TRUE(deep.written);
    EXPECT_EQ(deep.fidelity.wrong, 0);
    EXPECT_EQ(deep.fidelity.recovered, deep.fidelity.genuine)
        << "first missing page " << (deep.fidelity.missing.empty() ? -1 : deep.fidelity.missing[0]);
    ASSERT_GE(deep.output.size(), size_t(kPageSize));
    EXPECT_TRUE(std::all_of(deep.output.begin(), deep.output.begin() + kPageSize, [](uint8_t b) { return b == 0; }));
    EXPECT_NE(std::find(deep.checkLines.begin(), deep.checkLines.end(), "缺少页面0"), deep.checkLines.end());
  }
}

// A file of more than two PFS intervals: its page count comes from its GAM
// page and its further PFS pages (8088, 16176), so the output is as long as
// the original and every page beyond the first PFS interval comes back.
TEST(DeepRecovery, LargeFileWithoutItsFileHeaderPage) {
  auto dir = test::TempDir("deep_headerless_large");
  const auto original = Generate(dir / "db.mdf", 17000, 29, "Large", "E:\\Big\\Large.mdf");
  test::FatVolume v;
  test::FatOptions fo;
  fo.sizeBytes = (int64_t(original.size()) + (12 << 20)) / (1 << 20) * (1 << 20);
  ASSERT_TRUE(PlaceWithoutPageZero(v, dir / "vol.img", dir / "db.mdf", 5, fo));

  Result plain = RecoverHeaderless(v.Image(), dir / "plain.mdf", original, false);
  Result deep = RecoverHeaderless(v.Image(), dir / "deep.mdf", original, true);
  Report("headerless_large_fat32_512_torn", plain, deep);
  EXPECT_TRUE(plain.remarks.empty());
  EXPECT_FALSE(plain.written);
  ASSERT_EQ(deep.remarks.size(), 1u);
  EXPECT_EQ(deep.remarks[0], std::string(kPageZeroMissing) + "E:\\Big\\Large.mdf");
  ASSERT_TRUE(deep.written);
  EXPECT_EQ(deep.output.size(), original.size());
  EXPECT_EQ(deep.fidelity.wrong, 0);
  EXPECT_EQ(deep.fidelity.recovered, deep.fidelity.genuine)
      << "first missing page " << (deep.fidelity.missing.empty() ? -1 : deep.fidelity.missing[0]);
}

// A file the server wrote, without page 0: its GAM leaves the extents past
// the file's end free, so the page count ends with its last allocated extent
// and never beyond the original's size.
TEST(DeepRecovery, RealFileWithoutItsFileHeaderPage) {
  SORRELON_REQUIRE_REAL_MDF();
  auto dir = test::TempDir("deep_headerless_real");
  const fs::path file = test::RealMdfDir() / "database1-2012.mdf";
  const auto original = test::ReadFileBytes(file);
  ASSERT_FALSE(original.empty());
  test::FatVolume v;
  ASSERT_TRUE(PlaceWithoutPageZero(v, dir / "vol.img", file, 3));

  Result plain = RecoverHeaderless(v.Image(), dir / "plain.mdf", original, false);
  Result deep = RecoverHeaderless(v.Image(), dir / "deep.mdf", original, true);
  Report("headerless_real_fat32_512", plain, deep);
  EXPECT_TRUE(plain.remarks.empty());
  ASSERT_EQ(deep.remarks.size(), 1u);
  EXPECT_EQ(deep.remarks[0].rfind(kPageZeroMissing, 0), 0u) << deep.remarks[0];
  ASSERT_TRUE(deep.written);
  EXPECT_LE(deep.output.size(), original.size());
  EXPECT_EQ(deep.fidelity.wrong, 0);
  EXPECT_EQ(deep.fidelity.recovered, deep.fidelity.genuine);
}

// Places page 0 of a file (its first run at `ext0`) alone in free clusters
// further on, where page 1 does not follow it, and overwrites where it was.
void MakeLonely(const test::FatVolume& v, const test::Extent& ext0, int64_t freeSector) {
  const int64_t from = (v.offsetSectors + ext0.firstSector) * 512;
  const auto page0 = ReadAt(v.Image(), from, kPageSize);
  WriteAt(v.Image(), (v.offsetSectors + freeSector) * 512, page0);
  WriteAt(v.Image(), from, kJunk);
}

// Page 0 in a run of its own: the file is listed once, from its header, and
// not a second time from its page 1. A real file too, whose page 0 holds the
// logical name at an odd offset; and runs of four pages, where the run of
// page 1 holds no page 32 to compare names (the two are each other's only
// match).
TEST(DeepRecovery, LonelyFileHeaderPageListedOnce) {
  auto dir = test::TempDir("deep_headerless_lonely");
  struct Case {
    std::string name;
    fs::path file;
    int fragments;
  };
  std::vector<Case> cases{{"lonely_header_listed_once_fat32_512_torn", dir / "a.mdf", 3},
                          {"lonely_header_listed_once_fat32_512_short_runs", dir / "a.mdf", 64}};
  if (!test::RealMdfFiles().empty())  // the real file where it is there
    cases.push_back({"lonely_header_listed_once_fat32_512_real", test::RealMdfDir() / "database1-2012.mdf", 3});
  Generate(cases[0].file, 256, 13, "Lonely", "D:\\Data\\Lonely.mdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto original = test::ReadFileBytes(c.file);
    ASSERT_FALSE(original.empty());
    test::FatVolume v;
    test::FatOptions fo;
    fo.sectorsPerCluster = 1;
    ASSERT_TRUE(v.Create(dir / "vol.img", fo));
    ASSERT_TRUE(v.CopyInFragmented(c.file, "A.MDF", c.fragments));
    const auto ext = v.Extents("A.MDF");
    ASSERT_FALSE(ext.empty());
    ASSERT_TRUE(v.Delete("A.MDF"));
    MakeLonely(v, ext[0], ext.back().firstSector + ext.back().sectors + 256);

    Result plain = RecoverHeaderless(v.Image(), dir / "plain.mdf", original, false, 0, true);
    Result deep = RecoverHeaderless(v.Image(), dir / "deep.mdf", original, true, 0, true);
    Report(c.name, plain, deep);
    EXPECT_TRUE(plain.remarks.empty());
    ASSERT_EQ(deep.remarks.size(), 1u);
    EXPECT_EQ(deep.remarks[0].rfind(kPageZeroMissing, 0), std::string::npos) << deep.remarks[0];
    ASSERT_TRUE(deep.written);
    EXPECT_EQ(deep.fidelity.wrong, 0);
    EXPECT_EQ(deep.fidelity.recovered, deep.fidelity.genuine);
  }
}

// Two databases of the same size and file id, one with a lonely page 0, the
// other without page 0: both are offered, each once, and each row rebuilds
// its own file.
TEST(DeepRecovery, TwoDatabasesOneWithoutItsFileHeaderPage) {
  auto dir = test::TempDir("deep_headerless_two");
  const auto a = Generate(dir / "a.mdf", 256, 13, "Lonely", "D:\\Data\\Lonely.mdf");
  const auto b = Generate(dir / "b.mdf", 256, 41, "Other", "D:\\Data\\Other.mdf");
  test::FatVolume v;
  test::FatOptions fo;
  fo.sectorsPerCluster = 1;
  ASSERT_TRUE(v.Create(dir / "vol.img", fo));
  ASSERT_TRUE(v.CopyInFragmented(dir / "a.mdf", "A.MDF", 3));
  ASSERT_TRUE(v.CopyInFragmented(dir / "b.mdf", "B.MDF", 3));
  const auto extA = v.Extents("A.MDF"), extB = v.Extents("B.MDF");
  ASSERT_FALSE(extA.empty());
  ASSERT_FALSE(extB.empty());
  ASSERT_TRUE(v.Delete("A.MDF"));
  ASSERT_TRUE(v.Delete("B.MDF"));
  MakeLonely(v, extA[0], std::max(extA.back().firstSector + extA.back().sectors,
                                  extB.back().firstSector + extB.back().sectors) + 256);
  WriteAt(v.Image(), (v.offsetSectors + extB[0].firstSector) * 512, kJunk);

  Result rowA = RecoverHeaderless(v.Image(), dir / "a_out.mdf", a, true, 0, true);
  ASSERT_EQ(rowA.remarks.size(), 2u);
  EXPECT_EQ(rowA.remarks[0].rfind(kPageZeroMissing, 0), std::string::npos) << rowA.remarks[0];
  EXPECT_EQ(rowA.remarks[1], std::string(kPageZeroMissing) + "D:\\Data\\Other.mdf");
  EXPECT_EQ(rowA.fidelity.wrong, 0);
  EXPECT_EQ(rowA.fidelity.recovered, rowA.fidelity.genuine);
  Result rowB = RecoverHeaderless(v.Image(), dir / "b_out.mdf", b, true, 1);
  Result plainB = RecoverHeaderless(v.Image(), dir / "b_plain.mdf", b, false, 1);
  Report("two_databases_headerless_one_fat32_512_torn", plainB, rowB);
  EXPECT_TRUE(plainB.remarks.empty());
  EXPECT_EQ(rowB.fidelity.wrong, 0);
  EXPECT_EQ(rowB.fidelity.recovered, rowB.fidelity.genuine);
}

// A file without page 0 that reaches just past its second PFS page, beside a
// larger database with the same file id: the other database's PFS pages do
// not lengthen it (they mark pages allocated where this file's GAM holds
// extents free), so the output is exactly as long as the original.
TEST(DeepRecovery, OtherDatabasesPfsPagesDoNotLengthenTheFile) {
  auto dir = test::TempDir("deep_headerless_other_pfs");
  const auto a = Generate(dir / "a.mdf", 8200, 7, "Short", "D:\\Data\\Short.mdf");
  Generate(dir / "b.mdf", 17000, 8, "Long", "D:\\Data\\Long.mdf");
  test::FatVolume v;
  test::FatOptions fo;
  fo.sectorsPerCluster = 1;
  fo.sizeBytes = (int64_t(a.size()) + 17000 * int64_t(kPageSize) + (12 << 20)) / (1 << 20) * (1 << 20);
  ASSERT_TRUE(v.Create(dir / "vol.img", fo));
  ASSERT_TRUE(v.CopyInFragmented(dir / "a.mdf", "A.MDF", 2));
  ASSERT_TRUE(v.CopyIn(dir / "b.mdf", "B.MDF"));
  const auto ext = v.Extents("A.MDF");
  ASSERT_FALSE(ext.empty());
  ASSERT_TRUE(v.Delete("A.MDF"));
  ASSERT_TRUE(v.Delete("B.MDF"));
  WriteAt(v.Image(), (v.offsetSectors + ext[0].firstSector) * 512, kJunk);

  Result deep = RecoverHeaderless(v.Image(), dir / "deep.mdf", a, true, 1);
  ASSERT_EQ(deep.remarks.size(), 2u);
  EXPECT_EQ(deep.remarks[1], std::string(kPageZeroMissing) + "D:\\Data\\Short.mdf");
  EXPECT_EQ(deep.output.size(), a.size());
  EXPECT_EQ(deep.fidelity.wrong, 0);
  EXPECT_EQ(deep.fidelity.recovered, deep.fidelity.genuine);
}

// Files whose head (pages 0, 1, 9 and 32) a new file overwrote, on FAT32 and
// NTFS: two deleted databases and, beside them, one run of a third. Deep
// recovery offers a row for each of the two (the lone run may have one of
// its own), shows where each begins (their names are equal), and rebuilds
// every surviving page of each, with no page of the others; the file cannot
// be attached, which the assembly log says. The real file where it is
// there, generated ones otherwise.
TEST(DeepRecovery, FilesWhoseHeadWasOverwritten) {
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mkntfs", "ntfscp"})) return;
  auto dir = test::TempDir("deep_headless");
  constexpr int64_t kHeadPages = 40;  // what the new file took
  std::vector<fs::path> files;
  const auto real = test::RealMdfFiles();
  if (!real.empty()) {
    files.push_back(test::RealMdfDir() / "database1-2012.mdf");
  } else {
    files.push_back(dir / "a.mdf");
    Generate(files.back(), 392, 61, "Alpha", "D:\\Data\\Alpha.mdf");
  }
  files.push_back(dir / "b.mdf");
  Generate(files.back(), 300, 62, "Bravo", "D:\\Data\\Bravo.mdf");
  // The lone run: pages 100 to 115 of a third database.
  const auto third = Generate(dir / "c.mdf", 300, 63, "Charlie", "D:\\Data\\Charlie.mdf");
  {
    std::ofstream(dir / "lone.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(third.data()) + 100 * kPageSize, 16 * kPageSize);
  }
  std::vector<std::vector<uint8_t>> originals;
  for (const auto& f : files) originals.push_back(test::ReadFileBytes(f));

  for (bool ntfs : {false, true}) {
    SCOPED_TRACE(ntfs ? "ntfs" : "fat32");
    const fs::path image = dir / "vol.img";
    test::FatVolume fat;
    test::NtfsVolume nt;
    int64_t offset = 0;
    std::vector<std::vector<test::Extent>> extents;
    if (ntfs) {
      test::NtfsOptions no;
      no.sizeBytes = 24 << 20;
      ASSERT_TRUE(nt.Create(image, no));
      ASSERT_TRUE(nt.CopyIn(dir / "lone.bin", "LONE.BIN"));
      for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(nt.CopyIn(files[i], "DB" + std::to_string(i) + ".MDF"));
      for (size_t i = 0; i < files.size(); ++i) extents.push_back(nt.Extents("DB" + std::to_string(i) + ".MDF"));
      for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(nt.FreeClusters("DB" + std::to_string(i) + ".MDF"));
      ASSERT_TRUE(nt.FreeClusters("LONE.BIN"));
    } else {
      test::FatOptions fo;
      fo.sectorsPerCluster = 8;
      ASSERT_TRUE(fat.Create(image, fo));
      offset = fat.offsetSectors;
      ASSERT_TRUE(fat.CopyIn(dir / "lone.bin", "LONE.BIN"));
      for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(fat.CopyInFragmented(files[i], "DB" + std::to_string(i) + ".MDF", 4));
      for (size_t i = 0; i < files.size(); ++i) extents.push_back(fat.Extents("DB" + std::to_string(i) + ".MDF"));
      for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(fat.Delete("DB" + std::to_string(i) + ".MDF"));
      ASSERT_TRUE(fat.Delete("LONE.BIN"));
    }
    // The new file's bytes over the first pages of each, run after run.
    std::vector<int64_t> firstSurviving;  // volume sector of each file's first surviving page that is not empty
    for (size_t i = 0; i < extents.size(); ++i) {
      const auto& ext = extents[i];
      ASSERT_FALSE(ext.empty());
      int64_t left = kHeadPages * 16;
      for (const auto& e : ext) {
        const int64_t n = std::min(left, e.sectors);
        if (n > 0) WriteAt(image, (offset + e.firstSector) * 512, std::vector<char>(size_t(n) * 512, '\x5A'));
        left -= n;
      }
      // A generated file may hold unused (all-zero) pages after its head;
      // its pages begin to survive at the first one that is not.
      int64_t page = kHeadPages;
      const auto& bytes = originals[i];
      while ((page + 1) * kPageSize <= int64_t(bytes.size()) &&
             std::all_of(bytes.begin() + page * kPageSize, bytes.begin() + (page + 1) * kPageSize,
                         [](uint8_t b) { return b == 0; }))
        ++page;
      int64_t skip = page * 16;
      firstSurviving.push_back(-1);
      for (const auto& e : ext) {
        if (skip < e.sectors) {
          firstSurviving.back() = e.firstSector + skip;
          break;
        }
        skip -= e.sectors;
      }
    }

    Session s;
    test::FakePerson person;
    test::RecoverOptions opt;
    opt.volume = true;
    opt.deep = true;
    ASSERT_TRUE(test::ScanImage(s, person, image, opt));
    const Catalogue& cat = s.catalogue;
    std::string rows;
    for (size_t k = 0; k < cat.databaseFiles.size(); ++k)
      rows += cat.databaseFiles.Remark(cat.store, k) + " at sector " +
              std::to_string(cat.databaseFiles.FragmentOf(cat.store, k).startSector) + "\n";
    SCOPED_TRACE("rows:\n" + rows);
    std::vector<uint8_t> lone(third.begin() + 100 * kPageSize, third.begin() + 116 * kPageSize);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].filename().string());
      // The row whose first run begins where the file's pages begin to survive.
      int row = -1;
      for (size_t k = 0; k < cat.databaseFiles.size(); ++k)
        if (cat.databaseFiles.FragmentOf(cat.store, k).startSector == offset + firstSurviving[i]) row = int(k);
      ASSERT_GE(row, 0) << "no row for the file at sector " << offset + firstSurviving[i];
      // No page 32 survives to name it; the rows' equal names are told apart
      // by where each begins.
      EXPECT_EQ(cat.databaseFiles.Remark(cat.store, size_t(row)), std::string(kPageZeroMissing) + kNoHeadName +
                                                                       kStartSectorNote +
                                                                       std::to_string(offset + firstSurviving[i]));
      for (size_t k = 0; k < cat.databaseFiles.size(); ++k)  // one row for the file
        if (int(k) != row) {
          const Fragment& f = cat.databaseFiles.FragmentOf(cat.store, k);
          const auto& ext = extents[i];
          const bool inside = std::any_of(ext.begin(), ext.end(), [&](const test::Extent& e) {
            return f.startSector >= offset + e.firstSector && f.startSector < offset + e.firstSector + e.sectors;
          });
          EXPECT_FALSE(inside) << "a second row, at sector " << f.startSector;
        }
      const test::Recovery r = test::RebuildRow(s, person, row, dir / "out.mdf");
      ASSERT_TRUE(r.analysed);
      ASSERT_TRUE(r.written.complete);
      EXPECT_TRUE(person.Logged(Log::Assembly, kHeaderlessWritten));
      const auto output = test::ReadFileBytes(dir / "out.mdf");
      std::vector<bool> surviving(originals[i].size() / kPageSize, true);
      for (int64_t p = 0; p < kHeadPages; ++p) surviving[size_t(p)] = false;
      const auto f = test::Compare(originals[i], output, surviving);
      std::printf("[deep] head overwritten, %s, %s: %lld/%lld surviving pages back, %lld foreign\n",
                  ntfs ? "ntfs" : "fat32", files[i].filename().string().c_str(), (long long)f.recovered,
                  (long long)f.genuine, (long long)f.wrong);
      EXPECT_EQ(f.wrong, 0) << "first foreign page " << (f.wrongPages.empty() ? -1 : f.wrongPages[0]);
      EXPECT_EQ(f.recovered, f.genuine) << "first missing page " << (f.missing.empty() ? -1 : f.missing[0]);
      // No page of the lone run, wherever it would stand.
      for (size_t at = 0; at + kPageSize <= output.size(); at += kPageSize)
        for (size_t q = 0; q < lone.size(); q += kPageSize)
          EXPECT_FALSE(std::equal(lone.begin() + ptrdiff_t(q), lone.begin() + ptrdiff_t(q + kPageSize),
                                  output.begin() + ptrdiff_t(at)))
              << "page " << at / kPageSize << " is the lone run's";
    }
  }
}

}  // namespace
}  // namespace sorrelon
