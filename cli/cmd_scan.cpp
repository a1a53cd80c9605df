// sorrelon scan SOURCE [options]: scans as SCAN does and prints the log, the
// fragment list and the database-file list; with --save it writes the
// scan-info file (and with --content the content file) as SAVE does, and
// while the scan runs it keeps a checkpoint there, so that a scan stopped
// by Ctrl-C or killed goes on with --resume.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/common.h"
#include "cli/saved_scan.h"
#include "scan/checkpoint.h"
#include "storage/device.h"

namespace sorrelon::cli {
namespace {

struct ScanCommandOptions {
  ScanOptions scan;
  std::string savePath, contentPath, resumePath;
  bool plainOnly = false;
  double checkpointSeconds = 5;
  bool scanSettingsGiven = false;  // --begin, --end, --step, ... (a resumed scan keeps its own)
};

// Ctrl-C (or a TERM) stops the scan between two steps: it then saves its
// checkpoint and what it found. A second one ends the program at once.
std::atomic<bool>* g_stopScan = nullptr;
extern "C" void StopScanOnSignal(int sig) {
  if (g_stopScan) g_stopScan->store(true);
  std::signal(sig, SIG_DFL);
}
struct StopOnSignals {
  explicit StopOnSignals(std::atomic<bool>& flag) {
    g_stopScan = &flag;
    std::signal(SIGINT, StopScanOnSignal);
    std::signal(SIGTERM, StopScanOnSignal);
  }
  ~StopOnSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_stopScan = nullptr;
  }
};

// The scan options that give back the settings a checkpoint was taken with.
ScanOptions OptionsOf(const ScanCheckpoint& cp, const ScanOptions& given) {
  ScanOptions opt;
  opt.source = given.source;
  opt.quiet = given.quiet;
  opt.forceKind = cp.volume ? 1 : 2;
  opt.begin = cp.params.begin;
  opt.end = cp.params.end;
  opt.step = cp.params.sectorsPerCluster;
  opt.allSpace = !cp.params.freeSpaceOnly;
  opt.fileId = cp.params.scanFileId;
  if (cp.params.limit.limitStartPage) opt.maxStartPage = cp.params.limit.maxStartPage;
  return opt;
}

int RunScanCommand(ScanCommandOptions& o) {
  std::optional<SavedScanProgress> saved;
  if (!o.resumePath.empty()) {
    if (o.scanSettingsGiven) {
      std::cerr << "sorrelon scan: --resume goes on with the settings the scan began with; "
                   "--begin, --end, --step, --all-space, --file-id, --max-start-page, --volume, --disk and --plain "
                   "cannot be given with it\n";
      return 2;
    }
    std::string why;
    saved = ReadCheckpoint(o.resumePath, &why);
    if (!saved) {
      std::cerr << "sorrelon scan: cannot resume: " << why << "\n";
      return 2;
    }
    o.scan = OptionsOf(saved->checkpoint, o.scan);
    o.plainOnly = !saved->checkpoint.params.recordLonelyHeaders;
    o.savePath = o.resumePath;
  }
  ScanOptions& opt = o.scan;
  ConsolePerson person;
  person.quiet = opt.quiet;
  Session s;
  if (!PrepareSource(s, person, opt)) return 1;
  // Nothing is scanned or created while an output would land on the source.
  const std::string checkpointPath = o.savePath.empty() ? std::string() : CheckpointPath(o.savePath);
  if (!OutputsAllowed(person, s, {opt.source}, {o.savePath, o.contentPath, checkpointPath})) return kExitFailed;
  if (saved && s.reader.SourceSectors() != saved->checkpoint.sourceSectors) {
    std::cerr << "sorrelon scan: " << opt.source << " has " << s.reader.SourceSectors() << " sectors; the scan saved in "
              << o.resumePath << " read " << saved->checkpoint.source << " of " << saved->checkpoint.sourceSectors
              << ": not the same source\n";
    return 2;
  }
  // A container says what it is and the size of the disk read through it.
  if (!s.reader.SourceFormat().empty() && !opt.quiet) {
    const int64_t bytes = s.reader.SourceBytes();
    std::cout << "镜像格式(IMAGE FORMAT): " << s.reader.SourceFormat() << ", " << bytes << " bytes (" << bytes / 512
              << " sectors)\n";
  }
  s.SetDeep(!o.plainOnly);  // as recover: deep recovery unless --plain

  ScanRun run;
  ScanCheckpoint checkpoint;
  if (saved) {
    checkpoint = saved->checkpoint;
    RestoreScanRecords(s.catalogue, std::move(saved->records));
    run.resumeFrom = &checkpoint.position;
    if (!opt.quiet)
      std::cerr << "resuming at sector " << checkpoint.position.next << " with " << s.catalogue.store.size()
                << " fragment(s) from " << o.resumePath << "\n";
  }
  if (!o.savePath.empty()) {
    std::string error;
    auto params = s.ScanParamsFromFields(&error);
    if (!params) {
      std::cerr << "sorrelon: " << error << "\n";
      return 2;
    }
    checkpoint.source = opt.source;
    checkpoint.sourceSectors = s.reader.SourceSectors();
    checkpoint.volume = s.source.hasFileSystem;
    checkpoint.params = *params;
    run.checkpointSeconds = o.checkpointSeconds;
    run.checkpoint = [&, warned = false](const ScanPosition& at) mutable {
      checkpoint.position = at;
      std::string why;
      if (!WriteCheckpoint(o.savePath, s.catalogue.store, checkpoint, s.fragments.Guard(), &why) && !warned) {
        person.EndProgress();
        std::cerr << "sorrelon scan: the checkpoint could not be written (" << why << "); the scan goes on\n";
        warned = true;
      }
    };
  }
  ScanEnd how{};
  {
    StopOnSignals signals(s.scanStopped);
    if (!ScanSource(s, person, &how, run)) return 2;
  }
  PrintFragmentList(s);
  RebuildDatabaseFileList(s.catalogue.store, s.catalogue.databaseFiles);
  s.CompleteDatabaseFiles(person);
  PrintDatabaseFiles(s);
  if (!o.savePath.empty()) {
    if (!SaveScan(s, person, o.savePath, o.contentPath)) return 1;
    if (how == ScanEnd::Finished) {
      std::remove(checkpointPath.c_str());  // nothing left to resume
    } else if (how == ScanEnd::Stopped) {
      std::cerr << "扫描未完成,可继续(SCAN NOT FINISHED): sorrelon scan " << opt.source << " --resume " << o.savePath
                << "\n";
    }
  }
  return (how == ScanEnd::Finished || how == ScanEnd::Stopped || how == ScanEnd::StoreFull) ? 0 : 1;
}

Registrar reg("scan", "scan a disk, partition or image for database pages and list the fragments",
              [](CLI::App& sub) -> Runner {
                auto o = std::make_shared<ScanCommandOptions>();
                sub.add_option("SOURCE", o->scan.source, "disk, partition or image to read (read-only)")->required();
                sub.add_flag("--plain", o->plainOnly,
                             "the plain scan alone: no file-header page recorded without page 1 behind it\n"
                             "(deep recovery records them, as recover does)");
                CLI::Option* save = sub.add_option(
                    "--save", o->savePath,
                    "write the scan-info file (the fragment records) after the scan, and while it runs\n"
                    "keep a checkpoint beside it (FILE.checkpoint) that --resume goes on from");
                CLI::Option* resume = sub.add_option(
                    "--resume", o->resumePath,
                    "go on with the scan saved in this scan-info file, from its checkpoint, with the\n"
                    "settings it began with (the source must be the same); saves there again");
                resume->excludes(save);
                sub.add_option("--content", o->contentPath,
                               "also write every fragment's sectors to a content file, so that recover and\n"
                               "export can work later without the source");
                sub.add_option("--checkpoint-every", o->checkpointSeconds,
                               "seconds between checkpoints while scanning with --save or --resume (default 5)")
                    ->check(CLI::PositiveNumber);
                AddScanOptions(sub, o->scan);
                return [o, &sub] {
                  for (const char* name : {"--begin", "--end", "--step", "--all-space", "--file-id", "--max-start-page",
                                           "--volume", "--disk", "--plain"})
                    if (sub.count(name) > 0) o->scanSettingsGiven = true;
                  if (!o->contentPath.empty() && o->savePath.empty() && o->resumePath.empty()) {
                    std::cerr << "sorrelon scan: --content needs --save or --resume\n";
                    return 2;
                  }
                  return RunScanCommand(*o);
                };
              });

}  // namespace
}  // namespace sorrelon::cli
