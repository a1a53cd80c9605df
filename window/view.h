// What the window's behaviour asks of a window: show a text, enable a
// control, add to a log, redraw a list, move the gauge, run something on the
// window's own thread. A window implements it with its toolkit's controls;
// the behaviour (window/main_window.h) decides everything else. Every call is
// made on the window's thread except PostToUi, which any thread may call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/person.h"

namespace sorrelon::window {

// The controls whose enabled state the behaviour sets, named as in the form.
enum class Control {
  btnscan,
  chkfreespace,
  edtbegin,
  edtend,
  edtsecs,
  CheckBox1,
  edtmaxpageid,
  Button1,  // SEARCH
  chkauto,
  chkdeep,
  Button6,  // SEARCH MORE
  Button5,  // CHECK
  Button2,  // CREATE MDF
};

// The texts the behaviour reads or writes.
enum class Field {
  edtDataStr,
  label5,
  edtbegin,
  edtend,
  edtsecs,
  edtmaxpageid,
  Edit2,  // file ID
  Edit1,  // filter: start page from
  edtendid,
  edtpgid,
  edtlen,  // automatic check: rows below
  edtpagelen,
};

// The check boxes and radio buttons the behaviour reads or sets.
enum class Toggle { chkfreespace, CheckBox1, chkauto, chkdeep, rb3, rb1, rb2 };

// The three lists: fragments (ListView2), database files (ListView3) and the
// assembly (ListView4).
enum class ListId { Fragments, DatabaseFiles, Assembly };

// The tabs, in order.
enum Tab : int { kSourceTab = 0, kFragmentTab = 1, kAnalysisTab = 2, kAssemblyTab = 3 };

class View {
 public:
  virtual ~View() = default;

  virtual void SetText(Field field, std::string_view text) = 0;
  virtual std::string Text(Field field) const = 0;
  virtual void SetChecked(Toggle toggle, bool checked) = 0;
  virtual bool Checked(Toggle toggle) const = 0;
  virtual void Enable(Control control, bool enabled) = 0;
  virtual void Focus(Field field) = 0;

  // `text` may hold several lines (separated by '\n'), appended in one go.
  virtual void AppendLog(Log log, std::string_view text) = 0;
  virtual void ClearLog(Log log) = 0;
  virtual void SetGauge(int percent) = 0;
  virtual void SetStatus(std::string_view text) = 0;
  virtual void SetClipboard(std::string_view text) = 0;

  // A list shows the core's rows by count; it has a current row of its own
  // (-1: none) and, for SEARCH, a selected one.
  virtual int ListRowCount(ListId list) const = 0;
  virtual int ListCurrentRow(ListId list) const = 0;
  virtual int ListSelectedRow(ListId list) const = 0;
  // The rows were rebuilt or reordered: take the count again, from the top.
  virtual void ReloadList(ListId list) = 0;
  // Rows were appended (the scan): show the new ones, redraw the last one shown.
  virtual void GrowList(ListId list) = 0;
  // Cells changed in place (check marks, a remark).
  virtual void RedrawList(ListId list) = 0;
  virtual void SetListCurrentRow(ListId list, int row) = 0;

  // Shows a tab without telling the behaviour of the change.
  virtual void ShowTab(int tab) = 0;
  virtual int CurrentTab() const = 0;

  // The timer that follows the fragment list's growth during a scan; it
  // calls MainWindow::TimerTick.
  virtual void StartTimer(int milliseconds) = 0;
  virtual void StopTimer() = 0;

  // Runs `task` on the window's thread, after what was posted before it.
  // Callable from any thread.
  virtual void PostToUi(std::function<void()> task) = 0;
  // Lets pending events through (long work on the window's thread).
  virtual void ProcessEvents() = 0;
  // Closes the window once the current event is done.
  virtual void CloseLater() = 0;

  // The continuation dialog: a new one for a new SEARCH (its remembered
  // state starts again); a pending choice is cancelled when the window closes.
  virtual void NewContinuationDialog() = 0;
  virtual void CancelContinuation() = 0;

  // The person's dialogs (message boxes, questions, file choosers, the
  // continuation dialog), called on the window's thread only.
  virtual Person& Dialogs() = 0;
};

}  // namespace sorrelon::window
