// Deep recovery: database-file rows whose file-header page the scan could
// not name. The scan reads page 0 as it lies; split across runs of clusters,
// it gives no page count ("无效文件头,size:0KB"), and a page 0 whose run ends
// before page 32 (or a lonely page 0) has no page 32 behind it for the name.
// Read through deep recovery, page 0 gives its page count, and page 32 is
// taken from a fragment of the same file id holding it that the file's own
// page map (learnt from the header's run, as SEARCH learns it) does not
// refuse: one it accepts first, then the nearest after the header.
#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/deep.h"
#include "catalogue/add_fragment.h"
#include "page/page.h"

namespace sorrelon {

// Fragments holding page 32 read for one row, nearest first, and the pages
// of each that the page map scores (page 32 lies among the first 33).
constexpr size_t kNearest = 8;
constexpr int32_t kScoredPages = 256;

void NameUnreadHeaders(AnalysisContext& ctx, uint16_t fileId) {
  Catalogue& cat = ctx.cat;
  struct Row {
    size_t pos;
    int64_t startSector;
    int32_t pages;
  };
  std::vector<Row> rows;
  std::vector<int32_t> holders;  // fragments holding page 32
  {
    std::lock_guard<std::mutex> lock(cat.mutex);
    for (size_t i = 0; i < cat.databaseFiles.size(); ++i) {
      const ListRow& r = cat.databaseFiles.rows[i];
      if (r.fragment < 0 || size_t(r.fragment) >= cat.store.size()) continue;
      const Fragment& f = cat.store[size_t(r.fragment)];
      if (f.startPage != 0 || cat.databaseFiles.Remark(cat.store, i).rfind(kInvalidHeaderRemark, 0) != 0) continue;
      rows.push_back({i, f.startSector, f.Pages()});
    }
    if (rows.empty()) return;
    for (size_t i = 0; i < cat.store.size(); ++i) {
      const Fragment& f = cat.store[i];
      if (f.visible && f.startPage <= 32 && f.endPage > 32) holders.push_back(int32_t(i));
    }
  }
  std::vector<uint8_t> pg(kPageSize);
  std::vector<std::pair<size_t, std::string>> named;
  for (const Row& r : rows) {
    if (!ctx.reader.ReadPage(r.startSector, 0, pg.data()) || !page::IsFileHeaderPage(pg.data(), fileId)) continue;
    page::RestoreTornBits(pg.data());
    const auto count = page::FilePageCount(pg.data());
    if (!count || *count <= 0) continue;
    // The file's page map from the header's run, in a state of its own (the
    // session's analysis is left alone).
    AnalysisState own;
    own.fileId = fileId;
    own.filePageCount = *count;
    own.pageMap.Init(*count);
    SilentPerson quiet;
    AnalysisContext local{ctx.ds, ctx.reader, cat, own, quiet};
    const bool learnt = r.pages > 2 ? LearnPages(local, r.pages, 0, r.startSector)
                                    : LearnPfsPages(local, r.pages, 0, r.startSector);
    // Page 32: nearest after the header on the source, else nearest before;
    // of the nearest few, one the page map accepts first, one it refuses never.
    std::string name = "none";
    std::vector<std::tuple<bool, bool, int64_t, int32_t>> order;  // (not accepted, before, distance, fragment)
    for (int32_t h : holders) {
      const Fragment& f = cat.store[size_t(h)];
      const int64_t at = f.startSector + 16 * int64_t(32 - f.startPage);
      order.push_back({false, at < r.startSector, at < r.startSector ? r.startSector - at : at - r.startSector, h});
    }
    std::sort(order.begin(), order.end());
    if (order.size() > kNearest) order.resize(kNearest);
    if (learnt) {
      std::vector<std::tuple<bool, bool, int64_t, int32_t>> fit;
      for (auto& o : order) {
        const Fragment& f = cat.store[size_t(std::get<3>(o))];
        const FragmentScore score =
            ScoreFragment(local, std::min(f.Pages(), kScoredPages), f.startPage, f.startSector);
        if (score.conflicts > 0) continue;
        std::get<0>(o) = score.matches == 0;
        fit.push_back(o);
      }
      std::stable_sort(fit.begin(), fit.end());
      order = std::move(fit);
    }
    for (size_t k = 0; k < order.size(); ++k) {
      const Fragment& f = cat.store[size_t(std::get<3>(order[k]))];
      if (!ctx.reader.ReadPage(f.startSector, 32 - f.startPage, pg.data()) || !page::IsHeaderOfPage(fileId, 32, pg.data()))
        continue;
      page::RestoreTornBits(pg.data());
      if (auto n = page::PhysicalFileName(pg.data())) {
        name = *n;
        break;
      }
    }
    named.push_back({r.pos, NamedHeaderRemark(name, *count)});
  }
  std::lock_guard<std::mutex> lock(cat.mutex);
  for (auto& [pos, text] : named)
    if (pos < cat.databaseFiles.rows.size()) cat.databaseFiles.rows[pos].remarkCell = std::move(text);
}

void TellEqualNamesApart(AnalysisContext& ctx) {
  Catalogue& cat = ctx.cat;
  std::lock_guard<std::mutex> lock(cat.mutex);
  RowList& list = cat.databaseFiles;
  std::map<std::string, std::vector<size_t>> byName;
  for (size_t i = 0; i < list.size(); ++i)
    if (list.rows[i].fragment >= 0 && size_t(list.rows[i].fragment) < cat.store.size())
      byName[list.Remark(cat.store, i)].push_back(i);
  for (auto& [name, rows] : byName) {
    if (rows.size() < 2) continue;
    for (size_t i : rows)
      list.rows[i].remarkCell = name + kStartSectorNote + std::to_string(list.FragmentOf(cat.store, i).startSector);
  }
}

}  // namespace sorrelon
