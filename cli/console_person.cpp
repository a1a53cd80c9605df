/*
 * Implements the console Person: messages and progress go to standard error, log lines to standard
 * output, and questions and file choosers are answered from preset data. Missing-PFS log lines are
 * held back as a run and printed collapsed by FlushPfsRun. Any message, any other log line and the
 * destructor flush the run first, so output keeps its order. A progress line stays open on the
 * terminal until EndProgress erases it, which Message and AddLog call before printing.
 */
#include "cli/console_person.h"

#include <unistd.h>

#include <iostream>

#include "analysis/analysis.h"
#include "base/text.h"
#include "page/page.h"

namespace sorrelon::cli {

void ConsolePerson::Message(std::string_view text, std::string_view caption, Icon) {
  EndProgress();
  FlushPfsRun();
  ++messagesShown;
  lastMessage = std::string(text);
  std::cerr << caption << ": " << text << std::endl;
}

// Questions not listed, or preset to false, are answered no. The answer is echoed unless quiet.
bool ConsolePerson::Ask(std::string_view text, std::string_view caption) {
  auto it = answers.find(std::string(text));
  bool a = it != answers.end() && it->second;
  if (!quiet) std::cerr << caption << ": " << text << " -> " << (a ? "yes" : "no") << std::endl;
  return a;
}

// Each call hands out the next preset file in order, and an empty queue counts as cancel. The save
// and folder choosers take from the same queue.
std::optional<std::string> ConsolePerson::ChooseOpenFile(std::string_view, std::string_view) {
  if (files.empty()) return std::nullopt;
  std::string f = files.front();
  files.pop_front();
  return f;
}
std::optional<std::string> ConsolePerson::ChooseSaveFile(std::string_view t, std::string_view) {
  return ChooseOpenFile(t, {});
}
std::optional<std::string> ConsolePerson::ChooseFolder(std::string_view t) { return ChooseOpenFile(t, {}); }

void ConsolePerson::AddLog(Log, std::string_view line) {
  EndProgress();
  const std::string_view pfs = kMissingPfsLine;
  // Only lines that start with the missing-PFS prefix and whose remainder parses as a number join
  // the run; all other lines fall through to plain output.
  if (line.substr(0, pfs.size()) == pfs) {
    if (auto page = ParseInt64(line.substr(pfs.size()))) {
      // A page continues the run when it is the previous page plus kPfsInterval, or is
      // kPfsInterval right after page 1. With interval N, pages 1, N and 2N form one run.
      const bool next = pfsRunLast_ >= 0 && (*page == pfsRunLast_ + page::kPfsInterval ||
                                             (pfsRunLast_ == 1 && *page == page::kPfsInterval));
      if (!next) FlushPfsRun();
      pfsRun_.emplace_back(line);
      pfsRunLast_ = *page;
      return;
    }
  }
  FlushPfsRun();
  std::cout << line << '\n';
}

void ConsolePerson::FlushPfsRun() {
  constexpr size_t kShownWhole = 6;
  // Runs of up to six lines are printed whole. A longer run prints its first line, a count of
  // size-2 and its last line: 10 lines give the first, "8", and the last.
  if (pfsRun_.size() <= kShownWhole) {
    for (const std::string& l : pfsRun_) std::cout << l << '\n';
  } else {
    const size_t hidden = pfsRun_.size() - 2;
    std::cout << pfsRun_.front() << '\n'
              << "…其后每" << page::kPfsInterval << "页缺少一个PFS页面,共" << hidden << "个(" << hidden
              << " MORE MISSING PFS PAGES, ONE EVERY " << page::kPfsInterval << " PAGES)\n"
              << pfsRun_.back() << '\n';
  }
  pfsRun_.clear();
  pfsRunLast_ = -1;
}

void ConsolePerson::SetGauge(int percent) {
  // Draws only when standard error is a terminal, and does not redraw an unchanged percent.
  if (quiet || !progressOnTerminal || !::isatty(2) || percent == lastGauge_) return;
  auto now = std::chrono::steady_clock::now();
  // The first call, or a percent that goes back, restarts timing, so the rate counts only from
  // where this run began.
  if (lastGauge_ < 0 || percent < lastGauge_) {
    started_ = now;
    firstGauge_ = percent;
  }
  lastGauge_ = percent;
  std::fprintf(stderr, "\r%3d%%", percent);
  double secs = std::chrono::duration<double>(now - started_).count();
  if (progressBytes > 0 && percent > firstGauge_ && secs > 0.5) {
    // For example, 1e9 bytes, starting at 20 and now at 30 after 5 s: done 1e8, rate 2e7 (20
    // MB/s), left 7e8/2e7 = 35 s.
    double done = double(progressBytes) * (percent - firstGauge_) / 100.0;
    double rate = done / secs;
    double left = rate > 0 ? double(progressBytes) * (100 - percent) / 100.0 / rate : 0;
    int l = int(left);
    std::fprintf(stderr, "  %.1f MB/s  %02d:%02d:%02d left", rate / 1e6, l / 3600, (l / 60) % 60, l % 60);
  }
  // Erases the rest of the line, in case a longer earlier text remains.
  std::fprintf(stderr, "\033[K");
  std::fflush(stderr);
  progressOpen_ = true;
}

// Clipboard text goes to standard output, so it can be captured.
void ConsolePerson::SetClipboard(std::string_view text) { std::cout << text << '\n'; }

void ConsolePerson::EndProgress() {
  if (progressOpen_) {
    std::cerr << "\r\033[K" << std::flush;
    progressOpen_ = false;
  }
}

}  // namespace sorrelon::cli
