/*
 * Implements the option handling and source setup shared by the scan-style commands, and prints
 * the session's lists as tab-separated text. A command calls AddScanOptions when it is defined. At
 * run time PrepareSource opens and chooses the source and copies the given options into the
 * session's first-tab fields, OutputsAllowed checks output paths, and ScanSource turns those
 * fields into scan parameters and runs the scan with progress. An option overrides a field only
 * when it was given, so unset options keep what choosing the source filled in.
 */
#include "cli/common.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "base/text.h"
#include "catalogue/lists.h"

namespace sorrelon::cli {

// The callbacks capture `opt` by reference and write into it while CLI11 parses, so `opt` must
// outlive the parse.
void AddScanOptions(CLI::App& sub, ScanOptions& opt) {
  auto& g = sub;
  g.add_option_function<int64_t>("--begin", [&opt](int64_t v) { opt.begin = v; }, "first sector to scan");
  g.add_option_function<int64_t>("--end", [&opt](int64_t v) { opt.end = v; }, "sector at which the scan ends");
  g.add_option_function<int32_t>("--step", [&opt](int32_t v) { opt.step = v; }, "sectors per cluster: where pages may begin");
  g.add_flag("--all-space", opt.allSpace, "also scan clusters the file system still uses");
  g.add_option_function<int32_t>("--file-id", [&opt](int32_t v) { opt.fileId = v; }, "database file id (default 1)");
  g.add_option_function<int32_t>("--max-start-page", [&opt](int32_t v) { opt.maxStartPage = v; },
                                 "record no fragment starting above this page");
  CLI::Option* volume = g.add_flag_callback("--volume", [&opt] { opt.forceKind = 1; }, "the source is a volume");
  CLI::Option* disk = g.add_flag_callback("--disk", [&opt] { opt.forceKind = 2; }, "the source is a whole disk");
  // CLI11 rejects --volume and --disk given together as a usage error.
  volume->excludes(disk);
  g.add_flag("-q,--quiet", opt.quiet, "no progress");
}

bool OutputsAllowed(ConsolePerson& person, const Session& s, const std::vector<std::string>& inputs,
                    const std::vector<std::string>& outputs) {
  // A fresh guard protects every input. The first refused output shows the guard's text as a
  // message and stops, so later outputs are not checked.
  OutputGuard guard = s.fragments.Guard();
  for (const std::string& in : inputs) guard.Protect(in);
  for (const std::string& out : outputs) {
    if (out.empty()) continue;
    if (auto refusal = guard.Refusal(out)) {
      person.Message(*refusal, "提示", Icon::None);
      return false;
    }
  }
  return true;
}

// Reading sector 0 through the session's reader is what first opens the source, which is why
// PrepareSource checks the reader's open error right after this call.
bool LooksLikeVolume(Session& s) { return HasVolumeHead(s.reader); }

bool PrepareSource(Session& s, ConsolePerson& person, const ScanOptions& opt) {
  // A first look at sector 0 decides volume or disk unless the caller says.
  s.source.devicePath = opt.source;
  // When a kind is forced, sector 0 is not read here, so the open-error check below sees only
  // errors from this look.
  bool volume = opt.forceKind == 1 || (opt.forceKind == 0 && LooksLikeVolume(s));
  if (!s.reader.LastOpenError().empty()) {
    std::cerr << "sorrelon: cannot open " << opt.source << ": " << s.reader.LastOpenError() << "\n";
    return false;
  }
  if (!ChooseImage(opt.source, volume, s.source, s.reader, s.fields, person)) {
    std::cerr << "sorrelon: " << opt.source << " cannot be used as a "
              << (volume ? "volume (its boot sector cannot be read)" : "source") << "\n";
    return false;
  }
  // Given options are written as text after ChooseImage has filled the fields, replacing its
  // values; for example, --step 8 sets secs to "8".
  if (opt.begin) s.fields.begin = std::to_string(*opt.begin);
  if (opt.end) s.fields.end = std::to_string(*opt.end);
  if (opt.step) s.fields.secs = std::to_string(*opt.step);
  // Unchecking the free-space box makes the scan include clusters the file system still uses.
  if (opt.allSpace) s.fields.freeSpaceChecked = false;
  if (opt.fileId) s.fileIdText = std::to_string(*opt.fileId);
  // A maximum start page needs both the limit switch and its text.
  if (opt.maxStartPage) {
    s.limitStartPage = true;
    s.maxStartPageText = std::to_string(*opt.maxStartPage);
  }
  return true;
}

bool ScanSource(Session& s, ConsolePerson& person, ScanEnd* how, const ScanRun& run) {
  if (!s.ReadFileId()) {
    std::cerr << "sorrelon: file id '" << s.fileIdText << "' is not a number\n";
    return false;
  }
  std::string error;
  auto params = s.ScanParamsFromFields(&error);
  if (!params) {
    std::cerr << "sorrelon: " << error << "\n";
    return false;
  }
  // The progress total is sectors times 512 bytes: begin 0 and end 2048 give 1,048,576 bytes,
  // which the gauge uses for rate and time left.
  person.progressBytes = (params->end - params->begin) * 512;
  // Clears any earlier stop request so it cannot end this scan at once.
  s.scanStopped = false;
  ScanEnd end = RunScan(*params, s.source, s.reader, s.catalogue, s.freeSpace, s.scanStopped, person, run);
  // Erases the progress line however the scan ended.
  person.EndProgress();
  if (how) *how = end;
  return true;
}

void PrintFragmentList(const Session& s) {
  const Catalogue& c = s.catalogue;
  std::cout << "碎片列表(FRAGMENT LIST): " << c.fragmentList.size() << "\n";
  std::cout << "序号\t碎片大小(KB)\t开始页面号\t结束页面号\t备注\t开始扇区\t结束扇区\n";
  for (const ListRow& r : c.fragmentList.rows) {
    // Prints columns 0 through kColEndSector in order, matching the header line above.
    for (int col = 0; col <= kColEndSector; ++col) {
      if (col) std::cout << '\t';
      std::cout << CellText(c.store, r, col);
    }
    std::cout << '\n';
  }
}

void PrintDatabaseFiles(const Session& s) {
  const Catalogue& c = s.catalogue;
  const RowList& files = c.databaseFiles;
  std::cout << "数据库文件(DATABASE FILES): " << files.size() << "\n";
  std::cout << "序号\t文件名\t碎片大小(KB)\t开始页面号\t结束页面号\t开始扇区\t结束扇区\n";
  for (const ListRow& r : files.rows) {
    // `&r - files.rows.data()` is the row's index, which Remark needs to give the file-name
    // column.
    std::cout << r.number << '\t' << files.Remark(c.store, &r - files.rows.data());
    for (int col : {kColSize, kColStartPage, kColEndPage, kColStartSector, kColEndSector})
      std::cout << '\t' << CellText(c.store, r, col);
    std::cout << '\n';
  }
}

}  // namespace sorrelon::cli
