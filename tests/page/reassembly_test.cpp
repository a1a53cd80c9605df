// Confirming rebuilt pages: every genuine page of the real files and of
// generated files has a sound structure; cut points fall on cluster
// boundaries only; the safe split repair takes the one confirmed candidate
// and keeps the page as read when a foreign sector could pass.
#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.h"
#include "page/page.h"
#include "page/reassembly.h"
#include "tests/support/testdata.h"
#include "tools/mdfgen/mdfgen.h"

namespace sorrelon {
namespace {

bool Genuine(const uint8_t* p, int64_t k) {
  return k == 0 ? page::IsFileHeaderPage(p, 1) : page::IsHeaderOfPage(1, int32_t(k), p);
}

// A text page of a database upgraded from an older server version, as the
// server wrote it: type 3, index id 255, torn bits with flag bits 0x8108, 41
// slots of which 19 are empty (offset 0), 4,217 bytes free, rows up to
// 7,831, 3,868 bytes reserved by a transaction, no ghost records.
std::vector<uint8_t> UpgradedTextPage(int32_t pageId) {
  std::vector<uint8_t> p(8192, 0);
  mdfgen::Header h;
  h.pageType = 3;
  h.flagBits = 0x08;
  h.indexId = 255;
  h.slotCount = 41;
  h.objectId = 1977058079;
  h.freeCount = 4217;
  h.freeData = 7831;
  h.pageId = pageId;
  h.lsn1 = 0x2A;
  h.lsn2 = 0x1F6;
  h.lsn3 = 3;
  mdfgen::WriteHeader(p.data(), h);
  PutLe16(p.data() + 50, 3868);  // xactReserved
  // 41 blob fragments of 188 bytes from offset 96; every second of the
  // first 38 removed, their bytes left behind.
  for (int i = 0; i < 41; ++i) {
    uint8_t* row = p.data() + 96 + 188 * i;
    row[0] = 0x08;
    PutLe16(row + 2, 188);
    for (int b = 4; b < 188; ++b) row[b] = uint8_t(i * 7 + b);
    mdfgen::SetSlot(p.data(), i, (i < 38 && i % 2 == 1) ? 0 : uint16_t(96 + 188 * i));
  }
  p[5] = 0x80;  // another flag beside the verification bits
  mdfgen::ProtectPage(p.data(), mdfgen::Protection::kTornBits, 2);
  return p;
}

// Every page the server writes is confirmed as it stands (torn pages after
// their torn bits are put back): the real files, generated files with pages
// as busy and upgraded databases hold them, and the upgraded text page above.
TEST(PageStructure, EveryGenuinePageOfRealAndGeneratedFilesIsConfirmed) {
  std::vector<std::vector<uint8_t>> files;
  for (auto& f : test::RealMdfFiles()) files.push_back(test::ReadFileBytes(f));
  for (auto prot : {mdfgen::Protection::kChecksum, mdfgen::Protection::kTornBits})
    for (bool busy : {false, true}) {
      mdfgen::Options o;
      o.pages = 600;
      o.protection = prot;
      o.seed = busy ? 7 : 1;
      o.emptySlotFraction = busy ? 0.45 : 0;
      o.reservedCounts = o.textPages = busy;
      files.push_back(mdfgen::GenerateFile(o));
    }
  std::vector<uint8_t> text(8192 * 50, 0);
  auto textPage = UpgradedTextPage(49);
  std::copy(textPage.begin(), textPage.end(), text.begin() + 49 * 8192);
  files.push_back(text);
  int checked = 0, withEmptySlots = 0, textPages = 0;
  for (auto& bytes : files)
    for (int64_t k = 0; k < int64_t(bytes.size() / 8192); ++k) {
      const uint8_t* p = bytes.data() + k * 8192;
      if (!Genuine(p, k)) continue;
      EXPECT_TRUE(page::IsPageTrusted(p, k, 1)) << "page " << k << " type " << int(p[1]);
      ++checked;
      textPages += p[1] == 3;
      for (int s = 0; s < Le16(p + page::off::slotCount); ++s) {
        if (Le16(p + 8190 - 2 * s) == 0) {
          ++withEmptySlots;
          break;
        }
      }
    }
  // The real files hold over 300 genuine pages more than the generated
  // ones; where they are absent the generated pages are checked alone.
  EXPECT_GT(checked, test::RealMdfFiles().empty() ? 1500 : 2000);
  EXPECT_GT(withEmptySlots, 100);
  EXPECT_GT(textPages, 10);
}

// The only page for a place is kept when its protection passes, whatever
// its structure says; only torn bits at the end of a run of clusters smaller
// than a page need the structure as well.
TEST(PageStructure, OnlyCandidateIsKeptWhenItsProtectionPasses) {
  mdfgen::Options o;
  o.pages = 64;
  auto build = [&](mdfgen::Protection prot, bool sound, bool damaged) {
    o.protection = prot;
    auto file = mdfgen::GenerateFile(o);
    int64_t k = 41;
    while (file[size_t(k) * 8192 + 1] != page::kData) ++k;
    std::vector<uint8_t> p(file.begin() + k * 8192, file.begin() + (k + 1) * 8192);
    PutLe32(p.data() + page::off::pageId, 41);  // any data page, as page 41
    page::RestoreTornBits(p.data());
    if (!sound)  // a slot past freeData
      PutLe16(p.data() + 8190, uint16_t(Le16(p.data() + page::off::freeData) + 8));
    mdfgen::ProtectPage(p.data(), prot);
    if (damaged) p[4000] ^= 0x5A;
    return p;
  };
  using P = mdfgen::Protection;
  struct Case {
    P prot;
    bool sound, damaged, tail, kept;
  } cases[] = {
      {P::kChecksum, false, false, false, true}, {P::kChecksum, false, false, true, true},
      {P::kTornBits, false, false, false, true}, {P::kTornBits, false, false, true, false},
      {P::kTornBits, true, false, true, true},   {P::kChecksum, true, true, false, false},
      {P::kNone, true, false, true, true},       {P::kNone, false, false, false, false},
  };
  for (const Case& c : cases) {
    auto p = build(c.prot, c.sound, c.damaged);
    ASSERT_EQ(page::IsPageStructureSound(p.data(), 41, 1), c.sound);
    EXPECT_EQ(page::IsPageKept(p.data(), 41, 1, c.tail), c.kept)
        << int(c.prot) << " sound " << c.sound << " damaged " << c.damaged << " tail " << c.tail;
  }
}

TEST(PageStructure, CutPointsLieOnClusterBoundariesOnly) {
  struct Case {
    int64_t pageSector, nextStart, origin;
    int spc;
    std::vector<int> cuts;
  } cases[] = {
      {1000, 5000, 0, 8, {8}},
      {1000, 5000, 0, 4, {4, 8, 12}},
      {1001, 5001, 1, 4, {4, 8, 12}},  // clusters counted from the volume's cluster area
      {1000, 5002, 0, 4, {}},          // the next fragment does not begin a cluster
      {1000, 5000, 0, 16, {}},
      {1000, 5000, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (auto& c : cases) EXPECT_EQ(page::SplitCuts(c.pageSector, c.nextStart, c.origin, c.spc), c.cuts) << c.spc;
  // Where the origin is unknown: whole clusters before the continuing fragment.
  const std::pair<int, std::vector<int>> fromEnd[] = {
      {8, {8}}, {4, {12, 8, 4}}, {3, {13, 10, 7, 4}}, {5, {11, 6}}, {12, {}}, {16, {}}, {0, {}},
      {1, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}}};
  for (auto& [spc, cuts] : fromEnd) EXPECT_EQ(page::SplitCutsFromEnd(spc), cuts) << spc;
}

// A checksum page whose true tail (zeros after its rows) was replaced by a
// cluster of 0xFF bytes passes the checksum (128 equal words cancel) but not
// the structure check when that cluster holds the slot array.
TEST(PageStructure, SplitRepairTakesOnlyTheSingleConfirmedCandidate) {
  mdfgen::Options o;
  o.pages = 64;
  auto file = mdfgen::GenerateFile(o);
  int64_t k = 0;
  for (int64_t p = 41; p < 64; ++p)
    if (file[p * 8192 + 1] == 1) { k = p; break; }
  ASSERT_GT(k, 0);
  const uint8_t* truth = file.data() + k * 8192;

  // The page's last 4 sectors are foreign; the lead-in ends with the true tail.
  std::vector<uint8_t> page(truth, truth + 8192), leadIn(15 * 512, 0xFF);
  std::memset(page.data() + 12 * 512, 0x5A, 4 * 512);
  std::memcpy(leadIn.data() + 11 * 512, truth + 12 * 512, 4 * 512);
  std::vector<int> cuts = {4, 8, 12};
  EXPECT_EQ(page::RepairSplitPageSafely(page.data(), leadIn.data(), cuts, k, 1), page::SplitOutcome::kRepaired);
  EXPECT_EQ(0, std::memcmp(page.data(), truth, 8192));

  // All-0xFF foreign sectors as the tail: the checksum passes, the slot
  // array does not, so nothing is confirmed and the page stays as read.
  std::vector<uint8_t> ff(15 * 512, 0xFF), asRead(truth, truth + 8192);
  std::memset(asRead.data() + 12 * 512, 0x5A, 4 * 512);
  std::vector<uint8_t> before = asRead;
  EXPECT_NE(page::RepairSplitPageSafely(asRead.data(), ff.data(), cuts, k, 1), page::SplitOutcome::kRepaired);
  EXPECT_EQ(asRead, before);
}

}  // namespace
}  // namespace sorrelon

namespace sorrelon {
namespace {

// Pages that differ only where the checksum cannot see (sectors of one
// repeated word): the one whose differing sectors lie in the unused area and
// continue the fill its known first sectors end with is taken; anything
// else stays undecided.
TEST(PageStructure, UnusedAreaFillDecidesOnlyBetweenFillsOfTheUnusedArea) {
  // Rows up to byte 300 and two slots: the unused area runs to byte 8188.
  // The first two sectors are known; the unused part of them holds `known`,
  // its last 32 bytes `knownEnd`.
  auto make = [](std::initializer_list<std::pair<int, uint8_t>> sectors, uint8_t known, uint8_t knownEnd) {
    std::vector<uint8_t> p(kPageSize, 0);
    p[0] = 1;
    p[1] = page::kData;
    PutLe16(p.data() + page::off::freeData, 300);
    PutLe16(p.data() + page::off::slotCount, 2);
    std::memset(p.data() + 300, known, 1024 - 300);
    p[1000] = knownEnd;
    for (auto [q, v] : sectors) std::memset(p.data() + q * 512, v, 512);
    return p;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> pages;
    std::optional<size_t> chosen;
  } cases[] = {
      {"the fill continued", {make({{5, 0x00}}, 0x21, 0x21), make({{5, 0x21}}, 0x21, 0x21)}, 1},
      {"zeros continued", {make({{5, 0x00}}, 0, 0), make({{5, 0x21}}, 0, 0)}, 0},
      {"no page continues it", {make({{5, 0x00}}, 0x21, 0x21), make({{5, 0x55}}, 0x21, 0x21)}, std::nullopt},
      {"they differ in the slot array", {make({{15, 0x00}}, 0, 0), make({{15, 0x21}}, 0, 0)}, std::nullopt},
      {"the known bytes end with no one value", {make({{5, 0x00}}, 0, 0x7F), make({{5, 0x21}}, 0, 0x7F)},
       std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(page::ByUnusedAreaFill(c.pages, 2), c.chosen) << c.what;
}

}  // namespace
}  // namespace sorrelon
