// sorrelon: the command-line program. Each subcommand lives in its own file.
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/command.h"

#ifndef SORRELON_VERSION
#define SORRELON_VERSION "0.0.0"
#endif

namespace sorrelon::cli {
std::vector<CommandDef>& Commands() {
  static std::vector<CommandDef> commands;
  return commands;
}
}  // namespace sorrelon::cli

int main(int argc, char** argv) {
  using namespace sorrelon::cli;
  std::ios::sync_with_stdio(false);
#ifdef _WIN32
  // The program's texts are UTF-8; a console shows them as such.
  SetConsoleOutputCP(CP_UTF8);
#endif
  CLI::App app{"Gets lost SQL Server data files (.mdf) back from raw storage: a disk, a partition or an\n"
               "image, read sector by sector and never written.",
               "sorrelon"};
  app.set_version_flag("--version", std::string("sorrelon ") + SORRELON_VERSION);
  app.require_subcommand(0, 1);
  app.footer("Run 'sorrelon COMMAND --help' for the options of one command.");
  std::vector<std::pair<CLI::App*, Runner>> runners;
  for (const CommandDef& c : Commands()) {
    CLI::App* sub = app.add_subcommand(c.name, c.summary);
    runners.emplace_back(sub, c.define(*sub));
  }
  if (argc < 2) {
    std::cerr << app.help();
    return kExitUsage;
  }
  if (std::string(argv[1]) == "help") {
    std::cout << app.help();
    return 0;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version exit 0 after printing; anything else is a usage error.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }
  for (auto& [sub, run] : runners) {
    if (!sub->parsed()) continue;
    try {
      return run();
    } catch (const std::exception& e) {
      std::cerr << "sorrelon: " << e.what() << "\n";
      return kExitFailed;
    }
  }
  std::cerr << app.help();
  return kExitUsage;
}
