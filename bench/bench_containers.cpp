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
#include "bench/bench_support.h"
#include "catalogue/catalogue.h"
#include "scan/free_space.h"
#include "scan/scan.h"
#include "storage/device.h"
#include "tests/support/containers.h"
#include "tools/mdfgen/mdfgen.h"

using namespace sorrelon;
using bench::Clock;
using bench::Seconds;
namespace fs = std::filesystem;

namespace {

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
  if (bytes <= 0 || !bench::WriteNoiseImage(raw.string(), bytes, 4096, 4, /*zeroHalf=*/true)) {
    std::fprintf(stderr, "cannot write %s\n", raw.string().c_str());
    return 1;
  }
  std::printf("disk: %lld MiB (half zeros, half noise, 4,096 database pages), scan step 8, best of 2\n",
              (long long)(bytes >> 20));
  const int rounds = 2;
  Cache(dir);
  long rawFound = 0;
  const double rawScan = Best(rounds, [&] { rawFound = bench::ScanAsDisk(raw.string(), sectors, 8); });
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
    const double scan = Best(rounds, [&] { found = bench::ScanAsDisk(made.string(), sectors, 8); });
    const fs::path converted = dir / "converted.img";
    bool convertedOk = true;
    const double convert = Best(rounds, [&] {
      fs::remove(converted);
      convertedOk = test::RunWith(kind.toRaw, {{"IN", made}, {"OUT", converted}, {"DIR", dir}}) && convertedOk;
    });
    const double convertedScan = Best(1, [&] { bench::ScanAsDisk(converted.string(), sectors, 8); });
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
