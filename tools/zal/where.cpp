#include "where.hpp"

#include <cctype>
#include <cmath>

#include <muParser.h>

#include "output.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

double logical_not(double a) { return a == 0 ? 1 : 0; }

bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool word_part(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Variables made while the expression is first parsed, before the axes are
// known: every name gets a slot.
double* any_name(const char*, void* user) {
  auto* slots = static_cast<std::deque<double>*>(user);
  slots->push_back(0);
  return &slots->back();
}

// muparser's text without its "at position N" (the caret shows it), with a
// small first letter.
std::string plain(std::string message) {
  for (const char* tail : {" found at position ", " at position "}) {
    std::size_t at = message.find(tail);
    if (at == std::string::npos) continue;
    std::size_t end = at + std::char_traits<char>::length(tail);
    while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
    message.erase(at, end - at);
  }
  while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
  if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  return message;
}

}  // namespace

ExpressionError Condition::error_at(const std::string& what, std::size_t position, const std::string& more) const {
  ExpressionError error;
  if (position > expression_.size()) {
    error.lines.push_back("--where: " + what + more);
    return error;
  }
  error.lines.push_back("--where: " + what +
                        (position < expression_.size() ? " at character " + std::to_string(position + 1)
                         : what.find("end of") == std::string::npos ? " at the end"
                                                                    : "") +
                        more);
  // The caret stands under the character as the escaped text shows it.
  error.lines.push_back("  " + shown(expression_));
  error.lines.push_back("  " + std::string(shown(expression_.substr(0, position)).size(), ' ') + "^");
  return error;
}

Condition::Condition(const std::string& expression) : expression_(expression) {
  // The words and, or and not become muparser's operators, padded to the same
  // length so that positions stay those of the text as given.
  struct Rewrite {
    std::size_t position;
    std::string word, as;  // as given, and the operator muparser reads
  };
  std::vector<Rewrite> rewrites;
  std::vector<Name> functions;
  std::string text = expression;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    bool starts = word_start(c) && (i == 0 || (!word_part(text[i - 1]) && text[i - 1] != '.'));
    if (!starts) {
      // A lone '=' would assign to a variable in muparser.
      if (c == '=' && (i == 0 || std::string("<>!=").find(text[i - 1]) == std::string::npos) &&
          (i + 1 >= text.size() || text[i + 1] != '=')) {
        throw error_at("'=' assigns; '==' compares", i);
      }
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word_part(text[end])) ++end;
    std::string word = text.substr(i, end - i);
    std::size_t next = end;
    while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next]))) ++next;
    bool function = next < text.size() && text[next] == '(';
    const char* as = word == "and" ? "&& " : word == "or" ? "||" : word == "not" ? "!  " : nullptr;
    if (as != nullptr) {
      text.replace(i, word.size(), as);
      rewrites.push_back({i, word, word == "not" ? "!" : word == "or" ? "||" : "&&"});
    } else if (function) {
      functions.push_back({word, i});
    } else if (word != "_pi" && word != "_e") {
      bool known = false;
      for (const Name& name : names_) known = known || name.word == word;
      if (!known) names_.push_back({word, i});
    }
    i = end;
  }

  parser_ = std::make_unique<mu::Parser>();
  for (const Name& f : functions) {
    if (parser_->GetFunDef().count(f.word) == 0) {
      std::string known;
      for (const auto& [name, callback] : parser_->GetFunDef()) known += (known.empty() ? "" : ", ") + name;
      throw error_at("unknown function '" + f.word + "'", f.position, "; the functions are " + known);
    }
  }
  try {
    parser_->DefineInfixOprt("!", logical_not, mu::prLOGIC);
    parser_->SetVarFactory(any_name, &slots_);
    parser_->SetExpr(text);
    parser_->Eval();
    if (parser_->GetNumResults() != 1) {
      throw error_at("one expression is expected, not " + std::to_string(parser_->GetNumResults()) +
                         " separated by commas",
                     text.find(','));
    }
  } catch (const mu::Parser::exception_type& e) {
    std::string message = plain(e.GetMsg());
    int position = e.GetPos();
    // A fault at a rewritten word is told in the word as given.
    // (muparser may place it after the operator: the nearest one at or before
    // the position is taken.)
    const Rewrite* fault = nullptr;
    for (const Rewrite& r : rewrites) {
      if (position >= 0 && r.position <= static_cast<std::size_t>(position)) fault = &r;
    }
    std::size_t at = fault != nullptr ? message.find('"' + fault->as + '"') : std::string::npos;
    if (at != std::string::npos) {
      message.replace(at + 1, fault->as.size(), fault->word);
      position = static_cast<int>(fault->position);
    }
    // Faults found at the end may come without a position.
    bool at_end = e.GetCode() == mu::ecUNEXPECTED_EOF || e.GetCode() == mu::ecMISSING_PARENS;
    std::size_t where = position >= 0 && static_cast<std::size_t>(position) <= expression_.size()
                            ? static_cast<std::size_t>(position)
                        : at_end ? expression_.size()
                                 : expression_.size() + 1;
    throw error_at(message, where);
  }
}

Condition::~Condition() = default;

void Condition::bind(const zal::DataSet& set, const std::string& file) {
  bound_.clear();
  for (const auto& [word, slot] : parser_->GetUsedVar()) {
    std::optional<int> axis = set.axis(word);
    if (!axis) {
      std::size_t position = expression_.size() + 1;
      for (const Name& name : names_) {
        if (name.word == word) position = name.position;
      }
      ExpressionError error = error_at("no axis '" + word + "'", position, "; " + axes_hint(set));
      error.lines.front() = file + ": " + error.lines.front();
      throw error;
    }
    bound_.emplace_back(&set.raw().axis[*axis], slot);
  }
}

bool Condition::holds(int p) {
  for (auto& [axis, slot] : bound_) *slot = shown_value(*axis, p);
  double v = parser_->Eval();
  return v != 0 && !std::isnan(v);
}

}  // namespace zal_tool
