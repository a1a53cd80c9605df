/*
 * Tests exporting the checked fragment rows, either combined into one file with zero pages filling
 * the gaps in page numbering, or as one file per fragment named by its start sector; it also tests
 * the OutFile writer that turns runs of zeros into holes. Rig builds an in-memory source, a
 * catalogue whose store and fragment list it fills together, and a FakePerson whose queued answers
 * and paths answer the questions and dialogs. Each test fills a rig, calls an export, then checks
 * the questions asked, the messages shown and the bytes written. PageIds tells pages apart by the
 * number each test page carries at byte 32.
 */
#include "assembly/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include "catalogue/out_file.h"
#include "tests/support/fake_person.h"
#include "tests/support/fsimage.h"
#include "tests/support/image.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;
using test::FakePerson;

// A source in memory, the fragment list over it, and a person to answer.
struct Rig {
  DataSource ds;
  // 10,000 sectors of 512 bytes, all zero, so any sector that PutPage never touched reads as
  // zeros.
  test::MemoryReader source{ds, std::vector<uint8_t>(10000 * 512, 0)};
  FragmentReader reader{ds, source};
  Catalogue cat;
  FakePerson person;
  fs::path dir;

  // With the default of 16 sectors per cluster, a cluster is exactly one page, since Add lays each
  // page over 16 sectors.
  explicit Rig(const std::string& name, int16_t spc = 16) : dir(test::TempDir(name)) { ds.sectorsPerCluster = spc; }
  // A fragment of pages [b, e) at `sector`, each page a simple page of its number.
  void Add(int64_t sector, int32_t b, int32_t e, bool checked = true) {
    // Page p lands at sector + 16 * (p - b); for example, Add(1000, 5, 8) writes pages 5, 6 and 7
    // at sectors 1000, 1016 and 1032.
    for (int32_t p = b; p < e; ++p) PutPage(sector + 16 * (p - b), test::SimplePage(p));
    AddRecord(sector, b, e, checked);
  }
  void AddRecord(int64_t sector, int32_t b, int32_t e, bool checked = true) {
    // The record number is 1-based (size + 1), the end sector is 16 sectors per page past the
    // start, and the size counts 8 KB per page.
    cat.store.Append({int32_t(cat.store.size() + 1), sector, sector + 16 * (e - b), 8 * (e - b), b, e, " ", true});
    // The row refers to the record just appended, by its 0-based index and its 1-based number;
    // `checked` decides whether an export takes it.
    cat.fragmentList.rows.push_back({int32_t(cat.store.size() - 1), int32_t(cat.store.size()), checked, std::nullopt});
  }
  void PutPage(int64_t sector, const std::vector<uint8_t>& page) {
    // Sector s begins at byte s * 512 of the memory source.
    std::copy(page.begin(), page.end(), source.bytes.begin() + sector * 512);
  }
  std::vector<std::string> Messages() const { return person.MessageTexts(); }
};

// Page numbers of a combined file's pages (-1 for an all-zero page).
std::vector<int32_t> PageIds(const std::vector<uint8_t>& file) {
  std::vector<int32_t> ids;
  // Only whole pages are counted; a shorter tail is ignored.
  for (size_t at = 0; at + kPageSize <= file.size(); at += kPageSize) {
    bool zero = std::all_of(file.begin() + at, file.begin() + at + kPageSize, [](uint8_t b) { return b == 0; });
    ids.push_back(zero ? -1 : LeI32(&file[at + 32]));
  }
  return ids;
}

TEST(FragmentExport, CombinedFillsGapsAndChecksPageOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> rows;
    bool precheck;
    std::vector<int32_t> pages;  // empty with `refused`
    bool refused;
  } cases[] = {
      {"a gap of two pages", {{5, 8}, {10, 12}}, true, {5, 6, 7, -1, -1, 10, 11}, false},
      {"overlap refused by the pre-check", {{0, 10}, {8, 12}}, true, {}, true},
      {"overlap appended without it", {{0, 10}, {8, 12}}, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11}, false},
      {"no checked rows", {}, true, {}, false},
  };
  for (auto& c : cases) {
    Rig r("export_combined");
    int64_t sector = 1000;
    // Fragments sit 2,000 sectors apart, so none of them overlap on the source.
    for (auto [b, e] : c.rows) {
      r.Add(sector, b, e);
      sector += 2000;
    }
    r.Add(sector, 50, 52, /*checked=*/false);  // an unchecked row is not exported
    const fs::path out = r.dir / "out.bin";
    // The first answer (yes) asks for one combined file; the second answers whether page numbers
    // are checked for repeats.
    r.person.answers = {true, c.precheck};
    r.person.files = {out.string()};
    ExportResult res = ExportCheckedFragments(r.cat, r.ds, r.reader, r.person);

    // Both questions are asked in every case, including the refused one and the one with no
    // checked rows.
    ASSERT_EQ(r.person.questions.size(), 2u) << c.what;
    EXPECT_EQ(r.person.questions[0].text, "组合保存成一个文件选是，保存为多个文件选否");
    EXPECT_EQ(r.person.questions[1].text, "判断页号重复选是，不判断则选否");
    EXPECT_EQ(r.person.questions[1].caption, "数据文件类型选择");
    if (c.refused) {
      // The first row covers pages 0 to 9 and the second starts at 8, so the refusal names page 8.
      EXPECT_EQ(r.Messages(), std::vector<std::string>{"error,pageid not connectted:8"}) << c.what;
      EXPECT_FALSE(fs::exists(out)) << c.what;
      EXPECT_TRUE(r.person.dialogTitles.empty()) << "refused before the save dialog";
      continue;
    }
    EXPECT_EQ(r.person.dialogTitles, std::vector<std::string>{"组合文件"});
    EXPECT_EQ(r.person.dialogDefaults, std::vector<std::string>{"noname"});
    EXPECT_TRUE(res.complete) << c.what;
    EXPECT_EQ(r.Messages(), std::vector<std::string>{"保存完毕"}) << c.what;
    // With no checked rows the export still completes and says so, and the file holds no whole
    // page.
    EXPECT_EQ(PageIds(test::ReadFileBytes(out)), c.pages) << c.what;
  }
}

// Page 9 of a checksum-protected file lies split: its first half ends the
// first fragment, followed by a stranger's cluster; its second half fills the
// eight sectors just before the fragment that continues with page 10.
TEST(FragmentExport, CombinedRepairsSplitPagesWhereClustersAreSmall) {
  mdfgen::Options o;
  o.pages = 48;
  const auto file = mdfgen::GenerateFile(o);
  auto page = [&](int k) { return std::vector<uint8_t>(file.begin() + k * kPageSize, file.begin() + (k + 1) * kPageSize); };
  // Clusters of 8 sectors (half a page) allow the split page to be repaired; clusters of 16
  // sectors (a whole page) do not.
  for (int16_t spc : {8, 16}) {
    Rig r("export_split", spc);
    for (int k = 0; k < 10; ++k) r.PutPage(1000 + 16 * k, page(k));
    for (int k = 10; k < 20; ++k) r.PutPage(3000 + 16 * (k - 10), page(k));
    std::vector<uint8_t> broken = page(9);
    // The second half of page 9, from byte 4096 (8 sectors) onward, is overwritten with a
    // stranger's bytes.
    std::fill(broken.begin() + 4096, broken.end(), 0xA5);
    r.PutPage(1000 + 16 * 9, broken);
    // The true second half goes to sectors 2992 to 2999, the eight sectors just before the
    // fragment at 3000.
    std::copy(file.begin() + 9 * kPageSize + 4096, file.begin() + 10 * kPageSize, r.source.bytes.begin() + 2992 * 512);
    r.AddRecord(1000, 0, 10);
    r.AddRecord(3000, 10, 20);

    ExportResult res = ExportCombined(CheckedExportRows(r.cat), (r.dir / "out.bin").string(), true, r.ds, r.reader, r.person);
    ASSERT_TRUE(res.complete);
    const auto out = test::ReadFileBytes(r.dir / "out.bin");
    ASSERT_EQ(out.size(), 20u * kPageSize);
    const std::vector<uint8_t> page9(out.begin() + 9 * kPageSize, out.begin() + 10 * kPageSize);
    if (spc == 8) {
      // After the repair, the combined output equals the generated file's first 20 pages byte for
      // byte.
      EXPECT_TRUE(out == std::vector<uint8_t>(file.begin(), file.begin() + 20 * kPageSize));
      EXPECT_EQ(res.repairedPages, 1);
    } else {
      EXPECT_EQ(page9, broken) << "no repair with clusters of a page or more";
    }

    // A lead-in that cannot be read ends the export.
    if (spc == 8) {
      r.person.messages.clear();
      // Sector 2990 lies before the second fragment at 3000. The first fragment's 10 pages are
      // already written, so the file keeps them.
      r.source.failSectors = {2990};
      res = ExportCombined(CheckedExportRows(r.cat), (r.dir / "out.bin").string(), true, r.ds, r.reader, r.person);
      EXPECT_FALSE(res.complete);
      EXPECT_EQ(r.Messages(), std::vector<std::string>{"read disk error"});
      EXPECT_EQ(fs::file_size(r.dir / "out.bin"), 10u * kPageSize);
    }
  }
}

TEST(FragmentExport, PerFragmentFilesNamedByStartSector) {
  Rig r("export_each");
  r.Add(2048, 0, 3);
  r.Add(4096, 7, 9);
  r.Add(6000, 20, 21, /*checked=*/false);
  const std::string sep(1, char(fs::path::preferred_separator));
  // Directory and start sector are joined with exactly one separator, whether or not the directory
  // already ends with one.
  EXPECT_EQ(FragmentFileName("out", 2048), "out" + sep + "2048.hex");
  EXPECT_EQ(FragmentFileName("out" + sep, 2048), "out" + sep + "2048.hex");

  // An existing 100,000-byte file is overwritten without a question; afterwards it holds exactly
  // pages 0 to 2.
  test::WriteFileBytes(r.dir / "2048.hex", std::vector<uint8_t>(100000, 1));  // replaced without asking
  r.person.answers = {false};
  r.person.files = {r.dir.string()};
  ExportResult res = ExportCheckedFragments(r.cat, r.ds, r.reader, r.person);
  EXPECT_TRUE(res.complete);
  EXPECT_EQ(r.person.dialogTitles, std::vector<std::string>{"保存目录"});
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"保存完毕"});
  EXPECT_EQ(PageIds(test::ReadFileBytes(r.dir / "2048.hex")), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(PageIds(test::ReadFileBytes(r.dir / "4096.hex")), (std::vector<int32_t>{7, 8}));
  EXPECT_FALSE(fs::exists(r.dir / "6000.hex"));

  // The continuation dialog's rows go through the same code.
  fs::create_directories(r.dir / "cand");
  r.person.files = {(r.dir / "cand").string()};
  CandidateRow cand;
  cand.startSector = 4096;
  // 16 KB is two pages, the same pages as the fragment row at 4096, so both files match.
  cand.sizeKb = 16;
  EXPECT_TRUE(SaveFragmentFiles(std::vector<CandidateRow>{cand}, r.reader, r.person).complete);
  EXPECT_EQ(test::ReadFileBytes(r.dir / "cand" / "4096.hex"), test::ReadFileBytes(r.dir / "4096.hex"));

  // Cancelled folder: nothing, silently. Unusable folder: the file name named.
  // Unreadable page: "read disk error" and no "保存完毕".
  r.person.messages.clear();
  // The folder dialog yields nothing here; the result is incomplete and no message is shown.
  EXPECT_FALSE(SaveFragmentFiles(CheckedExportRows(r.cat), r.reader, r.person).complete);
  EXPECT_TRUE(r.person.messages.empty());
  const std::string missing = (r.dir / "missing").string();
  // The folder does not exist and is not created; the message names the first file that cannot be
  // made.
  ExportFragmentFiles(CheckedExportRows(r.cat), missing, r.reader, r.person);
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"error,无法创建文件" + FragmentFileName(missing, 2048)});
  r.person.messages.clear();
  // Sector 4112 is the second page of the fragment at 4096, so only its first page is written
  // before the read fails.
  r.source.failSectors = {4096 + 16};
  res = ExportFragmentFiles(CheckedExportRows(r.cat), r.dir.string(), r.reader, r.person);
  EXPECT_FALSE(res.complete);
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"read disk error"});
  EXPECT_EQ(fs::file_size(r.dir / "4096.hex"), kPageSize) << "what was read stays";

  // No checked rows: "保存完毕" and no file.
  for (auto& row : r.cat.fragmentList.rows) row.checked = false;
  r.person.messages.clear();
  fs::create_directories(r.dir / "none");
  EXPECT_TRUE(ExportFragmentFiles(CheckedExportRows(r.cat), (r.dir / "none").string(), r.reader, r.person).complete);
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"保存完毕"});
  EXPECT_TRUE(fs::is_empty(r.dir / "none"));
}

TEST(FragmentExport, AFullDiskIsReportedNeverSaved) {
  Rig r("export_full");
  // The combined output holds 41 pages, which also exceeds the child's 100,000-byte limit below.
  r.Add(2048, 0, 40);
  r.Add(4096, 40, 41);
  const auto rows = CheckedExportRows(r.cat);

  ExportResult res = ExportCombined(rows, "/dev/full", false, r.ds, r.reader, r.person);
  EXPECT_FALSE(res.complete);
  ASSERT_EQ(r.person.messages.size(), 1u);
  EXPECT_EQ(r.person.messages[0].text.rfind("error,写入文件失败(WRITE FAILED): /dev/full: ", 0), 0u)
      << r.person.messages[0].text;

  r.person.messages.clear();
  // The first per-fragment file is a link to /dev/full, so its write fails and the export stops
  // before 4096.hex.
  fs::create_symlink("/dev/full", r.dir / "2048.hex");
  res = ExportFragmentFiles(rows, r.dir.string(), r.reader, r.person);
  EXPECT_FALSE(res.complete);
  ASSERT_EQ(r.person.messages.size(), 1u);
  EXPECT_NE(r.person.messages[0].text.find("WRITE FAILED"), std::string::npos);
  EXPECT_FALSE(fs::exists(r.dir / "4096.hex")) << "the export ends at the failed file";

  // A file-size limit cuts a write short: in a child, which reports through
  // its exit status whether the export failed with the message and no success.
  fs::remove(r.dir / "2048.hex");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // When SIGXFSZ is ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &lim);
    FakePerson p;
    ExportResult cut = ExportCombined(rows, (r.dir / "cut.bin").string(), false, r.ds, r.reader, p);
    bool reported = p.messages.size() == 1 && p.messages[0].text.find("WRITE FAILED") != std::string::npos;
    // The child reports through its exit status: 0 only if the export failed with exactly one
    // WRITE FAILED message.
    _exit(!cut.complete && reported ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_LE(fs::file_size(r.dir / "cut.bin"), 100000u);
}

// Bytes a file takes on its file system.
int64_t Allocated(const fs::path& p) {
  struct stat st {};
  // st_blocks counts 512-byte units; the function returns -1 when stat fails.
  return ::stat(p.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

TEST(OutputFile, ZerosAreHolesAndTheFileReadsTheSame) {
  const fs::path dir = test::TempDir("out_file_holes");
  const std::vector<uint8_t> page = test::SimplePage(7), zero(kPageSize, 0);
  // 2^33 bytes.
  constexpr int64_t kGap = int64_t(1) << 33;  // 8 GB of zero pages
  OutFile out;
  ASSERT_TRUE(out.Create((dir / "f.bin").string(), OutputGuard{}));
  ASSERT_TRUE(out.Append(page.data(), kPageSize));
  ASSERT_TRUE(out.AppendZeros(kGap));
  // Even an all-zero page handed in as data must end up as a hole, since the allocation check
  // allows less than 1 MiB.
  ASSERT_TRUE(out.AppendData(zero.data(), kPageSize));  // an all-zero page read from a row
  ASSERT_TRUE(out.Append(page.data(), kPageSize));
  ASSERT_TRUE(out.AppendZeros(2 * kPageSize));          // the file ends in a hole
  // The last page is rewritten inside the trailing hole, which does not change the file size.
  ASSERT_TRUE(out.OverwriteTail(page.data(), kPageSize));  // and its last page is rewritten
  ASSERT_TRUE(out.Close());
  // The file is page, gap, zero page, page, then two zero pages: 3 pages + kGap + 2 pages.
  const int64_t size = 3 * kPageSize + kGap + 2 * kPageSize;
  EXPECT_EQ(int64_t(fs::file_size(dir / "f.bin")), size);
  EXPECT_LT(Allocated(dir / "f.bin"), 1 << 20) << "zero pages took room";
  std::ifstream in(dir / "f.bin", std::ios::binary);
  std::vector<uint8_t> got(kPageSize);
  // Offsets kPageSize and kGap both fall inside the gap. kGap + 2 pages is the page written after
  // the zero page; the last two pages are the trailing hole and the rewritten page.
  for (auto [at, want] : std::vector<std::pair<int64_t, const std::vector<uint8_t>*>>{
           {0, &page}, {kPageSize, &zero}, {kGap, &zero}, {kGap + 2 * kPageSize, &page},
           {size - 2 * kPageSize, &zero}, {size - kPageSize, &page}}) {
    in.seekg(at);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(got.data()), kPageSize)) << at;
    EXPECT_TRUE(got == *want) << "at byte " << at;
  }
}

TEST(FragmentExport, AHugeGapCostsNothingAndAFileThatWillNotFitIsRefused) {
  // Rows far apart in the page numbering: 8 GB of zero pages between them.
  Rig r("export_sparse");
  r.Add(1000, 0, 2);
  // The second fragment's pages are numbered 1,000,000 and 1,000,001, so 999,998 zero pages lie
  // between the two rows.
  r.AddRecord(2000, 1000000, 1000002);
  r.PutPage(2000, test::SimplePage(1000000));
  r.PutPage(2016, test::SimplePage(1000001));
  const fs::path out = r.dir / "far.bin";
  ExportResult res = ExportCombined(CheckedExportRows(r.cat), out.string(), false, r.ds, r.reader, r.person);
  ASSERT_TRUE(res.complete) << ::testing::PrintToString(r.Messages());
  EXPECT_EQ(res.zeroPages, 1000000 - 2);
  // 1,000,002 pages of 8 KB each, about 8 GB, while less than 1 MiB is allocated.
  EXPECT_EQ(fs::file_size(out), uint64_t(1000002) * kPageSize);
  EXPECT_LT(Allocated(out), 1 << 20);

  // On a 1 MB file system: the sparse file fits; 400 pages of data do not,
  // and nothing is created.
  const fs::path small = r.dir / "small";
  fs::create_directories(small);
  // Mounting tmpfs needs privileges; without them, the test ends here.
  if (test::Run("mount -t tmpfs -o size=1m tmpfs '" + small.string() + "'") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: the free-space check is not tried";
  // The unmount runs when the test leaves this scope, even after a failed assertion.
  struct Unmount {
    fs::path p;
    ~Unmount() { test::Run("umount '" + p.string() + "'"); }
  } unmount{small};
  r.person.messages.clear();
  EXPECT_TRUE(ExportCombined(CheckedExportRows(r.cat), (small / "far.bin").string(), false, r.ds, r.reader, r.person)
                  .complete);
  Rig big("export_no_space");
  // 400 pages of 8 KB each, about 3.2 MB, cannot fit in 1 MB; the refusal comes before the file is
  // created.
  big.Add(1000, 0, 400);
  res = ExportCombined(CheckedExportRows(big.cat), (small / "big.bin").string(), false, big.ds, big.reader, big.person);
  EXPECT_FALSE(res.complete);
  ASSERT_EQ(big.Messages().size(), 1u);
  EXPECT_EQ(big.Messages()[0].rfind(std::string(kOutputNoSpace) + (small / "big.bin").string(), 0), 0u)
      << big.Messages()[0];
  EXPECT_FALSE(fs::exists(small / "big.bin"));
}

}  // namespace
}  // namespace sorrelon
