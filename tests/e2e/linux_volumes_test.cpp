// Database files deleted from ext4, XFS and exFAT volumes that the kernel
// itself filled (mounted with `mount -o loop`; exFAT through exfat-fuse): a
// volume full of small files, a scattered third of them deleted, the
// database copied into the holes and deleted. Recovered with the volume's
// own map (free-space-only scan, allocation order in deep recovery) and
// without it (a copy whose superblock signature is wiped, taken as a disk and
// scanned whole with the block size as step, as before these volumes were
// known): no output page may be foreign, and the map must not lose pages.
// The same volumes with two databases of one structure: each rebuilt file
// keeps to its own pages.
// Where mounting is not allowed the test skips with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "page/page.h"
#include "scan/free_space.h"
#include "storage/sources.h"
#include "tests/support/fsimage.h"
#include "tests/support/linuxfs.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

struct VolumeCase {
  const char* name;
  FileSystem fs;
  int64_t sizeMb;
  std::string mkfsArgs;
  int spc;
};

struct Database {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Database> Databases() {
  std::vector<Database> out;
  mdfgen::Options o;
  o.pages = 600;
  o.seed = 18;
  o.protection = mdfgen::Protection::kChecksum;
  out.push_back({"generated-checksum", mdfgen::GenerateFile(o)});
  o.protection = mdfgen::Protection::kTornBits;
  out.push_back({"generated-torn", mdfgen::GenerateFile(o)});
  for (const fs::path& p : test::RealMdfFiles())
    if (p.filename() == "database1-2012.mdf") out.push_back({p.filename().string(), test::ReadFileBytes(p)});
  return out;
}

// Pages of the file whose bytes are still where the file had them.
std::vector<bool> Surviving(const std::vector<uint8_t>& image, const std::vector<uint8_t>& file,
                            const std::vector<std::pair<int64_t, int64_t>>& runs) {
  std::vector<int64_t> sectorOf;  // volume sector of each of the file's sectors
  for (const auto& [first, n] : runs)
    for (int64_t k = 0; k < n; ++k) sectorOf.push_back(first + k);
  std::vector<bool> alive(file.size() / page::kPageBytes, false);
  for (size_t p = 0; p < alive.size(); ++p) {
    bool same = 16 * (p + 1) <= sectorOf.size();
    for (size_t s = 0; same && s < 16; ++s) {
      const int64_t at = sectorOf[16 * p + s];
      same = size_t(at + 1) * 512 <= image.size() &&
             std::equal(file.begin() + ptrdiff_t(p * page::kPageBytes + s * 512),
                        file.begin() + ptrdiff_t(p * page::kPageBytes + (s + 1) * 512),
                        image.begin() + ptrdiff_t(at * 512));
    }
    alive[p] = same;
  }
  return alive;
}

const std::vector<VolumeCase>& Volumes() {
  static const std::vector<VolumeCase> cases = {
      {"ext4", FileSystem::Ext, 48, "-b 4096", 8},
      {"xfs", FileSystem::Xfs, 64, "", 8},
      {"exfat", FileSystem::Exfat, 48, "", 8},
  };
  return cases;
}

// Makes the volume, has the kernel fill and punch it, copies `files` in (in
// order), notes where each landed and deletes them all. Empty `why` when
// done; otherwise why the volume could not be mounted.
struct Placed {
  std::string why;
  std::vector<std::vector<std::pair<int64_t, int64_t>>> runs;  // per file
};
// With `overwriteBytes`, once they are deleted (and the deletion committed,
// so that the kernel may hand their blocks out again) a new file of that
// size is written: the allocator gives it the space they left, from their
// start (or, where it put the file elsewhere, a further one is written).
Placed PlaceAndDelete(const VolumeCase& c, const fs::path& image, const fs::path& mnt,
                      const std::vector<const Database*>& files, int64_t overwriteBytes = 0) {
  Placed out;
  if (!test::MakeVolume(c.fs, image, c.sizeMb << 20, c.mkfsArgs)) return {"mkfs failed", {}};
  test::MountedVolume m(c.fs, image, mnt);
  if (!m.Mounted()) return {m.Why(), {}};
  if (!test::FillAndPunch(m.Dir(), 7)) return {"could not fill the volume", {}};
  for (size_t i = 0; i < files.size(); ++i) test::WriteFileBytes(m.Dir() / ("db" + std::to_string(i)), files[i]->bytes);
  test::Run("sync");
  for (size_t i = 0; i < files.size(); ++i) {
    out.runs.push_back(test::FileRuns(m.Dir() / ("db" + std::to_string(i))));
    fs::remove(m.Dir() / ("db" + std::to_string(i)));
  }
  if (overwriteBytes > 0) {
    test::Run("sync");
    // Where the allocator puts a file first is its own choice (XFS may pick
    // another allocation group): new files until one lands on the database.
    auto overlaps = [&](const std::vector<std::pair<int64_t, int64_t>>& runs) {
      for (const auto& [a, n] : runs)
        for (const auto& file : out.runs)
          for (const auto& [b, k] : file)
            if (a < b + k && b < a + n) return true;
      return false;
    };
    bool landed = false;
    for (int i = 0; i < 6 && !landed; ++i) {
      const fs::path p = m.Dir() / ("new" + std::to_string(i));
      if (!test::WriteRandomFile(p, overwriteBytes, 77 + uint32_t(i))) return {"could not write the new file", {}};
      test::Run("sync");
      landed = overlaps(test::FileRuns(p));
    }
  }
  if (!m.Unmount()) return {"could not unmount", {}};
  return out;
}

TEST(LinuxVolumes, DeletedDatabaseFromKernelFilledVolumes) {
  if (!test::RequireTools({"mkfs.ext4", "dumpe2fs", "mkfs.xfs", "xfs_db", "mkfs.exfat", "dump.exfat", "filefrag"}))
    return;
  const auto dir = test::TempDir("linux_volumes");
  int ran = 0;
  std::string skipped;
  for (const VolumeCase& c : Volumes()) {
    const std::vector<Database> databases = Databases();
    // Each database as it was deleted, then (on ext4 and XFS, whose tools
    // tell where the file lay) the first once more with a new file written
    // over part of it.
    for (size_t k = 0; k <= databases.size(); ++k) {
      const Database& db = databases[k % databases.size()];
      const bool overwritten = k == databases.size();
      if (overwritten && c.fs == FileSystem::Exfat) break;
      SCOPED_TRACE(std::string(c.name) + ", " + db.name + (overwritten ? ", partly overwritten" : ""));
      const fs::path image = dir / (std::string(c.name) + ".img");
      const Placed placed =
          PlaceAndDelete(c, image, dir / "mnt", {&db}, overwritten ? int64_t(db.bytes.size() * 3 / 10) : 0);
      if (!placed.why.empty()) {
        skipped += std::string(c.name) + ": " + placed.why + "\n";
        break;
      }
      const auto& runs = placed.runs[0];
      ++ran;
      // The kernel's allocation, as its tools read it, is what the map says.
      if (c.fs != FileSystem::Exfat) {
        const test::OracleMap oracle = test::ReadOracleMap(c.fs, image);
        DataSource ds;
        ds.devicePath = image.string();
        SectorReader reader(ds);
        test::FakePerson person;
        SourceFields fields;
        ASSERT_TRUE(ChooseImage(image.string(), true, ds, reader, fields, person));
        FreeSpaceMap map;
        ASSERT_TRUE(LoadFreeSpaceMap(ds, reader, person, map));
        int64_t differ = 0;
        for (int64_t u = 0; u < oracle.units; ++u) differ += map.ClusterInUse(u) == oracle.free[size_t(u)];
        EXPECT_EQ(differ, 0);
      }

      auto bytes = test::ReadFileBytes(image);
      const fs::path unknown = dir / "unknown.img";
      {
        auto wiped = bytes;
        const size_t at = c.fs == FileSystem::Ext ? 1080 : c.fs == FileSystem::Xfs ? 0 : 3;
        std::fill_n(wiped.begin() + ptrdiff_t(at), 2, uint8_t(0));
        test::WriteFileBytes(unknown, wiped);
      }
      const std::vector<bool> alive = runs.empty() ? std::vector<bool>{} : Surviving(bytes, db.bytes, runs);
      test::Fidelity f[2];
      size_t fragments = 0;
      for (bool withMap : {false, true}) {
        Session s;
        test::FakePerson person;
        test::RecoverOptions opt;
        opt.deep = true;
        opt.volume = withMap;
        opt.freeSpaceOnly = withMap;
        if (!withMap) opt.step = c.spc;
        auto r = test::RecoverImage(s, person, withMap ? image : unknown, dir / "out.mdf", opt);
        fragments = s.catalogue.store.size();
        if (withMap) {
          EXPECT_EQ(s.source.fileSystem, c.fs);
        }
        ASSERT_TRUE(r.analysed) << (withMap ? "with map" : "without map");
        f[withMap] = test::Compare(db.bytes, test::ReadFileBytes(dir / "out.mdf"), alive);
        EXPECT_EQ(f[withMap].wrong, 0) << (withMap ? "with map" : "without map") << ", first foreign page "
                                       << (f[withMap].wrongPages.empty() ? -1 : f[withMap].wrongPages[0]);
      }
      EXPECT_GE(f[1].recovered, f[0].recovered);
      EXPECT_GE(f[1].recovered * 10, f[1].genuine * 9) << "fewer than nine in ten surviving pages back";
      if (overwritten) {
        // The new file took some of the database's pages: they no longer count.
        const int64_t lost = std::count(alive.begin(), alive.end(), false);
        EXPECT_GT(lost, 0) << "the new file was put elsewhere";
        std::printf("[linuxfs] %s: the new file took %lld of %zu pages\n", c.name, (long long)lost, alive.size());
      }
      std::printf("[linuxfs] %s %s%s: %zu runs, %zu fragments; with map %lld/%lld back, %lld foreign;"
                  " without %lld/%lld, %lld foreign; first missing page %lld\n",
                  c.name, db.name.c_str(), overwritten ? " (partly overwritten)" : "", runs.size(), fragments,
                  (long long)f[1].recovered, (long long)f[1].genuine,
                  (long long)f[1].wrong, (long long)f[0].recovered, (long long)f[0].genuine, (long long)f[0].wrong,
                  (long long)(f[1].missing.empty() ? -1 : f[1].missing[0]));
    }
  }
  if (!skipped.empty()) std::printf("[linuxfs] skipped:\n%s", skipped.c_str());
  if (ran == 0) GTEST_SKIP() << "no volume could be mounted here:\n" << skipped;
}

// Two databases grown from one sample (the generator's forks: same objects,
// page numbers and links, then each its own later writes with its own LSNs)
// deleted from one kernel-filled volume, each rebuilt from its own row: no
// page of either output holds the other's bytes. Where the copies hold
// different versions of a page, the evidence (LSNs against each file's
// checkpoint) gives each file its own, or the page is left out.
TEST(LinuxVolumes, TwoDatabasesOnOneVolumeKeepToTheirOwnPages) {
  if (!test::RequireTools({"mkfs.ext4", "mkfs.xfs", "mkfs.exfat", "filefrag"})) return;
  std::vector<Database> dbs;
  for (const char* name : {"Alpha", "Beta"}) {
    mdfgen::Options o;
    o.pages = 400;
    o.seed = 40;
    o.fork = uint32_t(dbs.size() + 1);
    o.forkShare = 0.1;
    o.protection = mdfgen::Protection::kTornBits;
    o.logicalName = name;
    o.physicalName = std::string("D:\\Data\\") + name + ".mdf";
    dbs.push_back({name, mdfgen::GenerateFile(o)});
  }
  const size_t pages = dbs[0].bytes.size() / page::kPageBytes;
  std::vector<bool> alike(pages);
  for (size_t p = 0; p < pages; ++p)
    alike[p] = std::equal(dbs[0].bytes.begin() + ptrdiff_t(p * page::kPageBytes),
                          dbs[0].bytes.begin() + ptrdiff_t((p + 1) * page::kPageBytes),
                          dbs[1].bytes.begin() + ptrdiff_t(p * page::kPageBytes));
  const auto dir = test::TempDir("linux_two_databases");
  int ran = 0;
  std::string skipped;
  for (const VolumeCase& c : Volumes()) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir / (std::string(c.name) + ".img");
    const Placed placed = PlaceAndDelete(c, image, dir / "mnt", {&dbs[0], &dbs[1]});
    if (!placed.why.empty()) {
      skipped += std::string(c.name) + ": " + placed.why + "\n";
      continue;
    }
    ++ran;
    const auto bytes = test::ReadFileBytes(image);
    for (size_t i = 0; i < dbs.size(); ++i) {
      Session s;
      test::FakePerson person;
      test::RecoverOptions opt;
      opt.volume = true;
      opt.deep = true;
      ASSERT_TRUE(test::ScanImage(s, person, image, opt));
      // The row of this database: the one whose page 0 lies where its page 0
      // was written (both rows read "无效文件头" where page 0's run is short);
      // the first 4 KB (one block) hold the logical name.
      int64_t page0 = -1;
      for (size_t at = 0; at + 4096 <= bytes.size() && page0 < 0; at += 512)
        if (std::equal(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + 4096), dbs[i].bytes.begin()))
          page0 = int64_t(at / 512);
      int row = -1;
      for (size_t k = 0; k < s.catalogue.databaseFiles.size(); ++k)
        if (s.catalogue.databaseFiles.FragmentOf(s.catalogue.store, k).startSector == page0) row = int(k);
      ASSERT_GE(row, 0) << dbs[i].name << ": no row for page 0 at sector " << page0;
      auto r = test::RebuildRow(s, person, row, dir / "out.mdf");
      ASSERT_TRUE(r.analysed) << dbs[i].name;
      const auto& runs = placed.runs[i];
      std::vector<bool> surviving =
          runs.empty() ? std::vector<bool>(pages, true) : Surviving(bytes, dbs[i].bytes, runs);
      const auto output = test::ReadFileBytes(dir / "out.mdf");
      const auto f = test::Compare(dbs[i].bytes, output, surviving);
      EXPECT_EQ(f.wrong, 0) << dbs[i].name << ", first foreign page " << (f.wrongPages.empty() ? -1 : f.wrongPages[0]);
      // The pages both files hold alike come back; of those they hold in two
      // versions, each file gets its own where the evidence says which, and
      // a zero page where it does not.
      for (size_t p = 0; p < surviving.size(); ++p) surviving[p] = surviving[p] && alike[p];
      const auto same = test::Compare(dbs[i].bytes, output, surviving);
      EXPECT_GE(same.recovered * 10, same.genuine * 9) << dbs[i].name;
      std::printf("[linuxfs] %s two databases, %s: %zu runs; %lld/%lld back, %lld foreign; %lld pages of the"
                  " other copy's version, %lld left out undecided\n",
                  c.name, dbs[i].name.c_str(), runs.size(), (long long)f.recovered, (long long)f.genuine,
                  (long long)f.wrong, (long long)r.written.otherCopyPages, (long long)r.written.undecidedCopyPages);
    }
  }
  if (!skipped.empty()) std::printf("[linuxfs] skipped:\n%s", skipped.c_str());
  if (ran == 0) GTEST_SKIP() << "no volume could be mounted here:\n" << skipped;
}

}  // namespace
}  // namespace sorrelon
