// Whole recoveries through the core on generated database files placed in
// disk images: contiguous, in shuffled pieces, two databases interleaved,
// and with part of the file overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <random>
#include <thread>

#include "catalogue/lists.h"
#include "scan/scan.h"

#include "tests/support/image.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

using test::Compare;
using test::FakePerson;
using test::Image;

// The generated file must be exactly pages × kPageSize bytes. Later page-by-page comparisons index
// the file on that assumption.
std::vector<uint8_t> Generate(int32_t pages, uint64_t seed, const std::string& name,
                              mdfgen::Protection prot = mdfgen::Protection::kChecksum) {
  mdfgen::Options o;
  o.pages = pages;
  o.seed = seed;
  o.physicalName = "D:\\Data\\" + name + ".mdf";
  o.logicalName = name;
  o.protection = prot;
  o.objects = 5;
  auto bytes = mdfgen::GenerateFile(o);
  EXPECT_EQ(bytes.size(), size_t(pages) * kPageSize);
  return bytes;
}

// Cuts the file into pieces of 1..maxPieces pages and places them at
// shuffled positions, each piece at a multiple of `align` sectors, with gaps.
struct Placement {
  // firstPage and pages index the database file; sector is where the piece was put in the image.
  int64_t firstPage, pages, sector;
};
std::vector<Placement> Scatter(Image& img, const std::vector<uint8_t>& file, int64_t base, uint32_t seed,
                               int maxPieces = 24, int64_t align = 16) {
  std::mt19937 rng(seed);
  const int64_t pages = int64_t(file.size() / kPageSize);
  std::vector<Placement> pieces;
  for (int64_t p = 0; p < pages;) {
    // Piece lengths are random in 1..maxPieces pages. The last piece is cut to what remains, so
    // the pieces always cover the file exactly once.
    int64_t n = std::min<int64_t>(pages - p, 1 + rng() % maxPieces);
    pieces.push_back({p, n, 0});
    p += n;
  }
  std::vector<size_t> order(pieces.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  int64_t at = base;
  for (size_t i : order) {
    // Gaps are 1 to 4 multiples of align. With align 16 a piece is preceded by 16 to 64 unused
    // sectors, so no two pieces touch.
    at += align * (1 + rng() % 4);  // a gap before every piece
    pieces[i].sector = at;
    img.PutPages(at, file, pieces[i].firstPage, pieces[i].pages);
    // Each page takes 16 sectors: a 3-page piece at sector 2080 ends at 2128, before the next gap.
    at += pieces[i].pages * 16;
  }
  return pieces;
}

TEST(Recovery, ContiguousFileComesBackWhole) {
  // Both page-protection kinds must survive a plain contiguous recovery.
  for (auto prot : {mdfgen::Protection::kChecksum, mdfgen::Protection::kTornBits}) {
    auto file = Generate(900, 11, "Contiguous", prot);
    auto dir = test::TempDir("rec_contig");
    // The file is placed at sector 4096, with 2048 spare sectors after it.
    Image img(4096 + 900 * 16 + 2048, 3);
    img.PutPages(4096, file, 0, 900);
    img.Write(dir / "d.img");
    Session s;
    FakePerson person;
    auto r = test::RecoverImage(s, person, dir / "d.img", dir / "out.mdf");
    ASSERT_TRUE(r.analysed);
    ASSERT_TRUE(r.written.complete);
    auto out = test::ReadFileBytes(dir / "out.mdf");
    EXPECT_EQ(out.size(), file.size());
    auto f = Compare(file, out);
    EXPECT_EQ(f.recovered, f.genuine);
    EXPECT_EQ(f.wrong, 0);
    // A whole file gives a check that reports nothing missing, only the closing line.
    EXPECT_EQ(r.checkLines, std::vector<std::string>{"检测完毕"});
    EXPECT_EQ(s.analysis.databasePath, "D:\\Data\\Contiguous.mdf");
    EXPECT_EQ(s.analysis.filePageCount, 900);
  }
}

TEST(Recovery, ShuffledPiecesComeBackInPageOrder) {
  auto file = Generate(1500, 21, "Pieces");
  auto dir = test::TempDir("rec_pieces");
  Image img(2048 + 1500 * 16 * 2 + 20000, 5);
  Scatter(img, file, 2048, 77);
  img.Write(dir / "d.img");
  Session s;
  FakePerson person;
  auto r = test::RecoverImage(s, person, dir / "d.img", dir / "out.mdf");
  ASSERT_TRUE(r.analysed);
  ASSERT_TRUE(r.written.complete);
  auto f = Compare(file, test::ReadFileBytes(dir / "out.mdf"));
  EXPECT_EQ(f.recovered, f.genuine) << "first missing page " << (f.missing.empty() ? -1 : f.missing[0]);
  EXPECT_EQ(f.wrong, 0);
  // Either the second search found no further fragments, or the check had nothing to report.
  EXPECT_TRUE(person.Logged(Log::Assembly, "本次找到碎片数量0。二次查找完毕") || r.checkLines.size() == 1);
}

TEST(Recovery, TwoInterleavedDatabasesAreRebuiltWithoutEachOthersPages) {
  auto a = Generate(1200, 31, "Alpha");
  auto b = Generate(1000, 32, "Bravo");
  auto dir = test::TempDir("rec_two");
  Image img(2048 + (1200 + 1000) * 16 * 2 + 40000, 9);
  // Alternate pieces of both files across the image.
  std::mt19937 rng(5);
  // Every piece is 16 pages long, except where a file runs out.
  std::vector<std::pair<const std::vector<uint8_t>*, int64_t>> pieces;  // (file, first page), 16 pages each
  for (int64_t p = 0; p < 1200; p += 16) pieces.push_back({&a, p});
  for (int64_t p = 0; p < 1000; p += 16) pieces.push_back({&b, p});
  std::shuffle(pieces.begin(), pieces.end(), rng);
  int64_t at = 2048;
  for (auto& [file, first] : pieces) {
    // Alpha's 1200 pages split evenly into 16-page pieces. Bravo's last piece starts at page 992
    // and holds min(16, 1000 − 992) = 8 pages.
    int64_t n = std::min<int64_t>(16, int64_t(file->size() / kPageSize) - first);
    at += 16 * (1 + rng() % 3);
    img.PutPages(at, *file, first, n);
    at += n * 16;
  }
  img.Write(dir / "d.img");
  // Header fragments of 16 pages name no file: the rows are told apart by
  // size, and SEARCH MORE completes the name from page 32.
  for (auto [name, orig, size] : {std::tuple{"Alpha", &a, "size:9600KB"}, std::tuple{"Bravo", &b, "size:8000KB"}}) {
    Session s;
    FakePerson person;
    test::RecoverOptions opt;
    // The databases are picked by size text: 1200 pages at 8 KB make 9600KB, and 1000 make 8000KB.
    opt.dbName = size;
    auto r = test::RecoverImage(s, person, dir / "d.img", dir / (std::string(name) + ".mdf"), opt);
    ASSERT_TRUE(r.analysed) << name;
    ASSERT_TRUE(r.written.complete) << name;
    auto f = Compare(*orig, test::ReadFileBytes(dir / (std::string(name) + ".mdf")));
    EXPECT_EQ(f.wrong, 0) << name << " first wrong page " << (f.wrongPages.empty() ? -1 : f.wrongPages[0]);
    EXPECT_EQ(f.recovered, f.genuine) << name << " first missing page " << (f.missing.empty() ? -1 : f.missing[0]);
    EXPECT_EQ(s.analysis.databasePath, std::string("D:\\Data\\") + name + ".mdf");
    EXPECT_EQ(*s.catalogue.assemblyList.rows[0].remarkCell,
              std::string("D:\\Data\\") + name + ".mdf:" + std::to_string(orig->size() / 1024) + "KB");
  }
}

TEST(Recovery, OverwrittenPagesAreReportedAndWrittenAsZeroPages) {
  auto file = Generate(800, 41, "Partial");
  auto dir = test::TempDir("rec_partial");
  Image img(4096 + 800 * 16 + 2048, 0);
  img.PutPages(4096, file, 0, 800);
  // Pages 300..339 overwritten by noise.
  std::vector<uint8_t> noise(40 * kPageSize);
  std::mt19937 rng(1);
  for (auto& c : noise) c = uint8_t(rng());
  // The noise starts at sector 4096 + 300 × 16 = 8896 and spans 40 pages, 640 sectors, covering
  // exactly pages 300..339.
  img.Put(4096 + 300 * 16, noise);
  img.Write(dir / "d.img");
  Session s;
  FakePerson person;
  auto r = test::RecoverImage(s, person, dir / "d.img", dir / "out.mdf");
  ASSERT_TRUE(r.written.complete);
  auto out = test::ReadFileBytes(dir / "out.mdf");
  std::vector<bool> survives(800, true);
  for (int p = 300; p < 340; ++p) survives[size_t(p)] = false;
  // The mask leaves the overwritten pages out of the comparison, so only surviving pages count as
  // recoverable.
  auto f = Compare(file, out, survives);
  EXPECT_EQ(f.recovered, f.genuine);
  EXPECT_EQ(f.wrong, 0);
  // CHECK names the lost allocated pages; the output holds zero pages there.
  auto layout = mdfgen::Plan([] {
    mdfgen::Options o;
    o.pages = 800;
    o.seed = 41;
    o.physicalName = "D:\\Data\\Partial.mdf";
    o.logicalName = "Partial";
    o.objects = 5;
    return o;
  }());
  ASSERT_TRUE(layout);
  for (int p = 300; p < 340; ++p) {
    bool listed = std::find(r.checkLines.begin(), r.checkLines.end(), "缺少页面" + std::to_string(p)) != r.checkLines.end();
    // A lost page is listed exactly when it was allocated; a lost free page is not reported.
    EXPECT_EQ(listed, layout->Allocated(p)) << p;
    EXPECT_TRUE(std::all_of(out.begin() + p * kPageSize, out.begin() + (p + 1) * kPageSize, [](uint8_t c) { return c == 0; }));
  }
  EXPECT_EQ(r.checkLines.back(), "检测完毕");
}

// A reader as slow as a failing disk: every read takes 5 ms.
class SlowReader : public SectorReader {
 public:
  using SectorReader::SectorReader;
  std::atomic<bool> slow{false};
  std::atomic<int64_t> reads{0};
  // Every read is counted. The delay applies only once slow is set, so the scan that runs before
  // the analysis goes at full speed.
  int64_t ReadSectorsUpTo(uint32_t count, void* buf, int64_t first) override {
    ++reads;
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return SectorReader::ReadSectorsUpTo(count, buf, first);
  }
};

TEST(Recovery, StopEndsTheAutomaticAnalysisWithinASecondAndKeepsWhatItFound) {
  auto file = Generate(3000, 41, "Stopped");
  auto dir = test::TempDir("rec_stop");
  Image img(2048 + 3000 * 16 * 3 + 20000, 5);
  // Pieces of at most 3 pages make many fragments, so the slowed analysis is still running when
  // STOP comes.
  Scatter(img, file, 2048, 78, /*maxPieces=*/3);
  img.Write(dir / "d.img");
  DataSource ds;
  ds.sourceChosen = true;
  ds.devicePath = (dir / "d.img").string();
  SlowReader reader(ds);
  ds.sectorBound = ds.endSector = reader.SourceSectors();
  FragmentReader fragments(ds, reader);
  Catalogue cat;
  FreeSpaceMap map;
  AnalysisState state;
  FakePerson person;
  std::atomic<bool> scanStopped{false}, stop{false};
  ScanParams p;
  p.end = ds.endSector;
  // 16 sectors per cluster matches the 16-sector alignment Scatter uses.
  p.sectorsPerCluster = 16;
  RunScan(p, ds, reader, cat, map, scanStopped, person);
  RebuildDatabaseFileList(cat.store, cat.databaseFiles);
  ASSERT_EQ(cat.databaseFiles.size(), 1u);

  AnalysisContext ctx{ds, fragments, cat, state, person, &stop};
  reader.slow = true;
  auto run = std::async(std::launch::async, [&] { return RunAnalysis(ctx, 0, /*automatic=*/true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Half a second in, the analysis must still be running. Otherwise the stop latency below would
  // measure nothing.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the analysis ended before STOP";
  const auto stopAt = std::chrono::steady_clock::now();
  stop = true;
  const bool finished = run.get();
  const double latency = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
  std::printf("[stop] automatic analysis ended %.3f s after STOP (%lld reads), %zu assembly rows kept\n", latency,
              (long long)reader.reads.load(), cat.assemblyList.size());
  // A stopped analysis answers false, and must not log the normal end message.
  EXPECT_FALSE(finished);
  EXPECT_LT(latency, 1.0);
  EXPECT_TRUE(person.Logged(Log::Analysis, "用户终止"));
  EXPECT_FALSE(person.Logged(Log::Analysis, "分析已正常结束,请组合前进行二次查找"));
  // Rows assembled before the stop must remain in the catalogue.
  EXPECT_GE(cat.assemblyList.size(), 2u) << "what was found before STOP is kept";
}

}  // namespace
}  // namespace sorrelon
