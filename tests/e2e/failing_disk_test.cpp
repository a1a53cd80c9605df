// The command line on a failing disk: an image served by faultfs, whose reads
// of chosen sectors fail with EIO, read through a read-only loop device (or,
// where loop devices are missing, as the served file). The commands meet the
// errors through pread, say so in the system's own messages, never hang, and
// recover every readable page; the figures against the same recovery without
// errors are printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/list_commands.h"
#include "scan/free_space.h"
#include "scan/scan.h"
#include "tests/support/failing_disk.h"
#include "tests/support/fake_person.h"
#include "tests/support/image.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;
using test::FailingDisk;
using test::FaultRange;

std::string Q(const std::string& p) { return "'" + p + "'"; }

// A generated database file in ten pieces on a 40 MB whole-disk image of
// noise, each piece at a sector that is a multiple of 64.
struct ScatteredDisk {
  static constexpr int32_t kPages = 4000;
  static constexpr int64_t kSectors = 81920;
  static constexpr int kPieces = 10;
  static constexpr int64_t kFirst = 1024, kGap = 1024;
  fs::path dir, image;
  std::vector<uint8_t> file;

  explicit ScatteredDisk(const std::string& name) {
    dir = test::TempDir(name);
    image = dir / "disk.img";
    mdfgen::Options o;
    o.pages = kPages;
    o.seed = 12;
    file = mdfgen::GenerateFile(o);
    test::Image img(kSectors, 91);
    for (int i = 0; i < kPieces; ++i) img.PutPages(SectorOfPage(i * kPages / kPieces), file, i * kPages / kPieces, kPages / kPieces);
    img.Write(image);
  }
  // Where page `p` of the file lies.
  static int64_t SectorOfPage(int32_t p) {
    const int32_t per = kPages / kPieces;
    return kFirst + (p / per) * (int64_t(per) * 16 + kGap) + int64_t(p % per) * 16;
  }
};

struct CliRun {
  int rc = -1;
  std::string out;
  double seconds = 0;
};

// Runs the command line; a command that hangs is ended after two minutes
// (status 124).
CliRun Cli(const std::string& args) {
  CliRun r;
  const auto t0 = std::chrono::steady_clock::now();
  r.rc = test::Run("timeout 120 " + std::string(SORRELON_CLI) + " " + args, &r.out);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

// The numbers of an array of the JSON report ("key": [N, ...]).
// Serves `image` with a loop device over it, or as the served file where
// loop devices are missing; empty when it serves, else why not.
std::string ServeBest(FailingDisk& disk, const fs::path& image, std::string* road) {
  std::string why = disk.Serve(image, FailingDisk::Road::LoopDevice);
  *road = "loop device";
  if (why.rfind("no loop device", 0) == 0 || why.rfind("losetup", 0) == 0) {
    std::cerr << "[faults] " << why << "; reading the served file instead\n";
    why = disk.Serve(image, FailingDisk::Road::FuseFile);
    *road = "served file";
  }
  return why;
}

TEST(FailingDisk, RecoveryWithOnePercentOfItsRangesUnreadable) {
  ScatteredDisk d("failing_disk_measure");
  FailingDisk disk;
  std::string road;
  if (std::string why = ServeBest(disk, d.image, &road); !why.empty()) GTEST_SKIP() << why;

  // 1 % of the image's 64-sector ranges, chosen at random; the range that
  // holds pages 0 and 1 and the one that holds page 32 are left readable
  // (without them no database file is found at all).
  const int64_t ranges = ScatteredDisk::kSectors / 64;
  const std::set<int64_t> spared = {ScatteredDisk::SectorOfPage(0) / 64, ScatteredDisk::SectorOfPage(32) / 64};
  std::set<int64_t> bad;
  std::mt19937 rng(2026);
  while (int64_t(bad.size()) < ranges / 100) {
    const int64_t r = int64_t(rng() % uint64_t(ranges));
    if (!spared.count(r)) bad.insert(r);
  }
  std::vector<FaultRange> faults;
  for (int64_t r : bad) faults.push_back({r * 64, 64, 0});
  // Genuine pages of the file lying on unreadable sectors.
  std::vector<bool> onBad(ScatteredDisk::kPages, false);
  for (int32_t p = 0; p < ScatteredDisk::kPages; ++p) onBad[size_t(p)] = bad.count(ScatteredDisk::SectorOfPage(p) / 64) > 0;

  const std::string source = Q(disk.Path());
  auto recover = [&](const std::string& name) {
    return Cli("recover " + source + " --disk -q -o " + Q((d.dir / (name + ".mdf")).string()) + " --report " +
               Q((d.dir / (name + ".json")).string()));
  };
  const CliRun clean = recover("clean");
  ASSERT_EQ(clean.rc, 0) << clean.out;
  const test::Fidelity cleanF = test::Compare(d.file, test::ReadFileBytes(d.dir / "clean.mdf"));

  disk.SetFaults(faults);
  const CliRun faulty = recover("faulty");
  EXPECT_EQ(faulty.rc, 0) << faulty.out;
  const std::vector<uint8_t> faultyBytes =
      fs::exists(d.dir / "faulty.mdf") ? test::ReadFileBytes(d.dir / "faulty.mdf") : std::vector<uint8_t>{};
  const test::Fidelity faultyF = test::Compare(d.file, faultyBytes);

  // The clean recovery's pages that lie on unreadable sectors: those must be
  // missing, listed by CHECK in the report; every other page must be back.
  std::set<int64_t> lost;
  const std::vector<uint8_t> cleanBytes = test::ReadFileBytes(d.dir / "clean.mdf");
  for (int32_t p = 0; p < ScatteredDisk::kPages; ++p)
    if (onBad[size_t(p)] && test::IsGenuinePage(d.file.data() + size_t(p) * kPageSize, p) &&
        std::equal(d.file.begin() + ptrdiff_t(p) * kPageSize, d.file.begin() + ptrdiff_t(p + 1) * kPageSize,
                   cleanBytes.begin() + ptrdiff_t(p) * kPageSize))
      lost.insert(p);
  int64_t onBadPages = 0;
  for (bool b : onBad) onBadPages += b;
  const std::set<int64_t> missing = test::ReportNumbers(d.dir / "faulty.json", "missingPages");
  int64_t lostListed = 0;
  for (int64_t p : lost) lostListed += missing.count(p);

  std::printf("[faults] %s, %lld of %lld 64-sector ranges unreadable (%lld pages of the file on them): "
              "clean %lld/%lld pages in %.2f s; with errors %lld/%lld (clean minus %lld on bad sectors: %lld) "
              "in %.2f s, time x%.1f; %lld reads answered EIO; report: %lld missing pages, %lld of them on bad sectors\n",
              road.c_str(), (long long)bad.size(), (long long)ranges, (long long)onBadPages,
              (long long)cleanF.recovered, (long long)cleanF.genuine, clean.seconds, (long long)faultyF.recovered,
              (long long)faultyF.genuine, (long long)lost.size(), (long long)(cleanF.recovered - int64_t(lost.size())),
              faulty.seconds, faulty.seconds / clean.seconds, (long long)disk.EioReplies(), (long long)missing.size(),
              (long long)lostListed);
  std::fflush(stdout);
  EXPECT_EQ(faultyF.wrong, 0);
  EXPECT_EQ(faultyF.recovered, cleanF.recovered - int64_t(lost.size())) << faulty.out.substr(0, 4000);
  EXPECT_EQ(lostListed, int64_t(lost.size())) << "pages on bad sectors not listed as missing";
  EXPECT_GT(disk.EioReplies(), 0);
}

// Every command that reads the source, on the failing disk: the scan logs the
// unreadable sectors and records the pages around them; a saved scan made
// before the sectors failed leads SEARCH and the exports into them, and each
// says so with the system's message and fails; nothing hangs.
TEST(FailingDisk, EveryCommandMeetsTheErrorsThroughTheDevice) {
  ScatteredDisk d("failing_disk_commands");
  FailingDisk disk;
  std::string road;
  if (std::string why = ServeBest(disk, d.image, &road); !why.empty()) GTEST_SKIP() << why;
  const std::string src = Q(disk.Path());
  auto at = [&](const std::string& name) { return Q((d.dir / name).string()); };
  if (road == "loop device") {
    const CliRun listed = Cli("sources");
    EXPECT_NE(listed.out.find(disk.Path() + " "), std::string::npos) << listed.out;
  }
  ASSERT_EQ(Cli("scan " + src + " --disk -q --save " + at("before.sif")).rc, 0);

  // A genuine page inside the first piece, and a range of noise, fail from now on.
  int32_t bad = 150;
  auto genuine = [&](int32_t p) { return test::IsGenuinePage(d.file.data() + size_t(p) * kPageSize, p); };
  while (!genuine(bad - 1) || !genuine(bad) || !genuine(bad + 1)) ++bad;
  const int64_t badSector = ScatteredDisk::SectorOfPage(bad);
  disk.SetFaults({{badSector, 16, 0}, {78000, 64, 0}});
  fs::create_directories(d.dir / "pieces");
  const std::string readError = "提示: read disk error";
  struct Step {
    std::string args;
    int rc;
    std::vector<std::string> said;
  } steps[] = {
      {"scan " + src + " --disk -q", 0, {"8192error1sec" + std::to_string(badSector), "512error1sec78000"}},
      // The content file holds each fragment's lead-in (the sectors before
      // it), and the lead-in of the fragment behind the page is unreadable.
      {"scan " + src + " --disk -q --save " + at("after.sif") + " --content " + at("after.spc"), 1, {readError}},
      {"recover " + src + " --disk -q -o " + at("fresh.mdf") + " --report " + at("fresh.json"), 0, {"written "}},
      {"recover --scan-info " + at("after.sif") + " " + src + " -q -o " + at("saved-after.mdf"), 0, {"written "}},
      {"export " + src + " --disk -q --fragments all --combined " + at("fresh.bin"), 0, {"exported "}},
      {"recover --scan-info " + at("before.sif") + " " + src + " -q -o " + at("saved.mdf"), 1,
       {readError, "提示: get page info error", "the analysis did not finish"}},
      {"export --scan-info " + at("before.sif") + " " + src + " -q --fragments all --combined " + at("saved.bin"), 1,
       {readError, "the export did not finish"}},
      {"export --scan-info " + at("before.sif") + " " + src + " -q --fragments all --per-fragment " + at("pieces"), 1,
       {readError, "the export did not finish"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    const CliRun r = Cli(s.args);
    EXPECT_EQ(r.rc, s.rc) << r.out.substr(0, 3000);
    for (const std::string& line : s.said) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out.substr(0, 3000);
  }
  // Both recoveries made after the sectors failed lack that page alone.
  for (const char* out : {"fresh.mdf", "saved-after.mdf"}) {
    SCOPED_TRACE(out);
    const test::Fidelity f = test::Compare(d.file, test::ReadFileBytes(d.dir / out));
    EXPECT_EQ(f.wrong, 0);
    EXPECT_EQ(f.missing, std::vector<int64_t>{bad});
  }
  EXPECT_EQ(test::ReportNumbers(d.dir / "fresh.json", "missingPages"), std::set<int64_t>{bad});
}

// A slow disk (every read the kernel passes on waits 20 ms): the scan finds
// the same fragments as on the fast disk, and STOP ends it after the window
// being read. The stop latency and the times are printed.
TEST(FailingDisk, ASlowDiskScansAlikeAndStops) {
  ScatteredDisk d("failing_disk_slow");
  FailingDisk disk;
  std::string road;
  if (std::string why = ServeBest(disk, d.image, &road); !why.empty()) GTEST_SKIP() << why;
  struct Scanned {
    ScanEnd end;
    std::vector<std::pair<int64_t, int32_t>> fragments;  // start sector, start page
    double seconds, stopLatency = 0;
  };
  auto scan = [&](double stopAfter) {
    DataSource ds;
    ds.sourceChosen = true;
    ds.devicePath = disk.Path();
    ds.sectorBound = ds.endSector = ScatteredDisk::kSectors;
    SectorReader reader(ds);
    Catalogue cat;
    FreeSpaceMap map;
    test::FakePerson person;
    ScanParams p;
    p.end = ds.sectorBound;
    p.sectorsPerCluster = 8;
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
      if (stopAfter <= 0) return;
      std::this_thread::sleep_for(std::chrono::duration<double>(stopAfter));
      stoppedAt = std::chrono::steady_clock::now();
      stop = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    Scanned out;
    out.end = RunScan(p, ds, reader, cat, map, stop, person);
    const auto t1 = std::chrono::steady_clock::now();
    stopper.join();
    out.seconds = std::chrono::duration<double>(t1 - t0).count();
    if (stopAfter > 0) out.stopLatency = std::chrono::duration<double>(t1 - stoppedAt).count();
    for (size_t i = 0; i < cat.store.size(); ++i) out.fragments.emplace_back(cat.store[i].startSector, cat.store[i].startPage);
    return out;
  };
  const Scanned fast = scan(0);
  ASSERT_EQ(fast.end, ScanEnd::Finished);
  disk.SetFaults({{0, ScatteredDisk::kSectors, 20}});
  const Scanned slow = scan(0);
  EXPECT_EQ(slow.end, ScanEnd::Finished);
  EXPECT_EQ(slow.fragments, fast.fragments);
  const Scanned stopped = scan(slow.seconds / 4);
  EXPECT_EQ(stopped.end, ScanEnd::Stopped);
  EXPECT_LT(stopped.stopLatency, slow.seconds / 2) << "STOP waited for much more than the window being read";
  std::printf("[faults] %s, every read 20 ms slower: scan %.2f s (fast %.2f s), %zu fragments alike; "
              "STOP after %.2f s ended it %.2f s later\n",
              road.c_str(), slow.seconds, fast.seconds, slow.fragments.size(), slow.seconds / 4, stopped.stopLatency);
}

}  // namespace
}  // namespace sorrelon
