/*
 * Tests the content file, which holds the fragment store's records in store order. Each record is
 * stored as a plain lead-in of 15 sectors followed by its pages, scrambled with a key, and the
 * file ends in a 6-byte trailer. ContentFile::Open checks a file against the same store and then
 * answers sector reads given by start sector and offset. Source supplies 8,000 noisy sectors,
 * Store builds records from start sectors and sizes, and ReadVia wraps a read into a buffer.
 * StubContent serves fragments from memory, with chosen failures, for the database file list
 * refresh, which in content mode reads pages 0 and 32 of each fragment.
 */
#include "catalogue/content_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "base/bytes.h"
#include "tests/support/fake_person.h"
#include "tests/support/fsimage.h"
#include "tests/support/image.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

namespace fs = std::filesystem;
using test::FakePerson;

// The mask keeps the key within 31 bits.
constexpr uint32_t kKey = 0x2468ACE1u & 0x7FFFFFFFu;

// A source of 8,000 sectors of noise, so that every sector is told apart.
struct Source {
  DataSource ds;
  test::MemoryReader reader{ds, test::Image(8000, 77).bytes()};
  // Returns a copy of sectors [first, first + count).
  std::vector<uint8_t> Sectors(int64_t first, int64_t count) const {
    auto at = reader.bytes.begin() + first * 512;
    return std::vector<uint8_t>(at, at + count * 512);
  }
};

FragmentStore Store(std::vector<std::pair<int64_t, int32_t>> sectorAndKb) {
  FragmentStore s;
  int32_t n = 1;
  for (auto [sector, kb] : sectorAndKb)
    s.Append({n++, sector, sector + 2 * kb, kb, 0, PagesFromKb(kb), " ", true});
  return s;
}

std::vector<uint8_t> ReadVia(ContentFile& cf, int64_t start, int32_t offset, uint32_t count, bool* ok) {
  // The offset counts sectors from the fragment's start sector; negative offsets reach into the
  // lead-in.
  std::vector<uint8_t> buf(count * 512);
  *ok = cf.ReadContentSectors(offset, count, start, buf.data());
  return buf;
}

TEST(ContentFile, ScrambleAndLayoutFollowTheStoreOrder) {
  uint8_t word[4] = {1, 0, 0, 0};
  ScramblePage(word, 4, 0x11111111u);
  // The little-endian word 1 rotated right by one is 0x80000000, and XOR 0x11111111 gives
  // 0x91111111.
  EXPECT_EQ(Le32(word), 0x91111111u);  // rotated right by one, then XOR key
  UnscramblePage(word, 4, 0x11111111u);
  EXPECT_EQ(Le32(word), 1u);

  auto dir = test::TempDir("content_layout");
  Source src;
  FragmentStore store = Store({{1000, 24}, {3000, 16}});
  FakePerson person;
  const std::string path = (dir / "c.spc").string();
  // The sectors-per-cluster value, 8, is stored in the trailer's last two bytes.
  ContentWriteResult w = WriteContentFile(path, store, src.reader, 8, OutputGuard{}, person, kKey);
  ASSERT_TRUE(w.complete);
  EXPECT_EQ(person.MessageTexts(), std::vector<std::string>{"success"});
  EXPECT_EQ(person.gauge, (std::vector<int>{0, 100}));

  // A 24 KB record is a 32,256-byte block; the second record's page k lies at
  // 7,680 + 8,192 x 3 + 7,680 + 8,192 x k.
  const auto file = test::ReadFileBytes(path);
  // The first block is 7,680 (lead-in) + 24,576 = 32,256 bytes, the second is 7,680 + 16,384, and
  // the trailer adds 6.
  ASSERT_EQ(file.size(), 32256u + 7680u + 2u * 8192u + 6u);
  // The lead-in is the 15 sectors before the start, 985 to 999, stored unscrambled.
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 7680), src.Sectors(985, 15)) << "lead-in as read";
  for (int k = 0; k < 2; ++k) {
    const size_t at = 7680 + 8192 * 3 + 7680 + 8192 * size_t(k);
    std::vector<uint8_t> page(file.begin() + at, file.begin() + at + 8192);
    EXPECT_NE(page, src.Sectors(3000 + 16 * k, 16)) << "pages are stored scrambled";
    UnscramblePage(page.data(), page.size(), kKey);
    EXPECT_EQ(page, src.Sectors(3000 + 16 * k, 16));
  }
  // The trailer holds the key rotated right by 3, then the sectors per cluster as 16 bits.
  EXPECT_EQ(Le32(&file[file.size() - 6]), RotR32(kKey, 3));
  EXPECT_EQ(LeI16(&file[file.size() - 2]), 8);

  // The lead-in is the disk's bytes as read, whatever they are: one that
  // begins like an archive or a container is still this program's file.
  {
    auto zipped = file;
    // Only the first four bytes change, so the file still matches the store; opening does not
    // judge the lead-in's content.
    std::memcpy(zipped.data(), "PK\x03\x04", 4);
    test::WriteFileBytes(dir / "zip.spc", zipped);
    auto lookalike = ContentFile::Open((dir / "zip.spc").string(), store);
    ASSERT_TRUE(lookalike);
    EXPECT_TRUE(lookalike->Matches());
  }

  std::string error;
  auto cf = ContentFile::Open(path, store, &error);
  ASSERT_TRUE(cf) << error;
  EXPECT_TRUE(cf->Matches());
  EXPECT_EQ(cf->Key(), kKey);
  EXPECT_EQ(cf->SectorsPerCluster(), 8);
  // The second record's block starts right after the first block's 32,256 bytes.
  EXPECT_EQ(cf->BlockOffset(3000), 32256);

  // Reads answer what the source holds; anything outside a fragment fails.
  bool ok = false;
  // Among these reads, {1000, 32} is the third and last page of the 24 KB record, and {1000, 8}
  // straddles pages 0 and 1.
  for (auto [start, offset, count] : std::vector<std::tuple<int64_t, int32_t, uint32_t>>{
           {1000, 0, 16}, {1000, 32, 16}, {1000, -15, 15}, {3000, 16, 16}, {3000, -15, 15}, {1000, 8, 16}}) {
    auto got = ReadVia(*cf, start, offset, count, &ok);
    EXPECT_TRUE(ok) << start << " " << offset;
    EXPECT_EQ(got, src.Sectors(start + offset, count)) << start << " " << offset;
  }
  // These fail for different reasons: reading past the 48 sectors of record 1000; past the 32
  // sectors of record 3000; from 24 to 40, over its end; one sector before the lead-in; at a start
  // sector with no record; and at 1001, since the start must match exactly.
  for (auto [start, offset, count] : std::vector<std::tuple<int64_t, int32_t, uint32_t>>{
           {1000, 48, 16}, {3000, 32, 16}, {3000, 24, 16}, {1000, -16, 16}, {2000, 0, 16}, {1001, 0, 16}}) {
    ReadVia(*cf, start, offset, count, &ok);
    EXPECT_FALSE(ok) << start << " " << offset;
  }

  // Two records with one start sector: the first one's block answers (its
  // single page; the second record's second page is not reachable).
  FragmentStore dup = Store({{1000, 8}, {1000, 16}});
  FakePerson quiet;
  ASSERT_TRUE(WriteContentFile(path, dup, src.reader, 8, OutputGuard{}, quiet, kKey).complete);
  cf = ContentFile::Open(path, dup);
  EXPECT_EQ(cf->BlockOffset(1000), 0);
  EXPECT_EQ(ReadVia(*cf, 1000, 0, 16, &ok), src.Sectors(1000, 16));
  EXPECT_TRUE(ok);
  ReadVia(*cf, 1000, 16, 16, &ok);
  EXPECT_FALSE(ok);

  // An empty store: a file of the trailer alone.
  FragmentStore none;
  ASSERT_TRUE(WriteContentFile(path, none, src.reader, 4, OutputGuard{}, quiet, kKey).complete);
  // An empty store gives a file of 6 bytes, the trailer alone, which still matches.
  EXPECT_EQ(fs::file_size(path), 6u);
  EXPECT_TRUE(ContentFile::Open(path, none)->Matches());
}

TEST(ContentFile, TruncatedAndForeignFilesFailCleanly) {
  auto dir = test::TempDir("content_bad");
  Source src;
  FragmentStore store = Store({{1000, 24}, {3000, 16}});
  FakePerson person;
  const std::string good = (dir / "good.spc").string();
  ASSERT_TRUE(WriteContentFile(good, store, src.reader, 8, OutputGuard{}, person, kKey).complete);
  const auto bytes = test::ReadFileBytes(good);

  std::mt19937 rng(5);
  // Noise 8,192 bytes longer than the good file.
  std::vector<uint8_t> noise(bytes.size() + 8192);
  for (auto& b : noise) b = uint8_t(rng());
  struct Case {
    const char* what;
    std::vector<uint8_t> content;
  } cases[] = {
      {"empty", {}},
      {"shorter than a trailer", {bytes.begin(), bytes.begin() + 5}},
      {"cut in the second block", {bytes.begin(), bytes.begin() + 40000}},
      {"without its trailer", {bytes.begin(), bytes.end() - 6}},
      {"one byte more", [&] { auto v = bytes; v.push_back(0); return v; }()},
      {"foreign", noise},
  };
  for (auto& c : cases) {
    const std::string path = (dir / "bad.spc").string();
    test::WriteFileBytes(path, c.content);
    std::string error;
    auto cf = ContentFile::Open(path, store, &error);
    // The empty file is the only case Open refuses; every other case opens but fails Matches and
    // every read.
    if (c.content.empty()) {  // an empty file is no source of sectors at all
      EXPECT_FALSE(cf);
      EXPECT_NE(error.find("empty"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(cf) << c.what;
    EXPECT_FALSE(cf->Matches()) << c.what;
    bool ok = true;
    for (auto [start, offset] : std::vector<std::pair<int64_t, int32_t>>{{1000, 0}, {1000, -15}, {3000, 16}}) {
      ReadVia(*cf, start, offset, offset < 0 ? 15 : 16, &ok);
      EXPECT_FALSE(ok) << c.what;
    }
  }
  std::string error;
  EXPECT_FALSE(ContentFile::Open((dir / "absent.spc").string(), store, &error));
  EXPECT_FALSE(error.empty());
}

TEST(WriteContentFile, ReadAndWriteFailuresAreReported) {
  auto dir = test::TempDir("content_write_fail");
  const std::string path = (dir / "c.spc").string();
  FragmentStore store = Store({{1000, 24}, {3000, 16}, {5000, 8}});

  {  // A failed read: the message, a file without trailer, no "success".
    Source src;
    // Sector 3020 lies within the second page of the record at 3000, so the write stops after that
    // record's lead-in and first page.
    src.reader.failSectors = {3020};  // page 1 of the second record
    FakePerson person;
    ContentWriteResult w = WriteContentFile(path, store, src.reader, 8, OutputGuard{}, person, kKey);
    EXPECT_FALSE(w.complete);
    EXPECT_EQ(person.MessageTexts(), std::vector<std::string>{"read disk error"});
    // 32,256 for the first block, plus 7,680 of lead-in and one 8,192-byte page; no trailer is
    // written.
    EXPECT_EQ(fs::file_size(path), 32256u + 7680u + 8192u);
    // The gauge stops at 50, which matches the first record's share of the store: 24 of its 48 KB.
    EXPECT_EQ(person.gauge, (std::vector<int>{0, 50}));
  }
  {  // A full disk.
    Source src;
    FakePerson person;
    ContentWriteResult w = WriteContentFile("/dev/full", store, src.reader, 8, OutputGuard{}, person, kKey);
    EXPECT_FALSE(w.complete);
    ASSERT_EQ(person.messages.size(), 1u);
    EXPECT_EQ(person.messages[0].text.rfind("error,写入文件失败(WRITE FAILED): /dev/full: ", 0), 0u)
        << person.messages[0].text;
    EXPECT_EQ(person.messages[0].caption, "提示");
  }
  {  // A file that cannot be created.
    Source src;
    FakePerson person;
    // The folder "no" does not exist, so the file is never created.
    EXPECT_FALSE(WriteContentFile((dir / "no" / "c.spc").string(), store, src.reader, 8, OutputGuard{}, person).created);
    EXPECT_EQ(person.MessageTexts(), std::vector<std::string>{"error,无法创建文件"});
  }
  {  // A fragment at the very start of the source: the lead-in's sectors
     // before sector 0 are stored as zeros.
    Source src;
    FakePerson person;
    FragmentStore first = Store({{5, 8}});
    ASSERT_TRUE(WriteContentFile(path, first, src.reader, 8, OutputGuard{}, person, kKey).complete);
    auto file = test::ReadFileBytes(path);
    // A 15-sector lead-in before sector 5 would start at -5; its first 5 sectors are zeros,
    // followed by sectors 0 to 4.
    std::vector<uint8_t> want(10 * 512, 0);
    auto head = src.Sectors(0, 5);
    want.insert(want.end(), head.begin(), head.end());
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 7680), want);
  }
}

// Content-mode reads from fragments held in memory, with chosen failures.
struct StubContent : ContentSource {
  std::map<int64_t, std::vector<uint8_t>> pages;  // start sector -> the fragment's pages
  std::set<std::pair<int64_t, int32_t>> fail;     // (start sector, offset)
  bool ReadContentSectors(int32_t offset, uint32_t count, int64_t start, void* buf) override {
    // A read fails if its (start, offset) pair is marked, or if no fragment has that start sector.
    if (fail.count({start, offset}) || !pages.count(start)) return false;
    const auto& p = pages[start];
    // The requested sectors must lie within the fragment's pages.
    if (offset < 0 || size_t(offset + int32_t(count)) * 512 > p.size()) return false;
    std::memcpy(buf, p.data() + size_t(offset) * 512, count * 512);
    return true;
  }
};

TEST(DatabaseFileList, ContentModeShowsNameAndSizeFromThePages) {
  mdfgen::Options o;
  o.pages = 64;
  o.physicalName = "D:\\DATA\\shop.mdf";
  const auto file = mdfgen::GenerateFile(o);
  ASSERT_EQ(file.size(), 64u * kPageSize);
  // The first 40 of the generated file's 64 pages; fragments take their pages from this.
  const std::vector<uint8_t> head(file.begin(), file.begin() + 40 * kPageSize);

  Catalogue cat;
  StubContent stub;
  // Sector: what its fragment is made of.
  auto add = [&](int64_t sector, int32_t pages, std::vector<uint8_t> bytes) {
    // Every record's remark starts as "stored", so a cell that was not refreshed still shows it.
    cat.store.Append({int32_t(cat.store.size() + 1), sector, sector + 16 * pages, 8 * pages, 0, pages, "stored", true});
    stub.pages[sector] = std::move(bytes);
  };
  auto zeroPage = [&](int k) {
    auto b = head;
    std::fill(b.begin() + k * kPageSize, b.begin() + (k + 1) * kPageSize, 0);
    return b;
  };
  add(100, 40, head);                                                   // named from its pages
  // A fragment of 20 pages is left as it is and gives no message.
  add(200, 20, std::vector<uint8_t>(head.begin(), head.begin() + 20 * kPageSize));  // 32 pages or fewer: kept
  add(300, 40, head);                                                   // page 0 unreadable
  stub.fail.insert({300, 0});
  add(400, 40, zeroPage(0));                                            // no file size on page 0
  add(500, 40, head);                                                   // page 32 unreadable
  // Offset 512 is page 32 (32 × 16 sectors).
  stub.fail.insert({500, 512});
  add(600, 40, zeroPage(32));                                           // no file name on page 32
  RebuildDatabaseFileList(cat.store, cat.databaseFiles);
  ASSERT_EQ(cat.databaseFiles.size(), 6u);

  DataSource ds;
  SectorReader none(ds);
  FragmentReader reader(ds, none);
  reader.SetContent(&stub);
  FakePerson person;
  RefreshDatabaseFileNames(ds, reader, cat, person);  // live mode: nothing
  EXPECT_TRUE(person.messages.empty());
  EXPECT_FALSE(cat.databaseFiles.rows[0].remarkCell);

  // Only in content mode are names read.
  ds.readFromSource = false;
  RefreshDatabaseFileNames(ds, reader, cat, person);
  std::vector<std::string> cells;
  for (size_t i = 0; i < cat.databaseFiles.size(); ++i) cells.push_back(cat.databaseFiles.Remark(cat.store, i));
  // 64 pages of 8 KB each make 512 KB: the size comes from page 0, even though the fragment holds
  // only 40 pages.
  EXPECT_EQ(cells, (std::vector<std::string>{"D:\\DATA\\shop.mdf:512KB", "stored", "stored", "stored", "stored",
                                             "stored"}));
  std::vector<std::pair<std::string, std::string>> shown;
  for (auto& m : person.messages) shown.emplace_back(m.text, m.caption);
  // Failures on page 0 use the caption "mess", and those on page 32 use "提示".
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"read disk error", "mess"},
                                                                     {"get file size error", "mess"},
                                                                     {"read disk error", "提示"},
                                                                     {"get file name error", "提示"}}));
}

}  // namespace
}  // namespace sorrelon
