// Telling apart copies of one database. Two copies of a file carry the same
// object ids and page numbers, so the page map accepts the fragments of
// both. Deep recovery's chain prefers, among fragments that start at the
// same page, the one whose pages belong to the file being rebuilt; CREATE
// MDF, in every mode, writes of each page only the version the evidence
// gives to the file, or a zero page.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "base/bytes.h"
#include "page/page.h"

namespace sorrelon {
namespace {

// Pages of one candidate compared at most (32 MB read per candidate).
constexpr int64_t kMaxComparedPages = 4096;

bool IsLinkedPage(const uint8_t* p) {
  return p[page::off::pageType] == page::kData || p[page::off::pageType] == page::kIndex;
}

struct CopyScore {
  int64_t newer = 0;         // pages newer than the file's last checkpoint
  int64_t linkConflicts = 0; // links to the current fragment that it does not return
  int64_t linkMatches = 0;   // links to the current fragment returned both ways
  PageLsn newest = 0;        // sum of the page LSNs not newer than the checkpoint

  // Better: fewer pages too new, fewer broken links, more kept links, then
  // the newer pages (of two versions of a page that both fit the file, the
  // file holds the later one).
  auto Key() const { return std::make_tuple(-newer, -linkConflicts, linkMatches, newest); }
};

}  // namespace

PageLsn ReadPageLsn(const uint8_t* page) {
  const PageLsn a = Le32(page + page::off::lsn), b = Le32(page + page::off::lsn + 4), c = Le16(page + page::off::lsn + 8);
  return (a << 48) | (b << 16) | c;
}

std::vector<size_t> BestCopies(AnalysisContext& ctx, const std::vector<size_t>& same, PageLsn checkpoint) {
  const Catalogue& cat = ctx.cat;
  const StartPageIndex& index = cat.startIndex;
  if (same.size() < 2) return same;

  // The pages every candidate holds.
  int64_t pages = kMaxComparedPages;
  for (size_t g : same) pages = std::min<int64_t>(pages, cat.store[size_t(index[g].fragmentIndex)].Pages());
  const int64_t first = index[same[0]].startPage;

  // The current fragment's pages the candidates' links name, read once.
  const Fragment* cur = ctx.state.currentFragment >= 0 && size_t(ctx.state.currentFragment) < cat.store.size()
                            ? &cat.store[size_t(ctx.state.currentFragment)]
                            : nullptr;
  std::map<int64_t, std::vector<uint8_t>> curPages;
  auto curPage = [&](int64_t p) -> const uint8_t* {
    if (!cur || p < cur->startPage || p >= int64_t(cur->startPage) + cur->Pages()) return nullptr;
    auto it = curPages.find(p);
    if (it == curPages.end()) {
      std::vector<uint8_t> b(kPageSize);
      if (!ctx.reader.ReadPage(cur->startSector, p - cur->startPage, b.data())) b.clear();
      it = curPages.emplace(p, std::move(b)).first;
    }
    return it->second.empty() ? nullptr : it->second.data();
  };

  std::vector<CopyScore> scores(same.size());
  std::vector<uint8_t> buf(kPageSize);
  for (size_t i = 0; i < same.size(); ++i) {
    const Fragment& f = cat.store[size_t(index[same[i]].fragmentIndex)];
    CopyScore& s = scores[i];
    for (int64_t k = 0; k < pages; ++k) {
      if (!ctx.reader.ReadPage(f.startSector, k, buf.data())) break;
      if (!page::IsHeaderOfPage(ctx.state.fileId, int32_t(first + k), buf.data())) continue;
      const PageLsn lsn = ReadPageLsn(buf.data());
      if (lsn > checkpoint) ++s.newer;
      else s.newest += lsn;
      if (!IsLinkedPage(buf.data())) continue;
      // A page whose previous page lies in the current fragment: that page
      // must name this one as its next and belong to the same object.
      const int64_t prev = LeI32(buf.data() + page::off::prevPageId);
      if (prev <= 0 || Le16(buf.data() + page::off::prevFileId) != ctx.state.fileId) continue;
      const uint8_t* before = curPage(prev);
      if (!before) continue;
      if (LeI32(before + page::off::nextPageId) == first + k &&
          LeI32(before + page::off::objectId) == LeI32(buf.data() + page::off::objectId))
        ++s.linkMatches;
      else
        ++s.linkConflicts;
    }
  }

  auto best = scores[0].Key();
  for (const auto& s : scores) best = std::max(best, s.Key());
  std::vector<size_t> out;
  for (size_t i = 0; i < same.size(); ++i)
    if (scores[i].Key() == best) out.push_back(same[i]);
  return out;
}

CopyJudge::CopyJudge(AnalysisContext& ctx) : ctx_(ctx) {
  const Catalogue& cat = ctx.cat;
  for (size_t i = 0; i < cat.store.size(); ++i) {
    const Fragment& f = cat.store[i];
    if (f.visible && f.Pages() > 0) ranges_.push_back({f.startPage, f.startPage + f.Pages(), int32_t(i)});
  }
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  int32_t m = INT32_MIN;
  for (const Range& r : ranges_) maxEnd_.push_back(m = std::max(m, r.end));

  // The checkpoints of the other files the list offers, as the chain reads
  // the file's own: the newest LSN of pages 0 and 9 of the row's run.
  std::vector<uint8_t> pg(kPageSize);
  std::vector<int32_t> rows, assembly;
  {
    std::lock_guard<std::mutex> lock(cat.mutex);
    for (const ListRow& r : cat.databaseFiles.rows) rows.push_back(r.fragment);
    for (const ListRow& r : cat.assemblyList.rows) assembly.push_back(r.fragment);
  }
  for (int32_t r : rows) {
    if (r < 0 || size_t(r) >= cat.store.size() || r == ctx.state.headerFragment) continue;
    const Fragment& f = cat.store[size_t(r)];
    PageLsn c = 0;
    bool boot = false;
    for (int64_t p : {int64_t(0), int64_t(9)}) {
      const int64_t k = p - f.startPage;
      if (k < 0 || k >= f.Pages() || !ctx.reader.ReadPage(f.startSector, k, pg.data())) continue;
      if (!page::IsHeaderOfPage(ctx.state.fileId, int32_t(p), pg.data())) continue;
      c = std::max(c, ReadPageLsn(pg.data()));
      boot = p == 9;
    }
    otherCheckpoints_.push_back(c);
    otherCheckpointsKnown_ = otherCheckpointsKnown_ && boot;
  }

  // The pages with several versions, then what the evidence settles.
  for (int32_t f : assembly)
    if (f >= 0 && size_t(f) < cat.store.size()) Collect(f);
  if (contests_.empty()) return;
  {
    const Fragment& h = cat.store[size_t(ctx.state.headerFragment)];
    status_[PartOf(ctx.state.headerFragment, std::max<int64_t>(ctx.state.firstPage, h.startPage))] = Status::kOwn;
  }
  for (int round = 0; round < 64; ++round) {
    bool learnt = false;
    for (auto& [p, c] : contests_) learnt = Settle(p, c) || learnt;
    if (!learnt) break;
  }
}

std::vector<CopyJudge::Range> CopyJudge::Overlapping(int32_t fragment) const {
  // Those starting before its end whose run (or an earlier one's) reaches
  // into it.
  std::vector<Range> out;
  const Fragment& own = ctx_.cat.store[size_t(fragment)];
  const int64_t start = own.startPage, end = int64_t(own.startPage) + own.Pages();
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), end,
                             [](const Range& r, int64_t p) { return r.start < p; });
  for (size_t i = size_t(it - ranges_.begin()); i-- > 0 && maxEnd_[i] > start;)
    if (ranges_[i].end > start && ranges_[i].fragment != fragment) out.push_back(ranges_[i]);
  return out;
}

void CopyJudge::Collect(int32_t fragment) {
  const std::vector<Range> overlaps = Overlapping(fragment);
  if (overlaps.empty()) return;
  const Catalogue& cat = ctx_.cat;
  const uint16_t fileId = ctx_.state.fileId;
  const Fragment& own = cat.store[size_t(fragment)];
  std::vector<uint8_t> mine(kPageSize), other(kPageSize);
  for (int64_t k = 0; k < own.Pages(); ++k) {
    const int64_t p = own.startPage + k;
    if (contests_.count(p)) continue;  // collected from another row
    bool any = false;
    for (const Range& r : overlaps) any = any || (r.start <= p && p < r.end);
    if (!any || !ctx_.reader.ReadPage(own.startSector, k, mine.data()) ||
        !page::IsHeaderOfPage(fileId, int32_t(p), mine.data()))
      continue;
    // Two reads are one version when both are whole and equal, or, where
    // one is not whole (a run's torn last page, whose first sector is the
    // page's own), when their first sectors are equal.
    std::vector<Version> versions;
    std::vector<std::vector<uint8_t>> wholeBytes;
    auto add = [&](int32_t f, const std::vector<uint8_t>& b) {
      const bool intact = page::IsPageIntact(b.data());
      for (size_t v = 0; v < versions.size(); ++v) {
        const bool same = versions[v].intact && intact ? wholeBytes[v] == b
                                                       : std::equal(b.begin(), b.begin() + 512, versions[v].firstSector.begin());
        if (!same) continue;
        versions[v].fragments.push_back(f);
        if (intact && !versions[v].intact) {
          versions[v].intact = true;
          versions[v].whole = versions[v].fragments.size() - 1;
          wholeBytes[v] = b;
        }
        return;
      }
      versions.push_back({{f}, intact, 0, ReadPageLsn(b.data()), std::vector<uint8_t>(b.begin(), b.begin() + 512)});
      wholeBytes.push_back(b);
    };
    add(fragment, mine);
    for (const Range& r : overlaps) {
      if (r.start > p || r.end <= p || !Alike(r.fragment)) continue;
      const Fragment& f = cat.store[size_t(r.fragment)];
      if (!ctx_.reader.ReadPage(f.startSector, p - f.startPage, other.data())) continue;
      // Another version of this page: it names the page and has its type
      // and object (a page of an unrelated database at that number does not).
      if (!page::IsHeaderOfPage(fileId, int32_t(p), other.data()) ||
          other[page::off::pageType] != mine[page::off::pageType] ||
          LeI32(other.data() + page::off::objectId) != LeI32(mine.data() + page::off::objectId))
        continue;
      add(r.fragment, other);
    }
    if (versions.size() > 1) contests_[p].versions = std::move(versions);
  }
}

bool CopyJudge::Alike(int32_t fragment) {
  auto it = alike_.find(fragment);
  if (it != alike_.end()) return it->second;
  // A copy of this file's pages is one the page map accepts, as the chain
  // would: a run of an unrelated database, whose system pages lie at the
  // same numbers with the same objects, holds pages of other objects.
  const Fragment& f = ctx_.cat.store[size_t(fragment)];
  const FragmentScore score = ScoreFragment(ctx_, f.Pages(), f.startPage, f.startSector);
  return alike_[fragment] = score.conflicts == 0 && score.matches > 0;
}

CopyJudge::Part CopyJudge::PartOf(int32_t fragment, int64_t page) {
  auto it = breaks_.find(fragment);
  if (it == breaks_.end()) {
    std::vector<int64_t> slots;
    const Fragment& f = ctx_.cat.store[size_t(fragment)];
    uint8_t first[512];
    for (int64_t k = 0; k < f.Pages(); ++k) {
      // Its own page's header, or zeros: a page the file never wrote.
      const int64_t p = f.startPage + k;
      const bool own = ctx_.reader.Read(f.startSector, 16 * k, 1, first) &&
                       (std::all_of(first, first + 512, [](uint8_t b) { return b == 0; }) ||
                        (p == 0 ? page::IsFileHeaderPage(first, ctx_.state.fileId)
                                : page::IsHeaderOfPage(ctx_.state.fileId, int32_t(p), first)));
      if (!own) slots.push_back(p);
    }
    it = breaks_.emplace(fragment, std::move(slots)).first;
  }
  return {fragment, int32_t(std::lower_bound(it->second.begin(), it->second.end(), page) - it->second.begin())};
}

bool CopyJudge::HasStatus(int32_t fragment, int64_t page, Status s) {
  if (status_.empty()) return false;
  auto it = status_.find(PartOf(fragment, page));
  return it != status_.end() && it->second == s;
}

bool CopyJudge::Settle(int64_t page, Contest& c) {
  if (c.chosen >= 0) return false;
  const size_t n = c.versions.size();
  auto statusOf = [&](const Version& v, Status s) {
    return std::any_of(v.fragments.begin(), v.fragments.end(), [&](int32_t f) { return HasStatus(f, page, s); });
  };
  std::vector<bool> out(n, false);
  int own = -1, owns = 0;
  for (size_t v = 0; v < n; ++v) {
    const Version& ver = c.versions[v];
    // Written after the file's last checkpoint, or held by another file's run.
    if ((ctx_.state.checkpointKnown && ver.lsn > ctx_.state.checkpoint) || statusOf(ver, Status::kOther)) out[v] = true;
    if (statusOf(ver, Status::kOwn)) {
      own = int(v);
      ++owns;
    }
  }
  int chosen = -1;
  if (owns == 1 && !out[size_t(own)]) {
    chosen = own;
  } else if (owns == 0) {
    std::vector<size_t> left;
    for (size_t v = 0; v < n; ++v)
      if (!out[v]) left.push_back(v);
    // Of those left, one newer than every other file's checkpoint can only
    // be this file's.
    if (left.size() > 1 && otherCheckpointsKnown_) {
      std::vector<size_t> newest;
      for (size_t v : left)
        if (std::all_of(otherCheckpoints_.begin(), otherCheckpoints_.end(),
                        [&](PageLsn cp) { return c.versions[v].lsn > cp; }))
          newest.push_back(v);
      if (newest.size() == 1) left = newest;
    }
    if (left.size() == 1) chosen = int(left[0]);
  }
  if (chosen < 0) return false;
  c.chosen = chosen;
  // A run holds one copy: what its version here is, its other pages are
  // (up to where the scan may have joined it to another run).
  for (size_t v = 0; v < n; ++v)
    for (int32_t f : c.versions[v].fragments)
      status_.emplace(PartOf(f, page), int(v) == chosen ? Status::kOwn : Status::kOther);
  return true;
}

CopyJudge::Outcome CopyJudge::Judge(int32_t fragment, int64_t pageNumber, uint8_t* page) {
  auto it = contests_.find(pageNumber);
  if (it == contests_.end()) return Outcome::kOwn;
  const Contest& c = it->second;
  if (c.chosen >= 0) {
    const Version& v = c.versions[size_t(c.chosen)];
    if (std::find(v.fragments.begin(), v.fragments.end(), fragment) != v.fragments.end() && !v.intact)
      return Outcome::kOwn;  // the file's version, read as whole as it can be
    if (v.intact) {
      const Fragment& f = ctx_.cat.store[size_t(v.fragments[v.whole])];
      if (ctx_.reader.ReadPage(f.startSector, pageNumber - f.startPage, page))
        return v.fragments[v.whole] == fragment ? Outcome::kOwn : Outcome::kOther;
    }
  }
  std::vector<int32_t> concerned;
  for (const Version& v : c.versions) concerned.insert(concerned.end(), v.fragments.begin(), v.fragments.end());
  return Undecided(std::move(concerned), page);
}

CopyJudge::Outcome CopyJudge::Undecided(std::vector<int32_t> concerned, uint8_t* page) {
  std::sort(concerned.begin(), concerned.end());
  ++undecidedBy_[concerned];
  ++undecided_;
  std::memset(page, 0, kPageSize);
  return Outcome::kUndecided;
}

int32_t CopyJudge::TailSource(int64_t pageNumber, int32_t next) {
  // A run known to be another copy's never completes the page; where the
  // page has several versions, only a run known to be the file's does.
  const bool contested = contests_.count(pageNumber) > 0;
  if (!contested && !HasStatus(next, pageNumber + 1, Status::kOther)) return next;
  auto own = [&](int32_t f) { return HasStatus(f, pageNumber + 1, Status::kOwn); };
  if (own(next)) return next;
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), pageNumber + 1,
                             [](const Range& r, int64_t p) { return r.start < p; });
  for (; it != ranges_.end() && it->start == pageNumber + 1; ++it)
    if (own(it->fragment)) return it->fragment;
  return -1;
}

CopyJudge::Outcome CopyJudge::Refuse(int32_t fragment, int32_t next, uint8_t* page) {
  return Undecided({fragment, next}, page);
}

std::vector<std::string> CopyJudge::ReportLines() const {
  std::vector<std::string> out;
  for (const auto& [fragments, pages] : undecidedBy_) {
    std::string numbers;
    for (int32_t f : fragments) numbers += (numbers.empty() ? "" : ",") + std::to_string(f);
    out.push_back(kCopiesNotToldApart + numbers + ";页数" + std::to_string(pages));
  }
  return out;
}

}  // namespace sorrelon
