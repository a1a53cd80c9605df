/*
 * Builds a per-page record of what a file's own allocation pages and page links say about each
 * page, and uses it to judge fragments. PageMap keeps its records in fixed-size blocks that are
 * allocated only on first write, and while noting is on it lists every page handed out for
 * writing. LearnPages reads a fragment and writes into the map from PFS bytes, IAM single-page
 * slots, IAM extent bitmaps and prev/next links, while LearnPfsPages learns from PFS rows alone.
 * ScoreFragment then compares a fragment's pages with the map, and FragmentVerdict turns the
 * counts into accepted, rejected or undetermined. An owner from an allocation page (ownerSource 0)
 * outranks one from a link (ownerSource 1).
 */
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "base/bytes.h"
#include "page/page.h"

namespace sorrelon {

// Clamps count to [0, kCapacity], drops and frees every block, then rounds the block count up so a
// partial last block still gets a slot; all blocks start empty.
void PageMap::Init(int64_t count) {
  if (count < 0) count = 0;
  if (count > kCapacity) count = kCapacity;
  size_ = count;
  blocks_.clear();
  blocks_.shrink_to_fit();
  blocks_.resize(size_t((count + kBlockMask) >> kBlockBits));
  blocksMade_ = 0;
  NoteChanges(false);
}

// Pages outside Has get null. The first write into a block fills the whole block with default
// records. When noting, p is listed on every call, so the list may repeat a page.
PageRecord* PageMap::Mut(int64_t p) {
  if (!Has(p)) return nullptr;
  const size_t b = size_t(p >> kBlockBits);
  std::vector<PageRecord>& block = blocks_[b];
  if (block.empty()) {
    block.assign(size_t(1) << kBlockBits, PageRecord{});
    ++blocksMade_;
  }
  if (noting_) changed_.push_back(p);
  return &block[size_t(p & kBlockMask)];
}

// Steps block by block from max(from, 0) and returns the first page whose block has been
// allocated; after the first step that is a block start, not necessarily a written page. With
// none, it returns max(from, to).
int64_t PageMap::NextKnown(int64_t from, int64_t to) const {
  const int64_t end = std::min(to, size_);
  for (int64_t p = std::max<int64_t>(from, 0); p < end; p = ((p >> kBlockBits) + 1) << kBlockBits)
    if (!blocks_[size_t(p >> kBlockBits)].empty()) return p;
  return std::max(from, to);
}

// True when byte 0 is 1 and the header's page id and file id match pageNumber and fileId.
bool PageBelongsAt(const uint8_t* pg, int64_t pageNumber, uint16_t fileId) {
  if (pg[0] == 1 && LeI32(pg + page::off::pageId) == pageNumber && Le16(pg + page::off::fileId) == fileId) return true;
  // A page of all zero bytes also counts as belonging.
  for (size_t i = 0; i < kPageSize; ++i)
    if (pg[i]) return false;
  return true;
}

namespace {

// Page 1 and every non-negative multiple of kPfsInterval, page 0 included.
bool IsPfsPosition(int64_t p) { return p == 1 || (p >= 0 && p % page::kPfsInterval == 0); }

// The PFS byte rule for target page t.
void ApplyPfsByte(PageMap& map, int64_t t, uint8_t b) {
  PageRecord* r = map.Mut(t);
  if (!r) return;
  // Without the allocated bit the page is recorded as free; with it, the IAM bit also sets the
  // expected type.
  if (b & page::kPfsAllocated) {
    r->allocation = 1;
    if (b & page::kPfsIam) r->expectedType = page::kIam;
  } else {
    r->allocation = 0;
  }
}

// An allocation page says page t belongs to owner o.
void AssignOwner(AnalysisContext& ctx, int64_t t, int32_t o, const char* note) {
  PageRecord* r = ctx.state.pageMap.Mut(t);
  if (!r) return;
  int32_t x = r->expectedOwner;
  // An empty owner takes o. The same owner or the allocation object id agrees. A different owner
  // from an allocation page stays and the note is logged; one that came from a link is replaced.
  if (x == 0) {
    r->expectedOwner = o;
    r->ownerSource = 0;
  } else if (x == o || x == page::kAllocationObjectId) {
    // agrees
  } else if (r->ownerSource == 0) {
    ctx.person.AddLog(Log::Analysis, note);
  } else {
    r->expectedOwner = o;  // an allocation page outranks a link
    r->ownerSource = 0;
  }
}

// A page link says page t belongs to owner o; false when the link may not be
// used (the page is not known to be allocated).
void LinkOwner(AnalysisContext& ctx, int64_t t, int32_t o) {
  PageRecord* r = ctx.state.pageMap.Mut(t);
  if (!r) return;
  // A link only fills an empty owner and never overrides one; a different owner of either source
  // logs "errc".
  if (r->expectedOwner == 0) {
    r->expectedOwner = o;
    r->ownerSource = 1;
  } else if (r->expectedOwner != o) {
    ctx.person.AddLog(Log::Analysis, "errc");
  }
}

void LearnPfsRow(AnalysisContext& ctx, const uint8_t* pg, int64_t P, int rowOffset, int64_t limit) {
  // Row length from the row prefix; payload from row + 4, clipped to the page.
  if (rowOffset < 96 || rowOffset > 8095) return;
  // L is the row length in the prefix. Bytes 0 to L - 5 are read, L - 4 in all, also capped by
  // limit and by the room left in the page. The PFS page at 1 maps byte j to page j; any other
  // maps it to P + j.
  int64_t L = Le16(pg + rowOffset + 2);
  int64_t room = kPageSize - (rowOffset + 4);
  for (int64_t j = 0; j <= L - 5 && j < limit && j < room; ++j) {
    int64_t t = P == 1 ? j : P + j;
    ApplyPfsByte(ctx.state.pageMap, t, pg[rowOffset + 4 + j]);
  }
}

// Reads page i of the fragment that starts at startSector; a failed read shows a message and
// returns false.
bool ReadFragmentPage(AnalysisContext& ctx, int64_t startSector, int64_t i, uint8_t* buf) {
  if (ctx.reader.ReadPage(startSector, i, buf)) return true;
  ctx.person.Message("read disk error", "提示");
  return false;
}

// The first filters of learning: a page of a type the map learns from, not
// known free, and, unless it is a PFS page, known allocated.
bool WorthLearning(const PageMap& map, int64_t q, const uint8_t* pg) {
  const uint8_t type = pg[1];
  if (pg[0] != 1 || !(type == page::kData || type == page::kIndex || type == page::kIam || type == page::kPfs))
    return false;
  const PageRecord& here = map.At(q);
  // A page known free is never learned from, and allocation 255 lets only PFS pages through.
  if (here.allocation == 0) return false;
  return !(here.allocation == 255 && type != page::kPfs);
}

}  // namespace

// Learns from the n pages of a fragment that starts at file page s. A stop or a failed read
// returns false and leaves what was already written in the map.
bool LearnPages(AnalysisContext& ctx, int32_t n, int32_t s, int64_t startSector) {
  std::vector<uint8_t> buf(kPageSize);
  uint8_t* pg = buf.data();
  PageMap& map = ctx.state.pageMap;
  const bool smallClusters = ctx.ds.sectorsPerCluster < 16;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t q = int64_t(s) + i;
    if (ctx.Stopped() || !ReadFragmentPage(ctx, startSector, i, pg)) return false;
    // The foreign flag is written for every page read, before any filter.
    if (PageRecord* r = map.Mut(q)) r->foreign = PageBelongsAt(pg, q, ctx.state.fileId) ? 0 : 1;
    const uint8_t type = pg[1];
    if (!WorthLearning(map, q, pg)) continue;
    // With clusters under 16 sectors, the fragment's last page may be torn; such an IAM or PFS
    // page that is not intact is skipped.
    if (smallClusters && i == n - 1 && (type == page::kIam || type == page::kPfs) && !page::IsPageIntact(pg)) continue;
    page::RestoreTornBits(pg);

    if (type == page::kPfs) {
      const int64_t P = LeI32(pg + page::off::pageId);
      // A PFS page whose own id is not a PFS position is not learned from.
      if (!IsPfsPosition(P)) continue;
      if (PageRecord* r = map.Mut(q)) {
        r->expectedOwner = LeI32(pg + page::off::objectId);
        r->ownerSource = 0;
      }
      // The row offset comes from bytes 8190–8191; INT64_MAX leaves only L and the page bound.
      LearnPfsRow(ctx, pg, P, Le16(pg + 8190), INT64_MAX);
    } else if (type == page::kIam) {
      const int32_t o = LeI32(pg + page::off::objectId);
      if (PageRecord* r = map.Mut(q)) {
        r->expectedOwner = o;
        r->ownerSource = 0;
      }
      page::IamHeader iam = page::ReadIamHeader(pg);
      if (!iam.valid) continue;
      // Each of the eight single-page slots above zero is assigned to this IAM's owner.
      for (int j = 0; j < 8; ++j)
        if (iam.singlePages[j] > 0) AssignOwner(ctx, iam.singlePages[j], o, "erra");
      page::RowPayload bitmap = page::IamExtentBitmap(pg);
      if (bitmap.offset < 0) continue;
      // Payload bytes 0 .. L - 5, clipped to the page.
      int64_t bytes = std::min<int64_t>(int64_t(bitmap.declaredLength) - 4, int64_t(bitmap.bytes.size()));
      for (int64_t j = 0; j < bytes; ++j) {
        uint8_t b = bitmap.bytes[size_t(j)];
        for (int k = 0; k < 8; ++k) {
          if (!(b & (1u << k))) continue;
          // Each set bit stands for an extent of eight pages: byte 2, bit 3 with firstPage 0 gives
          // e = 152, so pages 152–159 are assigned.
          int64_t e = j * 64 + k * 8 + int64_t(iam.firstPage);
          if (e <= 0) continue;
          for (int64_t t = e; t < e + 8; ++t) AssignOwner(ctx, t, o, "errb");
        }
      }
    } else {
      const int32_t o = LeI32(pg + page::off::objectId);
      const int64_t prev = LeI32(pg + page::off::prevPageId);
      const int64_t next = LeI32(pg + page::off::nextPageId);
      // A page with neither link has nothing to teach.
      if (prev == 0 && next == 0) continue;
      if (prev > 0 && Le16(pg + page::off::prevFileId) == 1) {
        if (map.At(prev).allocation != 1) continue;  // the next link is not used either
        LinkOwner(ctx, prev, o);
      }
      // The next link is used only when it names file 1 and its page is known allocated.
      if (next > 0 && Le16(pg + page::off::nextFileId) == 1 && map.At(next).allocation == 1) LinkOwner(ctx, next, o);
    }
  }
  return true;
}

// Only PFS rows are learned; other types that pass the filter are dropped after the torn-bit
// restore.
bool LearnPfsPages(AnalysisContext& ctx, int32_t n, int32_t s, int64_t startSector) {
  std::vector<uint8_t> buf(kPageSize);
  uint8_t* pg = buf.data();
  PageMap& map = ctx.state.pageMap;
  const bool smallClusters = ctx.ds.sectorsPerCluster < 16;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t q = int64_t(s) + i;
    if (ctx.Stopped() || !ReadFragmentPage(ctx, startSector, i, pg)) return false;
    const uint8_t type = pg[1];
    if (!WorthLearning(map, q, pg)) continue;
    int64_t limit = page::kPfsInterval;
    int rowOffset = -1;
    if (smallClusters && i == n - 1 && (type == page::kIam || type == page::kPfs)) {
      // A torn last page: only the part of the row inside the first 4 KB is
      // trusted when the slot array does not look like a PFS page's.
      const uint8_t lo = pg[8190], hi = pg[8191];
      // On a torn last page whose final two bytes fail this test, the row is read at offset 96 and
      // at most 3996 bytes are used.
      if (hi > 2 || lo != 0x60) {
        limit = 3996;
        rowOffset = 96;
      }
    }
    page::RestoreTornBits(pg);
    if (type != page::kPfs) continue;
    if (PageRecord* r = map.Mut(q)) {
      r->expectedOwner = LeI32(pg + page::off::objectId);
      r->ownerSource = 0;
    }
    if (rowOffset < 0) rowOffset = Le16(pg + 8190);
    LearnPfsRow(ctx, pg, LeI32(pg + page::off::pageId), rowOffset, limit);
  }
  return true;
}

// Stops at the first conflict; a failed read ends the count with what was scored so far.
FragmentScore ScoreFragment(AnalysisContext& ctx, int32_t n, int32_t s, int64_t startSector) {
  FragmentScore score;
  std::vector<uint8_t> buf(kPageSize);
  uint8_t* pg = buf.data();
  const PageMap& map = ctx.state.pageMap;
  for (int32_t c = 0; c < n; ++c) {
    if (!ReadFragmentPage(ctx, startSector, c, pg)) break;
    page::RestoreTornBits(pg);
    const int32_t objectId = LeI32(pg + page::off::objectId);
    // Pages of the allocation object are neither matches nor conflicts.
    if (objectId == page::kAllocationObjectId) continue;
    const PageRecord& e = map.At(int64_t(s) + c);
    if (e.allocation == 0 || pg[0] != 1) continue;
    // A differing owner is a conflict only when the page is known allocated and the owner came
    // from an allocation page; link-based or unconfirmed owners are ignored.
    if (e.expectedOwner > 0) {
      if (objectId == e.expectedOwner) {
        if (e.expectedType == page::kIam && pg[1] != page::kIam) {
          ++score.conflicts;
          break;
        }
        ++score.matches;
      } else if (e.allocation == 1 && e.ownerSource == 0) {
        ++score.conflicts;
        break;
      }
    } else if (e.expectedType == page::kIam && e.allocation == 1) {
      if (pg[1] == page::kIam) {
        ++score.matches;
      } else {
        ++score.conflicts;
        break;
      }
    }
  }
  return score;
}

// Rejects a fragment that runs past the file's page count or shows any conflict, accepts one with
// a match, and otherwise leaves it undetermined.
Verdict FragmentVerdict(AnalysisContext& ctx, size_t k) {
  const StartPageEntry& entry = ctx.cat.startIndex[k];
  const Fragment& f = ctx.cat.store[size_t(entry.fragmentIndex)];
  const int32_t n = f.Pages();
  if (int64_t(f.startPage) + n > ctx.state.filePageCount) return kRejected;
  FragmentScore score = ScoreFragment(ctx, n, f.startPage, f.startSector);
  if (score.conflicts > 0) return kRejected;
  if (score.matches > 0) return kAccepted;
  return kUndetermined;
}

}  // namespace sorrelon
