// sorrelon recover SOURCE -o OUT.mdf [--db N | --db-name TEXT] [--report FILE.json] [scan options]
// sorrelon recover --scan-info FILE.sif (--content FILE | SOURCE) -o OUT.mdf [...]
// Scans (or loads a saved scan), picks the database file, chains its
// fragments automatically, sorts the assembly by start page, searches the
// gaps until a pass finds nothing, checks for missing pages and writes the file.
#include <iostream>

#include <nlohmann/json.hpp>

#include "assembly/mdf_writer.h"
#include "base/text.h"
#include "catalogue/content_file.h"
#include "catalogue/out_file.h"
#include "cli/common.h"
#include "cli/saved_scan.h"

namespace sorrelon::cli {
namespace {

using Json = nlohmann::ordered_json;

const char* kUsage =
    "usage: sorrelon recover SOURCE -o OUT.mdf [--db N | --db-name TEXT] [--report FILE.json]\n"
    "                        [--extract DIR] [options]\n"
    "       sorrelon recover --scan-info FILE.sif (--content FILE | SOURCE) -o OUT.mdf [options]\n"
    "  With --scan-info the fragments saved by 'scan --save' are used instead of a scan; with\n"
    "  --content they are read from the content file saved with them, and no SOURCE is needed.\n"
    "  The output may not be the source, a disk device, or a file on the source's disk.\n"
    "  --extract DIR: once the file is written, each table's rows as DIR/<schema>.<table>.csv\n"
    "  and what each table lost (as 'sorrelon extract' does).\n";

// Here index is the store position, which lets assembly entries below be matched to the
// "fragments" array of the report.
Json FragmentJson(const Fragment& f, int32_t index) {
  return Json{{"index", index},         {"number", f.number},       {"startSector", f.startSector},
              {"endSector", f.endSector}, {"sizeKb", f.sizeKb},       {"startPage", f.startPage},
              {"endPage", f.endPage},     {"remark", f.remark}};
}

struct RecoverOptions {
  ScanOptions scan;
  SavedScanOptions saved;
  std::string out, reportPath, dbName, extractDir;
  // 0 means --db was not given, because the option accepts only 1 and above (515).
  int dbNumber = 0;
  bool plainOnly = false;
};

int RunRecover(RecoverOptions& o) {
  ScanOptions& opt = o.scan;
  const SavedScanOptions& saved = o.saved;
  const std::string& out = o.out;
  const std::string& reportPath = o.reportPath;
  const bool fromSaved = !saved.scanInfo.empty();
  // Allowed inputs are as in export: a SOURCE alone, or --scan-info with SOURCE or --content.
  // --content without --scan-info is refused.
  if ((!fromSaved && opt.source.empty()) || (!fromSaved && !saved.content.empty()) ||
      (fromSaved && opt.source.empty() && saved.content.empty())) {
    std::cerr << kUsage;
    return kExitUsage;
  }

  Session s;
  // The deep setting is made before the source is prepared, and it is later written to the report
  // as "deep".
  s.SetDeep(!o.plainOnly);  // deep recovery unless --plain
  ConsolePerson person;
  person.quiet = opt.quiet;
  if (!opt.source.empty() && !PrepareSource(s, person, opt)) return 1;
  // Nothing is scanned, loaded or created while an output would land on an input.
  if (!OutputsAllowed(person, s, {opt.source, saved.scanInfo, saved.content}, {out, reportPath, o.extractDir}))
    return kExitFailed;
  if (fromSaved) {
    if (!LoadSavedScan(s, person, saved, opt)) return 1;
  } else {
    ScanEnd how{};
    if (!ScanSource(s, person, &how)) return 2;
  }
  Catalogue& cat = s.catalogue;
  // Both lists are rebuilt from the store, whether it came from a scan or was loaded. Then names
  // are read for the database files and the result is printed, so the rows --db counts are the
  // ones shown.
  RebuildFragmentList(cat.store, cat.fragmentList);
  RebuildDatabaseFileList(cat.store, cat.databaseFiles);
  RefreshDatabaseFileNames(s.source, s.fragments, cat, person);
  s.CompleteDatabaseFiles(person);
  PrintDatabaseFiles(s);

  // The database file to rebuild.
  int row = -1;
  const RowList& files = cat.databaseFiles;
  // --db is 1-based, so --db 3 picks row index 2. With only two rows it fails with the row count
  // instead.
  if (o.dbNumber > 0) {
    if (size_t(o.dbNumber) > files.size()) {
      std::cerr << "sorrelon recover: --db " << o.dbNumber << ": the list has " << files.size() << " row(s)\n";
      return 1;
    }
    row = o.dbNumber - 1;
  } else if (!o.dbName.empty()) {
    for (size_t i = 0; i < files.size(); ++i)
      if (ContainsNoCase(files.Remark(cat.store, i), o.dbName)) {
        row = int(i);
        break;
      }
    if (row < 0) {
      std::cerr << "sorrelon recover: no database file whose name contains '" << o.dbName << "'\n";
      return 1;
    }
  } else if (files.size() == 1) {
    row = 0;
  } else {
    std::cerr << "sorrelon recover: " << (files.empty() ? "no database file was found" : "several database files were found")
              << (files.empty() ? "\n" : "; choose one with --db N or --db-name TEXT:\n");
    for (size_t i = 0; i < files.size(); ++i)
      std::cerr << "  " << files.rows[i].number << "  " << files.Remark(cat.store, i) << "\n";
    return 1;
  }

  AnalysisContext ctx = s.Analysis(person);
  // The automatic analysis chains the chosen file's fragments, and a run that did not finish ends
  // the command before anything is written.
  if (!RunAnalysis(ctx, row, /*automatic=*/true)) {
    std::cerr << "sorrelon recover: the analysis did not finish\n";
    return 1;
  }
  // The assembly is sorted by start page before the gap search, so SearchMore and
  // CheckMissingPages see it in page order.
  cat.AssemblyColumnClick(kColStartPage);
  SearchMore(ctx);
  const CheckResult check = CheckMissingPages(ctx);
  MdfWriteResult written = CreateMdf(ctx, out);

  // The report is written before the completeness check at 494, so an incomplete rebuild still
  // gets one, and its "complete" field records the outcome.
  if (!reportPath.empty()) {
    Json j;
    j["source"] = opt.source;
    if (fromSaved) {
      j["scanInfo"] = saved.scanInfo;
      if (!saved.content.empty()) j["content"] = saved.content;
    }
    Json fragments = Json::array();
    for (size_t i = 0; i < cat.store.size(); ++i) fragments.push_back(FragmentJson(cat.store[i], int32_t(i)));
    j["fragments"] = std::move(fragments);
    Json dbFiles = Json::array();
    for (size_t i = 0; i < files.size(); ++i)
      dbFiles.push_back({{"row", files.rows[i].number}, {"fragment", files.rows[i].fragment},
                         {"name", files.Remark(cat.store, i)}});
    j["databaseFiles"] = std::move(dbFiles);
    // The report stores the chosen row 1-based, as --db takes it.
    j["chosen"] = row + 1;
    j["filePageCount"] = s.analysis.filePageCount;
    j["databasePath"] = s.analysis.databasePath;
    Json assembly = Json::array();
    for (size_t i = 0; i < cat.assemblyList.size(); ++i)
      assembly.push_back(FragmentJson(cat.assemblyList.FragmentOf(cat.store, i), cat.assemblyList.rows[i].fragment));
    j["assembly"] = std::move(assembly);
    j["missingPfsPages"] = check.missingPfsPages;
    j["missingPages"] = check.missingPages;
    j["output"] = {{"path", out},
                   {"complete", written.complete},
                   {"pagesFromFragments", written.pagesFromFragments},
                   {"zeroPages", written.zeroPages},
                   {"unreadablePages", written.unreadablePages},
                   {"repairedPages", written.repairedPages},
                   {"foreignPages", written.foreignPages},
                   {"ambiguousPages", written.ambiguousPages},
                   {"otherCopyPages", written.otherCopyPages},
                   {"undecidedCopyPages", written.undecidedCopyPages},
                   {"deep", s.deep},
                   {"headerless", s.analysis.pageZeroMissing},
                   {"unconfirmedPages", written.unconfirmedPages}};
    j["deepPages"] = written.deepPages;
    // Text read from the disk (names, remarks) may hold bytes that are not
    // UTF-8: they are replaced rather than failing the report.
    const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    OutFile rf;
    // A failed report is only reported here; the exit code still depends on the data file alone.
    if (!rf.Create(reportPath, s.fragments.Guard()) || !rf.Append(text.data(), text.size()) || !rf.Close())
      std::cerr << "sorrelon recover: cannot write the report " << reportPath << ": " << rf.error() << "\n";
  }

  if (!written.complete) {
    std::cerr << "sorrelon recover: " << out << " was not wholly written\n";
    return 1;
  }
  std::cout << "written " << out << ": " << written.pagesFromFragments << " pages from fragments, "
            << written.zeroPages + written.unreadablePages + written.foreignPages << " zero pages\n";
  if (!o.extractDir.empty()) {
    // The rebuilt file is read now, so it is kept off the outputs as the source is.
    OutputGuard guard = s.fragments.Guard();
    guard.Protect(out);
    if (!ExtractTablesOf(out, o.extractDir, guard)) return kExitFailed;
  }
  return 0;
}

Registrar reg("recover", "scan, chain and write the chosen database file", [](CLI::App& sub) -> Runner {
  auto o = std::make_shared<RecoverOptions>();
  sub.footer(kUsage);
  sub.add_option("SOURCE", o->scan.source, "disk, partition or image to read (read-only)");
  sub.add_option("-o,--output", o->out, "the rebuilt data file")->required();
  CLI::Option* db = sub.add_option("--db", o->dbNumber, "row of the database-file list (from 1)")
                        ->check(CLI::Range(1, 2000000000));
  // --db-name cannot be combined with --db; without either, the single-file rule at 428 applies.
  sub.add_option("--db-name", o->dbName, "the first row whose name contains TEXT")->excludes(db);
  sub.add_option("--report", o->reportPath, "write a JSON report");
  sub.add_flag("--plain", o->plainOnly, "the plain algorithm alone, without deep recovery");
  sub.add_option("--extract", o->extractDir, "then export each table's rows as CSV into DIR");
  AddScanOptions(sub, o->scan);
  AddSavedScanOptions(sub, o->saved);
  return [o] { return RunRecover(*o); };
});

}  // namespace
}  // namespace sorrelon::cli
