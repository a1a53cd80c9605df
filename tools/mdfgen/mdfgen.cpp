/*
 * Builds a synthetic database file, page by page, entirely from an Options value. Plan runs first
 * and gives every page a role, an owner object and a chain position: fixed system pages, a system
 * object, and user objects with IAM pages, single pages and extents. BuildPage then renders one
 * page from that Layout. It draws from random streams keyed by seed, page number and a salt, so
 * any page can be built alone and in any order. PFS and allocation pages query Layout::Allocated
 * and Layout::PfsByte, which recompute data page shapes, and ProtectPage always runs last on each
 * page. A nonzero fork redraws the rows and LSNs of some pages from a second seed.
 */
#include "tools/mdfgen/mdfgen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "base/bytes.h"
#include "page/page.h"

namespace sorrelon::mdfgen {
namespace {

using page::kPageBytes;

constexpr int32_t kSystemObjectId = 8;  // the object whose page 32 names the files
constexpr int32_t kNamePage = 32;
constexpr int32_t kSystemIamPage = 12;
constexpr int32_t kBootPage = 9;
// The first extent at or past kMinPages. The pages below it are reserved for fixed pages and the
// IAM/single-page pool.
constexpr int32_t kFirstUserExtent = kMinPages / 8;
// Caps requested objects so the single-page draws and the pool size stay bounded.
constexpr int kMaxObjects = 10000;
constexpr int kHeaderRecordBytes = 1076;  // one copy of the file-header record on page 0
constexpr int kPageCountInRecord = 130;   // page count, then the marker -1 at 134

// splitmix64: small, fast, and the same on every platform.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  // One splitmix64 step: advance the state by a constant, then mix with shifts and multiplies.
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Maps the top 32 bits onto [0, n) by multiply-and-shift. For n = 8 it yields 0..7, and n = 0
  // always yields 0.
  uint32_t Below(uint32_t n) { return uint32_t(((Next() >> 32) * uint64_t(n)) >> 32); }
  // Uses the top 53 bits, scaled so the result lies in [0, 1) and can never reach 1.
  double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
  // Writes whole 8-byte little-endian words, then fills a 1-7 byte tail from the low bytes of one
  // extra value. For n = 10 that is one word plus 2 bytes, and it consumes two draws.
  void Fill(uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) PutLe64(p + i, Next());
    if (i < n) {
      uint64_t v = Next();
      for (; i < n; ++i, v >>= 8) p[i] = uint8_t(v);
    }
  }
};

// An independent stream for one page, so pages can be built in any order.
Rng PageRng(uint64_t seed, int32_t k, uint64_t salt) {
  // Salts keep per-page streams apart: 0 for BuildPage, 1 for shapes, 2 for rows, 3 for removed
  // rows, 5 for the fork choice and 6 for fork LSNs. Extra draws in one stream therefore never
  // shift another.
  Rng r(seed ^ (uint64_t(uint32_t(k)) * 0xD6E8FEB86659FD93ull) ^ (salt * 0xA0761D6478BD642Full));
  r.Next();
  return r;
}

struct RowShape {
  int rows;
  int rowBytes;  // whole row: prefix, fixed part, column count and null bitmap
  uint16_t fixedLen;
};

// Yields null for pages whose owner is -1. The callers here use it only on IAM, data and index
// pages, which Plan gives an owner in the same loop that sets their role.
const Object* OwnerOf(const Layout& l, int32_t k) {
  int32_t o = l.owner[size_t(k)];
  return o < 0 ? nullptr : &l.objects[size_t(o)];
}

// Only a multi-page index has a root. A one-page index object is a plain leaf at level 0.
bool IsIndexRoot(const Object& o, int32_t pos) { return o.index && pos == 0 && o.pages.size() > 1; }

// Rows of a data or index page, decided by the page alone.
RowShape ShapeOf(const Layout& l, int32_t k) {
  // Salt 1 keeps the shape independent of row contents, so PfsByte and BuildRowsPage compute the
  // same shape for a page.
  Rng r = PageRng(l.options.seed, k, 1);
  const Object& o = *OwnerOf(l, k);
  const int32_t pos = l.chainPos[size_t(k)];
  if (IsIndexRoot(o, pos)) {
    // One row per leaf: status, 4-byte key, child page, child file id.
    int rowBytes = 11;
    // Each row also costs a 2-byte slot, hence the + 2.
    int fit = (kPageBytes - page::kHeaderBytes) / (rowBytes + 2);
    // The root's own page is excluded, so children are the remaining pages, capped by what fits.
    int children = int(std::min<size_t>(o.pages.size() - 1, size_t(fit)));
    return {children, rowBytes, uint16_t(rowBytes)};
  }
  // Index rows get a fixed length of 9..40 and data rows 12..191. The fixed length includes the
  // 4-byte row prefix.
  uint16_t fixedLen = uint16_t(o.index ? 9 + r.Below(32) : 12 + r.Below(180));
  // The extra 3 bytes are the 2-byte column count and the 1-byte null bitmap that follow the fixed
  // part.
  int rowBytes = fixedLen + 3;
  double fill = 0.1 + 0.85 * r.Unit();
  // Fill lies in [0.1, 0.95), and at least one row is always kept. With fill 0.5 and rowBytes 48,
  // rows is half the space after the header divided by 50.
  int rows = std::max(1, int(fill * (kPageBytes - page::kHeaderBytes) / (rowBytes + 2)));
  return {rows, rowBytes, fixedLen};
}

// Buckets the share of space after the header: 0 for empty, 1 up to half, 2 up to 0.8, 3 up to
// 0.95, and 4 above that.
uint8_t Fullness(int usedBytes) {
  double f = double(usedBytes) / double(kPageBytes - page::kHeaderBytes);
  return f <= 0 ? 0 : f <= 0.5 ? 1 : f <= 0.8 ? 2 : f <= 0.95 ? 3 : 4;
}

// Writes exactly `units` UTF-16LE code units, truncating s or padding it with `pad`.
void PutUtf16Padded(uint8_t* p, const std::u16string& s, size_t units, char16_t pad) {
  for (size_t i = 0; i < units; ++i) PutLe16(p + 2 * i, i < s.size() ? uint16_t(s[i]) : uint16_t(pad));
}

// The log file's physical name: the data file's with ".ldf" for its extension.
std::string LogName(const std::string& physical) {
  // The extension test ignores case. "db.MDF" gives "db_log.ldf", "db" gives "db_log.ldf", and
  // "x.dat" gives "x.dat_log.ldf".
  std::string s = physical;
  if (s.size() >= 4) {
    std::string ext = s.substr(s.size() - 4);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mdf") return s.substr(0, s.size() - 4) + "_log.ldf";
  }
  return s + "_log.ldf";
}

// Fork 0 leaves the seed unchanged, and each fork number gives a different stream.
uint64_t ForkSeed(const Options& o) { return o.seed ^ (uint64_t(o.fork) * 0x9FB21C651E98DF25ull); }

// lsn1 lands in 8..0x5F, lsn2 in 0..0x1FF and lsn3 in 1..0x200. The fork branch in BuildPage
// relies on lsn1 staying below 0x60.
void SetLsn(Header& h, Rng& r) {
  h.lsn1 = 8 + r.Below(0x58);
  h.lsn2 = r.Below(0x200);
  h.lsn3 = uint16_t(1 + r.Below(0x200));
}

// Two-row allocation page shape (GAM, SGAM, DCM, BCM and IAM pages): a
// 94-byte header row at 96 and a 7,992-byte bitmap row at 190.
constexpr int kAllocHeaderRow = 96, kAllocBitmapRow = 190, kAllocBitmapBytes = 7988;

// The header is taken by value, so setting minLen and the slot fields does not touch the caller's
// copy. freeData ends just after the bitmap row, and freeCount also subtracts the two 2-byte
// slots.
void BuildAllocationShape(uint8_t* page, Header h) {
  h.minLen = 90;
  h.slotCount = 2;
  h.freeData = uint16_t(kAllocBitmapRow + 4 + kAllocBitmapBytes);
  h.freeCount = uint16_t(kPageBytes - h.freeData - 4);
  WriteHeader(page, h);
  // Each row's length is stored at its offset 2.
  PutLe16(page + kAllocHeaderRow + 2, 94);
  PutLe16(page + kAllocBitmapRow + 2, uint16_t(4 + kAllocBitmapBytes));
  SetSlot(page, 0, kAllocHeaderRow);
  SetSlot(page, 1, kAllocBitmapRow);
}

// The type comes from the fixed page number: 2, 3 and 6 map directly and page 7 gets 17. Page type
// 17 never sets a bit, so its bitmap stays zero.
void BuildFixedAllocationPage(const Layout& l, int32_t k, uint8_t* out) {
  Header h;
  h.pageType = k == 2 ? 8 : k == 3 ? 9 : k == 6 ? 16 : 17;
  h.objectId = page::kAllocationObjectId;
  h.pageId = k;
  h.fileId = l.options.fileId;
  BuildAllocationShape(out, h);
  uint8_t* bitmap = out + kAllocBitmapRow + 4;
  const int32_t n = l.options.pages;
  // One bit per 8-page extent, capped at the bitmap's capacity.
  const int32_t extents = std::min<int32_t>((n + 7) / 8, kAllocBitmapBytes * 8);
  for (int32_t e = 0; e < extents; ++e) {
    bool any = false, anyFree = false, mixed = false;
    // The last extent may be partial when pages is not a multiple of 8.
    for (int32_t p = e * 8; p < std::min(n, e * 8 + 8); ++p) {
      bool a = l.Allocated(p);
      any |= a;
      anyFree |= !a;
      // Bit 0x20 of a PFS byte is set by PfsByte for single pages, system-object pages (0x60) and
      // IAM pages (0x70).
      mixed |= a && (l.PfsByte(p) & 0x20);
    }
    bool bit = false;
    if (h.pageType == 8) bit = !any;                 // GAM: extent free
    else if (h.pageType == 9) bit = mixed && anyFree;  // SGAM: mixed extent with room
    else if (h.pageType == 16) bit = any;            // DCM: changed since the last full backup
    if (bit) bitmap[e / 8] |= uint8_t(1u << (e % 8));
  }
}

// Writes a single 1444-byte row at offset 96. Fields not written here stay zero from BuildPage's
// memset.
void BuildBootPage(const Layout& l, uint8_t* out) {
  constexpr int kRowBytes = 1444;
  Header h;
  h.pageType = 13;
  h.objectId = page::kAllocationObjectId;
  h.pageId = kBootPage;
  h.fileId = l.options.fileId;
  h.slotCount = 1;
  h.freeData = uint16_t(96 + kRowBytes);
  h.freeCount = uint16_t(kPageBytes - h.freeData - 2);
  WriteHeader(out, h);
  uint8_t* row = out + 96;
  PutLe16(row + 2, kRowBytes);
  PutLe16(row + 4, 661);  // version the file was written with and created with
  PutLe16(row + 6, 661);
  PutLe16(row + 36, uint16_t(l.options.fileId));
  std::u16string name = Utf8ToUtf16(l.options.logicalName);
  // Passing the name length, capped at 128, as the unit count means a short name is not padded and
  // a long one is cut at 128 units.
  PutUtf16Padded(row + 52, name, std::min<size_t>(name.size(), 128), u'\0');
  SetSlot(out, 0, 96);
}

void BuildIamOf(const Layout& l, int32_t k, uint8_t* out) {
  const Object& o = *OwnerOf(l, k);
  // The IAM page's index in iamPages selects its range. Plan keeps iamPages[i] for range i, each
  // range being kIamInterval pages long.
  const size_t which = size_t(std::find(o.iamPages.begin(), o.iamPages.end(), k) - o.iamPages.begin());
  const int32_t first = int32_t(which) * kIamInterval;
  std::vector<int32_t> extents;
  for (int32_t e : o.extents)
    if (e >= first && int64_t(e) < int64_t(first) + kIamInterval) extents.push_back(e);
  std::span<const int32_t> singles;
  // Only the first IAM page lists the object's single pages.
  if (which == 0) singles = o.singlePages;
  BuildIamPage(out, k, o.objectId, o.indexId, first, singles, extents, l.options.fileId);
  // IAM pages of one object are linked in range order.
  if (which > 0) {
    PutLe32(out + page::off::prevPageId, uint32_t(o.iamPages[which - 1]));
    PutLe16(out + page::off::prevFileId, l.options.fileId);
  }
  if (which + 1 < o.iamPages.size()) {
    PutLe32(out + page::off::nextPageId, uint32_t(o.iamPages[which + 1]));
    PutLe16(out + page::off::nextFileId, l.options.fileId);
  }
}

// The page type written for text (blob) objects.
constexpr uint8_t kTextPage = 3;
constexpr uint8_t kBlobFragmentStatus = 0x08;  // record type 4
constexpr uint8_t kGhostDataStatus = 0x1C;     // record type 6 with a null bitmap
// The header offset where RemoveRows stores a second random reservation next to reservedCount.
constexpr int kXactReserved = 50;

// What removed rows and open transactions leave on a leaf page: slots of
// removed rows set to 0 (their bytes stay and count as free), ghost records
// of data rows, and space reserved in reservedCount and xactReserved. Slot 0
// always keeps its row. Its own random stream, so files made without these
// options keep their bytes.
void RemoveRows(const Options& opt, int32_t k, const Object& o, const RowShape& shape, uint8_t* out) {
  // The early return skips drawing from this stream at all, so default files keep identical bytes.
  if (opt.emptySlotFraction <= 0 && !opt.reservedCounts) return;
  Rng r = PageRng(opt.seed, k, 3);
  // Starts from the freeCount that BuildRowsPage wrote, and only adds to it.
  uint16_t freeCount = Le16(out + page::off::freeCount), ghosts = 0;
  for (int i = 1; i < shape.rows; ++i) {
    // Index rows are never emptied. Because of the short-circuit, index pages draw no Unit here
    // either.
    if (!o.index && r.Unit() < opt.emptySlotFraction) {
      SetSlot(out, i, 0);
      // The emptied row's bytes are counted as free while its 2-byte slot stays in the array.
      freeCount = uint16_t(freeCount + shape.rowBytes);
    } else if (opt.reservedCounts && !o.index && !o.text && r.Below(8) == 0) {
      // Reads slot i's row offset back from the slot array and overwrites that row's status byte.
      // This is why RemoveRows must run after the slots are set.
      out[Le16(out + kPageBytes - 2 - 2 * i)] = kGhostDataStatus;
      ++ghosts;
    }
  }
  PutLe16(out + page::off::freeCount, freeCount);
  PutLe16(out + page::off::ghostRecordCount, ghosts);
  if (opt.reservedCounts) {
    // Both reservations fall in 0..freeCount. With freeCount 300, each is drawn from 0..300.
    PutLe16(out + page::off::reservedCount, uint16_t(r.Below(uint32_t(freeCount) + 1)));
    PutLe16(out + kXactReserved, uint16_t(r.Below(uint32_t(freeCount) + 1)));
  }
}


void BuildRowsPage(const Layout& l, int32_t k, uint8_t* out) {
  const Object& o = *OwnerOf(l, k);
  const int32_t pos = l.chainPos[size_t(k)];
  const RowShape shape = ShapeOf(l, k);
  // The rows of a page a fork rewrote come from the fork's own stream.
  Rng r = PageRng(RewrittenByFork(l, k) ? ForkSeed(l.options) : l.options.seed, k, 2);
  Header h;
  h.pageType = o.index ? uint8_t(page::kIndex) : o.text ? kTextPage : uint8_t(page::kData);
  h.typeFlagBits = o.text ? 0 : 4;
  h.flagBits = o.text ? 0x08 : 0;
  // The root is level 1 and every other page is level 0. The row-building branches below key on
  // level.
  h.level = IsIndexRoot(o, pos) ? 1 : 0;
  h.indexId = o.indexId;
  h.objectId = o.objectId;
  h.pageId = k;
  h.fileId = l.options.fileId;
  h.minLen = shape.fixedLen;
  h.prevPageId = l.PrevPage(k);
  h.nextPageId = l.NextPage(k);
  // Page 0 stands for "no link", and the file id is set only when a link exists.
  h.prevFileId = h.prevPageId ? l.options.fileId : 0;
  h.nextFileId = h.nextPageId ? l.options.fileId : 0;
  h.slotCount = uint16_t(shape.rows);
  // Rows are packed back to back from offset 96, and each slot takes 2 bytes at the page end.
  h.freeData = uint16_t(96 + shape.rows * shape.rowBytes);
  h.freeCount = uint16_t(kPageBytes - h.freeData - 2 * shape.rows);
  WriteHeader(out, h);

  // Rows in physical order; the slots name them in a shuffled order as
  // updates and page splits leave them on real pages.
  std::vector<uint16_t> offsets(size_t(shape.rows));
  for (int i = 0; i < shape.rows; ++i) offsets[size_t(i)] = uint16_t(96 + i * shape.rowBytes);
  // Fisher-Yates shuffle. For 3 rows it swaps index 2 with a random index in 0..2, then index 1
  // with one in 0..1.
  for (int i = shape.rows - 1; i > 0; --i) std::swap(offsets[size_t(i)], offsets[r.Below(uint32_t(i + 1))]);
  for (int i = 0; i < shape.rows; ++i) {
    uint8_t* row = out + 96 + i * shape.rowBytes;
    if (h.level == 1) {
      row[0] = 0x06;
      // Root row i gets key i*16 and points at o.pages[i + 1], skipping the root itself at pos 0.
      // ShapeOf caps rows so that index stays in range.
      PutLe32(row + 1, uint32_t(i) * 16);
      PutLe32(row + 5, uint32_t(o.pages[size_t(i) + 1]));
      PutLe16(row + 9, l.options.fileId);
    } else {
      row[0] = o.text ? kBlobFragmentStatus : 0x10;
      PutLe16(row + 2, shape.fixedLen);
      // Random bytes fill the fixed part after the 4-byte prefix. The null bitmap byte after the
      // column count stays zero from the memset.
      r.Fill(row + 4, size_t(shape.fixedLen - 4));
      PutLe16(row + shape.fixedLen, 1);  // one column, no nulls
    }
  }
  for (int i = 0; i < shape.rows; ++i) SetSlot(out, i, offsets[size_t(i)]);
  // The root is excluded so that every leaf it names keeps its row.
  if (h.level == 0) RemoveRows(l.options, k, o, shape, out);
}

}  // namespace

// ---- layout ----

bool RewrittenByFork(const Layout& l, int32_t k) {
  const Options& o = l.options;
  // The name page is never rewritten by a fork, and out-of-range pages count as not rewritten.
  if (o.fork == 0 || k == kNamePage || k < 0 || size_t(k) >= l.role.size()) return false;
  const Role role = l.role[size_t(k)];
  if (role == Role::kBoot) return true;
  if (role != Role::kData && role != Role::kIndex) return false;
  if (IsIndexRoot(*OwnerOf(l, k), l.chainPos[size_t(k)])) return false;  // its rows name the leaves
  // Salt 5 makes the choice independent of row contents, and about forkShare of the eligible pages
  // are chosen.
  return PageRng(ForkSeed(o), k, 5).Unit() < o.forkShare;
}

bool Layout::Allocated(int32_t page) const {
  return page >= 0 && size_t(page) < role.size() && role[size_t(page)] != Role::kFree;
}

// Returns 0 for no link. For an index with pages [root, a, b], b's prev is a, a's prev is 0, and
// the root has none.
int32_t Layout::PrevPage(int32_t page) const {
  if (page < 0 || size_t(page) >= role.size() || owner[size_t(page)] < 0) return 0;
  const Object& o = objects[size_t(owner[size_t(page)])];
  const int32_t pos = chainPos[size_t(page)];
  if (o.system || pos < 0) return 0;
  const int32_t firstLinked = o.index && o.pages.size() > 1 ? 1 : 0;
  return pos > firstLinked ? o.pages[size_t(pos) - 1] : 0;
}

// For pages [root, a, b], a's next is b and b's next is 0. The root and system-object pages return
// 0.
int32_t Layout::NextPage(int32_t page) const {
  if (page < 0 || size_t(page) >= role.size() || owner[size_t(page)] < 0) return 0;
  const Object& o = objects[size_t(owner[size_t(page)])];
  const int32_t pos = chainPos[size_t(page)];
  if (o.system || pos < 0 || IsIndexRoot(o, pos)) return 0;
  return size_t(pos) + 1 < o.pages.size() ? o.pages[size_t(pos) + 1] : 0;
}

// Fixed pages get constant bytes. Data and index pages combine a single-page flag with the
// Fullness bucket of the rows plus their slots.
uint8_t Layout::PfsByte(int32_t page) const {
  if (page < 0 || size_t(page) >= role.size()) return 0;
  switch (role[size_t(page)]) {
    case Role::kFree: return 0;
    case Role::kFileHeader:
    case Role::kPfs:
    case Role::kAllocation:
    case Role::kBoot: return 0x44;
    case Role::kIam: return 0x70;
    case Role::kData:
    case Role::kIndex: {
      const Object& o = objects[size_t(owner[size_t(page)])];
      // o.pages starts with the object's single pages, so a chain position below
      // singlePages.size() marks a single page.
      const bool single = o.system || size_t(chainPos[size_t(page)]) < o.singlePages.size();
      const RowShape s = ShapeOf(*this, page);
      return uint8_t((single ? 0x60 : 0x40) | Fullness(s.rows * (s.rowBytes + 2)));
    }
  }
  return 0;
}

std::optional<Layout> Plan(const Options& options) {
  const int32_t n = options.pages;
  // Every fraction must lie in [0, 1]. Negative comparisons also reject NaN.
  if (n < kMinPages || !(options.allocatedFraction >= 0 && options.allocatedFraction <= 1) ||
      !(options.garbageFraction >= 0 && options.garbageFraction <= 1) ||
      !(options.emptySlotFraction >= 0 && options.emptySlotFraction <= 1) ||
      !(options.forkShare >= 0 && options.forkShare <= 1) || options.objects < 0)
    return std::nullopt;
  Layout l;
  l.options = options;
  l.role.assign(size_t(n), Role::kFree);
  l.owner.assign(size_t(n), -1);
  l.chainPos.assign(size_t(n), -1);
  // One stream drives every layout choice in a fixed order: single counts, object ids, then extent
  // runs. Reordering these draws changes every file made from a given seed.
  Rng rng(options.seed);

  l.role[0] = Role::kFileHeader;
  for (int32_t p = 1; p < n; p = (p == 1 ? page::kPfsInterval : p + page::kPfsInterval)) l.role[size_t(p)] = Role::kPfs;
  for (int32_t p : {2, 3, 6, 7}) l.role[size_t(p)] = Role::kAllocation;
  l.role[kBootPage] = Role::kBoot;

  // The system object owns IAM page 12 and its one page, the name page 32. Neither page is taken
  // from the pool.
  Object sys;
  sys.objectId = kSystemObjectId;
  sys.system = true;
  sys.iamPages = {kSystemIamPage};
  sys.singlePages = {kNamePage};
  sys.pages = {kNamePage};
  l.objects.push_back(sys);

  // Pages for IAM pages and single pages: the free pages of the first five
  // extents, then whole extents taken as mixed extents from the user area.
  std::vector<int32_t> pool;
  // The pool takes the free pages below kMinPages and leaves out the system object's two pages.
  for (int32_t p = 8; p < kMinPages; ++p)
    if (l.role[size_t(p)] == Role::kFree && p != kSystemIamPage && p != kNamePage) pool.push_back(p);
  std::vector<int32_t> userExtents;  // first pages of whole extents free for users
  // Only whole extents are listed. The int64 arithmetic avoids overflow near the top of the int32
  // range.
  for (int32_t e = kFirstUserExtent; int64_t(e) * 8 + 8 <= n; ++e) {
    bool hasPfs = false;
    // Extents holding a PFS page are skipped.
    for (int32_t p = e * 8; p < e * 8 + 8; ++p) hasPfs |= l.role[size_t(p)] == Role::kPfs;
    if (!hasPfs) userExtents.push_back(e * 8);
  }
  const int requested = std::min(options.objects, kMaxObjects);
  std::vector<int> singles(static_cast<size_t>(requested));
  size_t need = 0;
  for (auto& s : singles) {
    // Each object needs 1..8 single pages plus its first IAM page.
    s = 1 + int(rng.Below(8));
    need += size_t(1 + s);
  }
  const int32_t ranges = (n - 1) / kIamInterval + 1;
  // Worst case: one more IAM page for every object in each later range.
  need += size_t(requested) * size_t(ranges - 1);
  size_t nextUserExtent = 0;
  // The pool grows with whole extents from the front of userExtents. nextUserExtent then marks
  // where the extent assignment starts, so no pool page is handed out twice.
  while (pool.size() < need && nextUserExtent < userExtents.size())
    for (int32_t i = 0, e = userExtents[nextUserExtent++]; i < 8; ++i) pool.push_back(e + i);

  // Objects, each with its first IAM page and single pages from the pool.
  size_t taken = 0;
  for (int i = 0; i < requested; ++i) {
    // An object needs at least an IAM page and one single page. When the pool runs short, fewer
    // objects than requested are made.
    if (pool.size() - taken < 2) break;
    Object o;
    // Redraws until the id is at least 100 and differs from every id already taken.
    do o.objectId = int32_t(100 + rng.Below(0x7FFFFF00u));
    while (std::any_of(l.objects.begin(), l.objects.end(), [&](const Object& x) { return x.objectId == o.objectId; }));
    // Odd-numbered objects are indexes with indexId 2, and even-numbered ones are data with
    // indexId 1.
    o.index = (i % 2) == 1;
    o.indexId = uint16_t(o.index ? 2 : 1);
    o.iamPages.push_back(pool[taken++]);
    // The single pages are cut down to what is left in the pool.
    const size_t s = std::min(size_t(singles[size_t(i)]), pool.size() - taken);
    for (size_t j = 0; j < s; ++j) o.singlePages.push_back(pool[taken++]);
    l.objects.push_back(std::move(o));
  }
  const size_t userObjects = l.objects.size() - 1;
  // objects[1] is always a data object, since i = 0 is even, and it becomes the text object.
  if (options.textPages && userObjects > 0) {
    l.objects[1].text = true;
    l.objects[1].indexId = 255;
  }

  // Uniform extents: runs of one to four extents, each run given to one
  // object or left free, so the objects interleave.
  for (size_t i = nextUserExtent; i < userExtents.size() && userObjects > 0;) {
    // The run length, the allocate flag and the owner are drawn for every run, even a run left
    // free. This keeps the stream's position independent of allocatedFraction.
    const size_t run = 1 + rng.Below(4);
    const bool allocate = rng.Unit() < options.allocatedFraction;
    // Owners are drawn from 1..userObjects, so the system object at index 0 never receives
    // extents.
    const size_t who = 1 + rng.Below(uint32_t(userObjects));
    for (size_t j = 0; j < run && i < userExtents.size(); ++j, ++i)
      if (allocate) l.objects[who].extents.push_back(userExtents[i]);
  }

  // Further IAM pages for objects with extents beyond the first range; the
  // pool was sized for them.
  for (size_t oi = 1; oi < l.objects.size(); ++oi) {
    Object& o = l.objects[oi];
    for (int32_t range = 1; range < ranges; ++range) {
      const bool has = std::any_of(o.extents.begin(), o.extents.end(),
                                   [&](int32_t e) { return e / kIamInterval == range; });
      if (has && taken < pool.size()) o.iamPages.push_back(pool[taken++]);
      if (has && int32_t(o.iamPages.size()) != range + 1) {
        // No page left for the IAM page of this range: give its extents up.
        o.extents.erase(std::remove_if(o.extents.begin(), o.extents.end(),
                                       [&](int32_t e) { return e / kIamInterval >= range; }),
                        o.extents.end());
        break;
      }
    }
  }

  for (size_t oi = 0; oi < l.objects.size(); ++oi) {
    Object& o = l.objects[oi];
    if (!o.system) {
      // A user object's chain is its single pages, then each extent's 8 pages in order. chainPos
      // indexes this list.
      o.pages = o.singlePages;
      for (int32_t e : o.extents)
        for (int32_t p = e; p < e + 8; ++p) o.pages.push_back(p);
    }
    for (int32_t p : o.iamPages) {
      l.role[size_t(p)] = Role::kIam;
      l.owner[size_t(p)] = int32_t(oi);
    }
    for (size_t j = 0; j < o.pages.size(); ++j) {
      const size_t p = size_t(o.pages[j]);
      // Text objects are not indexes, so their pages take the data role.
      l.role[p] = o.index ? Role::kIndex : Role::kData;
      l.owner[p] = int32_t(oi);
      l.chainPos[p] = int32_t(j);
    }
  }
  return l;
}

void BuildPage(const Layout& l, int32_t k, uint8_t* out) {
  // Zeroing first means every byte a builder skips reads as 0.
  std::memset(out, 0, kPageBytes);
  const Options& o = l.options;
  Rng r = PageRng(o.seed, k, 0);
  const Role role = l.role[size_t(k)];
  switch (role) {
    case Role::kFree:
      // Each free page is either all zero or completely random. Either way it returns before the
      // LSN and protection steps.
      if (o.garbageFraction > 0 && r.Unit() < o.garbageFraction) r.Fill(out, kPageBytes);
      return;
    case Role::kFileHeader:
      // The count of older header copies is 0..3 and comes from the first draw of the seed's
      // stream. It is the same for every build with that seed.
      BuildFileHeaderPage(out, o.pages, o.logicalName, o.fileId, int(Rng(o.seed).Below(4)));
      break;
    case Role::kPfs: {
      // PFS page 1 describes pages from 0, and each later PFS page describes pages from itself.
      // The count stops at the end of the file.
      const int32_t first = k == 1 ? 0 : k;
      const int32_t count = std::min<int32_t>(page::kPfsInterval, o.pages - first);
      std::vector<uint8_t> bytes(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) bytes[size_t(i)] = l.PfsByte(first + i);
      BuildPfsPage(out, k, bytes, o.fileId);
      break;
    }
    case Role::kAllocation: BuildFixedAllocationPage(l, k, out); break;
    case Role::kBoot: BuildBootPage(l, out); break;
    case Role::kIam: BuildIamOf(l, k, out); break;
    case Role::kData:
    case Role::kIndex:
      // Page 32 owned by the system object becomes the name page. Every other data or index page
      // gets generated rows.
      if (k == kNamePage && OwnerOf(l, k)->system)
        BuildNamePage(out, o.logicalName, o.physicalName, o.fileId);
      else
        BuildRowsPage(l, k, out);
      break;
  }
  Header lsn;
  // The LSN, the byte-5 bits and the torn pattern are drawn in this order from the page's salt-0
  // stream.
  SetLsn(lsn, r);
  if (RewrittenByFork(l, k)) {
    // The fork's later writes: LSNs above the sample's (8 .. 0x5F) and above
    // every earlier fork's, the boot page at the top of the range (the
    // fork's last checkpoint).
    Rng f = PageRng(ForkSeed(o), k, 6);
    const uint32_t base = 0x60 + 0x40 * (o.fork - 1);
    // Each fork gets its own 0x40 window starting at 0x60. Fork 2 has base 0xA0: its boot page
    // gets 0xDF and its other pages 0xA0..0xDE.
    lsn.lsn1 = role == Role::kBoot ? base + 0x3F : base + f.Below(0x3F);
    lsn.lsn2 = f.Below(0x200);
  }
  PutLe32(out + page::off::lsn, lsn.lsn1);
  PutLe32(out + page::off::lsn + 4, lsn.lsn2);
  PutLe16(out + page::off::lsn + 8, lsn.lsn3);
  // Data and index pages carry other flags in the upper bits of byte 5.
  if (role == Role::kData || role == Role::kIndex) out[5] = uint8_t(out[5] | (r.Below(4) << 6));
  if (k == 7 && o.unverifiedPage7) {
    // ProtectPage with kNone still clears the low flag bits and the torn-bits field.
    ProtectPage(out, Protection::kNone);
    return;
  }
  // ProtectPage runs last because both the checksum and the torn bits depend on the page's final
  // bytes.
  ProtectPage(out, o.protection, uint8_t(1 + r.Below(2)));
}

// Holds the whole file in memory. Unusable options yield an empty vector.
std::vector<uint8_t> GenerateFile(const Options& options) {
  auto layout = Plan(options);
  if (!layout) return {};
  std::vector<uint8_t> bytes(size_t(options.pages) * kPageBytes);
  for (int32_t k = 0; k < options.pages; ++k) BuildPage(*layout, k, bytes.data() + size_t(k) * kPageBytes);
  return bytes;
}

// Pages are built and written 128 at a time, which bounds memory regardless of file size. A
// failure returns false and sets *error when error is non-null.
bool WriteFile(const std::filesystem::path& path, const Options& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  auto layout = Plan(options);
  if (!layout) return fail("unusable options (at least " + std::to_string(kMinPages) + " pages, fractions 0..1)");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot create " + path.string());
  constexpr int32_t kBatch = 128;
  std::vector<uint8_t> buf(size_t(kBatch) * kPageBytes);
  for (int32_t k = 0; k < options.pages; k += kBatch) {
    const int32_t m = std::min(kBatch, options.pages - k);
    for (int32_t i = 0; i < m; ++i) BuildPage(*layout, k + i, buf.data() + size_t(i) * kPageBytes);
    out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(size_t(m) * kPageBytes));
    if (!out) return fail("cannot write " + path.string());
  }
  // Closing flushes the stream, which can itself fail, so the state is checked again.
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return true;
}

// ---- building blocks ----

void WriteHeader(uint8_t* p, const Header& h) {
  namespace off = page::off;
  // Clearing the header first makes every field not set in h read as zero.
  std::memset(p, 0, page::kHeaderBytes);
  p[off::headerVersion] = 1;
  p[off::pageType] = h.pageType;
  p[off::typeFlagBits] = h.typeFlagBits;
  p[off::level] = h.level;
  PutLe16(p + off::flagBits, h.flagBits);
  PutLe16(p + off::indexId, h.indexId);
  PutLe32(p + off::prevPageId, uint32_t(h.prevPageId));
  PutLe16(p + off::prevFileId, h.prevFileId);
  PutLe16(p + off::minLen, h.minLen);
  PutLe32(p + off::nextPageId, uint32_t(h.nextPageId));
  PutLe16(p + off::nextFileId, h.nextFileId);
  PutLe16(p + off::slotCount, h.slotCount);
  PutLe32(p + off::objectId, uint32_t(h.objectId));
  PutLe16(p + off::freeCount, h.freeCount);
  PutLe16(p + off::freeData, h.freeData);
  PutLe32(p + off::pageId, uint32_t(h.pageId));
  PutLe16(p + off::fileId, h.fileId);
  PutLe16(p + off::reservedCount, h.reservedCount);
  PutLe32(p + off::lsn, h.lsn1);
  PutLe32(p + off::lsn + 4, h.lsn2);
  PutLe16(p + off::lsn + 8, h.lsn3);
  PutLe16(p + off::ghostRecordCount, h.ghostRecordCount);
}

void ProtectPage(uint8_t* page, Protection protection, uint8_t tornPattern) {
  // Clears the low four bits of byte 5 and the torn-bits field, so the checksum is computed with
  // that field zeroed.
  page[5] = uint8_t(page[5] & 0xF0);
  PutLe32(page + page::off::tornBits, 0);
  switch (protection) {
    case Protection::kNone: break;
    case Protection::kChecksum:
      page[5] |= 0x02;
      PutLe32(page + page::off::tornBits, page::PageChecksum(page));
      break;
    case Protection::kTornBits: {
      const uint8_t t = (tornPattern == 2) ? 2 : 1;
      page[5] |= 0x01;
      uint32_t saved = t;
      for (int k = 1; k < 16; ++k) {
        // For sectors 1..15 of the page, the low 2 bits of each sector's last byte are saved into
        // bits 2k..2k+1, and the pattern is written in their place. With t = 1 and a last byte of
        // 0xFE, 2 is saved and the byte becomes 0xFD.
        uint8_t& b = page[512 * k + 511];
        saved |= uint32_t(b & 3) << (2 * k);
        b = uint8_t((b & 0xFC) | t);
      }
      PutLe32(page + page::off::tornBits, saved);
      break;
    }
  }
}

// The slot array grows down from the page end, with slot 0 in the last two bytes.
void SetSlot(uint8_t* page, int slot, uint16_t rowOffset) { PutLe16(page + kPageBytes - 2 - 2 * slot, rowOffset); }

void BuildFileHeaderPage(uint8_t* page, int32_t pageCount, const std::string& logicalName, uint16_t fileId,
                         int olderCopies) {
  // Writes the copies back to back, and the slot points only at the last one, which records the
  // full size.
  olderCopies = std::clamp(olderCopies, 0, 3);
  Header h;
  h.pageType = page::kFileHeader;
  h.flagBits = 0x0008;
  h.objectId = page::kAllocationObjectId;
  h.pageId = 0;
  h.fileId = fileId;
  h.slotCount = 1;
  h.freeData = uint16_t(96 + (olderCopies + 1) * kHeaderRecordBytes);
  h.freeCount = uint16_t(kPageBytes - h.freeData - 2);
  WriteHeader(page, h);
  const std::u16string name = Utf8ToUtf16(logicalName);
  for (int c = 0; c <= olderCopies; ++c) {
    uint8_t* rec = page + 96 + c * kHeaderRecordBytes;
    // Older copies recorded smaller sizes as the file grew.
    const int32_t count =
        c == olderCopies ? pageCount
                         : std::max<int32_t>(8, int32_t(int64_t(pageCount) * (c + 1) / (olderCopies + 1) / 8 * 8));
    rec[0] = 0x30;
    PutLe16(rec + 2, 8);
    PutLe16(rec + 8, 0x2F);     // columns
    PutLe16(rec + 16, 0x2E);    // variable-length columns and their end offsets
    for (int i = 0; i < 46; ++i) PutLe16(rec + 18 + 2 * i, uint16_t(0x7E + 8 * i));
    PutLe16(rec + 110, fileId);
    PutLe32(rec + 112, 0x00010001u);
    PutLe32(rec + kPageCountInRecord, uint32_t(count));
    PutLe32(rec + kPageCountInRecord + 4, 0xFFFFFFFFu);
    PutLe32(rec + 138, 0x80);
    PutLe32(rec + 180, uint32_t(count));  // the size the file was created with
    PutUtf16Padded(rec + 330, name, std::min<size_t>(name.size(), 128), u'\0');
  }
  SetSlot(page, 0, uint16_t(96 + olderCopies * kHeaderRecordBytes));
}

void BuildNamePage(uint8_t* page, const std::string& logicalName, const std::string& physicalName, uint16_t fileId) {
  constexpr int kLogical = 128, kPhysical = 260;
  // The fixed part is the 4-byte prefix, 6 bytes holding the status and id, then two space-padded
  // UTF-16 names. Names longer than their field are truncated.
  constexpr int kFixed = 4 + 6 + 2 * kLogical + 2 * kPhysical;  // 786
  constexpr int kRow = kFixed + 6;
  Header h;
  h.pageType = page::kData;
  h.flagBits = 0x0006;
  h.objectId = kSystemObjectId;
  h.pageId = kNamePage;
  h.fileId = fileId;
  h.minLen = kFixed;
  h.slotCount = 2;
  h.freeData = uint16_t(96 + 2 * kRow);
  h.freeCount = uint16_t(kPageBytes - h.freeData - 4);
  WriteHeader(page, h);
  auto row = [&](int at, uint16_t status, uint16_t id, const std::string& logical, const std::string& physical) {
    uint8_t* r = page + at;
    r[0] = 0x10;
    PutLe16(r + 2, kFixed);
    PutLe16(r + 4, status);
    PutLe16(r + 8, id);
    PutUtf16Padded(r + 10, Utf8ToUtf16(logical), kLogical, u' ');
    PutUtf16Padded(r + 10 + 2 * kLogical, Utf8ToUtf16(physical), kPhysical, u' ');
    PutLe16(r + kFixed, 4);  // column count, then an empty null bitmap
  };
  row(96, 0x0002, fileId, logicalName, physicalName);
  // The second row describes the log file: id 2, a "_log" logical name and the LogName physical
  // name.
  row(96 + kRow, 0x0042, 2, logicalName + "_log", LogName(physicalName));
  SetSlot(page, 0, 96);
  SetSlot(page, 1, uint16_t(96 + kRow));
}

// One row holds a 4-byte prefix plus one byte per page. Passing fewer than kPfsInterval bytes
// leaves the rest zero.
void BuildPfsPage(uint8_t* page, int32_t pageId, std::span<const uint8_t> pfsBytes, uint16_t fileId) {
  Header h;
  h.pageType = page::kPfs;
  h.objectId = page::kAllocationObjectId;
  h.pageId = pageId;
  h.fileId = fileId;
  h.slotCount = 1;
  h.freeData = uint16_t(96 + 4 + page::kPfsInterval);
  h.freeCount = uint16_t(kPageBytes - h.freeData - 2);
  WriteHeader(page, h);
  PutLe16(page + 96 + 2, uint16_t(4 + page::kPfsInterval));
  std::memcpy(page + 100, pfsBytes.data(), std::min<size_t>(pfsBytes.size(), size_t(page::kPfsInterval)));
  SetSlot(page, 0, 96);
}

void BuildIamPage(uint8_t* page, int32_t pageId, int32_t objectId, uint16_t indexId, int32_t firstPage,
                  std::span<const int32_t> singlePages, std::span<const int32_t> extents, uint16_t fileId) {
  Header h;
  h.pageType = page::kIam;
  h.objectId = objectId;
  h.indexId = indexId;
  h.pageId = pageId;
  h.fileId = fileId;
  BuildAllocationShape(page, h);
  uint8_t* row = page + kAllocHeaderRow;
  PutLe32(row + 40, uint32_t(firstPage));
  PutLe16(row + 44, fileId);
  // Up to 8 single-page entries of 6 bytes each: page id, then file id. Any beyond 8 are dropped.
  for (size_t j = 0; j < std::min<size_t>(singlePages.size(), 8); ++j) {
    PutLe32(row + 46 + 6 * j, uint32_t(singlePages[j]));
    PutLe16(row + 50 + 6 * j, fileId);
  }
  uint8_t* bitmap = page + kAllocBitmapRow + 4;
  for (int32_t e : extents) {
    // The bit index is counted in extents from firstPage, and extents outside the bitmap are
    // ignored. With firstPage 0, extent page 80 sets byte 1, bit 2.
    const int64_t index = (int64_t(e) - firstPage) / 8;
    if (index >= 0 && index < int64_t(kAllocBitmapBytes) * 8) bitmap[index / 8] |= uint8_t(1u << (index % 8));
  }
}

std::u16string Utf8ToUtf16(const std::string& s) {
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = p[i];
    // Classifies the lead byte by how many continuation bytes follow. A stray continuation byte or
    // a 0xF8+ byte gets -1.
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // All continuation bytes must be present before the end of the string.
    bool ok = extra >= 0 && i + size_t(extra) < n;
    if (ok && extra > 0) {
      // Keeps only the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes.
      c &= 0x3Fu >> extra;
      for (int j = 1; j <= extra; ++j) {
        const uint8_t b = p[i + size_t(j)];
        ok = ok && (b & 0xC0) == 0x80;
        c = (c << 6) | (b & 0x3Fu);
      }
      // Rejects overlong forms such as C0 80, surrogate code points, and values past U+10FFFF.
      ok = ok && c >= kMin[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    // Any bad sequence becomes U+FFFD and decoding resumes at the next byte.
    if (!ok) {
      out.push_back(char16_t(0xFFFD));
      ++i;
      continue;
    }
    i += size_t(extra) + 1;
    // Code points above the BMP become a surrogate pair. U+1F600 becomes D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

// Writes the file's 512-byte sectors in runs, each run preceded by 1..8 sectors of noise. The
// first run is 528 sectors and later runs are 8..24 sectors. When lostEvery > 0, a later run is
// replaced by noise with chance 1/lostEvery. Returns the run count, or -1 on a stream error.
int64_t WriteScatteredImage(const std::filesystem::path& image, const std::vector<uint8_t>& file, uint32_t seed,
                            int lostEvery) {
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  if (!out) return -1;
  std::mt19937 rng(seed);
  // The buffer holds 24 sectors, enough for the longest prefix of 8 sectors and the longest
  // replaced run of 24.
  std::vector<uint8_t> noise(24 * 512);
  // A trailing partial sector of the file is not written.
  const int64_t sectors = int64_t(file.size() / 512);
  int64_t runs = 0;
  for (int64_t s = 0; s < sectors; ++runs) {
    const bool first = runs == 0;
    const int64_t n = std::min<int64_t>(sectors - s, first ? 33 * 16 : 8 + int64_t(rng() % 17));
    for (auto& c : noise) c = uint8_t(rng());
    out.write(reinterpret_cast<const char*>(noise.data()), std::streamsize(512 * (1 + rng() % 8)));
    if (lostEvery > 0 && !first && rng() % uint32_t(lostEvery) == 0) {
      for (auto& c : noise) c = uint8_t(rng());
      out.write(reinterpret_cast<const char*>(noise.data()), std::streamsize(n * 512));
    } else {
      out.write(reinterpret_cast<const char*>(file.data() + s * 512), std::streamsize(n * 512));
    }
    s += n;
  }
  return out.good() ? runs : -1;
}

}  // namespace sorrelon::mdfgen
