// The table of zal's commands: main, --help, the list shown for an unknown
// command and the tests all take the commands from it.
#pragma once

#include <span>

#include "commands.hpp"

namespace zal_tool {

struct Command {
  const char* name;
  const char* summary;  // the line --help shows
  const char* footer;   // what the command's --help shows after its options; nullptr: nothing
  // Declares the command's options on its CLI11 subcommand and gives what
  // runs it once the command line is parsed; nullptr for "help", which main
  // rewrites before parsing.
  Run (*declare)(CLI::App& command);
};

// In the order --help lists them.
std::span<const Command> command_table();

// The command of that name, or nullptr.
const Command* find_command(const std::string& name);

}  // namespace zal_tool
