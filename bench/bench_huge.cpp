// The whole recovery at the scale of SQL Server's limits without terabytes of
// disk: a source synthesised on the fly, DISK-GB large (default 16 TB), that
// holds FRAGMENTS runs (default 20,000,000) of a database whose page 0 says
// 2^31 - 1 pages, the runs in a random order over the disk and everything
// between them reading as zeros. Measured in one run: a plain read of the
// whole source (the baseline), the scan, SEARCH + SEARCH MORE + CHECK, and
// CREATE MDF writing the file to /dev/null (the room it would take is the
// pages written from fragments; the rest are holes); each time against the
// baseline, peak memory and bytes per fragment beside them.
//
//   bench_huge [DISK-GB] [FRAGMENTS] [PAGES-PER-FRAGMENT]
//
// The first run holds pages 0 to 39 (file header, PFS, name page); run i
// then holds the next PAGES-PER-FRAGMENT pages (data pages of one object,
// linked both ways), so the database's first pages are present and its long
// tail is not, as after a partial overwrite of a huge file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis.h"
#include "assembly/mdf_writer.h"
#include "base/person.h"
#include "bench/bench_support.h"
#include "catalogue/lists.h"
#include "scan/scan.h"
#include "tools/mdfgen/mdfgen.h"

using namespace sorrelon;
using bench::Clock;
using bench::PeakRssMb;
using bench::Seconds;

namespace {

constexpr int32_t kHeadPages = 40;
constexpr int32_t kPageCount = 2147483647;

// The disk: run i lies at the start of slot perm[i]; a slot is as long as
// the disk divided by the number of runs, rounded down to whole pages so
// every run starts on a cluster boundary as a file system places it.
class SyntheticDisk final : public SectorReader {
 public:
  SyntheticDisk(const DataSource& ds, int64_t sectors, int64_t runs, int32_t pagesPerRun)
      : SectorReader(ds), sectors_(sectors), runs_(runs), pagesPerRun_(pagesPerRun), slot_(sectors / runs / kSectorsPerPage * kSectorsPerPage),
        runAt_(size_t(runs)) {
    std::vector<int32_t> perm(static_cast<size_t>(runs));
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), std::mt19937_64(7));
    for (int64_t i = 0; i < runs; ++i) runAt_[size_t(perm[size_t(i)])] = int32_t(i);  // slot -> run
  }

  int64_t SourceSectors() override { return sectors_; }

  int64_t ReadSectorsUpTo(uint32_t count, void* buf, int64_t first) override {
    if (first < 0 || first >= sectors_) return -1;
    const int64_t n = std::min<int64_t>(count, sectors_ - first);
    auto* out = static_cast<uint8_t*>(buf);
    // Large reads reuse a buffer: only what the last read put there is
    // cleared, so holes cost nothing, as on a sparse disk.
    if (count > 64) {
      auto& dirty = dirty_[buf];
      for (auto [off, len] : dirty) std::memset(out + off, 0, len);
      dirty.clear();
      Fill(first, n, out, &dirty);
    } else {
      std::memset(out, 0, size_t(count) * 512);
      Fill(first, n, out, nullptr);
    }
    return n;
  }

  // Page `p` of the database as written.
  void BuildPage(int32_t p, uint8_t* page) const {
    std::memset(page, 0, kPageSize);
    if (p == 0) {
      mdfgen::BuildFileHeaderPage(page, kPageCount, "Huge", 1);
    } else if (p == 1 || p % 8088 == 0) {
      std::vector<uint8_t> bytes(8088, 0x40);
      mdfgen::BuildPfsPage(page, p, bytes, 1);
    } else if (p == 32) {
      mdfgen::BuildNamePage(page, "Huge", "D:\\Data\\Huge.mdf", 1);
    } else {
      mdfgen::Header h;
      h.objectId = 100;
      h.pageId = p;
      h.prevPageId = p > kHeadPages ? p - 1 : 0;
      h.nextPageId = p + 1;
      h.prevFileId = h.prevPageId ? 1 : 0;
      h.nextFileId = 1;
      h.slotCount = 1;
      mdfgen::WriteHeader(page, h);
    }
    mdfgen::ProtectPage(page, mdfgen::Protection::kNone);
  }

  int64_t PresentPages() const { return kHeadPages + (runs_ - 1) * pagesPerRun_; }

 private:
  int32_t RunPages(int64_t run) const { return run == 0 ? kHeadPages : pagesPerRun_; }
  int32_t FirstPage(int64_t run) const { return run == 0 ? 0 : int32_t(kHeadPages + (run - 1) * pagesPerRun_); }

  // The pages of the runs that touch sectors [first, first + n).
  void Fill(int64_t first, int64_t n, uint8_t* out, std::vector<std::pair<size_t, size_t>>* dirty) {
    for (int64_t slot = first / slot_; slot < runs_ && slot * slot_ < first + n; ++slot) {
      const int64_t run = runAt_[size_t(slot)];
      const int64_t start = slot * slot_;
      for (int32_t k = 0; k < RunPages(run); ++k) {
        const int64_t s = start + k * kSectorsPerPage;
        if (s + kSectorsPerPage <= first || s >= first + n) continue;
        BuildPage(FirstPage(run) + k, page_);
        const int64_t from = std::max(s, first), to = std::min(s + kSectorsPerPage, first + n);
        const size_t off = size_t(from - first) * 512, len = size_t(to - from) * 512;
        std::memcpy(out + off, page_ + (from - s) * 512, len);
        if (dirty) dirty->push_back({off, len});
      }
    }
  }

  int64_t sectors_, runs_;
  int32_t pagesPerRun_;
  int64_t slot_;
  std::vector<int32_t> runAt_;
  std::unordered_map<void*, std::vector<std::pair<size_t, size_t>>> dirty_;
  uint8_t page_[kPageSize];
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t diskGb = argc > 1 ? std::atoll(argv[1]) : 16384;
  const int64_t runs = argc > 2 ? std::atoll(argv[2]) : 20000000;
  const int32_t perRun = argc > 3 ? std::atoi(argv[3]) : 1;
  const int64_t sectors = diskGb * (int64_t(1) << 21);
  if (runs < 2 || perRun < 1 || sectors / runs < kHeadPages * kSectorsPerPage ||
      kHeadPages + (runs - 1) * int64_t(perRun) >= kPageCount) {
    std::fprintf(stderr, "bench_huge: the runs do not fit on the disk or in the file\n");
    return 2;
  }
  DataSource ds;
  ds.sourceChosen = true;
  ds.devicePath = "synthetic";
  ds.sectorBound = ds.endSector = sectors;
  ds.sectorsPerCluster = 8;
  SyntheticDisk disk(ds, sectors, runs, perRun);
  std::printf("synthetic disk %lld GB, %lld runs, %lld pages present of a file of %d pages\n", (long long)diskGb,
              (long long)runs, (long long)disk.PresentPages(), kPageCount);

  // Baseline: the whole source read once, in the scan's windows.
  auto t = Clock::now();
  std::vector<uint8_t> window(size_t(kScanWindowSectors) * 512);
  for (int64_t s = 0; s < sectors; s += kScanWindowSectors)
    disk.ReadSectorsUpTo(uint32_t(std::min<int64_t>(kScanWindowSectors, sectors - s)), window.data(), s);
  const double baseline = Seconds(t);

  FragmentReader fragments(ds, disk);
  Catalogue cat;
  SilentPerson person;
  const long rssBefore = PeakRssMb();
  t = Clock::now();
  const ScanEnd how = bench::ScanInto(ds, disk, cat, sectors, 8);
  const double scan = Seconds(t);
  const long rssScan = PeakRssMb();

  RebuildDatabaseFileList(cat.store, cat.databaseFiles);
  AnalysisState st;
  AnalysisContext ctx{ds, fragments, cat, st, person};
  t = Clock::now();
  const bool analysed = !cat.databaseFiles.empty() && RunAnalysis(ctx, 0, true);
  const double search = Seconds(t);
  const size_t chained = cat.assemblyList.size();
  t = Clock::now();
  cat.AssemblyColumnClick(kColStartPage);
  SearchMore(ctx);
  const double searchMore = Seconds(t);
  t = Clock::now();
  const CheckResult check = CheckMissingPages(ctx);
  const double checkSecs = Seconds(t);
  t = Clock::now();
  const MdfWriteResult w = CreateMdf(ctx, std::string("/dev/null"));
  const double write = Seconds(t);

  std::printf("%-36s%10.1f s  (x1.00, %.0f MB/s)\n", "plain read of the source (baseline)", baseline,
              double(sectors) * 512 / 1e6 / std::max(baseline, 1e-9));
  auto row = [&](const char* name, double secs) {
    std::printf("%-36s%10.1f s  (x%.2f)\n", name, secs, secs / std::max(baseline, 1e-9));
  };
  row(how == ScanEnd::Finished ? "scan" : "scan (did not finish)", scan);
  row(analysed ? "SEARCH" : "SEARCH (failed)", search);
  row("SEARCH MORE", searchMore);
  row("CHECK", checkSecs);
  row(w.complete ? "CREATE MDF (to /dev/null)" : "CREATE MDF (failed)", write);
  std::printf("fragments %zu, assembly rows %zu after SEARCH, %zu after SEARCH MORE, missing PFS pages %zu\n",
              cat.store.size(), chained, cat.assemblyList.size(), check.missingPfsPages.size());
  std::printf("memory: %ld MB after the scan (%.0f bytes a fragment), %ld MB peak; page map %lld MB\n", rssScan,
              cat.store.empty() ? 0.0 : double(rssScan - rssBefore) * 1048576.0 / double(cat.store.size()),
              PeakRssMb(), (long long)(st.pageMap.BytesHeld() >> 20));
  std::printf("output: %lld pages from fragments (%.1f GB allocated), %lld zero pages as holes (%.1f TB)\n",
              (long long)w.pagesFromFragments, double(w.pagesFromFragments) * kPageSize / 1e9, (long long)w.zeroPages,
              double(w.zeroPages) * kPageSize / 1e12);
  return w.complete && w.pagesFromFragments == disk.PresentPages() ? 0 : 1;
}
