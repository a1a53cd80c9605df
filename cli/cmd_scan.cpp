// sorrelon scan SOURCE [options]: scans as SCAN does and prints the log, the
// fragment list and the database-file list; with --save it writes the
// scan-info file (and with --content the content file) as SAVE does.
#include <iostream>

#include "cli/common.h"
#include "cli/saved_scan.h"
#include "storage/device.h"

namespace sorrelon::cli {
namespace {

struct ScanCommandOptions {
  ScanOptions scan;
  std::string savePath, contentPath;
  bool plainOnly = false;
};

int RunScanCommand(ScanCommandOptions& o) {
  ScanOptions& opt = o.scan;
  ConsolePerson person;
  person.quiet = opt.quiet;
  Session s;
  if (!PrepareSource(s, person, opt)) return 1;
  // Nothing is scanned or created while an output would land on the source.
  if (!OutputsAllowed(person, s, {opt.source}, {o.savePath, o.contentPath})) return kExitFailed;
  // A container says what it is and the size of the disk read through it.
  if (!s.reader.SourceFormat().empty() && !opt.quiet) {
    const int64_t bytes = s.reader.SourceBytes();
    std::cout << "镜像格式(IMAGE FORMAT): " << s.reader.SourceFormat() << ", " << bytes << " bytes (" << bytes / 512
              << " sectors)\n";
  }
  s.SetDeep(!o.plainOnly);  // as recover: deep recovery unless --plain
  ScanEnd how{};
  if (!ScanSource(s, person, &how)) return 2;
  PrintFragmentList(s);
  RebuildDatabaseFileList(s.catalogue.store, s.catalogue.databaseFiles);
  s.CompleteDatabaseFiles(person);
  PrintDatabaseFiles(s);
  if (!o.savePath.empty() && !SaveScan(s, person, o.savePath, o.contentPath)) return 1;
  return (how == ScanEnd::Finished || how == ScanEnd::Stopped || how == ScanEnd::StoreFull) ? 0 : 1;
}

Registrar reg("scan", "scan a disk, partition or image for database pages and list the fragments",
              [](CLI::App& sub) -> Runner {
                auto o = std::make_shared<ScanCommandOptions>();
                sub.add_option("SOURCE", o->scan.source, "disk, partition or image to read (read-only)")->required();
                sub.add_flag("--plain", o->plainOnly,
                             "the plain scan alone: no file-header page recorded without page 1 behind it\n"
                             "(deep recovery records them, as recover does)");
                CLI::Option* save =
                    sub.add_option("--save", o->savePath, "write the scan-info file (the fragment records) after the scan");
                sub.add_option("--content", o->contentPath,
                               "also write every fragment's sectors to a content file, so that recover and\n"
                               "export can work later without the source")
                    ->needs(save);
                AddScanOptions(sub, o->scan);
                return [o] { return RunScanCommand(*o); };
              });

}  // namespace
}  // namespace sorrelon::cli
