// The shared real data files read as databases: their tables, their rows
// against what the catalogue records, and the loss of one page at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/bytes.h"
#include "page/page.h"
#include "salvage/export.h"
#include "tests/support/testdata.h"

namespace sorrelon::salvage {
namespace {

namespace fs = std::filesystem;

fs::path RealFile(const std::string& name) { return test::RealMdfDir() / name; }

#define REQUIRE_FILE(name)                                                          \
  if (!fs::exists(RealFile(name))) GTEST_SKIP() << name << " not found in the shared test data"

// Every table's rows as CSV lines, by "schema.table".
using TableRows = std::map<std::string, std::multiset<std::string>>;

struct Read {
  Metadata m;
  std::vector<TableReport> reports;
  TableRows rows;
  std::map<std::string, std::map<int32_t, std::multiset<std::string>>> rowsByPage;
};

Read ReadAll(const std::vector<uint8_t>& bytes) {
  Read r;
  PageFile file{std::vector<uint8_t>(bytes)};
  r.m = ReadMetadata(file);
  for (const Object* t : UserTables(r.m)) {
    const std::string key = r.m.SchemaName(t->schemaId) + "." + t->name;
    r.reports.push_back(ReadTable(file, r.m, *t, {}, [&](const DecodedRow& row) {
      std::string line;
      for (const auto& v : row.values) line += CsvField(v) + ",";
      r.rows[key].insert(line);
      r.rowsByPage[key][row.page].insert(line);
    }));
    r.rows[key];  // tables without rows are listed too
  }
  return r;
}

const TableReport* Find(const Read& r, const std::string& name) {
  for (const TableReport& t : r.reports)
    if (t.name == name) return &t;
  return nullptr;
}

TEST(SalvageRealFiles, Aspnetdb2005ListsItsSevenTablesAndTheFourSchemaVersions) {
  REQUIRE_FILE("aspnetdb-2005.mdf");
  const Read r = ReadAll(test::ReadFileBytes(RealFile("aspnetdb-2005.mdf")));
  EXPECT_EQ(r.m.boot.version, 611);
  std::vector<std::string> names;
  for (const TableReport& t : r.reports) names.push_back(t.schema + "." + t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"dbo.aspnet_Applications", "dbo.aspnet_Membership", "dbo.aspnet_Profile",
                                             "dbo.aspnet_Roles", "dbo.aspnet_SchemaVersions", "dbo.aspnet_Users",
                                             "dbo.aspnet_UsersInRoles"}));
  EXPECT_EQ(r.rows.at("dbo.aspnet_SchemaVersions"),
            (std::multiset<std::string>{"common,1,1,", "membership,1,1,", "profile,1,1,", "role manager,1,1,"}));
  for (const TableReport& t : r.reports) EXPECT_TRUE(t.Complete()) << t.name;
}

TEST(SalvageRealFiles, Ybaros2008r2GivesEveryRowTheCatalogueRecords) {
  REQUIRE_FILE("ybaros-2008r2.mdf");
  const std::vector<uint8_t> bytes = test::ReadFileBytes(RealFile("ybaros-2008r2.mdf"));
  const Read r = ReadAll(bytes);
  EXPECT_EQ(r.m.boot.version, 661);
  ASSERT_EQ(r.reports.size(), 30u);
  int64_t rows = 0;
  for (const TableReport& t : r.reports) {
    EXPECT_EQ(t.rows, t.expectedRows) << t.name;
    EXPECT_TRUE(t.missingPages.empty()) << t.name;
    EXPECT_EQ(int64_t(r.rows.at(t.schema + "." + t.name).size()), t.rows) << t.name;
    rows += t.rows;
  }
  EXPECT_EQ(rows, 540);

  // Allocation: for every unit, the pages its IAM chain lists that PFS
  // says are in use, with the chain itself, are the used pages the
  // catalogue records.
  PageFile file{std::vector<uint8_t>(bytes)};
  int units = 0;
  for (const AllocationUnit& u : r.m.units) {
    if (!u.firstIam.page) continue;
    std::vector<PageRef> iams, missing;
    int64_t used = 0;
    for (PageRef p : IamPages(file, u, &iams, &missing)) used += PfsAllocated(file, p.page).value_or(true);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(used + int64_t(iams.size()), u.usedPages) << "allocation unit " << u.id;
    ++units;
  }
  EXPECT_GT(units, 60);

  // The diagram's varbinary(max) value, kept on five text pages, comes back whole.
  const std::string line = *r.rows.at("dbo.sysdiagrams").begin();
  const size_t hex = line.find("0x");
  ASSERT_NE(hex, std::string::npos);
  const std::string value = line.substr(hex + 2, line.size() - hex - 3);
  EXPECT_EQ(value.size(), 2u * 36356);
  EXPECT_EQ(value.substr(0, 16), "D0CF11E0A1B11AE1");
}

TEST(SalvageRealFiles, Database1LoginDecodesDespiteSixDroppedColumns) {
  REQUIRE_FILE("database1-2012.mdf");
  const Read r = ReadAll(test::ReadFileBytes(RealFile("database1-2012.mdf")));
  EXPECT_EQ(r.m.boot.version, 706);
  const TableReport* login = Find(r, "login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->rows, 9);
  EXPECT_EQ(login->expectedRows, 9);
  int dropped = 0;
  for (const Rowset* rs : r.m.RowsetsOf(login->objectId, 1))
    for (const PhysicalColumn* c : r.m.PhysicalOf(rs->id)) dropped += c->dropped;
  EXPECT_EQ(dropped, 6);
  const auto& rows = r.rows.at("dbo.login");
  EXPECT_EQ(rows.count("admin,admin,admin@gmail.com,Admin,7838401231,Maintenance,What does the admin do?,monitor,"), 1u);
  EXPECT_EQ(rows.count("godfather93,qwertyuiop,ngrj93@gmail.com,1,9999999999,\"Cricket Football\nBaseball\","
                       "What was your first pet?,tom,"),
            1u);
}

// For every data page P of a user table in each real file: the export with
// P zeroed is the intact export minus the rows on P, and P is named missing
// for its table (and for no other).
TEST(SalvageRealFiles, AZeroedDataPageCostsExactlyItsRows) {
  SORRELON_REQUIRE_REAL_MDF();
  int pagesTried = 0;
  for (const fs::path& path : test::RealMdfFiles()) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    const Read intact = ReadAll(bytes);
    for (const auto& [table, pages] : intact.rowsByPage) {
      for (const auto& [page, lost] : pages) {
        SCOPED_TRACE(path.filename().string() + " " + table + " page " + std::to_string(page));
        std::vector<uint8_t> damaged = bytes;
        std::fill_n(damaged.begin() + int64_t(page) * page::kPageBytes, page::kPageBytes, 0);
        const Read after = ReadAll(damaged);
        ++pagesTried;
        for (const auto& [name, rows] : intact.rows) {
          std::multiset<std::string> expected = rows;
          if (name == table)
            for (const std::string& l : lost) expected.erase(expected.find(l));
          EXPECT_EQ(after.rows.at(name), expected) << name;
        }
        for (const TableReport& t : after.reports) {
          const bool named = std::any_of(t.missingPages.begin(), t.missingPages.end(),
                                         [&](const MissingPage& p) { return p.page == page; });
          EXPECT_EQ(named, t.schema + "." + t.name == table) << t.name;
          if (t.schema + "." + t.name == table) {
            EXPECT_FALSE(t.Complete());
          }
        }
      }
    }
  }
  EXPECT_GT(pagesTried, 20);
}

// Rows of the rowset table lie past the end of the truncated file: tables
// are tied to their rowsets by column layout where exactly one matches, and
// the others are named, not guessed.
TEST(SalvageRealFiles, TruncatedFileRelinksWhatItCanAndSaysWhatItCannot) {
  REQUIRE_FILE("aspnetdb-2008r2-truncated.mdf");
  const Read r = ReadAll(test::ReadFileBytes(RealFile("aspnetdb-2008r2-truncated.mdf")));
  EXPECT_TRUE(r.m.usable);
  EXPECT_GT(*r.m.missingCataloguePages.rbegin(), 271);  // catalogue pages past the end are named
  ASSERT_FALSE(r.reports.empty());
  for (const TableReport& t : r.reports) EXPECT_FALSE(t.Complete()) << t.name;

  const TableReport* versions = Find(r, "aspnet_SchemaVersions");
  ASSERT_NE(versions, nullptr);
  EXPECT_TRUE(versions->relinked);
  EXPECT_EQ(versions->expectedRows, -1);
  EXPECT_EQ(r.rows.at("dbo.aspnet_SchemaVersions"),
            (std::multiset<std::string>{"common,1,1,", "health monitoring,1,1,", "membership,1,1,",
                                        "personalization,1,1,", "profile,1,1,", "role manager,1,1,"}));
  EXPECT_EQ(Find(r, "aspnet_Users")->rows, 37);
  // Two-uniqueidentifier tables look alike: that one is left out and said so.
  const TableReport* usersInRoles = Find(r, "aspnet_UsersInRoles");
  EXPECT_FALSE(usersInRoles->relinked);
  EXPECT_TRUE(std::any_of(r.m.notes.begin(), r.m.notes.end(), [](const std::string& n) {
    return n.find("aspnet_UsersInRoles") != std::string::npos && n.find("ambiguous") != std::string::npos;
  }));
}

bool HasNote(const TableReport* t, const std::string& text) {
  return t && std::any_of(t->notes.begin(), t->notes.end(),
                          [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

// Sets bytes of page n and its checksum again, as the server would have.
void Patch(std::vector<uint8_t>& file, int32_t n, int at, std::initializer_list<uint8_t> bytes) {
  uint8_t* p = file.data() + int64_t(n) * page::kPageBytes;
  std::copy(bytes.begin(), bytes.end(), p + at);
  ASSERT_EQ(p[5] & 0x0F, 2) << "page " << n << " carries no checksum";
  PutLe32(p + page::off::tornBits, page::PageChecksum(p));
}

// The links between a table's pages and the GAM under its extents are
// checked: intact files show no disagreement, a broken back link and a
// free extent under a data page are named.
TEST(SalvageRealFiles, LinksAndGamDisagreementsAreNamed) {
  REQUIRE_FILE("ybaros-2008r2.mdf");
  const std::vector<uint8_t> bytes = test::ReadFileBytes(RealFile("ybaros-2008r2.mdf"));
  const Read intact = ReadAll(bytes);
  for (const TableReport& t : intact.reports) {
    EXPECT_FALSE(HasNote(&t, "link")) << t.name;
    EXPECT_FALSE(HasNote(&t, "GAM")) << t.name;
    EXPECT_FALSE(HasNote(&t, "allocation map does not list")) << t.name;
  }
  // The Logs table's two data pages, linked both ways.
  const auto& logs = intact.rowsByPage.at("dbo.Logs");
  ASSERT_EQ(logs.size(), 2u);
  const int32_t first = logs.begin()->first, second = std::next(logs.begin())->first;
  const uint8_t* a = bytes.data() + int64_t(first) * page::kPageBytes;
  const uint8_t* b = bytes.data() + int64_t(second) * page::kPageBytes;
  ASSERT_TRUE(LeI32(a + page::off::nextPageId) == second || LeI32(b + page::off::nextPageId) == first);

  std::vector<uint8_t> broken = bytes;
  const int32_t later = LeI32(a + page::off::nextPageId) == second ? second : first;
  Patch(broken, later, page::off::prevPageId, {0, 0, 0, 0});
  EXPECT_TRUE(HasNote(Find(ReadAll(broken), "Logs"), "does not link back"));

  // GAM (page 2): its bitmap row's bit for the extent of the first page set to free.
  std::vector<uint8_t> freed = bytes;
  const page::RowPayload gam = page::SlotRow(freed.data() + 2 * page::kPageBytes, 1);
  ASSERT_GE(gam.offset, 0);
  const int extent = first / 8;
  const int at = gam.offset + 4 + extent / 8;
  Patch(freed, 2, at, {uint8_t(freed[2 * page::kPageBytes + at] | (1 << (extent % 8)))});
  const Read after = ReadAll(freed);
  EXPECT_TRUE(HasNote(Find(after, "Logs"), "extents GAM says are free"));
  EXPECT_EQ(after.rows.at("dbo.Logs"), intact.rows.at("dbo.Logs"));  // the rows are read all the same
}

// A table whose rowset says its rows are compressed is reported so, and
// none of its rows are decoded as if they were not (no garbage rows).
TEST(SalvageRealFiles, CompressedTablesAreReportedNotDecoded) {
  REQUIRE_FILE("ybaros-2008r2.mdf");
  std::vector<uint8_t> bytes = test::ReadFileBytes(RealFile("ybaros-2008r2.mdf"));
  const Read intact = ReadAll(bytes);
  const TableReport* logs = Find(intact, "Logs");
  ASSERT_NE(logs, nullptr);
  // The Logs rowset's row: set its compression level to PAGE.
  PageFile file{std::vector<uint8_t>(bytes)};
  int patched = 0;
  for (int32_t n : file.PagesNaming(int64_t(5) << 16)) {
    PageBytes page;
    ASSERT_TRUE(file.Read(n, page));
    for (int slot = 0; slot < SlotCount(page); ++slot) {
      const Record r = ReadRecord(page, slot);
      if (!r.valid || r.fixed.size() < 57 || LeI32(r.fixed.data() + 13) != logs->objectId) continue;
      Patch(bytes, n, r.offset + 39, {2});
      ++patched;
    }
  }
  ASSERT_EQ(patched, 1);
  const Read after = ReadAll(bytes);
  const TableReport* t = Find(after, "Logs");
  EXPECT_EQ(t->compression, "PAGE");
  EXPECT_FALSE(t->decoded);
  EXPECT_FALSE(t->Complete());
  EXPECT_EQ(t->rows, 337);  // counted by their slots
  EXPECT_TRUE(after.rows.at("dbo.Logs").empty());
  EXPECT_EQ(after.rows.at("dbo.VenueTBL"), intact.rows.at("dbo.VenueTBL"));
}

// A copy of a table's page left in space PFS says is free holds stale rows:
// it is never read, neither through the allocation map nor when the map is
// lost and the table is read from the allocated pages that name it.
TEST(SalvageRealFiles, StalePagesInFreeSpaceAreNotRead) {
  REQUIRE_FILE("ybaros-2008r2.mdf");
  std::vector<uint8_t> bytes = test::ReadFileBytes(RealFile("ybaros-2008r2.mdf"));
  const Read intact = ReadAll(bytes);
  const int32_t source = intact.rowsByPage.at("dbo.Logs").begin()->first;
  PageFile file{std::vector<uint8_t>(bytes)};
  int32_t spare = -1;
  for (int32_t n = int32_t(file.PageCount()) - 1; n > 0 && spare < 0; --n)
    if (PfsAllocated(file, n) == false) spare = n;
  ASSERT_GT(spare, 0);
  std::copy_n(bytes.begin() + int64_t(source) * page::kPageBytes, page::kPageBytes,
              bytes.begin() + int64_t(spare) * page::kPageBytes);
  Patch(bytes, spare, page::off::pageId, {uint8_t(spare), uint8_t(spare >> 8), 0, 0});
  EXPECT_EQ(ReadAll(bytes).rows, intact.rows);

  // Now without the Logs table's IAM page.
  const Metadata& m = intact.m;
  const TableReport* logs = Find(intact, "Logs");
  int32_t iam = 0;
  for (const Rowset& r : m.rowsets)
    if (r.objectId == logs->objectId)
      for (const AllocationUnit* u : m.UnitsOf(r.id))
        if (u->type == 1) iam = u->firstIam.page;
  ASSERT_GT(iam, 0);
  std::fill_n(bytes.begin() + int64_t(iam) * page::kPageBytes, page::kPageBytes, 0);
  const Read after = ReadAll(bytes);
  EXPECT_EQ(after.rows, intact.rows);
  EXPECT_TRUE(HasNote(Find(after, "Logs"), "allocation map is damaged"));
  EXPECT_EQ(Find(after, "Logs")->missingPages.size(), 1u);  // the IAM page itself
}

// The index page above the Logs table's leaves shows the keys a lost leaf
// held: every row lost has its key in that range, every row kept outside it.
TEST(SalvageRealFiles, LostKeyRangeComesFromTheIndexPageAbove) {
  REQUIRE_FILE("ybaros-2008r2.mdf");
  const std::vector<uint8_t> bytes = test::ReadFileBytes(RealFile("ybaros-2008r2.mdf"));
  const Read intact = ReadAll(bytes);
  const auto& pages = intact.rowsByPage.at("dbo.Logs");
  ASSERT_EQ(pages.size(), 2u);
  int bounded = 0;
  for (const auto& [page, lost] : pages) {
    std::vector<uint8_t> damaged = bytes;
    std::fill_n(damaged.begin() + int64_t(page) * page::kPageBytes, page::kPageBytes, 0);
    const Read after = ReadAll(damaged);
    const TableReport* t = Find(after, "Logs");
    ASSERT_EQ(t->missingPages.size(), 1u);
    const MissingPage& mp = t->missingPages[0];
    ASSERT_TRUE(mp.keyed) << page;
    EXPECT_EQ(mp.keyColumn, "Logs");
    EXPECT_NE(mp.from.has_value(), mp.to.has_value());  // two leaves: one below the split key, one from it
    bounded += mp.from.has_value();
    auto inRange = [&](const std::string& line) {
      const long key = std::stol(line.substr(0, line.find(',')));
      return (!mp.from || key >= std::stol(*mp.from)) && (!mp.to || key < std::stol(*mp.to));
    };
    for (const std::string& l : lost) EXPECT_TRUE(inRange(l)) << l;
    for (const std::string& l : after.rows.at("dbo.Logs")) EXPECT_FALSE(inRange(l)) << l;
  }
  EXPECT_EQ(bounded, 1);
}

}  // namespace
}  // namespace sorrelon::salvage
