/*
 * Carries the core's Person calls over to the window's thread. A call made on that thread acts at
 * once, and drains queued work first so the worker's earlier output stays ahead of it. A call from
 * another thread becomes an Action in queue_, and Post schedules one Drain on the window's thread
 * while drainPosted_ is set. Dialog calls go through OnUi, which blocks a worker on a future until
 * the window has answered; each dialog checks closing_, so a closing window answers No or cancel
 * without showing anything.
 */
#include "window/hand_over.h"

#include <chrono>
#include <future>
#include <memory>

namespace sorrelon::window {

// uiThread_ is the constructing thread, and OnUiThread compares against it, so the HandOver has to
// be built on the window's thread.
HandOver::HandOver(View& view, std::function<void(sorrelon::View)> changed)
    : view_(view), changed_(std::move(changed)), uiThread_(std::this_thread::get_id()) {}

void HandOver::Post(Action a) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(a));
    // Only the first Post after a drain found the queue empty schedules a Drain; later posts join
    // the same queue, which that pending Drain picks up.
    post = !drainPosted_;
    drainPosted_ = true;
  }
  // PostToUi is called outside the lock, and the posted call holds `this`, so the HandOver has to
  // live until it runs.
  if (post) view_.PostToUi([this] { Drain(); });
}

void HandOver::Drain() {
  for (;;) {
    std::deque<Action> batch;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      // Swapping under the lock lets the batch run without holding queueMutex_, so actions may
      // post again; whatever arrives meanwhile is taken by the next pass of the loop.
      batch.swap(queue_);
      if (batch.empty()) {
        // The flag is cleared only when the queue is found empty under the lock, so a racing Post
        // either lands in this drain or schedules a new one.
        drainPosted_ = false;
        return;
      }
    }
    for (size_t i = 0; i < batch.size();) {
      if (batch[i].isLog) {
        // Lines for the same log in a row go into the memo in one append.
        const Log log = batch[i].log;
        std::string text = std::move(batch[i].text);
        size_t j = i + 1;
        // For example, Scan "a", Scan "b", Analysis "c" give AppendLog(Scan, "a\nb") and then
        // AppendLog(Analysis, "c").
        for (; j < batch.size() && batch[j].isLog && batch[j].log == log; ++j) {
          text += '\n';
          text += batch[j].text;
        }
        view_.AppendLog(log, text);
        i = j;
      } else {
        batch[i].fn();
        ++i;
      }
    }
  }
}

template <typename R>
R HandOver::OnUi(std::function<R()> f) {
  // On the window's thread, posting and then waiting would wait on itself, so `f` runs directly.
  if (OnUiThread()) return f();
  // The promise is shared with the task: the worker may return (and its
  // frame go) as soon as the value is set, while set_value is still running.
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> result = done->get_future();
  // `f` is captured by reference: the caller stays blocked in get() until `f` has returned and its
  // value is set.
  Post({false, Log::Scan, {}, [done, &f] { done->set_value(f()); }});
  return result.get();
}

void HandOver::Message(std::string_view text, std::string_view caption, Icon icon) {
  std::string t(text), c(caption);
  OnUi<bool>([this, t, c, icon] {
    // The bool exists only for OnUi; the worker waits until the view's Message call has returned.
    if (closing_) return false;
    view_.Dialogs().Message(t, c, icon);
    return true;
  });
}

bool HandOver::Ask(std::string_view text, std::string_view caption) {
  std::string t(text), c(caption);
  return OnUi<bool>([this, t, c] { return !closing_ && view_.Dialogs().Ask(t, c); });
}

std::optional<std::string> HandOver::ChooseOpenFile(std::string_view title, std::string_view filter) {
  std::string t(title), f(filter);
  return OnUi<std::optional<std::string>>([this, t, f]() -> std::optional<std::string> {
    if (closing_) return std::nullopt;
    return view_.Dialogs().ChooseOpenFile(t, f);
  });
}

std::optional<std::string> HandOver::ChooseSaveFile(std::string_view title, std::string_view defaultName) {
  std::string t(title), d(defaultName);
  return OnUi<std::optional<std::string>>([this, t, d]() -> std::optional<std::string> {
    if (closing_) return std::nullopt;
    return view_.Dialogs().ChooseSaveFile(t, d);
  });
}

std::optional<std::string> HandOver::ChooseFolder(std::string_view title) {
  std::string t(title);
  return OnUi<std::optional<std::string>>([this, t]() -> std::optional<std::string> {
    if (closing_) return std::nullopt;
    return view_.Dialogs().ChooseFolder(t);
  });
}

std::optional<size_t> HandOver::AskContinuation(const std::vector<CandidateRow>& candidates,
                                                const CandidateRow& current, int& chosenRow) {
  // Captures by reference: the worker stays blocked in OnUi, so the candidates, `current` and
  // `chosenRow` remain alive, and a row the dialog writes is seen after get() returns.
  return OnUi<std::optional<size_t>>([&]() -> std::optional<size_t> {
    if (closing_ || closeRequested_) return std::nullopt;
    return view_.Dialogs().AskContinuation(candidates, current, chosenRow);
  });
}

void HandOver::AddLog(Log log, std::string_view line) {
  if (OnUiThread()) {
    // Lines the worker queued earlier go first.
    Drain();
    view_.AppendLog(log, line);
    return;
  }
  Post({true, log, std::string(line), {}});
}

void HandOver::ClearLog(Log log) {
  if (OnUiThread()) {
    Drain();
    view_.ClearLog(log);
    return;
  }
  // A clear from the worker is a plain action, not a log line, so it splits a run of merged lines
  // and keeps them on their own side of the clear.
  Post({false, log, {}, [this, log] { view_.ClearLog(log); }});
}

void HandOver::SetGauge(int percent) {
  if (OnUiThread()) {
    view_.SetGauge(percent);
    return;
  }
  // The log field is unused in non-log actions.
  Post({false, Log::Scan, {}, [this, percent] { view_.SetGauge(percent); }});
}

void HandOver::SetStatus(std::string_view text) {
  if (OnUiThread()) {
    view_.SetStatus(text);
    return;
  }
  Post({false, Log::Scan, {}, [this, t = std::string(text)] { view_.SetStatus(t); }});
}

void HandOver::SetClipboard(std::string_view text) {
  if (OnUiThread()) {
    view_.SetClipboard(text);
    return;
  }
  Post({false, Log::Scan, {}, [this, t = std::string(text)] { view_.SetClipboard(t); }});
}

void HandOver::Breathe() {
  // From a worker this does nothing: only the window's thread may pump its events.
  if (!OnUiThread()) return;
  // Long work calls this per unit; the window is pumped every 15 ms, which
  // keeps it responsive without spending the work's time on event handling.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // For example, calls at 100, 110 and 116 ms pump at 100 and 116; at 110 only 10 ms have passed.
  if (now - lastBreathe_ < 15) return;
  lastBreathe_ = now;
  view_.ProcessEvents();
}

void HandOver::Changed(sorrelon::View view) {
  if (OnUiThread()) {
    Drain();
    changed_(view);
    return;
  }
  if (view == sorrelon::View::FragmentList) {
    // This flag bypasses the queue, so growth is not ordered with queued actions; TimerTick and
    // OnWorkerFinished take it.
    fragmentsGrown_ = true;  // picked up by the window's timer
    return;
  }
  Post({false, Log::Scan, {}, [this, view] { changed_(view); }});
}

}  // namespace sorrelon::window
