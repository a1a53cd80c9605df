// The main window: four workflow tabs (data source and scan options, fragment
// list, fragment analysis, file assembly), the menus, the gauge and the status
// panel. It builds the controls and forwards their events to the window's
// behaviour (window/main_window.h), which holds the session and says what the
// controls show; the lists are views over the catalogue's rows.
#pragma once

#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/person.h"
#include "session/session.h"
#include "storage/sources.h"
#include "window/main_window.h"
#include "window/view.h"

class QAbstractButton;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeView;

namespace sorrelon::app {

// Height of every row of the lists, in pixels (a 16-pixel icon and its margins).
inline constexpr int kListRowHeight = 18;

class QtPerson;
class RowsModel;
class Tfrmuserchoose;

// The application's font (CJK captions) and name, set before the window is made.
void SetUpApplication();

class TForm1 : public QMainWindow, private window::View {
  Q_OBJECT
 public:
  // `sources`: the disks and drives for the data-source menu; by default the
  // machine's own (tests pass a fixed list).
  explicit TForm1(std::optional<SourceMenu> sources = std::nullopt, QWidget* parent = nullptr);
  ~TForm1() override;

  Session& session() { return behaviour_.session(); }
  window::MainWindow& behaviour() { return behaviour_; }
  QtPerson& person() { return *person_; }

  // Chooses an image file without the open dialog and without the question:
  // `partition` says whether it is a partition image; when not given, a
  // volume boot sector (NTFS or FAT32) at sector 0 decides.
  bool OpenImage(const std::string& path, std::optional<bool> partition) {
    return behaviour_.OpenImage(path, partition);
  }

  // A worker (scan or automatic analysis) is running or waiting for its turn.
  bool WorkerBusy() const { return behaviour_.WorkerBusy(); }
  // A command of the window itself is running (it lets events through).
  bool CommandBusy() const { return behaviour_.CommandBusy(); }
  Tfrmuserchoose* continuationDialog() const { return choose_; }

  // Redraws what a change of the core's view touches.
  void ViewChanged(sorrelon::View view) { behaviour_.ViewChanged(view); }
  // The continuation dialog, for QtPerson (on the window's thread).
  std::optional<size_t> AskContinuation(const std::vector<CandidateRow>& candidates, const CandidateRow& current,
                                        int& chosenRow);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Building the window.
  void BuildMenus();
  void BuildSourceMenu();
  void BuildTab1(QWidget* page);
  void BuildTab2(QWidget* page);
  void BuildTab3(QWidget* page);
  void BuildTab4(QWidget* page);
  QTreeView* MakeListView(QWidget* page, const char* name, RowsModel* model, window::ListId list);

  // What only this window does: the how-to panel and the about box.
  void Label7Click();
  void N6Click();

  // window::View
  void SetText(window::Field field, std::string_view text) override;
  std::string Text(window::Field field) const override;
  void SetChecked(window::Toggle toggle, bool checked) override;
  bool Checked(window::Toggle toggle) const override;
  void Enable(window::Control control, bool enabled) override;
  void Focus(window::Field field) override;
  void AppendLog(Log log, std::string_view text) override;
  void ClearLog(Log log) override;
  void SetGauge(int percent) override;
  void SetStatus(std::string_view text) override;
  void SetClipboard(std::string_view text) override;
  int ListRowCount(window::ListId list) const override;
  int ListCurrentRow(window::ListId list) const override;
  int ListSelectedRow(window::ListId list) const override;
  void ReloadList(window::ListId list) override;
  void GrowList(window::ListId list) override;
  void RedrawList(window::ListId list) override;
  void SetListCurrentRow(window::ListId list, int row) override;
  void ShowTab(int tab) override;
  int CurrentTab() const override;
  void StartTimer(int milliseconds) override;
  void StopTimer() override;
  void PostToUi(std::function<void()> task) override;
  void ProcessEvents() override;
  void CloseLater() override;
  void NewContinuationDialog() override;
  void CancelContinuation() override;
  Person& Dialogs() override;

  QLineEdit* Edit(window::Field field) const;
  QAbstractButton* Button(window::Toggle toggle) const;
  QWidget* Widget(window::Control control) const;
  QTreeView* ListView(window::ListId list) const;
  RowsModel* Model(window::ListId list) const;
  QPlainTextEdit* Memo(Log log) const;

  QtPerson* person_ = nullptr;
  window::MainWindow behaviour_;
  QTimer growTimer_;
  Tfrmuserchoose* choose_ = nullptr;
  bool quietTabs_ = false;

  RowsModel* fragmentModel_ = nullptr;
  RowsModel* databaseModel_ = nullptr;
  RowsModel* assemblyModel_ = nullptr;

  // Controls, named as in the form.
  QTabWidget* PageControl1 = nullptr;
  QMenu* pm1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QProgressBar* g1 = nullptr;
  QLabel* stat1Panel = nullptr;
  QPushButton* Button7 = nullptr;
  // tab 1
  QGroupBox* grp1 = nullptr;
  QLineEdit* edtDataStr = nullptr;
  QLabel* label5 = nullptr;
  QPushButton* btnscan = nullptr;
  QPushButton* btnstop = nullptr;
  QCheckBox* chkfreespace = nullptr;
  QLineEdit* edtbegin = nullptr;
  QLineEdit* edtend = nullptr;
  QLineEdit* edtsecs = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLineEdit* edtmaxpageid = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* img1 = nullptr;
  QLabel* lbl1 = nullptr;
  // tab 2
  QTreeView* ListView2 = nullptr;
  QRadioButton* rb3 = nullptr;
  QRadioButton* rb1 = nullptr;
  QRadioButton* rb2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* edtendid = nullptr;
  QLineEdit* edtpgid = nullptr;
  QLineEdit* edtlen = nullptr;
  QLineEdit* edtpagelen = nullptr;
  // tab 3
  QTreeView* ListView3 = nullptr;
  QPushButton* Button1 = nullptr;
  QCheckBox* chkauto = nullptr;
  QCheckBox* chkdeep = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  // tab 4
  QTreeView* ListView4 = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button2 = nullptr;
  QPlainTextEdit* Memo3 = nullptr;
};

}  // namespace sorrelon::app
