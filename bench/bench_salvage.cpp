// Extract throughput against reading the file once.
//   bench_salvage [--file PATH.mdf] [--rounds N]
// Default file: ybaros-2008r2.mdf from the shared test data (its 540 rows
// in 30 tables). In alternating rounds it times (a) reading every page of
// the file once through the same page reader, and (b) the whole extract:
// catalogue, allocation check and every table's rows written as CSV to a
// folder under /tmp. Prints the medians, MB/s of each and the ratio
// extract/read (how many times one read of the file the extract costs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "salvage/export.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace sorrelon;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = std::string(SORRELON_SOURCE_DIR) + "/../shared/testdata/mdf/ybaros-2008r2.mdf";
  if (const char* env = std::getenv("SORRELON_TESTDATA")) path = std::string(env) + "/ybaros-2008r2.mdf";
  int rounds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--file")) path = argv[i + 1];
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!fs::exists(path)) {
    std::printf("bench_salvage: %s not found (give --file PATH.mdf)\n", path.c_str());
    return 0;
  }
  const double mb = double(fs::file_size(path)) / (1 << 20);
  const fs::path out = fs::temp_directory_path() / "sorrelon-bench-salvage";
  OutputGuard guard;
  guard.Protect(path);

  std::vector<double> readTimes, decodeTimes, extractTimes;
  int64_t rows = 0;
  for (int r = 0; r < rounds; ++r) {
    {
      OpenedDevice dev = OpenFileReadOnly(path);
      const auto t0 = Clock::now();
      salvage::PageFile file(std::move(dev.device));
      salvage::PageBytes page;
      uint64_t sum = 0;
      for (int64_t n = 0; n < file.PageCount(); ++n)
        if (file.Read(n, page)) sum += page[100];
      readTimes.push_back(Since(t0));
      if (sum == 42) std::printf(" ");
    }
    {
      OpenedDevice dev = OpenFileReadOnly(path);
      const auto t0 = Clock::now();
      salvage::PageFile file(std::move(dev.device));
      const salvage::Metadata m = salvage::ReadMetadata(file);
      size_t bytes = 0;
      for (const salvage::Object* t : salvage::UserTables(m))
        salvage::ReadTable(file, m, *t, {}, [&](const salvage::DecodedRow& row) {
          std::string line;
          for (const auto& v : row.values) line += salvage::CsvField(v) + ",";
          bytes += line.size();
        });
      decodeTimes.push_back(Since(t0));
      if (bytes == 42) std::printf(" ");
    }
    {
      OpenedDevice dev = OpenFileReadOnly(path);
      const auto t0 = Clock::now();
      salvage::PageFile file(std::move(dev.device));
      const salvage::Metadata m = salvage::ReadMetadata(file);
      const salvage::ExtractResult res = salvage::ExtractTables(file, m, out.string(), {}, guard);
      extractTimes.push_back(Since(t0));
      rows = res.rows;
      if (!res.error.empty()) {
        std::printf("bench_salvage: %s\n", res.error.c_str());
        return 1;
      }
    }
  }
  fs::remove_all(out);
  const double read = Median(readTimes), decode = Median(decodeTimes), extract = Median(extractTimes);
  std::printf("file %s: %.1f MB, %lld rows exported, %d rounds (medians)\n", path.c_str(), mb,
              static_cast<long long>(rows), rounds);
  std::printf("read once: %.2f ms (%.0f MB/s)\n", read * 1e3, mb / read);
  std::printf("decode:    %.2f ms (%.0f MB/s)\n", decode * 1e3, mb / decode);
  std::printf("extract:   %.2f ms (%.0f MB/s)\n", extract * 1e3, mb / extract);
  std::printf("ratio decode/read: %.1f, extract/read: %.1f\n", decode / read, extract / read);
  return 0;
}
