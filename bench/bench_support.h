// Pieces the whole-program benchmarks share: a clock, a disk image of noise
// with database pages in it, and a plain scan of a source taken as a whole
// disk.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/person.h"
#include "catalogue/catalogue.h"
#include "scan/free_space.h"
#include "scan/scan.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The process's peak resident memory so far, in MB.
inline long PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Writes `bytes` of a disk image in 8 MB chunks of noise (with `zeroHalf`,
// every other chunk zeros instead); every fourth chunk carries the next 256
// pages of a generated database of `pages` pages and `objects` objects at a
// cluster boundary, while they last.
inline bool WriteNoiseImage(const std::string& path, int64_t bytes, int32_t pages, int objects, bool zeroHalf) {
  mdfgen::Options o;
  o.pages = pages;
  o.objects = objects;
  const std::vector<uint8_t> db = mdfgen::GenerateFile(o);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const size_t chunk = 8 << 20;
  std::vector<uint8_t> buf(chunk);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  int64_t dbPage = 0;
  for (int64_t done = 0, n = 0; done < bytes; done += int64_t(chunk), ++n) {
    if (zeroHalf && n % 2 == 0) {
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

// A plain scan of sectors [0, end) of `reader` into `cat`, a page possibly
// beginning every `step` sectors.
inline ScanEnd ScanInto(DataSource& ds, SectorReader& reader, Catalogue& cat, int64_t end, int step) {
  FreeSpaceMap map;
  std::atomic<bool> stop{false};
  SilentPerson person;
  ScanParams p;
  p.end = end;
  p.sectorsPerCluster = step;
  return RunScan(p, ds, reader, cat, map, stop, person);
}

// Scans the first `sectors` sectors of `path` as a disk, a page possibly
// beginning every `step` sectors; answers the number of fragments found.
inline long ScanAsDisk(const std::string& path, int64_t sectors, int step) {
  DataSource ds;
  ds.sourceChosen = true;
  ds.devicePath = path;
  ds.sectorBound = ds.endSector = sectors;
  SectorReader reader(ds);
  Catalogue cat;
  ScanInto(ds, reader, cat, sectors, step);
  return long(cat.store.size());
}

}  // namespace sorrelon::bench
