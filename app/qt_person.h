// The person's dialogs in the Qt window: real message boxes, questions, file
// choosers and the continuation dialog, on the window's thread. The core's
// calls reach them through the window's hand-over (window/hand_over.h), which
// carries the worker's calls over to this thread; logs, gauge, status and
// clipboard calls made here go the same way.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/person.h"
#include "window/dialog_script.h"

class QWidget;

namespace sorrelon::app {

class TForm1;
class Tfrmuserchoose;

// What a test sees and answers instead of real dialogs (window/dialog_script.h);
// the continuation dialog is shown for real and `onContinuation` acts on it
// (checks rows, presses its buttons).
struct DialogScript : window::DialogScript {
  std::function<void(Tfrmuserchoose&)> onContinuation;
  std::vector<std::string> dialogDefaults;  // default name, or the filter of an open dialog
  int continuations = 0;
};

class QtPerson : public QObject, public Person {
  Q_OBJECT
 public:
  explicit QtPerson(TForm1& window);
  ~QtPerson() override;

  void Message(std::string_view text, std::string_view caption, Icon icon = Icon::None) override;
  bool Ask(std::string_view text, std::string_view caption) override;
  std::optional<std::string> ChooseOpenFile(std::string_view title, std::string_view filter) override;
  std::optional<std::string> ChooseSaveFile(std::string_view title, std::string_view defaultName) override;
  std::optional<std::string> ChooseFolder(std::string_view title) override;
  void AddLog(Log log, std::string_view line) override;
  void ClearLog(Log log) override;
  void SetGauge(int percent) override;
  void SetStatus(std::string_view text) override;
  void SetClipboard(std::string_view text) override;
  void Breathe() override;
  void Changed(View view) override;
  std::optional<size_t> AskContinuation(const std::vector<CandidateRow>& candidates, const CandidateRow& current,
                                        int& chosenRow) override;

  // Test seam: with a script, dialogs are answered from it (null: real dialogs).
  void SetScript(DialogScript* script) { script_ = script; }
  DialogScript* Script() const { return script_; }

  // The core's open-dialog filter "desc|patterns|desc|patterns" as a Qt name filter.
  static QString QtFilter(std::string_view filter);
  // The window that owns a message box or a file dialog: a modal dialog that
  // is open, else a showing always-on-top dialog (the continuation dialog),
  // else the main window. A box the continuation dialog opens must not open
  // behind it.
  QWidget* DialogOwner() const;

 private:
  // A file chooser answered from the script: records the title and the
  // default name or filter, takes the next answer.
  std::optional<std::string> Scripted(std::string_view title, std::string_view shown);

  TForm1& window_;
  DialogScript* script_ = nullptr;
};

}  // namespace sorrelon::app
