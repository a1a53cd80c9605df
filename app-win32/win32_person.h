// The person's dialogs in the Windows window, on the window's thread: message
// boxes and questions whose buttons carry the system's texts (确定, 是/否),
// the common open and save dialogs, the folder dialog and the continuation
// dialog. Everything a dialog opens belongs to the dialog on top (the
// continuation dialog while it shows), never to a window behind it.
#pragma once

#include <windows.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/person.h"
#include "window/dialog_script.h"

namespace sorrelon {
class FragmentReader;
}

namespace sorrelon::win32 {

// What a test sees and answers instead of real dialogs (window/dialog_script.h);
// continuations take the next index (none: cancel).
struct DialogScript : window::DialogScript {
  std::deque<std::optional<size_t>> continuations;
  bool realContinuation = false;  // show the continuation dialog itself (a test drives it)
  int continuationGroups = 0;
};

class Win32Person : public Person {
 public:
  void SetOwner(HWND owner) { owner_ = owner; }
  void SetScript(DialogScript* script) { script_ = script; }
  // Answers the page reads of the continuation dialog's "把勾选的碎片保存为文件".
  void SetReader(FragmentReader* reader) { reader_ = reader; }

  void Message(std::string_view text, std::string_view caption, Icon icon = Icon::None) override;
  bool Ask(std::string_view text, std::string_view caption) override;
  std::optional<std::string> ChooseOpenFile(std::string_view title, std::string_view filter) override;
  std::optional<std::string> ChooseSaveFile(std::string_view title, std::string_view defaultName) override;
  std::optional<std::string> ChooseFolder(std::string_view title) override;
  // The window's own person (the hand-over) shows these; a dialog that calls
  // them here is handed on to it.
  void SetForward(Person* forward) { forward_ = forward; }
  void AddLog(Log log, std::string_view line) override { forward_->AddLog(log, line); }
  void ClearLog(Log log) override { forward_->ClearLog(log); }
  void SetGauge(int percent) override { forward_->SetGauge(percent); }
  void SetStatus(std::string_view text) override { forward_->SetStatus(text); }
  void SetClipboard(std::string_view text) override { forward_->SetClipboard(text); }
  std::optional<size_t> AskContinuation(const std::vector<CandidateRow>& candidates, const CandidateRow& current,
                                        int& chosenRow) override;

  // A new SEARCH: the dialog's remembered state starts again.
  void NewContinuation() { Cancel(); }
  // Cancels a pending continuation choice (the window closing).
  void Cancel();

  // The window that owns a box or a chooser: the continuation dialog while
  // it shows, else the main window.
  HWND DialogOwner() const;

 private:
  HWND owner_ = nullptr;
  HWND choose_ = nullptr;  // the continuation dialog while it shows
  int* decision_ = nullptr;
  Person* forward_ = nullptr;
  FragmentReader* reader_ = nullptr;
  DialogScript* script_ = nullptr;
};

// UTF-8 <-> UTF-16.
std::wstring W(std::string_view s);
std::string U(const std::wstring& w);

}  // namespace sorrelon::win32
