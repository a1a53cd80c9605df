/*
 * Runs the window's commands against one session holding the source, the reader, the edit fields
 * and the catalogue. Edit fields are copied into the session before a core command and written
 * back after it. Commands that must not overlap take the workers' slot through Exclusive, and
 * uiBusy_ counts them; a close asked for while one runs waits until the last one ends. Scans and
 * automatic analyses run on Worker threads, whose end is posted back to the window's thread so
 * that workers_ only changes there. The core's calls reach the view through person_, and a timer
 * follows a running scan's fragment list.
 */
#include "window/main_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "analysis/analysis.h"
#include "assembly/export.h"
#include "assembly/mdf_writer.h"
#include "catalogue/content_file.h"
#include "catalogue/list_commands.h"
#include "catalogue/scan_info.h"
#include "salvage/export.h"
#include "scan/checkpoint.h"
#include "storage/device.h"
#include "storage/volume_head.h"
#include "window/columns.h"

namespace sorrelon::window {
namespace {

constexpr const char* kHint = "提示";
constexpr const char* kContinueScanTitle = "继续扫描(CONTINUE SCAN)";
constexpr const char* kExportTablesTitle = "导出表数据(EXPORT TABLES)";
constexpr const char* kTablesUnreadable = "数据库目录无法读取,不能按表导出(THE CATALOGUE CANNOT BE READ)";
// The checkpoint's recorded source description is appended after this text.
constexpr const char* kNotTheSameSource = "error,数据源与保存的扫描不同(NOT THE SAME SOURCE): ";

}  // namespace

// Holds the workers' slot for one command of the window.
class MainWindow::Exclusive {
 public:
  // ok_ comes from BeginExclusive, and the destructor releases only what was acquired, so an early
  // return after a refused guard releases nothing.
  explicit Exclusive(MainWindow& w) : w_(w), ok_(w.BeginExclusive()) {}
  ~Exclusive() {
    if (ok_) w_.EndExclusive();
  }
  explicit operator bool() const { return ok_; }

 private:
  MainWindow& w_;
  bool ok_;
};

// The change callback runs ViewChanged on the window's thread, as HandOver calls it there.
MainWindow::MainWindow(View& view, SourceMenu sources)
    : view_(view), person_(view, [this](sorrelon::View v) { ViewChanged(v); }), sources_(std::move(sources)) {}

MainWindow::~MainWindow() {
  // A window calls Shutdown while its controls still exist; this only makes
  // sure that no thread outlives the session.
  session_.scanStopped = true;
  session_.analysisStopped = true;
  // Closing before clearing makes any question a worker asks from here on answered at once.
  person_.SetClosing(true);
  workers_.clear();
}

void MainWindow::Start() {
  view_.ShowTab(kSourceTab);
  // A fresh session: no scan running, no file system, empty logs and catalogue, then the view's
  // fields copied in and the buttons set for the empty catalogue.
  session_.source.readFromSource = true;
  session_.scanStopped = true;
  session_.source.fatReservedSectors = 0;
  session_.source.fatSizeSectors = 0;
  session_.fileIdText = view_.Text(Field::Edit2);
  session_.ReadFileId();
  session_.source.hasFileSystem = false;
  view_.ClearLog(Log::Scan);
  view_.ClearLog(Log::Analysis);
  session_.catalogue.Clear();
  SyncFieldsFromView();
  UpdateAssemblyButtons();
}

void MainWindow::Shutdown() {
  // closing_ first, so BeginExclusive and Scan refuse anything new while the workers are waited
  // for; the timer is stopped last, after any TimerTick that could restart it.
  closing_ = true;
  view_.CancelContinuation();
  WaitForWorkers();
  view_.StopTimer();
}

bool MainWindow::Close() {
  if (uiBusy_ > 0) {
    // A command of the window is on the stack below this event: it ends
    // first (a pending continuation choice is cancelled), then the window closes.
    closeRequested_ = true;
    person_.SetCloseRequested(true);
    view_.CancelContinuation();
    // False keeps the window open for now; EndExclusive calls CloseLater once uiBusy_ drops to 0.
    return false;
  }
  Shutdown();
  return true;
}

// ---------------------------------------------------------------- first tab

void MainWindow::SyncFieldsFromView() {
  SourceFields& f = session_.fields;
  // Reads every field a core command may use; commands call this before handing the session over.
  f.begin = view_.Text(Field::edtbegin);
  f.end = view_.Text(Field::edtend);
  f.secs = view_.Text(Field::edtsecs);
  f.freeSpaceChecked = view_.Checked(Toggle::chkfreespace);
  session_.limitStartPage = view_.Checked(Toggle::CheckBox1);
  session_.maxStartPageText = view_.Text(Field::edtmaxpageid);
  session_.fileIdText = view_.Text(Field::Edit2);
}

void MainWindow::ApplyFieldsToView() {
  const SourceFields& f = session_.fields;
  // Only written, never read back: dataStr and label5 come from the core.
  view_.SetText(Field::edtDataStr, f.dataStr);
  view_.SetText(Field::edtbegin, f.begin);
  view_.SetText(Field::edtend, f.end);
  view_.SetText(Field::edtsecs, f.secs);
  view_.SetText(Field::label5, f.label5);
  view_.SetChecked(Toggle::chkfreespace, f.freeSpaceChecked);
  // The scan options stay disabled once a scan has started.
  view_.Enable(Control::chkfreespace, f.freeSpaceEnabled && !scanStarted_);
}

void MainWindow::LimitStartPageToggled() {
  if (!scanStarted_) view_.Enable(Control::edtmaxpageid, view_.Checked(Toggle::CheckBox1));
}

void MainWindow::DeepToggled(bool on) { session_.SetDeep(on); }

// ---------------------------------------------------------------- data source

bool MainWindow::OpenImage(const std::string& path, std::optional<bool> partition) {
  Exclusive guard(*this);
  if (!guard) return false;
  // Without a given mode, a throwaway reader on the path decides by HasVolumeHead whether the
  // image is taken as a partition.
  if (!partition) {
    DataSource probe;
    probe.devicePath = path;
    SectorReader reader(probe);
    partition = HasVolumeHead(reader);
  }
  SyncFieldsFromView();
  bool ok = ChooseImage(path, *partition, session_.source, session_.reader, session_.fields, person_);
  ApplyFieldsToView();
  return ok;
}

void MainWindow::OpenImageFile() {
  Exclusive guard(*this);
  if (!guard) return;
  SyncFieldsFromView();
  ChooseImageInteractive(session_.source, session_.reader, session_.fields, person_);
  ApplyFieldsToView();
}

void MainWindow::ChooseDiskItem(size_t disk) {
  Exclusive guard(*this);
  // An index beyond the menu is dropped after the guard was taken; its destructor still releases
  // the slot.
  if (!guard || disk >= sources_.disks.size()) return;
  SyncFieldsFromView();
  ChooseDisk(sources_.disks[disk], session_.source, session_.reader, session_.fields, person_);
  ApplyFieldsToView();
}

void MainWindow::ChooseDriveItem(size_t drive) {
  Exclusive guard(*this);
  if (!guard || drive >= sources_.drives.size()) return;
  SyncFieldsFromView();
  ChooseDrive(sources_.drives[drive], session_.source, session_.reader, session_.fields, person_);
  ApplyFieldsToView();
}

// ---------------------------------------------------------------- workers

bool MainWindow::BeginExclusive() {
  if (closing_ || closeRequested_) return false;
  if (uiBusy_ > 0) return false;  // a command is running and letting events through
  // When the slot is held elsewhere, only a live scan worker is reported; otherwise the command is
  // dropped silently.
  if (!Slot::Workers().TryAcquire()) {
    if (WorkerAlive(Worker::Mode::Scan)) person_.Message(kScanStillRunning, kHint);
    return false;
  }
  ++uiBusy_;
  return true;
}

void MainWindow::EndExclusive() {
  --uiBusy_;
  Slot::Workers().Release();
  // The deferred close of Close happens here, after the outermost command has ended.
  if (closeRequested_ && uiBusy_ == 0) view_.CloseLater();
}

bool MainWindow::WorkerAlive(Worker::Mode mode) const {
  return std::any_of(workers_.begin(), workers_.end(), [mode](const auto& w) { return w->mode() == mode; });
}

void MainWindow::StartWorker(Worker::Mode mode, std::function<void()> body) {
  auto worker = std::make_unique<Worker>(mode, std::move(body), [this](Worker* w) {
    // The finish callback runs on the worker's thread; posting to the window's thread keeps every
    // change of workers_ on one thread.
    view_.PostToUi([this, w] { OnWorkerFinished(w); });
  });
  Worker* w = worker.get();
  // Stored before Start, so WorkerAlive sees the worker from the moment its thread runs.
  workers_.push_back(std::move(worker));
  w->Start();
}

void MainWindow::OnWorkerFinished(Worker* worker) {
  auto it = std::find_if(workers_.begin(), workers_.end(), [worker](const auto& w) { return w.get() == worker; });
  if (it == workers_.end()) return;  // already waited for while closing
  const Worker::Mode mode = worker->mode();
  workers_.erase(it);  // joins: the thread is past its last step
  if (closing_) return;
  person_.Drain();
  if (mode == Worker::Mode::Scan) {
    // The flag is taken and dropped because the list is grown right after anyway.
    person_.TakeFragmentsGrown();
    view_.GrowList(ListId::Fragments);
  } else if (!WorkerAlive(Worker::Mode::Analysis)) {
    // Only when the last analysis worker has ended are its controls enabled again and a rebuild
    // held back by RebuildDatabaseFiles done, and only on the analysis tab.
    SetAnalysisRunning(false);
    if (pendingDatabaseRebuild_) {
      pendingDatabaseRebuild_ = false;
      if (view_.CurrentTab() == kAnalysisTab) RebuildDatabaseFiles();
    }
  }
}

void MainWindow::WaitForWorkers() {
  // The stop flags are set before waiting so the running loops end.
  session_.scanStopped = true;
  session_.analysisStopped = true;
  person_.SetClosing(true);
  // A worker waiting on a question is answered at once (closing), so it runs
  // to its end; the queue it fills is drained meanwhile.
  for (const auto& w : workers_) {
    while (!w->WaitFor(std::chrono::milliseconds(20))) person_.Drain();
  }
  // A last drain takes what was posted after the final wait.
  person_.Drain();
  workers_.clear();
}

void MainWindow::SetAnalysisRunning(bool running) {
  analysisRunning_ = running;
  view_.Enable(Control::Button1, !running);
  view_.Enable(Control::chkauto, !running);
  view_.Enable(Control::chkdeep, !running);
  UpdateAssemblyButtons();
}

void MainWindow::UpdateAssemblyButtons() {
  const auto& b = session_.catalogue.assemblyButtons;
  // While the analysis runs on the worker the assembly is being rebuilt.
  const bool free = !analysisRunning_;
  // Each assembly button needs both no running analysis and the catalogue's own permission.
  view_.Enable(Control::Button2, free && b.createMdf);
  view_.Enable(Control::Button5, free && b.check);
  view_.Enable(Control::Button6, free && b.searchMore);
}

// ---------------------------------------------------------------- scan

void MainWindow::ScanButton() {
  SyncFieldsFromView();
  // A file id that is not an integer stops the scan before anything is disabled.
  if (!session_.ReadFileId()) {
    person_.Message("'" + session_.fileIdText + "' is not a valid integer value (文件ID)", kHint);
    return;
  }
  Scan();
}

void MainWindow::Scan() {
  if (closing_) return;
  if (!session_.source.sourceChosen) {
    person_.Message("请选择数据源！", kHint, Icon::Warning);
    view_.Focus(Field::edtDataStr);
    return;
  }
  view_.ShowTab(kAnalysisTab);
  view_.ShowTab(kFragmentTab);
  view_.ShowTab(kSourceTab);
  SyncFieldsFromView();
  std::string error;
  // Invalid fields stop here with the reason, before the scan options are disabled.
  std::optional<ScanParams> params = session_.ScanParamsFromFields(&error);
  if (!params) {
    person_.Message(error, kHint);
    return;
  }
  // scanStopped is cleared before the worker starts, so RunScan does not find the scan already
  // stopped.
  ScanStarting();
  // The params are copied into the worker; the session members are shared with the window's
  // thread.
  StartWorker(Worker::Mode::Scan, [this, p = *params] {
    RunScan(p, session_.source, session_.reader, session_.catalogue, session_.freeSpace, session_.scanStopped,
            person_);
  });
  // 150 ms at first; TimerTick stretches the interval as the list grows.
  view_.StartTimer(150);
}

// The chosen scan-info file's checkpoint is read, the source must be the one
// it was taken of, the fields take the scan's own settings and the fragment
// list its records; the scan then goes on on the worker from where it stood,
// keeping the checkpoint up to date (STOP saves it too). At the end the
// scan-info file holds every fragment and the checkpoint is removed.
void MainWindow::ContinueScan() {
  if (closing_) return;
  if (!session_.source.sourceChosen) {
    person_.Message("请选择数据源！", kHint, Icon::Warning);
    view_.Focus(Field::edtDataStr);
    return;
  }
  // Shared so that the worker's lambda keeps the progress after this block ends.
  std::shared_ptr<SavedScanProgress> saved;
  std::string path;
  {
    // The guard covers only the choice and the restore; as in Scan, it is released before the
    // worker starts.
    Exclusive guard(*this);
    if (!guard) return;
    auto chosen = person_.ChooseOpenFile(kContinueScanTitle, "");
    if (!chosen) return;
    path = *chosen;
    std::string why;
    auto progress = ReadCheckpoint(path, &why);
    if (!progress) {
      person_.Message("error," + why, kHint);
      return;
    }
    const ScanCheckpoint& cp = progress->checkpoint;
    // Both the sector count and the presence of a file system must match, e.g. the same image
    // opened in the other partition mode is refused.
    if (session_.reader.SourceSectors() != cp.sourceSectors || session_.source.hasFileSystem != cp.volume) {
      person_.Message(std::string(kNotTheSameSource) + cp.source, kHint);
      return;
    }
    const ScanParams& p = cp.params;
    session_.fields.begin = std::to_string(p.begin);
    session_.fields.end = std::to_string(p.end);
    session_.fields.secs = std::to_string(p.sectorsPerCluster);
    session_.fields.freeSpaceChecked = p.freeSpaceOnly;
    session_.fileIdText = std::to_string(p.scanFileId);
    session_.limitStartPage = p.limit.limitStartPage;
    session_.maxStartPageText = std::to_string(p.limit.maxStartPage);
    session_.SetDeep(p.recordLonelyHeaders);
    ApplyFieldsToView();
    // The view's own toggles and fields are set too, so a later SyncFieldsFromView reads the
    // scan's settings back.
    view_.SetText(Field::Edit2, session_.fileIdText);
    view_.SetChecked(Toggle::CheckBox1, p.limit.limitStartPage);
    view_.SetText(Field::edtmaxpageid, session_.maxStartPageText);
    view_.SetChecked(Toggle::chkdeep, p.recordLonelyHeaders);
    session_.catalogue.Clear();
    RestoreScanRecords(session_.catalogue, std::move(progress->records));
    saved = std::make_shared<SavedScanProgress>(std::move(*progress));
  }
  view_.ShowTab(kFragmentTab);
  for (ListId list : {ListId::Fragments, ListId::DatabaseFiles, ListId::Assembly}) view_.ReloadList(list);
  ScanStarting();
  StartWorker(Worker::Mode::Scan, [this, saved, path] {
    // cp is the copy that follows progress; saved->checkpoint.position stays the point to resume
    // from.
    ScanCheckpoint cp = saved->checkpoint;
    const OutputGuard guard = session_.fragments.Guard();
    Catalogue& cat = session_.catalogue;
    bool warned = false;
    auto failed = [&](const std::string& why) {
      // Only the first failure is shown, since each Message blocks the worker until the window has
      // shown it.
      if (!warned) person_.Message(why, kHint);
      warned = true;
    };
    ScanRun run;
    run.resumeFrom = &saved->checkpoint.position;
    run.checkpoint = [&](const ScanPosition& at) {
      cp.position = at;
      std::string why;
      if (!WriteCheckpoint(path, cat.store, cp, guard, &why)) failed(why);
    };
    const ScanEnd how = RunScan(cp.params, session_.source, session_.reader, cat, session_.freeSpace,
                                session_.scanStopped, person_, run);
    // A stopped scan keeps its checkpoint for a later continue.
    if (how != ScanEnd::Finished) return;
    std::string why;
    // The checkpoint is removed only once the scan-info file is written; on failure it stays.
    if (WriteScanInfoFile(path, cat.store, guard, &why))
      std::remove(CheckpointPath(path).c_str());
    else
      failed(why);
  });
  view_.StartTimer(150);
}

// The scan options stay disabled once a scan has started.
void MainWindow::ScanStarting() {
  scanStarted_ = true;
  for (Control c : {Control::btnscan, Control::chkfreespace, Control::edtbegin, Control::edtend, Control::edtsecs,
                    Control::CheckBox1, Control::edtmaxpageid})
    view_.Enable(c, false);
  session_.scanStopped = false;
}

// STOP ends the scan, or the automatic analysis running on the worker.
void MainWindow::Stop() {
  session_.scanStopped = true;
  // The analysis flag is raised only when an automatic analysis worker is alive.
  if (WorkerAlive(Worker::Mode::Analysis)) session_.analysisStopped = true;
}

void MainWindow::TimerTick() {
  if (person_.TakeFragmentsGrown()) view_.GrowList(ListId::Fragments);
  // The view lays out all its rows again after an append (about 25 ns a
  // row): the longer the list, the further apart the batches, so following a
  // scan never takes more than a few percent of the window's time.
  if (!WorkerAlive(Worker::Mode::Scan)) {
    view_.StopTimer();
    return;
  }
  // The interval is rows / 2000, clamped to 150..1000 ms: 100,000 rows give 150, 1,000,000 give
  // 500, 4,000,000 give 1000.
  view_.StartTimer(std::clamp(view_.ListRowCount(ListId::Fragments) / 2000, 150, 1000));
}

// ---------------------------------------------------------------- lists

RowList& MainWindow::Rows(ListId list) {
  switch (list) {
    case ListId::Fragments: return session_.catalogue.fragmentList;
    case ListId::DatabaseFiles: return session_.catalogue.databaseFiles;
    case ListId::Assembly: return session_.catalogue.assemblyList;
  }
  // An unknown ListId falls back to the fragment rows.
  return session_.catalogue.fragmentList;
}

void MainWindow::CurrentRowChanged(ListId list, int row) {
  // The list's current row is core data (commands act on it).
  std::lock_guard<std::mutex> lock(session_.catalogue.mutex);
  Rows(list).current = row;
}

void MainWindow::RefreshList(ListId list) {
  size_t n;
  int current;
  {
    std::lock_guard<std::mutex> lock(session_.catalogue.mutex);
    // Count and current row are read together under the mutex, then compared with the view outside
    // it.
    n = Rows(list).size();
    current = Rows(list).current;
  }
  if (int(n) == view_.ListRowCount(list) && view_.ListCurrentRow(list) == current) {
    // Same rows, same current row: cells changed (check marks, a remark).
    view_.RedrawList(list);
    return;
  }
  view_.ReloadList(list);
  ShowCurrentRow(list);
}

void MainWindow::ShowCurrentRow(ListId list) {
  int current;
  {
    std::lock_guard<std::mutex> lock(session_.catalogue.mutex);
    current = Rows(list).current;
  }
  // A current row of -1, or one beyond the view's rows, is not shown.
  if (current >= 0 && current < view_.ListRowCount(list)) view_.SetListCurrentRow(list, current);
}

void MainWindow::ColumnClick(ListId list, int column) {
  const int core = CoreColumn(list, column);
  // A column without a core column, or a running command, ends the click.
  if (uiBusy_ > 0 || core < 0) return;
  if (list == ListId::Fragments) {
    // No sort while the scan appends.
    if (!session_.scanStopped || WorkerAlive(Worker::Mode::Scan)) return;
    {
      std::lock_guard<std::mutex> lock(session_.catalogue.mutex);
      session_.catalogue.FragmentListColumnClick(core, false);
    }
    view_.ReloadList(list);
    ShowCurrentRow(list);
  } else if (list == ListId::Assembly) {
    {
      std::lock_guard<std::mutex> lock(session_.catalogue.mutex);
      session_.catalogue.AssemblyColumnClick(core);
    }
    view_.ReloadList(list);
    ShowCurrentRow(list);
    // Sorting may change which assembly buttons the catalogue permits.
    UpdateAssemblyButtons();
  }
}

void MainWindow::ViewChanged(sorrelon::View view) {
  switch (view) {
    case sorrelon::View::FragmentList: RefreshList(ListId::Fragments); break;
    case sorrelon::View::DatabaseFiles: RefreshList(ListId::DatabaseFiles); break;
    case sorrelon::View::AssemblyList: RefreshList(ListId::Assembly); break;
    case sorrelon::View::Buttons: UpdateAssemblyButtons(); break;
    case sorrelon::View::SourceFields: ApplyFieldsToView(); break;
  }
}

// ---------------------------------------------------------------- analysis

void MainWindow::TabChanged(int tab) {
  if (tab == kAnalysisTab) RebuildDatabaseFiles();
}

void MainWindow::RebuildDatabaseFiles() {
  // The automatic analysis reads the list when it starts: the rebuild waits
  // for its end.
  if (WorkerAlive(Worker::Mode::Analysis)) {
    // OnWorkerFinished consumes this flag when the analysis ends.
    pendingDatabaseRebuild_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(session_.catalogue.mutex);
    RebuildDatabaseFileList(session_.catalogue.store, session_.catalogue.databaseFiles);
  }
  view_.ReloadList(ListId::DatabaseFiles);
  // With the source not read directly, file names are refreshed from the saved fragments.
  if (!session_.source.readFromSource) {
    RefreshDatabaseFileNames(session_.source, session_.fragments, session_.catalogue, person_);
    view_.RedrawList(ListId::DatabaseFiles);
  }
  // Deep recovery: files whose file-header page is gone, known from page 1.
  if (session_.deep) {
    session_.CompleteDatabaseFiles(person_);
    view_.ReloadList(ListId::DatabaseFiles);
  }
}

void MainWindow::Search() {
  // The database-file list must not be read while a scan still runs.
  if (!session_.scanStopped) {
    person_.Message(kScanStillRunning, kHint);
    return;
  }
  view_.ShowTab(kAssemblyTab);
  view_.ShowTab(kAnalysisTab);
  view_.NewContinuationDialog();
  // The selected row is read here, on the window's thread, before any worker starts.
  const int row = view_.ListSelectedRow(ListId::DatabaseFiles);

  session_.analysisStopped = false;
  if (view_.Checked(Toggle::chkauto)) {
    SetAnalysisRunning(true);
    StartWorker(Worker::Mode::Analysis, [this, row] {
      // With no row selected the worker ends at once, and OnWorkerFinished enables the controls
      // again.
      if (row < 0) return;
      AnalysisContext ctx = session_.Analysis(person_);
      RunAnalysis(ctx, row, /*automatic=*/true);
    });
    return;
  }
  // Asking: the run stays on the window's thread and lets events through
  // while the continuation dialog waits; it holds the workers' slot meanwhile.
  Exclusive guard(*this);
  if (!guard) return;
  view_.Enable(Control::Button1, false);
  view_.Enable(Control::chkauto, false);
  if (row >= 0) {
    AnalysisContext ctx = session_.Analysis(person_);
    RunAnalysis(ctx, row, /*automatic=*/false);
  }
  // These are enabled again even when nothing was selected.
  view_.Enable(Control::Button1, true);
  view_.Enable(Control::chkauto, true);
  UpdateAssemblyButtons();
}

void MainWindow::SearchMore() {
  Exclusive guard(*this);
  if (!guard) return;
  AnalysisContext ctx = session_.Analysis(person_);
  sorrelon::SearchMore(ctx);
  RefreshList(ListId::Assembly);
  UpdateAssemblyButtons();
}

void MainWindow::Check() {
  Exclusive guard(*this);
  if (!guard) return;
  AnalysisContext ctx = session_.Analysis(person_);
  CheckMissingPages(ctx);
}

void MainWindow::CreateMdf() {
  Exclusive guard(*this);
  if (!guard) return;
  AnalysisContext ctx = session_.Analysis(person_);
  const MdfWriteResult written = sorrelon::CreateMdf(ctx);
  // An incomplete write leaves lastWrittenMdf_ as it was and reports nothing.
  if (!written.complete) return;
  lastWrittenMdf_ = written.path;
  ReportTables(written.path);
}

void MainWindow::ReportTables(const std::string& mdf) {
  OpenedDevice opened = OpenFileReadOnly(mdf);
  // A file that cannot be opened is passed over without a message.
  if (!opened.device) return;
  salvage::PageFile file(std::move(opened.device));
  const salvage::Metadata m = salvage::ReadMetadata(file);
  if (!m.usable) {
    person_.AddLog(Log::Assembly, kTablesUnreadable);
    return;
  }
  const std::vector<salvage::TableReport> reports = salvage::CheckTables(file, m);
  for (const salvage::TableReport& r : reports) person_.AddLog(Log::Assembly, salvage::TableLine(r));
  for (const std::string& line : salvage::DamageSummary(m, reports)) person_.AddLog(Log::Assembly, line);
}

void MainWindow::ExportTables() {
  Exclusive guard(*this);
  if (!guard) return;
  // The last written file is used first; a chooser is shown only when none was written.
  std::string mdf = lastWrittenMdf_;
  if (mdf.empty()) {
    auto chosen = person_.ChooseOpenFile(kExportTablesTitle, "");
    if (!chosen) return;
    mdf = *chosen;
  }
  auto folder = person_.ChooseFolder(kExportTablesTitle);
  if (!folder) return;
  OpenedDevice opened = OpenFileReadOnly(mdf);
  if (!opened.device) {
    person_.Message("error,无法打开文件 " + mdf + ": " + opened.error, kHint);
    return;
  }
  salvage::PageFile file(std::move(opened.device));
  const salvage::Metadata m = salvage::ReadMetadata(file);
  if (!m.usable) {
    person_.Message(std::string(kTablesUnreadable) + ": " + mdf, kHint);
    return;
  }
  // Nothing lands on the file read, nor on the source.
  OutputGuard outputs = session_.fragments.Guard();
  // The file being read is added to the protected outputs.
  outputs.Protect(mdf);
  person_.SetGauge(0);
  const salvage::ExtractResult res =
      salvage::ExtractTables(file, m, *folder, {}, outputs, [this](size_t done, size_t all) {
        // For example, 3 of 12 tables give 25; max(all, 1) keeps an empty run from dividing by
        // zero. ProcessEvents keeps the window responsive, as the export runs on its thread.
        person_.SetGauge(int(done * 100 / std::max<size_t>(all, 1)));
        view_.ProcessEvents();
      });
  person_.ClearLog(Log::Assembly);
  for (const salvage::TableReport& r : res.reports) person_.AddLog(Log::Assembly, salvage::TableLine(r));
  for (const std::string& line : salvage::DamageSummary(m, res.reports)) person_.AddLog(Log::Assembly, line);
  // With an error, the reports gathered so far are still logged before the message.
  if (!res.error.empty()) {
    person_.Message(res.error, kHint);
    return;
  }
  person_.Message("导出完毕(EXPORTED): " + std::to_string(res.rows) + " 行, " + std::to_string(res.reports.size()) +
                      " 个表 -> " + *folder,
                  kHint);
}

// ---------------------------------------------------------------- fragment list

void MainWindow::SaveScanInfo() {
  Exclusive guard(*this);
  if (!guard) return;
  SyncFieldsFromView();
  ScanInfoContext ctx = session_.ScanInfo(person_);
  sorrelon::SaveScanInfo(ctx);
}

void MainWindow::OpenScanInfo() {
  view_.ShowTab(kFragmentTab);
  Exclusive guard(*this);
  if (!guard) return;
  SyncFieldsFromView();
  ScanInfoContext ctx = session_.ScanInfo(person_);
  sorrelon::OpenScanInfo(ctx);
  // The opened scan info may change the fields, so they are written back and the list reloaded.
  ApplyFieldsToView();
  view_.ReloadList(ListId::Fragments);
}

void MainWindow::Filter() {
  // Ignored while a command runs and lets events through.
  if (uiBusy_ > 0) return;
  FilterFields f;
  f.rb3 = view_.Checked(Toggle::rb3);
  f.rb1 = view_.Checked(Toggle::rb1);
  f.rb2 = view_.Checked(Toggle::rb2);
  f.edit1 = view_.Text(Field::Edit1);
  f.edtendid = view_.Text(Field::edtendid);
  f.edtpgid = view_.Text(Field::edtpgid);
  FilterFragments(session_.catalogue, f, person_);
  view_.ReloadList(ListId::Fragments);
}

void MainWindow::AutoCheck() {
  if (uiBusy_ > 0) return;
  AutoCheckFields f;
  f.edtlen = view_.Text(Field::edtlen);
  f.edtpagelen = view_.Text(Field::edtpagelen);
  sorrelon::AutoCheck(session_.catalogue, f, person_);
  RefreshList(ListId::Fragments);
}

void MainWindow::ExportChecked() {
  Exclusive guard(*this);
  if (!guard) return;
  ExportCheckedFragments(session_.catalogue, session_.source, session_.fragments, person_);
}

void MainWindow::CheckAll() {
  // Takes no guard: check marks change only the catalogue rows, and the refresh redraws them.
  CheckAllRows(session_.catalogue);
  RefreshList(ListId::Fragments);
}

void MainWindow::UncheckAll() {
  UncheckAllRows(session_.catalogue);
  RefreshList(ListId::Fragments);
}

void MainWindow::InvertChecks() {
  InvertCheckedRows(session_.catalogue);
  RefreshList(ListId::Fragments);
}

void MainWindow::Statistics() { ShowCheckedStatistics(session_.catalogue, person_); }

void MainWindow::CopyStartSector() { sorrelon::CopyStartSector(session_.catalogue, person_); }

void MainWindow::AddToAssembly() {
  Exclusive guard(*this);
  if (!guard) return;
  // The assembly list is refreshed even when nothing was checked.
  AddCheckedToAssembly(session_.catalogue, person_);
  RefreshList(ListId::Assembly);
}

void MainWindow::FileNames() {
  Exclusive guard(*this);
  if (!guard) return;
  ShowCheckedFileNames(session_.catalogue, session_.fragments, person_);
}

void MainWindow::UpdateInfo() {
  Exclusive guard(*this);
  if (!guard) return;
  AppendUpdateInfo(session_.catalogue, session_.fragments, person_);
  // Refreshed because the added information lands in the fragment rows.
  RefreshList(ListId::Fragments);
}

}  // namespace sorrelon::window
