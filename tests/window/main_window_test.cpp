// The window's behaviour without a toolkit: a recording view stands in for
// the window and its posted tasks run when the test pumps them, as a
// window's event loop would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "analysis/analysis.h"
#include "catalogue/scan_info.h"
#include "scan/checkpoint.h"
#include "tests/support/fake_person.h"
#include "tests/support/image.h"
#include "tests/support/recovery.h"
#include "tests/support/testdata.h"
#include "window/columns.h"
#include "window/main_window.h"
#include "window/task_queue.h"

namespace sorrelon::window {
namespace {

namespace fs = std::filesystem;

class FakeView : public View {
 public:
  MainWindow* behaviour = nullptr;  // for the current-row signal a list sends
  Catalogue* catalogue = nullptr;
  test::FakePerson dialogs;

  std::map<Field, std::string> texts{{Field::Edit2, "1"}, {Field::edtlen, "5"}, {Field::edtpagelen, "128"}};
  std::map<Toggle, bool> checks{{Toggle::chkfreespace, true}, {Toggle::chkauto, true}};
  std::map<Control, bool> enabled;
  std::vector<std::pair<Log, std::string>> appended;  // one entry per AppendLog
  std::string status;
  int gauge = 0;
  std::string clipboard;
  int counts[3] = {0, 0, 0};
  int reloads[3] = {0, 0, 0};
  int current[3] = {-1, -1, -1};
  int tab = 0;
  int timer = 0;  // interval, 0 when stopped
  int continuationDialogs = 0;
  bool closeLater = false;

  void SetText(Field f, std::string_view t) override { texts[f] = std::string(t); }
  std::string Text(Field f) const override { return texts.count(f) ? texts.at(f) : std::string(); }
  void SetChecked(Toggle t, bool c) override { checks[t] = c; }
  bool Checked(Toggle t) const override { return checks.count(t) && checks.at(t); }
  void Enable(Control c, bool e) override { enabled[c] = e; }
  bool Enabled(Control c) const { return !enabled.count(c) || enabled.at(c); }
  void Focus(Field) override {}
  void AppendLog(Log log, std::string_view text) override { appended.emplace_back(log, std::string(text)); }
  void ClearLog(Log log) override {
    std::erase_if(appended, [log](const auto& a) { return a.first == log; });
  }
  void SetGauge(int p) override { gauge = p; }
  void SetStatus(std::string_view t) override { status = std::string(t); }
  void SetClipboard(std::string_view t) override { clipboard = std::string(t); }

  RowList& Rows(ListId l) {
    return l == ListId::Fragments ? catalogue->fragmentList
           : l == ListId::DatabaseFiles ? catalogue->databaseFiles
                                         : catalogue->assemblyList;
  }
  int ListRowCount(ListId l) const override { return counts[int(l)]; }
  int ListCurrentRow(ListId l) const override { return current[int(l)]; }
  int ListSelectedRow(ListId l) const override { return current[int(l)]; }
  void ReloadList(ListId l) override {
    std::lock_guard<std::mutex> lock(catalogue->mutex);
    counts[int(l)] = int(Rows(l).size());
    current[int(l)] = -1;  // a reset list has no current row
    ++reloads[int(l)];
  }
  void GrowList(ListId l) override {
    std::lock_guard<std::mutex> lock(catalogue->mutex);
    counts[int(l)] = int(Rows(l).size());
  }
  void RedrawList(ListId) override {}
  void SetListCurrentRow(ListId l, int row) override {
    current[int(l)] = row;
    behaviour->CurrentRowChanged(l, row);
  }
  // What the person does: click a row.
  void ClickRow(ListId l, int row) { SetListCurrentRow(l, row); }

  void ShowTab(int t) override { tab = t; }
  int CurrentTab() const override { return tab; }
  void OpenTab(int t) {
    tab = t;
    behaviour->TabChanged(t);
  }
  void StartTimer(int ms) override { timer = ms; }
  void StopTimer() override { timer = 0; }

  void PostToUi(std::function<void()> task) override { posted_.Post(std::move(task)); }
  void ProcessEvents() override { Pump(); }
  void CloseLater() override { closeLater = true; }
  void NewContinuationDialog() override { ++continuationDialogs; }
  void CancelContinuation() override {}
  Person& Dialogs() override { return dialogs; }

  // Runs what was posted, as the window's event loop does.
  void Pump() {
    while (posted_.RunOne()) {
    }
  }
  // Pumps until `done` holds (false after 60 s), ticking the timer as the window would.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Pump();
      if (timer) behaviour->TimerTick();
    }
    return true;
  }

  std::vector<std::string> Lines(Log log) const {
    std::vector<std::string> out;
    for (const auto& [l, text] : appended) {
      if (l != log) continue;
      size_t start = 0;
      for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
      out.push_back(text.substr(start));
    }
    return out;
  }

 private:
  window::TaskQueue posted_;
};

// A window and its recording view, wired as a front wires them.
struct Fixture {
  FakeView view;
  MainWindow window{view, SourceMenu{}};
  Fixture() {
    view.behaviour = &window;
    view.catalogue = &window.session().catalogue;
    window.Start();
  }
  ~Fixture() { window.Shutdown(); }
};

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One recovery through the window's commands, start to end, and what each
// step leaves enabled; the file it writes is the one the core's own road
// writes from the same image.
TEST(WindowBehaviour, WholeRecoveryEnablesAsItGoesAndWritesWhatTheCoreWrites) {
  auto dir = test::TempDir("window_road");
  const fs::path image = dir / "raw.img";
  test::WriteShortHeaderRunImage(image);

  Fixture f;
  FakeView& v = f.view;
  // CHECK and CREATE MDF wait for an assembly sorted by start page.
  EXPECT_TRUE(v.Enabled(Control::Button6));
  EXPECT_FALSE(v.Enabled(Control::Button5));
  EXPECT_FALSE(v.Enabled(Control::Button2));

  // SCAN without a source: refused, nothing starts.
  f.window.ScanButton();
  ASSERT_EQ(v.dialogs.messages.size(), 1u);
  EXPECT_EQ(v.dialogs.messages[0].text, "请选择数据源！");
  EXPECT_EQ(v.dialogs.messages[0].caption, "提示");
  EXPECT_EQ(v.dialogs.messages[0].icon, Icon::Warning);
  EXPECT_FALSE(f.window.WorkerBusy());

  ASSERT_TRUE(f.window.OpenImage(image.string(), false));
  EXPECT_EQ(v.texts[Field::edtDataStr], image.string());
  EXPECT_EQ(v.texts[Field::edtbegin], "0");

  // SCAN runs on the worker; the scan options stay disabled from then on.
  f.window.ScanButton();
  EXPECT_TRUE(f.window.WorkerBusy());
  EXPECT_GT(v.timer, 0);
  for (Control c : {Control::btnscan, Control::chkfreespace, Control::edtbegin, Control::edtend, Control::edtsecs,
                    Control::CheckBox1, Control::edtmaxpageid})
    EXPECT_FALSE(v.Enabled(c));
  ASSERT_TRUE(v.PumpUntil([&] { return !f.window.WorkerBusy(); }));
  EXPECT_EQ(v.status, "完成");
  EXPECT_EQ(size_t(v.counts[int(ListId::Fragments)]), f.window.session().catalogue.store.size());
  EXPECT_GT(v.counts[int(ListId::Fragments)], 0);
  EXPECT_FALSE(v.Enabled(Control::btnscan));
  EXPECT_EQ(v.timer, 0);

  // Opening the analysis tab lists both databases.
  v.OpenTab(kAnalysisTab);
  ASSERT_EQ(v.counts[int(ListId::DatabaseFiles)], 2);

  // SEARCH (automatic) on the worker: SEARCH, its options and the assembly
  // buttons wait for its end.
  v.ClickRow(ListId::DatabaseFiles, 0);
  f.window.Search();
  EXPECT_EQ(v.continuationDialogs, 1);
  for (Control c : {Control::Button1, Control::chkauto, Control::chkdeep, Control::Button6, Control::Button5,
                    Control::Button2})
    EXPECT_FALSE(v.Enabled(c));
  // The analysis reads the database-file list as it starts: opening the tab
  // again meanwhile rebuilds the list only once the analysis has ended.
  v.OpenTab(kFragmentTab);
  v.OpenTab(kAnalysisTab);
  const int reloads = v.reloads[int(ListId::DatabaseFiles)];
  ASSERT_TRUE(v.PumpUntil([&] { return !f.window.WorkerBusy(); }));
  EXPECT_EQ(v.reloads[int(ListId::DatabaseFiles)], reloads + 1);
  for (Control c : {Control::Button1, Control::chkauto, Control::chkdeep}) EXPECT_TRUE(v.Enabled(c));
  EXPECT_EQ(v.Lines(Log::Analysis).back(), kAnalysisDone);
  EXPECT_GT(v.counts[int(ListId::Assembly)], 0);

  // Sorted by another column the assembly cannot be built; by start page it can.
  int startPageColumn = -1;
  for (int c = 0; c < kListColumns; ++c)
    if (CoreColumn(ListId::Assembly, c) == kColStartPage) startPageColumn = c;
  f.window.ColumnClick(ListId::Assembly, startPageColumn + 1);
  for (Control c : {Control::Button6, Control::Button5, Control::Button2}) EXPECT_FALSE(v.Enabled(c));
  f.window.ColumnClick(ListId::Assembly, startPageColumn);
  for (Control c : {Control::Button6, Control::Button5, Control::Button2}) EXPECT_TRUE(v.Enabled(c));

  // SEARCH MORE, CHECK, CREATE MDF.
  f.window.SearchMore();
  f.window.Check();
  const fs::path out = dir / "window.mdf";
  v.dialogs.files = {out.string()};
  f.window.CreateMdf();
  ASSERT_TRUE(fs::exists(out));

  // The core's own road on the same image.
  Session s;
  test::FakePerson person;
  const fs::path expected = dir / "core.mdf";
  test::Recovery r = test::RecoverImage(s, person, image, expected);
  ASSERT_TRUE(r.analysed);
  const std::vector<uint8_t> written = ReadAll(out);
  EXPECT_GE(written.size(), 60u * 8192);  // the smaller database has 60 pages
  EXPECT_EQ(written, ReadAll(expected));
}

// While a scan holds the workers' slot, commands that read the source or
// the catalogue as a whole are refused with the system's text, the fragment
// list does not sort, and STOP ends the scan.
TEST(WindowBehaviour, CommandsWaitForTheScan) {
  auto dir = test::TempDir("window_busy");
  const fs::path image = dir / "big.img";
  { std::ofstream(image, std::ios::binary); }
  fs::resize_file(image, int64_t(4) << 30);

  Fixture f;
  FakeView& v = f.view;
  Catalogue& cat = f.window.session().catalogue;
  ASSERT_TRUE(f.window.OpenImage(image.string(), false));
  f.window.ScanButton();
  ASSERT_TRUE(v.PumpUntil([&] { return v.status == "开始扫描"; }));

  using Command = void (MainWindow::*)();
  for (Command c : {&MainWindow::SearchMore, &MainWindow::Check, &MainWindow::CreateMdf, &MainWindow::SaveScanInfo,
                    &MainWindow::ExportChecked, &MainWindow::AddToAssembly, &MainWindow::Search}) {
    v.dialogs.messages.clear();
    (f.window.*c)();
    ASSERT_EQ(v.dialogs.messages.size(), 1u);
    EXPECT_EQ(v.dialogs.messages[0].text, kScanStillRunning);
    EXPECT_EQ(v.dialogs.messages[0].caption, "提示");
  }
  EXPECT_TRUE(v.dialogs.dialogTitles.empty());  // no chooser was opened
  EXPECT_EQ(v.continuationDialogs, 0);
  EXPECT_FALSE(f.window.OpenImage(image.string(), false));

  // A header click during the scan leaves the order alone.
  const auto orderBefore = cat.fragmentList.rows.size();
  f.window.ColumnClick(ListId::Fragments, 1);
  EXPECT_EQ(cat.fragmentList.rows.size(), orderBefore);

  f.window.Stop();
  ASSERT_TRUE(v.PumpUntil([&] { return !f.window.WorkerBusy(); }));
  EXPECT_EQ(v.status, "已停止扫描");
  EXPECT_TRUE(f.window.session().scanStopped);
}

// Appends a fragment record and rebuilds the fragment list, as a scan would.
void AddRecord(Catalogue& cat, int32_t sizeKb, int32_t startPage, int64_t startSector) {
  Fragment fr;
  fr.number = int32_t(cat.store.size() + 1);
  fr.startSector = startSector;
  fr.endSector = startSector + 2 * sizeKb;
  fr.sizeKb = sizeKb;
  fr.startPage = startPage;
  fr.endPage = startPage + sizeKb / 8;
  cat.store.Append(fr);
  RebuildFragmentList(cat.store, cat.fragmentList);
  cat.SetAssemblyFlag(cat.store.size() - 1, 0);
}

// A sort keeps the current row on the same fragment, so the commands that act
// on it (copy the start sector) still do after the order changed.
TEST(WindowBehaviour, SortKeepsTheCurrentFragment) {
  Fixture f;
  FakeView& v = f.view;
  Catalogue& cat = f.window.session().catalogue;
  AddRecord(cat, 80, 100, 5000);
  AddRecord(cat, 72, 10, 9000);
  AddRecord(cat, 16, 0, 1000);
  f.window.ViewChanged(sorrelon::View::FragmentList);
  ASSERT_EQ(v.counts[int(ListId::Fragments)], 3);

  v.ClickRow(ListId::Fragments, 0);  // the 80 KB fragment at sector 5000
  f.window.ColumnClick(ListId::Fragments, 1);  // size: 16, 72, 80
  EXPECT_EQ(v.current[int(ListId::Fragments)], 2);
  f.window.CopyStartSector();
  EXPECT_EQ(v.clipboard, "5000");
}

// What the worker shows reaches the window in the order it was made: log
// lines for one log in a row in one append, a question blocks the worker
// until the window's thread has answered it. Closing answers at once.
TEST(WindowBehaviour, HandOverKeepsTheWorkersOrder) {
  Fixture f;
  FakeView& v = f.view;
  HandOver& person = f.window.person();
  v.dialogs.answers = {true};
  bool answer = false;
  std::thread worker([&] {
    person.AddLog(Log::Scan, "a");
    person.AddLog(Log::Scan, "b");
    person.SetGauge(40);
    person.AddLog(Log::Scan, "c");
    answer = person.Ask("继续?", "提示");
    person.AddLog(Log::Analysis, "d");
  });
  ASSERT_TRUE(v.PumpUntil([&] { return v.appended.size() == 3; }));
  worker.join();
  EXPECT_TRUE(answer);
  ASSERT_EQ(v.dialogs.questions.size(), 1u);
  EXPECT_EQ(v.dialogs.questions[0].text, "继续?");
  EXPECT_EQ(v.appended[0], (std::pair<Log, std::string>{Log::Scan, "a\nb"}));
  EXPECT_EQ(v.appended[1], (std::pair<Log, std::string>{Log::Scan, "c"}));
  EXPECT_EQ(v.appended[2], (std::pair<Log, std::string>{Log::Analysis, "d"}));
  EXPECT_EQ(v.gauge, 40);

  // Closing: questions are answered No without a dialog, messages not shown.
  person.SetClosing(true);
  v.dialogs.answers = {true};
  std::atomic<bool> done{false};
  bool lateAnswer = true;
  std::thread late([&] {
    lateAnswer = person.Ask("继续?", "提示");
    person.Message("x", "提示");
    done = true;
  });
  ASSERT_TRUE(v.PumpUntil([&] { return done.load(); }));
  late.join();
  EXPECT_FALSE(lateAnswer);
  EXPECT_EQ(v.dialogs.questions.size(), 1u);
  EXPECT_TRUE(v.dialogs.messages.empty());
}

// 继续扫描: a scan stopped part way with its checkpoint (as "scan --save"
// leaves it) goes on from there in the window and ends with the fragments of
// a scan that was never stopped; the scan-info file then holds them all and
// the checkpoint is gone. A checkpoint of another source is refused.
TEST(WindowBehaviour, ContinueScanGoesOnFromTheCheckpointOfAStoppedScan) {
  auto dir = test::TempDir("window_continue");
  const fs::path image = dir / "raw.img";
  test::WriteShortHeaderRunImage(image);
  auto records = [](const Catalogue& cat) {
    std::vector<std::string> out;
    for (const Fragment& fr : cat.store.items()) out.push_back(fr.ToLine());
    return out;
  };

  Fixture whole;
  ASSERT_TRUE(whole.window.OpenImage(image.string(), false));
  whole.window.ScanButton();
  ASSERT_TRUE(whole.view.PumpUntil([&] { return !whole.window.WorkerBusy(); }));
  const std::vector<std::string> expected = records(whole.window.session().catalogue);
  ASSERT_GT(expected.size(), 2u);
  // Stopped just after the second fragment begins.
  const int64_t stopAt = whole.window.session().catalogue.store[1].startSector + 1;

  Fixture f;
  ASSERT_TRUE(f.window.OpenImage(image.string(), false));
  Session& s = f.window.session();
  std::string error;
  const std::optional<ScanParams> params = s.ScanParamsFromFields(&error);
  ASSERT_TRUE(params) << error;
  // Stopped part way, as Ctrl-C stops the command line's scan.
  const std::string saved = (dir / "half.sif").string();
  ScanCheckpoint cp;
  cp.source = image.string();
  cp.sourceSectors = s.reader.SourceSectors();
  cp.volume = s.source.hasFileSystem;
  cp.params = *params;
  ScanRun run;
  run.checkpointSeconds = 0;
  run.checkpoint = [&](const ScanPosition& at) {
    if (at.next < stopAt) return;
    cp.position = at;
    ASSERT_TRUE(WriteCheckpoint(saved, s.catalogue.store, cp, OutputGuard{}));
    s.scanStopped = true;
  };
  s.scanStopped = false;
  test::FakePerson quiet;
  ASSERT_EQ(RunScan(*params, s.source, s.reader, s.catalogue, s.freeSpace, s.scanStopped, quiet, run),
            ScanEnd::Stopped);
  ASSERT_LT(s.catalogue.store.size(), expected.size());

  f.view.dialogs.files = {saved};
  f.window.ContinueScan();
  EXPECT_EQ(f.view.dialogs.dialogTitles, std::vector<std::string>{"继续扫描(CONTINUE SCAN)"});
  ASSERT_TRUE(f.window.WorkerBusy());
  ASSERT_TRUE(f.view.PumpUntil([&] { return !f.window.WorkerBusy(); }));
  EXPECT_TRUE(f.view.dialogs.messages.empty());
  EXPECT_EQ(records(s.catalogue), expected);
  EXPECT_EQ(size_t(f.view.counts[int(ListId::Fragments)]), expected.size());
  std::vector<std::string> file;
  for (const Fragment& fr : ReadScanInfoFile(saved).value_or(std::vector<Fragment>{})) file.push_back(fr.ToLine());
  EXPECT_EQ(file, expected);
  EXPECT_FALSE(fs::exists(CheckpointPath(saved)));

  // A checkpoint taken of another source.
  cp.sourceSectors += 1;
  ASSERT_TRUE(WriteCheckpoint(saved, s.catalogue.store, cp, OutputGuard{}));
  Fixture other;
  ASSERT_TRUE(other.window.OpenImage(image.string(), false));
  other.view.dialogs.files = {saved};
  other.window.ContinueScan();
  EXPECT_FALSE(other.window.WorkerBusy());
  ASSERT_EQ(other.view.dialogs.messages.size(), 1u);
  EXPECT_NE(other.view.dialogs.messages[0].text.find("NOT THE SAME SOURCE"), std::string::npos);
  EXPECT_TRUE(other.window.session().catalogue.store.empty());
}

}  // namespace
}  // namespace sorrelon::window
