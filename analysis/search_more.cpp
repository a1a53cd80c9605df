// SEARCH MORE: fills the gaps of the assembly list, pass after pass.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "page/page.h"
#include "page/reassembly.h"

namespace sorrelon {
namespace {

const Fragment& RowFragment(const Catalogue& cat, size_t row) { return cat.assemblyList.FragmentOf(cat.store, row); }

// The candidates of one gap [s, e): the fragments of the start-page index
// that lie wholly inside it, judged lazily in start-page order. A verdict
// depends only on the fragment's own pages and the page map's records of
// them, so it stays valid until one of those records is written; after each
// fragment taken only the candidates over the pages written since, and not
// yet passed, are judged again. Taking fragment after fragment from a gap of
// millions then reads each about once, not once per fragment taken.
class GapCandidates {
 public:
  GapCandidates(AnalysisContext& ctx, int64_t s, int64_t e)
      : ctx_(ctx), index_(ctx.cat.startIndex), e_(e), k0_(index_.LowerBound(s)),
        k1_(std::max(k0_, index_.LowerBound(e + 1))), verdict_(k1_ - k0_, kUnjudged), frontier_(k0_), passed_(k0_) {
    ctx_.state.pageMap.TakeChangedPages();  // what was written before this walk is in every judgement
    for (size_t k = k0_; k < k1_; ++k)
      maxPages_ = std::max<int64_t>(maxPages_, index_[k].endPage - index_[k].startPage);
  }

  // The index position of the fragment to take from page `from` on: the
  // first accepted candidate in start-page order, else the first
  // undetermined one; `accepted` tells which. k1 when there is none.
  size_t Next(int64_t from, bool* accepted) {
    const size_t p = passed_ = std::max(passed_, index_.LowerBound(from));
    for (;;) {
      // The earliest of: an accepted one already judged, one to judge again,
      // the first never judged.
      auto a = accepted_.lower_bound(p);
      auto u = stale_.lower_bound(p);
      const size_t at = std::min({a == accepted_.end() ? k1_ : *a, u == stale_.end() ? k1_ : *u, std::max(p, frontier_)});
      if (at >= k1_) break;
      if (a != accepted_.end() && *a == at) {
        *accepted = true;
        return at;
      }
      if (u != stale_.end() && *u == at) stale_.erase(u);
      else frontier_ = at + 1;
      Judge(at);
    }
    for (size_t k = p; k < k1_; ++k) {
      if (verdict_[k - k0_] == kUndetermined) {
        *accepted = false;
        return k;
      }
    }
    return k1_;
  }

  // The map changed: the candidates over the pages written are judged again.
  void Relearn() {
    std::vector<int64_t> pages = ctx_.state.pageMap.TakeChangedPages();
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    // A candidate holds a written page q only if it starts in
    // (q - maxPages, q]; the windows of neighbouring pages are walked once.
    size_t k = passed_;
    for (size_t i = 0; i < pages.size() && k < k1_;) {
      const int64_t lo = pages[i] - maxPages_ + 1;
      int64_t hi = pages[i];
      while (++i < pages.size() && pages[i] - maxPages_ + 1 <= hi + 1) hi = pages[i];
      k = std::max(k, index_.LowerBound(lo));
      for (; k < k1_ && index_[k].startPage <= hi; ++k) {
        uint8_t& v = verdict_[k - k0_];
        if (v == kUnjudged || v == kOutside) continue;
        auto q = std::lower_bound(pages.begin(), pages.end(), int64_t(index_[k].startPage));
        if (q == pages.end() || *q >= index_[k].endPage) continue;  // none of its pages written
        if (v == kAccepted) accepted_.erase(k);
        v = kUnjudged;
        stale_.insert(k);
      }
    }
  }

 private:
  static constexpr uint8_t kUnjudged = 0, kOutside = 4;

  void Judge(size_t k) {
    uint8_t& v = verdict_[k - k0_];
    if (index_[k].endPage > e_) {
      v = kOutside;  // sticks out of the gap
      return;
    }
    v = uint8_t(FragmentVerdict(ctx_, k));
    if (v == kAccepted) accepted_.insert(k);
  }

  AnalysisContext& ctx_;
  const StartPageIndex& index_;
  int64_t e_;
  size_t k0_, k1_;
  std::vector<uint8_t> verdict_;  // per position from k0_: a Verdict, kUnjudged or kOutside
  size_t frontier_;               // positions from here on were never judged
  size_t passed_;                 // positions before it are behind the walk
  std::set<size_t> accepted_;     // judged accepted, still valid
  std::set<size_t> stale_;        // judged once, to be judged again
  int64_t maxPages_ = 0;
};

}  // namespace

void SearchMore(AnalysisContext& ctx) {
  Catalogue& cat = ctx.cat;
  Person& person = ctx.person;
  person.ClearLog(Log::Assembly);
  if (cat.assemblyList.empty()) return;  // nothing to extend
  // The page map notes where it changes while the gaps are walked.
  struct Noting {
    PageMap& map;
    explicit Noting(PageMap& m) : map(m) { map.NoteChanges(true); }
    ~Noting() { map.NoteChanges(false); }
  } noting(ctx.state.pageMap);

  for (;;) {
    cat.AssemblyColumnClick(kColStartPage);
    cat.DisableAssemblyButtons();
    person.Changed(View::AssemblyList);
    person.Changed(View::Buttons);
    if (RowFragment(cat, 0).startPage != ctx.state.firstPage) return;
    // A file whose head is gone: its runs are those the evidence ties
    // together; a run in a gap without such evidence may be another file's.
    if (ctx.state.headless) return;

    int found = 0;
    const size_t rows = cat.assemblyList.size();
    for (size_t i = 0; i < rows; ++i) {
      const int64_t s = RowFragment(cat, i).endPage;
      const int64_t e = i + 1 < rows ? int64_t(RowFragment(cat, i + 1).startPage) : int64_t(ctx.state.filePageCount);
      if (e < s) {
        person.Message("error", "提示");
        return;
      }
      // A fragment taken in the gap leaves the rest of the gap after it to
      // be searched at once, not in the next pass: a gap that holds a long
      // series of runs (the tail of a huge file past its last PFS page that
      // survived) then costs one pass, not one pass (a rebuild and a sort of
      // the whole list) per run.
      if (e == s) continue;
      GapCandidates gap(ctx, s, e);
      for (int64_t from = s; from < e;) {
        bool accepted = false;
        const size_t k = gap.Next(from, &accepted);
        if (k >= cat.startIndex.size() || cat.startIndex[k].startPage > e) break;
        const int32_t F = cat.startIndex[k].fragmentIndex;
        person.AddLog(Log::Assembly, (accepted ? "找到碎片号" : "找到未确定碎片号") + std::to_string(F));
        ++found;
        {
          std::lock_guard<std::mutex> lock(cat.mutex);
          cat.SetAssemblyFlag(size_t(F), 1);
        }
        const Fragment& f = cat.store[size_t(F)];
        if (!LearnPages(ctx, f.Pages(), f.startPage, f.startSector)) {
          person.AddLog(Log::Assembly, "get page info error,碎片号" + std::to_string(F));
          return;
        }
        gap.Relearn();
        from = f.endPage;
        person.Breathe();
      }
    }
    person.AddLog(Log::Assembly, "本次找到碎片数量" + std::to_string(found) + "。二次查找完毕");
    if (found == 0) break;
    std::lock_guard<std::mutex> lock(cat.mutex);
    RebuildAssemblyList(cat.store, cat.assemblyFlags, cat.assemblyList);
  }

  cat.AssemblyColumnClick(kColStartPage);
  person.Changed(View::AssemblyList);
  person.Changed(View::Buttons);

  if (RowFragment(cat, 0).Pages() > 32) return;  // the header fragment already names the file

  // File-name completion from the row that holds page 32.
  AnalysisState& st = ctx.state;
  std::vector<uint8_t> pageBuf(kPageSize), leadIn(15 * 512);
  const size_t rows = cat.assemblyList.size();
  for (size_t i = 1; i < rows; ++i) {
    const Fragment& f = RowFragment(cat, i);
    if (f.startPage >= 33) break;
    if (!(f.startPage <= 32 && f.endPage > 32)) continue;
    if (!ctx.reader.ReadPage(f.startSector, 32 - int64_t(f.startPage), pageBuf.data())) {
      person.Message("read disk error", "提示");
      return;
    }
    const int64_t sector32 = f.startSector + (32 - int64_t(f.startPage)) * 16;
    st.geometry.LoadOnce(ctx.ds, ctx.reader.Source());
    if (st.geometry.At(sector32).sectorsPerCluster < 16 && f.endPage == 33 && i + 1 < rows && RowFragment(cat, i + 1).startPage == 33) {
      const int64_t next = RowFragment(cat, i + 1).startSector;
      if (!ctx.reader.ReadLeadIn(next, leadIn.data())) {
        person.Message("read disk error", "提示");
        return;
      }
      // Only a repair that one cut point alone confirms is used.
      page::RepairSplitPageSafely(pageBuf.data(), leadIn.data(), st.geometry.SplitCuts(sector32, next), 32, st.fileId);
    }
    page::RestoreTornBits(pageBuf.data());
    if (auto name = page::PhysicalFileName(pageBuf.data())) st.databasePath = *name;
    else person.Message("get fileinfo2 error", "提示");
    break;
  }
  cat.assemblyList.rows[0].remarkCell =
      st.databasePath + ":" + std::to_string(int64_t(st.filePageCount) * 8) + "KB";
  person.Changed(View::AssemblyList);
}

}  // namespace sorrelon
