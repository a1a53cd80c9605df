// Scan throughput through each container against the raw image, and against
// the user's other way: converting the container to a raw image first
// (qemu-img convert, ewfexport, cat) and scanning that.
//
// Builds a disk image (default 256 MiB) of 8 MiB chunks: half never written
// (zeros, as the unused part of a virtual disk), half noise, every fourth
// carrying 256 pages of a generated database. Makes each container from it
// with the real tools, then, best of 2 rounds with the files cached, times
// the scan (step 8) of the raw image, of each container, and the conversion
// of each container to raw. Prints, per container, the scan's ratio to the
// raw scan and its ratio to convert-then-scan (above 1: reading through the
// container is the faster way). Usage: bench_containers [MIB] [FOLDER]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/person.h"
#include "catalogue/catalogue.h"
#include "scan/free_space.h"
#include "scan/scan.h"
#include "storage/device.h"
#include "tests/support/containers.h"
#include "tools/mdfgen/mdfgen.h"

using namespace sorrelon;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

bool BuildImage(const fs::path& path, int64_t bytes) {
  mdfgen::Options o;
  o.pages = 4096;
  o.objects = 4;
  std::vector<uint8_t> db = mdfgen::GenerateFile(o);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const size_t chunk = 8 << 20;
  std::vector<uint8_t> buf(chunk);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  int64_t dbPage = 0;
  for (int64_t done = 0, n = 0; done < bytes; done += int64_t(chunk), ++n) {
    if (n % 2 == 0) {
      std::fill(buf.begin(), buf.end(), 0);
    } else {
      for (size_t i = 0; i < chunk; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&buf[i], &x, 8);
      }
      if (n % 4 == 1 && dbPage + 256 <= o.pages) {
        std::memcpy(&buf[8192], db.data() + dbPage * kPageSize, 256 * kPageSize);
        dbPage += 256;
      }
    }
    out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(chunk));
  }
  return bool(out);
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Scans the whole source as a disk at step 8; answers the fragments found.
long Scan(const std::string& path, int64_t sectors) {
  DataSource ds;
  ds.sourceChosen = true;
  ds.devicePath = path;
  ds.sectorBound = ds.endSector = sectors;
  SectorReader reader(ds);
  Catalogue cat;
  FreeSpaceMap map;
  std::atomic<bool> stop{false};
  SilentPerson person;
  ScanParams p;
  p.end = sectors;
  p.sectorsPerCluster = 8;
  RunScan(p, ds, reader, cat, map, stop, person);
  return long(cat.store.size());
}

// Best time of `rounds` runs of `fn`.
template <typename Fn>
double Best(int rounds, Fn fn) {
  double best = 1e18;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    fn();
    best = std::min(best, Seconds(t));
  }
  return best;
}

void Cache(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir))
    (void)!std::system(("cat '" + e.path().string() + "' > /dev/null").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "sorrelon-bench-containers";
  const int64_t bytes = mib / 8 * (8 << 20);
  const int64_t sectors = bytes / 512;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path raw = dir / "raw.img";
  if (bytes <= 0 || !BuildImage(raw, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", raw.string().c_str());
    return 1;
  }
  std::printf("disk: %lld MiB (half zeros, half noise, 4,096 database pages), scan step 8, best of 2\n",
              (long long)(bytes >> 20));
  const int rounds = 2;
  Cache(dir);
  long rawFound = 0;
  const double rawScan = Best(rounds, [&] { rawFound = Scan(raw.string(), sectors); });
  const double gb = double(bytes) / 1e9;
  std::printf("%-26s %8.3f s %7.2f GB/s  fragments %ld  (baseline)\n", "raw image", rawScan, gb / rawScan, rawFound);
  std::printf("%-26s %8s   %7s  %9s  %10s  %s\n", "container", "scan", "GB/s", "raw/scan", "convert", "(convert+scan)/scan");
  for (const test::ContainerKind& kind : test::ContainerKinds()) {
    if (!test::HaveProgram(kind.tool)) {
      std::printf("%-26s skipped: %s not found (install %s)\n", kind.name, kind.tool, kind.package);
      continue;
    }
    const fs::path made = test::MakeContainer(kind, raw, dir);
    OpenedDevice opened = made.empty() ? OpenedDevice{} : OpenDeviceReadOnly(made.string());
    if (!opened.device) {
      std::printf("%-26s cannot be made or opened: %s\n", kind.name, opened.error.c_str());
      continue;
    }
    opened.device.reset();
    Cache(dir);
    long found = 0;
    const double scan = Best(rounds, [&] { found = Scan(made.string(), sectors); });
    const fs::path converted = dir / "converted.img";
    bool convertedOk = true;
    const double convert = Best(rounds, [&] {
      fs::remove(converted);
      convertedOk = test::RunWith(kind.toRaw, {{"IN", made}, {"OUT", converted}, {"DIR", dir}}) && convertedOk;
    });
    const double convertedScan = Best(1, [&] { Scan(converted.string(), sectors); });
    fs::remove(converted);
    std::printf("%-26s %8.3f s %7.2f  %9.3f  %8.3f s  %.3f%s%s\n", kind.name, scan, gb / scan, rawScan / scan, convert,
                (convert + convertedScan) / scan, found == rawFound ? "" : "  FRAGMENTS DIFFER",
                convertedOk ? "" : "  (conversion failed)");
    // The next container is made from the raw image alone.
    for (auto& e : fs::directory_iterator(dir))
      if (e.path() != raw) fs::remove(e.path());
  }
  if (argc <= 2) fs::remove_all(dir);
  return 0;
}
