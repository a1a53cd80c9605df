// sorrelon export: copies the pages of chosen fragments into files, as the
// fragment list's "提取勾选碎片到文件" does with its checked rows: one combined
// file with zero pages in the gaps of the page numbering, or one .hex file per
// fragment named after its start sector. The fragments come from a scan of
// SOURCE or from a saved scan (with its content file, no source is needed).
#include <algorithm>
#include <iostream>
#include <set>

#include "assembly/export.h"
#include "base/text.h"
#include "cli/common.h"
#include "cli/saved_scan.h"

namespace sorrelon::cli {
namespace {

const char* kUsage =
    "usage: sorrelon export SOURCE --fragments LIST (--combined FILE | --per-fragment DIR) [options]\n"
    "       sorrelon export --scan-info FILE.sif (--content FILE | SOURCE) --fragments LIST\n"
    "                       (--combined FILE | --per-fragment DIR) [options]\n"
    "\n"
    "  --fragments LIST     fragment numbers as the fragment list's first column shows them:\n"
    "                       comma-separated numbers and ranges (3,7,10-12) or 'all'\n"
    "  --combined FILE      one file: the fragments' pages in list order, all-zero pages\n"
    "                       where the page numbering leaves a gap; pages split across\n"
    "                       clusters are repaired when clusters are smaller than a page\n"
    "  --check-pages        with --combined: refuse fragments that begin below the end\n"
    "                       page of the one before them (page numbers repeated)\n"
    "  --per-fragment DIR   one file per fragment, DIR/<start sector>.hex\n"
    "  --sort-by-start-page order the list by start page first (default: fragment number)\n"
    "  --scan-info FILE.sif, --content FILE: a scan saved with 'scan --save'\n"
    "  scan options (with SOURCE): --begin --end --step --all-space --file-id\n"
    "                              --max-start-page --volume|--disk --quiet\n";

// "3,7,10-12" -> {3, 7, 10, 11, 12}; nullopt on a malformed list.
std::optional<std::set<int64_t>> ParseFragmentList(const std::string& text) {
  std::set<int64_t> out;
  size_t pos = 0;
  // The loop runs while pos is at most the text's length, so a comma at the very end leaves one
  // more, empty, item to parse. Each item is judged by the checks at 228, and the first bad item
  // rejects the whole list.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    // Without a further comma, the length npos takes the rest of the text as the last item. For
    // "3,7,10-12" the items are "3", "7" and "10-12".
    std::string_view item = std::string_view(text).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // The dash is searched for from the second character on, so a leading minus stays part of the
    // number. "-3" parses as -3 and is then refused by the lower bound, rather than being split as
    // a range.
    size_t dash = item.find('-', 1);
    auto a = ParseInt64(dash == std::string_view::npos ? item : item.substr(0, dash));
    auto b = dash == std::string_view::npos ? a : ParseInt64(item.substr(dash + 1));
    // A single number is its own range (b = a). Both ends must parse, start at 1, not run
    // backwards and not pass the store's capacity. "12-10" and "0" are therefore rejected.
    if (!a || !b || *a < 1 || *b < *a || *b > int64_t(FragmentStore::kCapacity)) return std::nullopt;
    // The set drops repeats and keeps the numbers sorted, so "3,3,1-4" gives {1, 2, 3, 4}.
    for (int64_t n = *a; n <= *b; ++n) out.insert(n);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Filled in by the options registered below; RunExport reads it only after parsing.
struct ExportOptions {
  ScanOptions scan;
  SavedScanOptions saved;
  std::string fragments, combined, folder;
  bool checkPages = false, sortByStartPage = false;
};

int RunExport(ExportOptions& o) {
  ScanOptions& opt = o.scan;
  const SavedScanOptions& saved = o.saved;
  const std::string &fragments = o.fragments, &combined = o.combined, &folder = o.folder;
  const bool fromSaved = !saved.scanInfo.empty();
  // Three combinations are refused: no saved scan and no SOURCE; --content without --scan-info;
  // and a saved scan with neither SOURCE nor --content to read its pages from.
  if ((!fromSaved && opt.source.empty()) || (!fromSaved && !saved.content.empty()) ||
      (fromSaved && opt.source.empty() && saved.content.empty())) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  // This stays empty for "all"; later code dereferences it only behind a check of `all`.
  std::optional<std::set<int64_t>> chosen;
  const bool all = fragments == "all";
  if (!all && !(chosen = ParseFragmentList(fragments))) {
    std::cerr << "sorrelon export: --fragments: not a list of fragment numbers: " << fragments << "\n";
    return 2;
  }

  Session s;
  ConsolePerson person;
  person.quiet = opt.quiet;
  // The source is opened only when one was named; a saved scan with a content file runs without
  // it.
  if (!opt.source.empty() && !PrepareSource(s, person, opt)) return 1;
  // Nothing is scanned, loaded or created while an output would land on an input.
  if (!OutputsAllowed(person, s, {opt.source, saved.scanInfo, saved.content}, {combined, folder})) return kExitFailed;
  if (fromSaved) {
    if (!LoadSavedScan(s, person, saved, opt)) return 1;
  } else if (!ScanSource(s, person)) {
    return 2;
  }

  // Check the chosen rows of the fragment list, as a person would.
  Catalogue& cat = s.catalogue;
  // The list is rebuilt from the store so that its row numbers are the ones --fragments refers to.
  RebuildFragmentList(cat.store, cat.fragmentList);
  // Sorting changes only the row order, and with it the order CheckedExportRows hands over. That
  // order is the page order of the combined file.
  if (o.sortByStartPage) cat.FragmentListColumnClick(kColStartPage, /*scanRunning=*/false);
  size_t checked = 0;
  for (ListRow& r : cat.fragmentList.rows) {
    r.checked = all || chosen->count(r.number) > 0;
    checked += r.checked;
  }
  // A chosen number that no row carries leaves fewer rows checked than numbers chosen. Each such
  // number is then named, and nothing is written.
  if (!all && checked != chosen->size()) {
    std::set<int64_t> shown;
    for (const ListRow& r : cat.fragmentList.rows) shown.insert(r.number);
    for (int64_t n : *chosen)
      if (!shown.count(n))
        std::cerr << "sorrelon export: fragment " << n << " is not in the fragment list ("
                  << cat.fragmentList.size() << " rows)\n";
    return 1;
  }

  std::vector<ExportRow> rows = CheckedExportRows(cat);
  // An empty combined path means --per-fragment, since the runner at 320 lets through only one of
  // the two.
  ExportResult res = combined.empty()
                         ? ExportFragmentFiles(rows, folder, s.fragments, person)
                         : ExportCombined(rows, combined, o.checkPages, s.source, s.fragments, person);
  if (!res.complete) {
    std::cerr << "sorrelon export: the export did not finish\n";
    return 1;
  }
  // The combined file's total is res.pages plus res.zeroPages, where the zero pages fill the gaps
  // in the page numbering.
  std::cout << "exported " << rows.size() << " fragment(s), " << res.pages << " pages";
  if (!combined.empty()) std::cout << " and " << res.zeroPages << " zero pages to " << combined << "\n";
  else std::cout << " to " << res.files.size() << " file(s) in " << folder << "\n";
  return 0;
}

Registrar reg("export", "copy the pages of chosen fragments to one combined file or one file per fragment",
              [](CLI::App& sub) -> Runner {
                // The options live in a shared_ptr so that the runner lambda, called after
                // parsing, still sees the parsed values.
                auto o = std::make_shared<ExportOptions>();
                sub.footer(kUsage);
                sub.add_option("SOURCE", o->scan.source, "disk, partition or image to read (read-only)");
                sub.add_option("--fragments", o->fragments, "fragment numbers (3,7,10-12) or 'all'")->required();
                CLI::Option* combined = sub.add_option("--combined", o->combined, "one file with every chosen page");
                CLI::Option* folder = sub.add_option("--per-fragment", o->folder, "one file per fragment in DIR");
                // This only forbids giving both options; requiring one of them is left to the
                // check at 320.
                combined->excludes(folder);
                sub.add_flag("--check-pages", o->checkPages, "with --combined: refuse repeated page numbers")
                    ->needs(combined);
                sub.add_flag("--sort-by-start-page", o->sortByStartPage, "order the list by start page first");
                AddScanOptions(sub, o->scan);
                AddSavedScanOptions(sub, o->saved);
                return [o] {
                  if (o->combined.empty() == o->folder.empty()) {
                    std::cerr << "sorrelon export: one of --combined FILE and --per-fragment DIR is needed\n" << kUsage;
                    return kExitUsage;
                  }
                  return RunExport(*o);
                };
              });

}  // namespace
}  // namespace sorrelon::cli
