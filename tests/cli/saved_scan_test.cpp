// The command line with saved scans: a scan saved with its contents recovers
// the same file as the source itself, with the source moved away; the export
// command writes the fragments' pages as they lie on the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/bytes.h"
#include "catalogue/scan_info.h"
#include "scan/checkpoint.h"
#include "tests/support/fsimage.h"
#include "tests/support/image.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

std::string Cli() { return SORRELON_CLI; }
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// A FAT32 volume (one sector per cluster, so pages are split across runs)
// that held a real database file in four runs and had it deleted.
struct DeletedDbVolume {
  fs::path dir, image;
  std::vector<uint8_t> original;
  bool Make(const std::string& name) {
    dir = test::TempDir(name);
    image = dir / "vol.img";
    const fs::path mdf = test::RealMdfFiles().front();  // aspnetdb-2005.mdf: 280 pages
    original = test::ReadFileBytes(mdf);
    test::FatVolume fat;
    return fat.Create(image) && fat.CopyInFragmented(mdf, "DB.MDF", 4) && fat.Delete("DB.MDF");
  }
};

TEST(SavedScanCli, RecoversFromScanInfoAndContentsAloneAsFromTheSource) {
  SORRELON_REQUIRE_REAL_MDF();
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mdel"})) return;
  DeletedDbVolume v;
  ASSERT_TRUE(v.Make("cli_saved_roundtrip"));
  const fs::path& d = v.dir;
  std::string out;

  ASSERT_EQ(test::Run(Cli() + " recover " + Q(v.image) + " -q -o " + Q(d / "live.mdf"), &out), 0) << out;
  ASSERT_EQ(test::Run(Cli() + " scan " + Q(v.image) + " -q --save " + Q(d / "scan.sif") + " --content " +
                          Q(d / "scan.spc"),
                      &out),
            0)
      << out;
  EXPECT_NE(out.find("提示: success"), std::string::npos) << out;

  // The source goes away; the two saved files are all that is left.
  fs::rename(v.image, d / "elsewhere.img");
  ASSERT_EQ(test::Run(Cli() + " recover --scan-info " + Q(d / "scan.sif") + " --content " + Q(d / "scan.spc") +
                          " -q -o " + Q(d / "saved.mdf") + " --report " + Q(d / "saved.json"),
                      &out),
            0)
      << out;
  const auto live = test::ReadFileBytes(d / "live.mdf");
  ASSERT_EQ(live.size(), v.original.size());
  EXPECT_TRUE(test::ReadFileBytes(d / "saved.mdf") == live) << "recovery from the saved scan differs";
  EXPECT_TRUE(live == v.original) << "the deleted file was not recovered whole";

  // Without contents the saved scan needs the source, and says so.
  EXPECT_EQ(test::Run(Cli() + " recover --scan-info " + Q(d / "scan.sif") + " -q -o " + Q(d / "x.mdf"), &out), 2);
  // A content file that is not the one saved with the scan is refused.
  test::WriteFileBytes(d / "short.spc", std::vector<uint8_t>(live.begin(), live.begin() + 100000));
  EXPECT_EQ(test::Run(Cli() + " recover --scan-info " + Q(d / "scan.sif") + " --content " + Q(d / "short.spc") +
                          " -q -o " + Q(d / "x.mdf"),
                      &out),
            1);
  EXPECT_NE(out.find("CONTENT FILE DOES NOT MATCH"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(d / "x.mdf"));
}

// Pages split across runs of 1 KB clusters (runs of 20 KB: every other page
// in two pieces) are put together from the clusters around them on the
// source. A content file holds the fragments only, so deep recovery from it
// cannot reassemble them: it writes no wrong page, says why pages are
// missing, and recovers everything from the source.
TEST(SavedScanCli, DeepRecoveryFromSavedContentsWritesNoWrongPage) {
  SORRELON_REQUIRE_REAL_MDF();
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mdel"})) return;
  const fs::path d = test::TempDir("cli_saved_deep");
  const fs::path mdf = test::RealMdfFiles().front();
  const auto original = test::ReadFileBytes(mdf);
  test::FatVolume fat;
  test::FatOptions o;
  o.sectorsPerCluster = 2;
  ASSERT_TRUE(fat.Create(d / "vol.img", o));
  ASSERT_TRUE(fat.CopyInFragmented(mdf, "DB.MDF", int(original.size() / 20480)));
  ASSERT_TRUE(fat.Delete("DB.MDF"));
  std::string out;
  ASSERT_EQ(test::Run(Cli() + " recover " + Q(d / "vol.img") + " -q -o " + Q(d / "live.mdf"), &out), 0)
      << out;
  ASSERT_EQ(test::Run(Cli() + " scan " + Q(d / "vol.img") + " -q --save " + Q(d / "scan.sif") +
                          " --content " + Q(d / "scan.spc"),
                      &out),
            0)
      << out;
  ASSERT_EQ(test::Run(Cli() + " recover --scan-info " + Q(d / "scan.sif") + " --content " + Q(d / "scan.spc") +
                          " -q -o " + Q(d / "saved.mdf"),
                      &out),
            0)
      << out;
  EXPECT_NE(out.find("DEEP REASSEMBLY NEEDS THE SOURCE"), std::string::npos) << out;
  const test::Fidelity live = test::Compare(original, test::ReadFileBytes(d / "live.mdf"));
  const test::Fidelity saved = test::Compare(original, test::ReadFileBytes(d / "saved.mdf"));
  std::printf("[deep] saved contents, 1 KB clusters: source %lld/%lld, contents %lld/%lld\n",
              (long long)live.recovered, (long long)live.genuine, (long long)saved.recovered,
              (long long)saved.genuine);
  EXPECT_EQ(live.recovered, live.genuine);
  EXPECT_EQ(live.wrong, 0);
  EXPECT_EQ(saved.wrong, 0) << "first wrong page " << (saved.wrongPages.empty() ? -1 : saved.wrongPages[0]);
}

// A FAT32 volume whose cluster area does not begin at a multiple of its
// cluster size (1 KB clusters behind 33 reserved sectors), the file in runs
// of 20 KB: every other page lies split across two runs. The content file
// holds no boot sector, so the cut points are counted from the end of the
// fragment: plain recovery and the combined export give the same bytes from
// the saved contents as from the source, and deep recovery from the saved
// contents every page plain recovery gets back (only the source lets it
// reassemble the rest), never a wrong one.
TEST(SavedScanCli, SplitPagesOfAnUnalignedVolumeComeBackFromSavedContentsAsFromTheSource) {
  SORRELON_REQUIRE_REAL_MDF();
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mdel"})) return;
  const fs::path d = test::TempDir("cli_saved_unaligned");
  const fs::path mdf = test::RealMdfFiles().front();
  const auto original = test::ReadFileBytes(mdf);
  test::FatVolume fat;
  test::FatOptions o;
  o.sectorsPerCluster = 2;
  o.reservedSectors = 33;
  ASSERT_TRUE(fat.Create(d / "vol.img", o));
  ASSERT_NE(fat.dataStartSector % 2, 0) << "the cluster area is aligned";
  ASSERT_TRUE(fat.CopyInFragmented(mdf, "DB.MDF", int(original.size() / 20480)));
  ASSERT_TRUE(fat.Delete("DB.MDF"));
  std::string out;
  ASSERT_EQ(test::Run(Cli() + " scan " + Q(d / "vol.img") + " -q --save " + Q(d / "scan.sif") + " --content " +
                          Q(d / "scan.spc"),
                      &out),
            0)
      << out;
  const std::string saved = " --scan-info " + Q(d / "scan.sif") + " --content " + Q(d / "scan.spc");
  auto recover = [&](const std::string& from, const std::string& mode, const fs::path& to) {
    EXPECT_EQ(test::Run(Cli() + " recover" + from + mode + " -q -o " + Q(to), &out), 0) << out;
    return test::ReadFileBytes(to);
  };
  const auto plainLive = recover(" " + Q(d / "vol.img"), " --plain", d / "plain-live.mdf");
  const auto plainSaved = recover(saved, " --plain", d / "plain-saved.mdf");
  const auto deepLive = recover(" " + Q(d / "vol.img"), "", d / "deep-live.mdf");
  const auto deepSaved = recover(saved, "", d / "deep-saved.mdf");
  const test::Fidelity fp = test::Compare(original, plainSaved), fl = test::Compare(original, plainLive),
                       fd = test::Compare(original, deepSaved), fdl = test::Compare(original, deepLive);
  std::printf("[deep] unaligned FAT32, 1 KB clusters: plain source %lld, plain contents %lld, deep source %lld, "
              "deep contents %lld of %lld\n",
              (long long)fl.recovered, (long long)fp.recovered, (long long)fdl.recovered, (long long)fd.recovered,
              (long long)fd.genuine);
  EXPECT_TRUE(plainSaved == plainLive) << "plain: " << fp.recovered << " from the contents, " << fl.recovered
                                       << " from the source";
  EXPECT_EQ(fdl.recovered, fdl.genuine);
  EXPECT_EQ(fd.wrong, 0);
  EXPECT_EQ(test::PlainPagesDeepLost(original, plainLive, deepSaved), std::vector<int64_t>{});

  const std::string combined = " -q --fragments all --sort-by-start-page --check-pages --combined ";
  ASSERT_EQ(test::Run(Cli() + " export " + Q(d / "vol.img") + combined + Q(d / "live.bin"), &out), 0) << out;
  ASSERT_EQ(test::Run(Cli() + " export" + saved + combined + Q(d / "saved.bin"), &out), 0) << out;
  EXPECT_TRUE(test::ReadFileBytes(d / "saved.bin") == test::ReadFileBytes(d / "live.bin"));
}

TEST(SavedScanCli, ExportWritesFragmentsAsTheyLieOnTheSource) {
  SORRELON_REQUIRE_REAL_MDF();
  if (!test::RequireTools({"mkfs.vfat", "mcopy", "mdel"})) return;
  DeletedDbVolume v;
  ASSERT_TRUE(v.Make("cli_export"));
  const fs::path& d = v.dir;
  std::string out;
  ASSERT_EQ(test::Run(Cli() + " scan " + Q(v.image) + " -q --save " + Q(d / "scan.sif") + " --content " +
                          Q(d / "scan.spc"),
                      &out),
            0)
      << out;
  auto records = ReadScanInfoFile((d / "scan.sif").string());
  ASSERT_TRUE(records);
  ASSERT_GE(records->size(), 2u);
  const auto image = test::ReadFileBytes(v.image);

  // Per-fragment files, read from the content file: each equals the
  // fragment's sectors on the source.
  fs::create_directories(d / "each");
  ASSERT_EQ(test::Run(Cli() + " export --scan-info " + Q(d / "scan.sif") + " --content " + Q(d / "scan.spc") +
                          " -q --fragments all --per-fragment " + Q(d / "each"),
                      &out),
            0)
      << out;
  EXPECT_NE(out.find("保存完毕"), std::string::npos) << out;
  for (const Fragment& f : *records) {
    const auto got = test::ReadFileBytes(d / "each" / (std::to_string(f.startSector) + ".hex"));
    const auto at = image.begin() + f.startSector * 512;
    EXPECT_TRUE(got == std::vector<uint8_t>(at, at + int64_t(f.Pages()) * kPageSize)) << f.ToLine();
  }

  // The combined file of every fragment in page order, from the source: the
  // database file itself (the split pages repaired at every run boundary) up
  // to the last page found; the file's tail is never-written zero pages.
  ASSERT_EQ(test::Run(Cli() + " export " + Q(v.image) + " -q --fragments all --sort-by-start-page --check-pages"
                          " --combined " + Q(d / "all.bin"),
                      &out),
            0)
      << out;
  const auto all = test::ReadFileBytes(d / "all.bin");
  ASSERT_GT(all.size(), 100u * kPageSize);
  ASSERT_LE(all.size(), v.original.size());
  EXPECT_TRUE(std::equal(all.begin(), all.end(), v.original.begin()));
  EXPECT_TRUE(std::all_of(v.original.begin() + std::ptrdiff_t(all.size()), v.original.end(), [](uint8_t b) { return b == 0; }));

  // Bad choices stop before anything is written.
  EXPECT_EQ(test::Run(Cli() + " export " + Q(v.image) + " -q --fragments 1,999 --combined " + Q(d / "no.bin"), &out), 1);
  EXPECT_NE(out.find("fragment 999 is not in the fragment list"), std::string::npos) << out;
  EXPECT_EQ(test::Run(Cli() + " export " + Q(v.image) + " --fragments 2-x --combined " + Q(d / "no.bin"), &out), 2);
  EXPECT_FALSE(fs::exists(d / "no.bin"));
  EXPECT_EQ(test::Run(Cli() + " export --help", &out), 0);
  EXPECT_NE(out.find("--per-fragment DIR"), std::string::npos);
}

// A long scan killed at random moments (SIGKILL: no chance to save anything
// but its last checkpoint) and resumed, again and again, saves the records of
// a scan that ran through; Ctrl-C (SIGINT) stops it with its checkpoint saved.
TEST(SavedScanCli, KilledScansResumeToTheFragmentsOfAnUninterruptedScan) {
  const fs::path d = test::TempDir("cli_scan_resume");
  const fs::path image = d / "disk.img";
  {
    // A sparse 3 GiB disk with runs of pages spread over it.
    std::ofstream out(image, std::ios::binary);
    std::mt19937 rng(7);
    int32_t page = 100;
    for (int64_t sector = 4096; sector < 6'000'000; sector += 20000 + int64_t(rng() % 40000)) {
      const int32_t count = 2 + int32_t(rng() % 9);
      for (int32_t i = 0; i < count; ++i) {
        const auto p = test::SimplePage(page + i);
        out.seekp(std::streamoff((sector + 16 * i) * 512));
        out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
      }
      page += count + 3;
    }
    fs::resize_file(image, 3ull << 30);  // also closes the last run's page
  }
  auto records = [](const fs::path& sif) {
    std::vector<std::string> lines;
    for (const Fragment& f : ReadScanInfoFile(sif.string()).value_or(std::vector<Fragment>{})) lines.push_back(f.ToLine());
    return lines;
  };
  std::string out;
  ASSERT_EQ(test::Run(Cli() + " scan " + Q(image) + " -q --step 1 --save " + Q(d / "whole.sif"), &out), 0) << out;
  const auto expected = records(d / "whole.sif");
  ASSERT_GT(expected.size(), 100u);
  EXPECT_FALSE(fs::exists(d / "whole.sif.checkpoint"));  // a finished scan leaves none

  const fs::path sif = d / "cut.sif";
  const std::string scan = Cli() + " scan " + Q(image) + " -q --step 1 --checkpoint-every 0.02";
  // Killed at once after it starts, then at random moments of each resumed run.
  std::mt19937 rng(11);
  int killed = 0;
  for (int round = 0; round < 6; ++round) {
    const std::string cmd = (round == 0 ? scan + " --save " + Q(sif) : Cli() + " scan " + Q(image) + " -q --checkpoint-every 0.02 --resume " + Q(sif));
    const int ms = 150 + int(rng() % 400);
    const int rc = test::Run("timeout -s KILL " + std::to_string(ms / 1000.0) + " " + cmd + " >/dev/null 2>&1");
    if (rc == 0) break;  // it finished before the kill
    ++killed;
    // Killed after it had saved its records and removed the checkpoint, but
    // before it exited (a slow exit under the sanitizers): done all the same.
    if (!fs::exists(CheckpointPath(sif.string()))) {
      ASSERT_EQ(records(sif), expected) << "round " << round << ": no checkpoint, and the records are not all saved";
      break;
    }
  }
  EXPECT_GT(killed, 0);
  // Ctrl-C once more (when not finished), then run the scan to its end.
  if (fs::exists(CheckpointPath(sif.string()))) {
    EXPECT_EQ(test::Run("timeout --preserve-status -s INT 0.2 " + Cli() + " scan " + Q(image) + " -q --resume " + Q(sif), &out), 0)
        << out;
    EXPECT_TRUE(fs::exists(CheckpointPath(sif.string())) || records(sif) == expected) << out;
    ASSERT_EQ(test::Run(Cli() + " scan " + Q(image) + " -q --resume " + Q(sif), &out), 0) << out;
  }
  EXPECT_EQ(records(sif), expected);
  EXPECT_FALSE(fs::exists(CheckpointPath(sif.string())));

  // Nothing left to resume; settings cannot be changed on the way; the
  // source must be the one the scan began with.
  EXPECT_EQ(test::Run(Cli() + " scan " + Q(image) + " -q --resume " + Q(sif), &out), 2);
  EXPECT_NE(out.find("has finished"), std::string::npos) << out;
  ASSERT_NE(test::Run("timeout -s KILL 0.3 " + scan + " --save " + Q(d / "again.sif") + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(test::Run(Cli() + " scan " + Q(image) + " --step 8 --resume " + Q(d / "again.sif"), &out), 2);
  EXPECT_NE(out.find("cannot be given with it"), std::string::npos) << out;
  fs::resize_file(image, 2ull << 30);
  EXPECT_EQ(test::Run(Cli() + " scan " + Q(image) + " -q --resume " + Q(d / "again.sif"), &out), 2);
  EXPECT_NE(out.find("not the same source"), std::string::npos) << out;
}

}  // namespace
}  // namespace sorrelon
