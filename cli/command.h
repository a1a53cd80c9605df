// Subcommands of the command-line program register themselves here. Each
// defines its options on its own CLI11 subcommand and answers the function
// that runs it once the arguments are parsed, so every command gets the same
// --help, the same error texts and the same validation.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace sorrelon::cli {

// Runs a parsed command; answers the exit code.
using Runner = std::function<int()>;
// Defines a command's options on `sub`; the runner it answers reads them.
using Definer = std::function<Runner(CLI::App& sub)>;

struct CommandDef {
  std::string name;
  std::string summary;  // one line for the usage text
  Definer define;
};

std::vector<CommandDef>& Commands();

struct Registrar {
  Registrar(std::string name, std::string summary, Definer define) {
    Commands().push_back({std::move(name), std::move(summary), std::move(define)});
  }
};

// Exit codes: 0 done, 1 failed (the message says why), 2 the arguments are wrong.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace sorrelon::cli
