// The window's side of the Person interface, for the core's calls from the
// window's thread and from the worker.
//
// A call from the worker is carried over to the window's thread through one
// ordered queue, so log lines, gauge steps, list changes and questions take
// effect in the order the worker made them; a question blocks the worker
// until it is answered. Consecutive log lines for one log are appended in one
// go, and the fragment list's growth during a scan is only flagged here: the
// window picks it up on a timer instead of redrawing once per fragment.
// Message boxes, questions and file choosers are the view's dialogs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/person.h"
#include "window/view.h"

namespace sorrelon::window {

class HandOver : public Person {
 public:
  // `changed` redraws what a change of the core's views touches; it runs on
  // the window's thread.
  HandOver(View& view, std::function<void(sorrelon::View)> changed);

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
  void Changed(sorrelon::View view) override;
  std::optional<size_t> AskContinuation(const std::vector<CandidateRow>& candidates, const CandidateRow& current,
                                        int& chosenRow) override;

  // While the window closes, questions are answered at once (No / cancel)
  // and messages are not shown, so that the worker can run to its end.
  void SetClosing(bool closing) { closing_ = closing; }
  bool closing() const { return closing_; }
  // A close waits for the window's own command to end: a continuation it
  // asks for meanwhile is cancelled at once.
  void SetCloseRequested(bool requested) { closeRequested_ = requested; }

  // Set when the scan added fragments since the last call; clears the flag.
  bool TakeFragmentsGrown() { return fragmentsGrown_.exchange(false); }

  // Runs whatever the worker has queued (also called before the window waits
  // for the worker, so nothing it showed is lost).
  void Drain();

  bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }

 private:
  struct Action {
    bool isLog = false;
    Log log = Log::Scan;
    std::string text;
    std::function<void()> fn;
  };
  void Post(Action a);
  // Runs `f` on the window's thread and hands its result back; from the
  // worker this blocks until the window has run it.
  template <typename R>
  R OnUi(std::function<R()> f);

  View& view_;
  std::function<void(sorrelon::View)> changed_;
  std::thread::id uiThread_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> closeRequested_{false};
  std::atomic<bool> fragmentsGrown_{false};
  std::mutex queueMutex_;
  std::deque<Action> queue_;
  bool drainPosted_ = false;
  int64_t lastBreathe_ = 0;
};

}  // namespace sorrelon::window
