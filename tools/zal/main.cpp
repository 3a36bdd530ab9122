// zal: check, summarise, normalise, convert and plot ZAL files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command_table.hpp"
#include "output_files.hpp"
#include "progress.hpp"
#include "tool_messages.hpp"

namespace {

// Why there is no command to run, and the commands there are.
int list_commands(const std::string& why) {
  std::string list;
  for (const zal_tool::Command& command : zal_tool::command_table()) {
    list += std::string(list.empty() ? "" : ", ") + command.name;
  }
  std::fprintf(stderr, "zal: %s\ncommands: %s (zal --help tells more)\n", why.c_str(), list.c_str());
  return zal_tool::kUsage;
}

int unknown_command(const std::string& word) {
  return list_commands("unknown command '" + zal_tool::shown(word) + "'");
}

bool is_command(const std::string& word) { return zal_tool::find_command(word) != nullptr; }

}  // namespace

// Picks out the command by hand first, so that a missing or unknown one is answered with the list
// of commands; then the parser takes the line, the global settings are applied, the command runs
// and the standard output is closed.
int main(int argc, char** argv) {
  // The command is the first word that is no option (of the options before
  // it only --threads takes a value). "zal help CMD" is "zal CMD --help".
  std::vector<std::string> words(argv, argv + argc);
  if (words.size() == 1) return list_commands("no command given");
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The value of --threads is skipped, or the 4 of "zal --threads 4 info" would pass for the
    // command; "--threads=4" is one word. word still refers to the option, so the next line moves
    // on.
    if (word == "--threads") ++i;
    if (!word.empty() && word[0] == '-' && word != "-") continue;
    if (!is_command(word)) return unknown_command(word);
    if (word == "help") {
      if (i + 1 < words.size() && (words[i + 1] == "help" || !is_command(words[i + 1]))) {
        return unknown_command(words[i + 1]);
      }
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
      // With "zal help info", i is 1: the erase leaves "zal info" and --help goes in at 2, behind
      // the command. With "zal help" alone nothing is left at 1, so --help goes in there.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i + (i < words.size() ? 1 : 0)), "--help");
    }
    break;
  }
  // These point into words, which must not change from here until the parse is done.
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());

  CLI::App app{
      "zal: check, summarise, select, convert and plot ZAL point-set files ('-' is standard input or output). Input "
      "may be gzip-compressed; an output name ending in .gz is written compressed. Each input is read whole as one "
      "data set and nothing is read from it after that: what follows its End Data is ignored, and on a pipe it may be "
      "taken too (zal may wait for the pipe's end). An output file is replaced only once it is complete, by renaming "
      "a new file over it; that breaks hard links to it, as sed -i does. Symbolic links are followed and stay links; "
      "devices and FIFOs are written in place. Exit codes: 0 success, 1 a file refused, 2 a wrong command line."};
  app.set_version_flag("--version", "zal (daveda) " DAVEDA_VERSION_STRING);
  app.require_subcommand(1);
  // Set before the commands are added, as each takes it over from app when created: "zal info
  // --threads 2 FILE" then passes the option up.
  app.fallthrough();
  bool quiet = false, progress = false;
  CLI::Option* quiet_option = app.add_flag("-q,--quiet", quiet, "Never show a progress line");
  app.add_flag("--progress", progress,
               "Always show a progress line on standard error (by default one is shown for more than 64 MiB when "
               "standard error is a terminal)")
      ->excludes(quiet_option);
  // -1 means not given and leaves the thread setting alone; the range check keeps it from coming
  // from the command line, where 0 asks for automatic.
  int threads = -1;
  app.add_option("--threads", threads,
                 "N: threads for reading and writing, 0 for automatic (one for every MiB of data, up to the cores; the "
                 "default, unless "
                 "DAVEDA_THREADS says otherwise), 1 for none beside the main one. The results are the same whatever "
                 "N is")
      ->check(CLI::Range(0, ZAL_MAX_THREADS));

  std::vector<std::pair<CLI::App*, zal_tool::Run>> commands;
  for (const zal_tool::Command& command : zal_tool::command_table()) {
    CLI::App* subcommand = app.add_subcommand(command.name, command.summary);
    if (command.footer != nullptr) subcommand->footer(command.footer);
    // declare adds the command's options now and returns what to run after the parse; an entry
    // without one gets an empty Run, which the loop below skips.
    commands.emplace_back(subcommand, command.declare != nullptr ? command.declare(*subcommand) : zal_tool::Run{});
  }

  try {
    app.parse(static_cast<int>(arguments.size()), arguments.data());
  } catch (const CLI::Success& success) {
    // Help and version arrive as Success, which derives from ParseError and so must be caught
    // first, or --help would exit with kUsage.
    return zal_tool::finish_standard_output(app.exit(success));
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return zal_tool::kUsage;
  }
  zal_tool::set_progress_mode(quiet      ? zal_tool::ProgressMode::kQuiet
                              : progress ? zal_tool::ProgressMode::kForced
                                         : zal_tool::ProgressMode::kAuto);
  // Before any read or write.
  if (threads >= 0) ZALSetThreads(threads);

  int code = zal_tool::kUsage;
  for (const auto& [subcommand, run] : commands) {
    if (!subcommand->parsed() || !run.run) continue;
    // A failed allocation anywhere in a command ends it with one message
    // naming its input, as a refused file is told (the library's own
    // failures to allocate are told in its words).
    try {
      code = run.run();
    } catch (const std::bad_alloc&) {
      code = zal_tool::out_of_memory(run.input());
    } catch (const std::system_error&) {
      // The standard library throws system_error when a thread cannot be started.
      code = zal_tool::no_threads(run.input());
    }
  }
  // Comes last, so that a command that succeeded still exits with kRefused if its buffered output
  // cannot be written.
  return zal_tool::finish_standard_output(code);
}
