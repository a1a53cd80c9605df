// What a test sees and answers instead of a window's real dialogs, the part
// both windows share: questions and file choosers take the next answer (none
// left: No / cancel); message boxes are recorded, not shown. Each window's
// script adds what only its dialogs need.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/person.h"

namespace sorrelon::window {

struct DialogScript {
  struct Shown {
    std::string text;
    std::string caption;
    Icon icon = Icon::None;
  };
  std::deque<bool> answers;
  std::deque<std::optional<std::string>> files;  // open, save and folder choosers
  std::vector<Shown> messages;
  std::vector<Shown> questions;
  std::vector<std::string> dialogTitles;

  void Message(std::string_view text, std::string_view caption, Icon icon) {
    messages.push_back({std::string(text), std::string(caption), icon});
  }
  bool Ask(std::string_view text, std::string_view caption) {
    questions.push_back({std::string(text), std::string(caption), Icon::None});
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> ChooseFile(std::string_view title) {
    dialogTitles.emplace_back(title);
    if (files.empty()) return std::nullopt;
    auto a = files.front();
    files.pop_front();
    return a;
  }
};

}  // namespace sorrelon::window
