// The zal command table against what is written apart from it: the bash
// completion script and the manual page name exactly its commands, and the
// completion offers exactly the options each command declares, taking a word
// after those that take a value.
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_table.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const zal_tool::Command& command : zal_tool::command_table()) names.insert(command.name);
  return names;
}

// What the completion script and the manual hold for view, which a tool
// built without it leaves out.
std::set<std::string> documented(std::set<std::string> names) {
#if !defined(ZAL_WITH_VIEW)
  names.insert("view");
#endif
  return names;
}

struct Declared {
  std::set<std::string> options;  // with --help
  std::set<std::string> valued;   // those that take a value
};

Declared declared(const zal_tool::Command& command) {
  CLI::App app;
  CLI::App* subcommand = app.add_subcommand(command.name, command.summary);
  command.declare(*subcommand);
  Declared d{{"--help"}, {}};
  for (const CLI::Option* option : subcommand->get_options()) {
    if (option->get_positional() || option->get_name() == "--help") continue;
    std::vector<std::string> names;
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : names) {
      d.options.insert(name);
      if (option->get_expected_min() > 0) d.valued.insert(name);
    }
  }
  return d;
}

// The completion script's parts: its list of commands, the options of each
// command's arm of `case $command`, and the words of `case $prev` after
// which a value is completed (or left to the user).
struct Completion {
  std::set<std::string> commands;
  std::map<std::string, std::set<std::string>> options;
  std::set<std::string> value_takers;
};

Completion parse_completion(const std::string& text) {
  Completion c;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex("local commands=\"([^\"]*)\"")));
  c.commands = words_of(m[1]);
  std::istringstream in(text);
  enum { kNone, kPrev, kCommand } block = kNone;
  std::vector<std::string> arm;  // the command names of the arm being read
  std::string pattern;           // a `case $prev` pattern, over continued lines
  const std::regex arm_start(R"(^\s*([a-z| -]+)\)(.*)$)");
  const std::regex assigned(R"(options\+?=\"([^\"]*)\")");
  for (std::string line; std::getline(in, line);) {
    if (line.find("case $prev in") != std::string::npos) {
      block = kPrev;
      continue;
    }
    if (line.find("case $command in") != std::string::npos) {
      block = kCommand;
      continue;
    }
    if (line.find("esac") != std::string::npos) {
      block = kNone;
      continue;
    }
    if (block == kPrev) {
      if (pattern.empty() && !(line.size() > 4 && line.substr(0, 4) == "    " && line[4] != ' ')) continue;
      pattern += line;
      if (!pattern.empty() && pattern.back() == '\\') {
        pattern.pop_back();
        continue;
      }
      std::size_t close = pattern.find(')');
      if (close != std::string::npos) {
        for (const std::string& word : words_of(pattern.substr(0, close))) {
          if (word != "|") c.value_takers.insert(word);
        }
      }
      pattern.clear();
    } else if (block == kCommand) {
      std::string rest = line;
      if (std::regex_match(line, m, arm_start)) {
        arm.clear();
        for (const std::string& word : words_of(m[1])) {
          if (word != "|") arm.push_back(word);
        }
        rest = m[2];
      }
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), assigned); it != std::sregex_iterator(); ++it) {
        for (const std::string& name : arm) {
          for (const std::string& word : words_of((*it)[1])) c.options[name].insert(word);
        }
      }
    }
  }
  return c;
}

TEST(ToolCommands, CompletionListsTheTablesCommandsAndOptions) {
  Completion completion = parse_completion(read_file(ZAL_TOOL_SOURCE "/zal.bash-completion"));
  EXPECT_EQ(completion.commands, documented(table_names()));
  // `case $prev` holds for every command: a flag of one command may share
  // its name with an option of another that takes a value (csv --bins,
  // plot --bins).
  std::map<std::string, Declared> commands;
  std::set<std::string> valued;
  for (const zal_tool::Command& command : zal_tool::command_table()) {
    if (command.declare == nullptr) continue;
    commands[command.name] = declared(command);
    valued.insert(commands[command.name].valued.begin(), commands[command.name].valued.end());
  }
  for (const auto& [name, d] : commands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(completion.options[name], d.options);
    for (const std::string& option : d.valued) EXPECT_EQ(completion.value_takers.count(option), 1u) << option;
  }
  for (const std::string& option : completion.value_takers) {
    EXPECT_EQ(valued.count(option), 1u) << option << " is completed as taking a value, which no command gives it";
  }
}

TEST(ToolCommands, ManualHasAnEntryForEachCommand) {
  std::string manual = read_file(ZAL_TOOL_SOURCE "/zal.1");
  std::size_t begin = manual.find(".SH COMMANDS"), end = manual.find(".SH", begin + 1);
  ASSERT_NE(begin, std::string::npos);
  std::istringstream in(manual.substr(begin, end - begin));
  std::set<std::string> entries;
  const std::regex entry(R"(^(?:\.BI? "|\\fB)([a-z-]+)[ \\"].*)");
  std::smatch m;
  bool after_tp = false;
  for (std::string line; std::getline(in, line);) {
    if (after_tp && std::regex_match(line, m, entry)) entries.insert(m[1]);
    after_tp = line == ".TP";
  }
  EXPECT_EQ(entries, documented(table_names()));
}

TEST(ToolCommands, NamesAreFoundAndSummarised) {
  std::set<std::string> seen;
  for (const zal_tool::Command& command : zal_tool::command_table()) {
    EXPECT_TRUE(seen.insert(command.name).second) << command.name << " twice";
    EXPECT_EQ(zal_tool::find_command(command.name), &command);
    EXPECT_STRNE(command.summary, "");
  }
  EXPECT_EQ(zal_tool::find_command("frobnicate"), nullptr);
  EXPECT_EQ(zal_tool::find_command(""), nullptr);
}

}  // namespace
