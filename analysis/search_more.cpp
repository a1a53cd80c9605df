// SEARCH MORE: fills the gaps of the assembly list, pass after pass.
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "page/page.h"
#include "page/reassembly.h"

namespace sorrelon {
namespace {

const Fragment& RowFragment(const Catalogue& cat, size_t row) { return cat.assemblyList.FragmentOf(cat.store, row); }

}  // namespace

void SearchMore(AnalysisContext& ctx) {
  Catalogue& cat = ctx.cat;
  Person& person = ctx.person;
  person.ClearLog(Log::Assembly);
  if (cat.assemblyList.empty()) return;  // nothing to extend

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
      for (int64_t from = s; from < e;) {
        // Judged in start-page order until one is accepted; the first
        // undetermined one is remembered, so taking it reads nothing again.
        int32_t F = -1, firstUndetermined = -1;
        const StartPageIndex& index = cat.startIndex;
        for (size_t k = index.LowerBound(from); k < index.size() && index[k].startPage <= e; ++k) {
          if (index[k].endPage > e) continue;  // not wholly inside the gap
          const Verdict v = FragmentVerdict(ctx, k);
          if (v == kAccepted) {
            F = index[k].fragmentIndex;
            person.AddLog(Log::Assembly, "找到碎片号" + std::to_string(F));
            break;
          }
          if (v == kUndetermined && firstUndetermined < 0) firstUndetermined = index[k].fragmentIndex;
        }
        if (F < 0 && firstUndetermined >= 0) {
          F = firstUndetermined;
          person.AddLog(Log::Assembly, "找到未确定碎片号" + std::to_string(F));
        }
        if (F < 0) break;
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
