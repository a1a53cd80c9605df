// The database-file list of `sorrelon scan` names a file whose first run
// ends before page 32 from the file's own page 32 (deep recovery, the
// default), also where another database's page 32 lies nearer after the
// header; with --plain the row stays as the scan recorded it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/image.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

// The name column of the database-file rows `sorrelon scan` prints.
std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  const size_t list = out.find("数据库文件(DATABASE FILES)");
  if (list == std::string::npos) return names;
  size_t at = out.find('\n', out.find('\n', list) + 1) + 1;  // after the column titles
  while (at < out.size() && out[at] >= '0' && out[at] <= '9') {
    const size_t tab = out.find('\t', at), end = out.find('\n', at);
    names.push_back(out.substr(tab + 1, out.find('\t', tab + 1) - tab - 1));
    at = end + 1;
  }
  return names;
}

TEST(ScanNames, FileWhoseFirstRunEndsBeforePage32IsNamedFromItsOwnPage32) {
  const fs::path d = test::TempDir("cli_scan_names");
  test::WriteShortHeaderRunImage(d / "raw.img");

  std::string out;
  const std::string scan = std::string(SORRELON_CLI) + " scan '" + (d / "raw.img").string() + "' --disk --step 16 -q";
  ASSERT_EQ(test::Run(scan, &out), 0) << out;
  EXPECT_EQ(ListedNames(out), (std::vector<std::string>{"D:\\Data\\Orders.mdf(0.94 MB)", "E:\\Other\\Stock.mdf(0.47 MB)"}))
      << out;
  ASSERT_EQ(test::Run(scan + " --plain", &out), 0) << out;
  EXPECT_EQ(ListedNames(out), (std::vector<std::string>{"无效文件头,size:960KB", "E:\\Other\\Stock.mdf(0.47 MB)"}))
      << out;
}

}  // namespace
}  // namespace sorrelon
