/*
 * Loads and saves a scan's fragment catalogue for commands that reuse an earlier scan.
 * LoadSavedScan applies --file-id and --step to the session before building the scan-info context,
 * loads the fragments, then optionally opens their content file. SaveScan writes the scan-info
 * file and, when a path is given, a content file read through the session's reader. Both writes go
 * through a guard built from the session's fragments.
 */
#include "cli/saved_scan.h"

#include <iostream>

#include "catalogue/content_file.h"
#include "catalogue/out_file.h"
#include "catalogue/scan_info.h"

namespace sorrelon::cli {

// ExistingFile makes CLI11 reject a missing path at parse time.
void AddSavedScanOptions(CLI::App& sub, SavedScanOptions& opt) {
  sub.add_option("--scan-info", opt.scanInfo, "use the fragments saved by 'scan --save' instead of scanning")
      ->check(CLI::ExistingFile);
  sub.add_option("--content", opt.content, "read the fragments from the content file saved with them")
      ->check(CLI::ExistingFile);
}

bool LoadSavedScan(Session& s, ConsolePerson& person, const SavedScanOptions& opt, const ScanOptions& scan) {
  if (scan.fileId) s.fileIdText = std::to_string(*scan.fileId);
  if (scan.step) s.fields.secs = std::to_string(*scan.step);
  ScanInfoContext ctx = s.ScanInfo(person);
  if (!LoadScanInfoFile(ctx, opt.scanInfo)) {
    std::cerr << "sorrelon: " << opt.scanInfo << " was not loaded\n";
    return false;
  }
  // The content file is opened only when one was given, and only after the scan info has loaded.
  if (!opt.content.empty() && !OpenContentFile(ctx, opt.content)) {
    std::cerr << "sorrelon: " << opt.content << " cannot be used as the content file of " << opt.scanInfo << "\n";
    return false;
  }
  if (!person.quiet)
    std::cerr << "loaded " << s.catalogue.store.size() << " fragment(s) from " << opt.scanInfo
              << (opt.content.empty() ? "" : ", contents from " + opt.content) << "\n";
  return true;
}

bool SaveScan(Session& s, ConsolePerson& person, const std::string& scanInfoPath, const std::string& contentPath) {
  std::string error;
  bool created = false;
  const OutputGuard guard = s.fragments.Guard();
  bool refused = false;
  if (!WriteScanInfoFile(scanInfoPath, s.catalogue.store, guard, &error, &created, &refused)) {
    // The message depends on what failed: a file that was created but not written, a path the
    // guard refused (its own text), or a file that could not be created.
    person.Message(created ? WriteFailedText(scanInfoPath, error) : refused ? error : "error,无法创建文件", "提示",
                   Icon::None);
    std::cerr << "sorrelon: " << scanInfoPath << ": " << error << "\n";
    return false;
  }
  if (!person.quiet) std::cerr << "saved " << s.catalogue.store.size() << " fragment(s) to " << scanInfoPath << "\n";
  // Without a content path, the save is done once the scan info is written.
  if (contentPath.empty()) return true;
  ContentWriteResult r = WriteContentFile(contentPath, s.catalogue.store, s.reader, s.source.sectorsPerCluster, guard, person);
  // Clears the progress line; the result is whether the content file was written completely.
  person.EndProgress();
  return r.complete;
}

}  // namespace sorrelon::cli
