// Database files far larger than the disk read: page 0 of a file says 21
// million pages (160 GB), or 2^31 - 1 (SQL Server's own limit, 16 TB), and
// only its first 400 pages and 40 pages near its end survive, the first of
// them a PFS page. The rebuilt file has every surviving page at its own
// place and takes no room for the pages it lacks (a sparse file); CHECK
// names the pages that PFS page says are allocated and that did not
// survive (the command line counts its hundreds of thousands of missing
// PFS pages instead of listing them); the program stays within 1 GiB.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/bytes.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;
namespace gen = mdfgen;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<uint8_t> ReadAt(const fs::path& p, int64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  std::ifstream in(p, std::ios::binary);
  in.seekg(std::streamoff(offset));
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
  if (in.gcount() != std::streamsize(n)) out.clear();
  return out;
}

TEST(HugeFiles, OnlyTheSurvivingPagesOfAFileOfMillionsOfPagesTakeRoomAndMemory) {
  const fs::path d = test::TempDir("huge_file");
  struct Case {
    int32_t pageCount;
    int32_t farPage;  // first of the 40 pages that survive near the end: a PFS page
  } cases[] = {{21000000, 20503080}, {2147483647, 2146991952}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageCount);
    // The head of a generated database (400 pages), its page 0 saying the
    // whole count, and 40 data pages of one of its objects from far away.
    gen::Options o;
    o.pages = 400;
    o.seed = 5;
    std::vector<uint8_t> head = gen::GenerateFile(o);
    ASSERT_EQ(head.size(), 400u * kPageSize);
    gen::BuildFileHeaderPage(head.data(), c.pageCount, o.logicalName, o.fileId);
    gen::ProtectPage(head.data(), o.protection);
    const int32_t owner = LeI32(head.data() + 399 * kPageSize + 24) ? LeI32(head.data() + 399 * kPageSize + 24) : 1001;
    std::vector<uint8_t> far(40 * kPageSize, 0);
    // The PFS page: its own page and the next 49 allocated, 39 of them here.
    std::vector<uint8_t> pfs(50, 0x40);
    gen::BuildPfsPage(far.data(), c.farPage, pfs, o.fileId);
    gen::ProtectPage(far.data(), o.protection);
    for (int32_t i = 1; i < 40; ++i) {
      gen::Header h;
      h.objectId = owner;
      h.pageId = c.farPage + i;
      h.prevPageId = i > 1 ? c.farPage + i - 1 : 0;
      h.nextPageId = i + 1 < 40 ? c.farPage + i + 1 : 0;
      h.prevFileId = h.nextFileId = h.prevPageId || h.nextPageId ? 1 : 0;
      h.lsn1 = 90;
      gen::WriteHeader(far.data() + i * kPageSize, h);
      gen::ProtectPage(far.data() + i * kPageSize, o.protection);
    }
    // A small disk: the head at 1 MB, the far pages 1 MB after it.
    const fs::path image = d / "disk.img";
    {
      std::ofstream out(image, std::ios::binary | std::ios::trunc);
      out.seekp(1 << 20);
      out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
      out.seekp(std::streamoff((2 << 20) + head.size()));
      out.write(reinterpret_cast<const char*>(far.data()), std::streamsize(far.size()));
      out.seekp(std::streamoff((4 << 20) + head.size()));
      out.put(0);
    }

    const fs::path rebuilt = d / "huge.mdf";
    std::string out;
    // --db 1: deep recovery also offers the far run as a file of its own (its
    // head lost), since no page-1 PFS page describes pages that far.
    const int rc = test::Run(SORRELON_CLI " recover " + Q(image) + " -q --db 1 -o " + Q(rebuilt) + " --report " +
                                 Q(d / "report.json"),
                             &out);
    ASSERT_TRUE(rc == 0 || rc == 1) << out.substr(0, 2000);
    ASSERT_TRUE(fs::exists(rebuilt)) << out.substr(0, 2000);
    EXPECT_EQ(int64_t(fs::file_size(rebuilt)), int64_t(c.pageCount) * kPageSize);
    struct stat st {};
    ASSERT_EQ(::stat(rebuilt.c_str(), &st), 0);
    EXPECT_LT(int64_t(st.st_blocks) * 512, 64 << 20) << "allocated bytes of the rebuilt file";

    EXPECT_EQ(ReadAt(rebuilt, 0, head.size()), head);
    EXPECT_EQ(ReadAt(rebuilt, int64_t(c.farPage) * kPageSize, far.size()), far);
    const std::vector<uint8_t> zero(kPageSize, 0);
    EXPECT_EQ(ReadAt(rebuilt, int64_t(c.farPage - 1) * kPageSize, kPageSize), zero);
    EXPECT_EQ(ReadAt(rebuilt, int64_t(c.pageCount - 1) * kPageSize, kPageSize), zero);
    // The command line names the first and the last missing PFS page and
    // counts the rest instead of printing a line for each of them.
    EXPECT_NE(out.find("缺少重要的PFS页面8088\n…其后每8088页缺少一个PFS页面"), std::string::npos) << out.substr(0, 2000);
    EXPECT_LT(std::count(out.begin(), out.end(), '\n'), 100) << out.substr(0, 2000);
    std::set<int64_t> lost;
    for (int64_t p = c.farPage + 40; p < c.farPage + 50; ++p) lost.insert(p);
    const std::set<int64_t> missing = test::ReportNumbers(d / "report.json", "missingPages");
    EXPECT_TRUE(std::includes(missing.begin(), missing.end(), lost.begin(), lost.end()))
        << missing.size() << " missing pages listed";
    fs::remove(rebuilt);
  }
  // The largest of the program's runs (the children of this test).
  struct rusage ru {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, 1L << 20) << "peak resident KB";
}

}  // namespace
}  // namespace sorrelon
