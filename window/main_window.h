// The main window's behaviour, whatever draws it: what each command does with
// the session, which controls are enabled when, the worker that runs the
// scan and the automatic analysis, the hand-over of what the worker shows,
// and the exclusivity of commands while a scan runs ("尚未扫描结束"). It owns
// the session and speaks to the window through View; a window forwards its
// events to the methods below, on its own thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/session.h"
#include "storage/sources.h"
#include "window/hand_over.h"
#include "window/view.h"
#include "window/worker.h"

namespace sorrelon::window {

class MainWindow {
 public:
  // `sources`: the disks and drives of the data-source menu.
  MainWindow(View& view, SourceMenu sources);
  ~MainWindow();  // after Shutdown
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Session& session() { return session_; }
  // The Person the core is given: calls from the worker reach the window's thread.
  HandOver& person() { return person_; }
  const SourceMenu& sources() const { return sources_; }

  // The controls exist: the first state of the form.
  void Start();
  // The window is going away: stops and waits for the worker, showing what
  // it queued meanwhile. Nothing reaches the view afterwards.
  void Shutdown();
  // The person closes the window. False while a command of the window runs
  // (it lets events through): the close happens when that command ends.
  bool Close();

  // A worker (scan or automatic analysis) is running or waiting for its turn.
  bool WorkerBusy() const { return !workers_.empty(); }
  // A command of the window itself is running (it lets events through).
  bool CommandBusy() const { return uiBusy_ > 0; }

  // ---- data source ----
  // Chooses an image file without the open dialog and without the question:
  // `partition` says whether it is a partition image; when not given, a
  // volume boot sector (NTFS or FAT32) at sector 0 decides.
  bool OpenImage(const std::string& path, std::optional<bool> partition);
  void OpenImageFile();             // N7 打开镜像文件
  void ChooseDiskItem(size_t disk);  // a disk of the data-source menu
  void ChooseDriveItem(size_t drive);
  void LimitStartPageToggled();  // CheckBox1
  void DeepToggled(bool on);     // chkdeep

  // ---- scan ----
  void ScanButton();  // btnscan: reads the file ID first
  void Scan();        // N2 开始扫描(SCAN)
  void Stop();        // N3 and btnstop
  // 继续扫描(CONTINUE SCAN): goes on with a scan saved with its checkpoint
  // (the command line's "scan --save", or a scan continued here before).
  void ContinueScan();

  // ---- tabs and lists ----
  void TabChanged(int tab);
  void ColumnClick(ListId list, int column);
  void CurrentRowChanged(ListId list, int row);
  // Redraws what a change of the core's view touches.
  void ViewChanged(sorrelon::View view);
  // The growth timer: picks up the fragments the scan added.
  void TimerTick();

  // ---- fragment list ----
  void SaveScanInfo();   // btnsave
  void OpenScanInfo();   // Button3
  void Filter();         // edtfilter
  void AutoCheck();      // Button8
  void ExportChecked();  // N9
  void CheckAll();       // N10
  void UncheckAll();     // N14
  void InvertChecks();   // N15
  void Statistics();     // N12
  void CopyStartSector();  // N13
  void AddToAssembly();  // N16
  void FileNames();      // N17
  void UpdateInfo();     // N18

  // ---- analysis and assembly ----
  void Search();      // Button1 SEARCH
  void SearchMore();  // Button6
  void Check();       // Button5
  void CreateMdf();   // Button2
  // 导出表数据(EXPORT TABLES): every surviving row of the last file CREATE MDF
  // wrote (or of a data file the person picks) into a folder, one CSV file a table.
  void ExportTables();

 private:
  // A command that reads the source or the catalogue as a whole takes the
  // workers' slot for its duration; while a scan holds it the command is
  // refused with "尚未扫描结束".
  class Exclusive;
  bool BeginExclusive();
  void EndExclusive();

  void StartWorker(Worker::Mode mode, std::function<void()> body);
  void OnWorkerFinished(Worker* worker);
  bool WorkerAlive(Worker::Mode mode) const;
  void WaitForWorkers();

  void ScanStarting();
  void SyncFieldsFromView();
  void ApplyFieldsToView();
  void RefreshList(ListId list);
  // Puts the view's current row where the core list's current row is.
  void ShowCurrentRow(ListId list);
  RowList& Rows(ListId list);
  void UpdateAssemblyButtons();
  void SetAnalysisRunning(bool running);
  void RebuildDatabaseFiles();
  // The assembly log's per-table summary of a data file (after CREATE MDF).
  void ReportTables(const std::string& mdf);

  View& view_;
  Session session_;
  HandOver person_;
  SourceMenu sources_;
  std::vector<std::unique_ptr<Worker>> workers_;
  int uiBusy_ = 0;
  bool scanStarted_ = false;
  bool closing_ = false;
  bool closeRequested_ = false;
  bool analysisRunning_ = false;
  bool pendingDatabaseRebuild_ = false;
  std::string lastWrittenMdf_;  // the file CREATE MDF last wrote whole
};

}  // namespace sorrelon::window
