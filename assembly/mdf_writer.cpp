#include "assembly/mdf_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "catalogue/out_file.h"
#include "page/page.h"
#include "page/reassembly.h"

namespace sorrelon {
std::string DefaultMdfName(const std::string& databasePath) {
  return SafeFileName(LastPathComponent(databasePath), "noname.mdf");
}

MdfWriteResult CreateMdf(AnalysisContext& ctx, std::optional<std::string> outPath) {
  MdfWriteResult res;
  Person& person = ctx.person;
  const Catalogue& cat = ctx.cat;
  const RowList& list = cat.assemblyList;
  person.ClearLog(Log::Assembly);
  const int32_t firstPage = ctx.state.firstPage;
  if (list.empty() || list.FragmentOf(cat.store, 0).startPage != firstPage) return res;

  if (!outPath) {
    outPath = person.ChooseSaveFile(kSaveMdfTitle, DefaultMdfName(ctx.state.databasePath));
    if (!outPath) return res;
  }
  res.path = *outPath;
  // Pages read from rows take room; gaps and the tail are holes where the
  // output's file system keeps them.
  int64_t rowPages = 0;
  for (size_t i = 0; i < list.size(); ++i) rowPages += std::max<int32_t>(list.FragmentOf(cat.store, i).Pages(), 0);
  const int64_t filePages = std::max<int64_t>(ctx.state.filePageCount, list.FragmentOf(cat.store, list.size() - 1).endPage);
  OutFile out;
  if (!out.Create(*outPath, ctx.reader.Guard(), OutputSize{rowPages * kPageSize, filePages * kPageSize})) {
    person.Message(CreateFailedText(out), "提示");
    return res;
  }
  res.started = true;

  ClusterGeometry& geometry = ctx.state.geometry;
  geometry.LoadOnce(ctx.ds, ctx.reader.Source());
  std::vector<uint8_t> current(kPageSize), previous(kPageSize), leadIn(15 * 512);
  bool currentMended = false, previousMended = false;  // vouched for by deep recovery
  const std::vector<uint8_t> zero(kPageSize, 0);
  const size_t n = list.size();
  auto failWrite = [&]() {
    out.Close();
    person.Message(WriteFailedText(res.path, out.error()), "提示");
    return res;
  };
  // The last page of a row may hold, after its first clusters, bytes of
  // something else; once no repair has found a different confirmed page for
  // it, it becomes a zero page unless page::IsPageKept keeps it (in deep
  // recovery, and in any mode where clusters are smaller than a page: a
  // checksum page that passes its checksum is kept, a torn page there needs
  // its structure too). In deep recovery a page without protection
  // must pass its structure and, where clusters are smaller than a page,
  // have been put together or found whole in allocation order: the tail of
  // another page of the same kind passes its structure too. (Plain recovery
  // writes such a page as read.)
  // Runs before the gap after the row is written, while the page is the last
  // one of the file.
  // A page written as a zero page because nothing confirmed it.
  auto unconfirmed = [&](int64_t pageNumber, int64_t sector) {
    ++res.unconfirmedPages;
    --res.pagesFromFragments;
    res.unconfirmed.push_back(pageNumber);
    if (ctx.reader.Mender() && ctx.reader.Mender()->Ambiguous(sector))
      person.AddLog(Log::Assembly, std::string(kReassemblyAmbiguous) + std::to_string(pageNumber));
  };
  // Alike copies: the version of the page that is the file's, or zeros.
  CopyJudge copies(ctx);
  auto tally = [&](CopyJudge::Outcome outcome) {
    switch (outcome) {
      case CopyJudge::Outcome::kOther: ++res.otherCopyPages; break;
      case CopyJudge::Outcome::kUndecided:
        ++res.undecidedCopyPages;
        --res.pagesFromFragments;
        break;
      default: break;
    }
  };
  auto judge = [&](int32_t fragment, int64_t pageNumber, uint8_t* pg) {
    tally(copies.Judge(fragment, pageNumber, pg));
  };
  auto unconfirmedLast = [&](int32_t fragment, int64_t pageNumber, int64_t sector) {
    if (previous == zero) return true;  // already written as a zero page
    // After the split-page repair: the page as it will stay.
    const std::vector<uint8_t> before = previous;
    judge(fragment, pageNumber, previous.data());
    if (previous == zero) return out.OverwriteTail(previous.data(), kPageSize);
    if (previous != before && !out.OverwriteTail(previous.data(), kPageSize)) return false;
    const bool small = geometry.At(sector).sectorsPerCluster < 16;
    if (page::HasProtection(previous.data())
            ? page::IsPageKept(previous.data(), pageNumber, ctx.state.fileId, small)
            : !ctx.state.deep || (page::IsPageStructureSound(previous.data(), pageNumber, ctx.state.fileId) &&
                                  (!small || previousMended)))
      return true;
    if (!ctx.state.deep && !small) return true;
    std::fill(previous.begin(), previous.end(), 0);
    unconfirmed(pageNumber, sector);
    return out.OverwriteTail(previous.data(), kPageSize);
  };

  // Deep recovery of a file without its file-header page: zero pages up to
  // the first page that survives.
  if (firstPage > 0) {
    if (!out.AppendZeros(int64_t(firstPage) * kPageSize)) return failWrite();
    res.zeroPages += firstPage;
  }
  for (size_t i = 0; i < n; ++i) {
    if (n > 1) person.SetGauge(int(std::lround(double(i) * 100.0 / double(n - 1))));
    person.Breathe();
    const Fragment& f = list.FragmentOf(cat.store, i);
    if (i > 0) {
      const Fragment& prev = list.FragmentOf(cat.store, i - 1);
      const int64_t prevLast = int64_t(prev.endPage) - 1;
      const int64_t prevSector = prev.startSector + 16 * (int64_t(prev.Pages()) - 1);
      if (prev.endPage == f.startPage && prev.Pages() > 0) {
        // Cut points on the cluster boundaries of the volume holding the
        // page; a repair is written only when one candidate alone is
        // confirmed by the page's protection and structure.
        // Where copies of the page differ, its tail comes from a run the
        // evidence gives to this file, or not at all.
        const int32_t tailFrom = copies.TailSource(prevLast, list.rows[i].fragment);
        const int64_t tailSector = tailFrom < 0 ? f.startSector : cat.store[size_t(tailFrom)].startSector;
        const std::vector<int> cuts = geometry.SplitCuts(prevSector, tailSector);
        if (!cuts.empty() && tailFrom < 0) {
          if (!page::IsPageKept(previous.data(), prevLast, ctx.state.fileId, true)) {
            tally(copies.Refuse(list.rows[i - 1].fragment, list.rows[i].fragment, previous.data()));
            if (!out.OverwriteTail(previous.data(), kPageSize)) return failWrite();
          }
        } else if (!cuts.empty()) {
          if (!ctx.reader.ReadLeadIn(tailSector, leadIn.data())) {
            person.Message("read disk error ,leftpage", "提示");
          } else {
            switch (page::RepairSplitPageSafely(previous.data(), leadIn.data(), cuts, prevLast, ctx.state.fileId)) {
              case page::SplitOutcome::kRepaired:
                ++res.repairedPages;
                previousMended = true;
                if (!out.OverwriteTail(previous.data(), kPageSize)) return failWrite();
                break;
              case page::SplitOutcome::kAmbiguous:
                ++res.ambiguousPages;
                person.AddLog(Log::Assembly, std::string(kSplitAmbiguous) + std::to_string(prevLast));
                break;
              default:
                break;
            }
          }
        }
      }
      if (prev.Pages() > 0 && !unconfirmedLast(list.rows[i - 1].fragment, prevLast, prevSector)) return failWrite();
      if (f.startPage > prev.endPage) {
        if (!out.AppendZeros((int64_t(f.startPage) - prev.endPage) * kPageSize)) return failWrite();
        res.zeroPages += int64_t(f.startPage) - prev.endPage;
      }
    }
    const int32_t pages = f.Pages();
    for (int32_t k = 0; k < pages; ++k) {
      currentMended = false;
      if (ctx.reader.ReadPage(f.startSector, k, current.data())) {
        currentMended = ctx.reader.LastPageVouched();
        if (PageBelongsAt(current.data(), int64_t(f.startPage) + k, ctx.state.fileId)) {
          ++res.pagesFromFragments;
          if (ctx.reader.LastPageMended()) res.deepPages.push_back(int64_t(f.startPage) + k);
          // The row's last page is judged once the split-page repair is done.
          if (k + 1 < pages) judge(list.rows[i].fragment, int64_t(f.startPage) + k, current.data());
          // A page inside the row that its protection (or, without one, its
          // structure) does not confirm (deep recovery; the row's last page
          // waits for the repair).
          if (ctx.state.deep && k + 1 < pages && current != zero &&
              !page::IsPageKept(current.data(), int64_t(f.startPage) + k, ctx.state.fileId)) {
            std::memset(current.data(), 0, kPageSize);
            unconfirmed(int64_t(f.startPage) + k, f.startSector + 16 * int64_t(k));
          }
        } else {
          std::memset(current.data(), 0, kPageSize);
          ++res.foreignPages;
        }
      } else {
        std::memset(current.data(), 0, kPageSize);
        person.Message("read disk error", "提示");
        ++res.unreadablePages;
      }
      if (!out.AppendData(current.data(), kPageSize)) return failWrite();
    }
    previous = current;
    previousMended = currentMended;
  }
  const Fragment& lastRow = list.FragmentOf(cat.store, n - 1);
  const int64_t last = lastRow.endPage;
  if (lastRow.Pages() > 0 &&
      !unconfirmedLast(list.rows[n - 1].fragment, last - 1, lastRow.startSector + 16 * (int64_t(lastRow.Pages()) - 1)))
    return failWrite();
  if (ctx.state.filePageCount > last) {
    if (!out.AppendZeros((ctx.state.filePageCount - last) * kPageSize)) return failWrite();
    res.zeroPages += ctx.state.filePageCount - last;
  }
  if (!out.Close()) return failWrite();
  res.complete = true;
  if (res.unconfirmedPages > 0) {
    person.AddLog(Log::Assembly, std::string(kUnconfirmedZeroed) + std::to_string(res.unconfirmedPages));
    if (ctx.state.deep && !ctx.ds.readFromSource && ctx.reader.Content()) person.AddLog(Log::Assembly, kDeepNeedsSource);
  }
  if (res.foreignPages > 0)
    person.AddLog(Log::Assembly, "不属于此文件的页面已写为空页(FOREIGN PAGES ZEROED):" + std::to_string(res.foreignPages));
  for (const std::string& line : copies.ReportLines()) person.AddLog(Log::Assembly, line);
  if (ctx.state.pageZeroMissing) person.AddLog(Log::Assembly, kHeaderlessWritten);
  person.AddLog(Log::Assembly, kMdfDone);
  return res;
}

}  // namespace sorrelon
