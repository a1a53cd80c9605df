// sorrelon tables and extract on the shared real files: the lines and JSON
// they write, the CSV files, the exit codes (0 whole, 1 rows lost, 2 bad
// input), and outputs that would land on the file being read.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "page/page.h"
#include "salvage/tables.h"
#include "tests/support/testdata.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }
// Sends standard error into the captured text too, so the checks below find messages whichever
// stream the tool writes them to.
int Cli(const std::string& args, std::string* out = nullptr) {
  return test::Run(std::string(SORRELON_CLI) + " " + args + " 2>&1", out);
}
// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each test skips when this shared file is absent, so none of them fails on a machine without the
// test data.
fs::path Ybaros() { return test::RealMdfDir() / "ybaros-2008r2.mdf"; }

TEST(SalvageCli, TablesAndExtractOnAnIntactFile) {
  if (!fs::exists(Ybaros())) GTEST_SKIP() << "ybaros-2008r2.mdf not found in the shared test data";
  const fs::path dir = test::TempDir("salvage_cli_intact");
  std::string out;
  EXPECT_EQ(Cli("tables " + Q(Ybaros()) + " --json " + Q(dir / "t.json"), &out), 0) << out;
  // The tables line puts two spaces between the table name and its counts; rows and data pages are
  // shown as found/expected.
  EXPECT_NE(out.find("dbo.Logs  rows 337/337  data pages 2/2\n"), std::string::npos) << out;
  // If the JSON file was not written, Slurp returns an empty string and parse throws, which fails
  // the test.
  const auto j = nlohmann::json::parse(Slurp(dir / "t.json"));
  EXPECT_EQ(j["version"], 661);
  ASSERT_EQ(j["tables"].size(), 30u);
  for (const char* key : {"schema", "name", "rows", "expectedRows", "dataPages", "expectedDataPages", "missingPages",
                          "lostKeyRange", "compression", "notes"})
    EXPECT_TRUE(j["tables"][0].contains(key)) << key;

  // --sql adds a .sql file per table and --deleted a .deleted.csv file beside each CSV.
  EXPECT_EQ(Cli("extract " + Q(Ybaros()) + " -o " + Q(dir / "csv") + " --sql --deleted", &out), 0) << out;
  EXPECT_NE(out.find("exported 540 row(s) of 30 table(s)"), std::string::npos) << out;
  const std::string venues = Slurp(dir / "csv" / "dbo.VenueTBL.csv");
  // The CSV has a header row of column names and CRLF line ends.
  EXPECT_EQ(venues, "VenueId,VenueName\r\n1,Venue Rental\r\n2,Transportation\r\n");
  EXPECT_TRUE(fs::exists(dir / "csv" / "dbo.VenueTBL.deleted.csv"));
  const std::string sql = Slurp(dir / "csv" / "dbo.VenueTBL.sql");
  EXPECT_NE(sql.find("CREATE TABLE [dbo].[VenueTBL] ("), std::string::npos) << sql;
  EXPECT_NE(sql.find("INSERT INTO [dbo].[VenueTBL] ([VenueId], [VenueName]) VALUES (1, N'Venue Rental');"),
            std::string::npos)
      << sql;

  // One table by name.
  EXPECT_EQ(Cli("extract " + Q(Ybaros()) + " -o " + Q(dir / "one") + " --table venuetbl", &out), 0) << out;
  // The name is given in lower case and still matches VenueTBL; without --sql or --deleted the
  // table yields exactly one file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "one"), fs::directory_iterator()), 1);
}

TEST(SalvageCli, ExitCodesSayWhatWasLost) {
  if (!fs::exists(Ybaros())) GTEST_SKIP() << "ybaros-2008r2.mdf not found in the shared test data";
  const fs::path dir = test::TempDir("salvage_cli_codes");
  // A copy with the first data page of the Logs table zeroed.
  std::vector<uint8_t> bytes = test::ReadFileBytes(Ybaros());
  // Stays -1 until the callback sees the first decoded Logs row and records the page that row came
  // from.
  int32_t lostPage = -1;
  {
    // Parses a copy of the bytes, so the metadata and page number come from the intact file before
    // any page is zeroed.
    salvage::PageFile file{std::vector<uint8_t>(bytes)};
    const salvage::Metadata m = salvage::ReadMetadata(file);
    for (const salvage::Object* t : salvage::UserTables(m))
      if (t->name == "Logs")
        salvage::ReadTable(file, m, *t, {}, [&](const salvage::DecodedRow& r) {
          if (lostPage < 0) lostPage = r.page;
        });
  }
  // Fails if no Logs row was decoded; a value above 0 also keeps page 0 from being the one zeroed.
  ASSERT_GT(lostPage, 0);
  // Page n starts at byte n * kPageBytes; for example, page 100 starts at 100 * kPageBytes and all
  // of its kPageBytes bytes are set to 0.
  std::fill_n(bytes.begin() + int64_t(lostPage) * page::kPageBytes, page::kPageBytes, 0);
  test::WriteFileBytes(dir / "damaged.mdf", bytes);

  std::string out;
  // Exit 1 means rows were lost, and the lost page is named on the Logs line.
  EXPECT_EQ(Cli("tables " + Q(dir / "damaged.mdf"), &out), 1) << out;
  EXPECT_NE(out.find("dbo.Logs  rows "), std::string::npos);
  EXPECT_NE(out.find("missing pages " + std::to_string(lostPage)), std::string::npos) << out;
  EXPECT_EQ(Cli("extract " + Q(dir / "damaged.mdf") + " -o " + Q(dir / "out"), &out), 1) << out;
  EXPECT_TRUE(fs::exists(dir / "out" / "dbo.Logs.csv"));

  // Bad input: not a data file, a table that does not exist, no such file.
  test::WriteFileBytes(dir / "noise.mdf", std::vector<uint8_t>(8192 * 16, 0x5A));
  // Sixteen 8192-byte pages of a repeated byte hold no data file structure, so this is bad input
  // (exit 2).
  EXPECT_EQ(Cli("tables " + Q(dir / "noise.mdf"), &out), 2) << out;
  EXPECT_EQ(Cli("extract " + Q(Ybaros()) + " -o " + Q(dir / "x") + " --table NoSuchTable", &out), 2) << out;
  EXPECT_EQ(Cli("tables " + Q(dir / "absent.mdf"), &out), 2) << out;
  EXPECT_EQ(Cli("extract " + Q(Ybaros()), &out), 2) << out;  // -o is required

  // Outputs never land on the file being read.
  const std::vector<uint8_t> before = test::ReadFileBytes(dir / "damaged.mdf");
  // Only a non-zero exit is required here; the byte comparison below proves the file was not
  // written.
  EXPECT_NE(Cli("tables " + Q(dir / "damaged.mdf") + " --json " + Q(dir / "damaged.mdf"), &out), 0) << out;
  EXPECT_NE(Cli("extract " + Q(dir / "damaged.mdf") + " -o " + Q(dir / "damaged.mdf"), &out), 0) << out;
  EXPECT_EQ(test::ReadFileBytes(dir / "damaged.mdf"), before);
}

// recover --extract: the rebuilt file's tables straight after CREATE MDF.
TEST(SalvageCli, RecoverThenExtract) {
  if (!fs::exists(Ybaros())) GTEST_SKIP() << "ybaros-2008r2.mdf not found in the shared test data";
  const fs::path dir = test::TempDir("salvage_cli_recover");
  // One MiB of zeros on each side of the database file, so recover must find it by scanning all
  // space and rebuild it byte for byte.
  std::vector<uint8_t> image(1 << 20, 0);
  const std::vector<uint8_t> mdf = test::ReadFileBytes(Ybaros());
  image.insert(image.end(), mdf.begin(), mdf.end());
  image.resize(image.size() + (1 << 20), 0);
  test::WriteFileBytes(dir / "disk.img", image);
  std::string out;
  ASSERT_EQ(Cli("recover " + Q(dir / "disk.img") + " -q --all-space -o " + Q(dir / "out.mdf") + " --extract " +
                    Q(dir / "csv"),
                &out),
            0)
      << out;
  EXPECT_NE(out.find("exported 540 row(s) of 30 table(s)"), std::string::npos) << out;
  EXPECT_EQ(test::ReadFileBytes(dir / "out.mdf"), mdf);
  // One CSV per table: 30 files for the 30 tables, since no --sql or --deleted is given.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "csv"), fs::directory_iterator()), 30);
}

}  // namespace
}  // namespace sorrelon
