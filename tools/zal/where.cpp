#include "where.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <muParser.h>
#include <omp.h>

#include "chunked.hpp"
#include "names.hpp"
#include "tool_messages.hpp"
#include "two_pass.hpp"
#include "values.hpp"

namespace zal_tool {
namespace {

// Points evaluated at once: enough to share among threads, few enough for
// the values to stay in the cache.
constexpr int kBlock = 1 << 14;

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first comma outside parentheses.
std::size_t outer_comma(const std::string& text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    if (text[i] == ',' && depth <= 0) return i;
  }
  return text.find(',');
}

// Where a sign or '!' (which "not" became) has no operand after it: at the
// end, or at a '?' that follows it. muparser fails there without saying
// where. The end when there is none.
std::size_t missing_operand(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::string("+-!").find(text[i]) == std::string::npos) continue;
    std::size_t next = text.find_first_not_of(" \t\n\r\f\v", i + 1);
    if (next == std::string::npos || text[next] == '?') return next;
  }
  return text.size();
}

// The '?' that no ':' answers: the last one left open.
std::size_t unmatched_condition(const std::string& text) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '?') open.push_back(i);
    if (text[i] == ':' && !open.empty()) open.pop_back();
  }
  return open.empty() ? text.find('?') : open.back();
}

// The character c at or before the position that muparser gives for it
// (it may give the one after it, or after the call that a ')' closes), or
// the position itself where there is none.
std::size_t before(const std::string& text, char c, int position) {
  if (position < 0 || text.empty()) return text.size();
  std::size_t from = std::min(static_cast<std::size_t>(position), text.size() - 1);
  std::size_t found = text.rfind(c, from);
  return found != std::string::npos ? found : static_cast<std::size_t>(position);
}

// Where the number that starts at i ends: digits, a point and digits, and an
// exponent. A fault is told in why: an exponent without digits, or a number
// beyond a double's range (one below it reads as 0, as strtod reads it).
std::size_t number_end(const std::string& text, std::size_t i, std::string& why) {
  std::size_t end = i;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && is_digit(text[end])) ++end;
  }
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t digits = end + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    if (digits >= text.size() || !is_digit(text[digits])) {
      why.assign(1, '\'').append(text, i, digits - i).append("' is not a number: its exponent has no digits");
      return digits;
    }
    end = digits;
    while (end < text.size() && is_digit(text[end])) ++end;
  }
  double value = 0;
  if (std::from_chars(text.data() + i, text.data() + end, value).ec == std::errc::result_out_of_range) {
    // Beyond the range or below it: the place of the first significant
    // digit, with the exponent, tells which.
    std::size_t mark = text.find_first_of("eE", i);
    long exponent = 0;
    if (mark < end) {
      const char* digits = text.data() + mark + 1 + (text[mark + 1] == '+' ? 1 : 0);
      if (std::from_chars(digits, text.data() + end, exponent).ec != std::errc()) {
        exponent = *digits == '-' ? -1000000 : 1000000;  // past a long: far past a double either way
      }
    }
    std::size_t first = text.find_first_of("123456789", i);
    std::size_t point = text.find('.', i);
    if (point > first || point >= end) point = std::min(end, text.find_first_not_of("0123456789", first));
    // The first significant digit stands for 10^(point - first - 1), less
    // one where the point lies before it.
    long place = static_cast<long>(point) - static_cast<long>(first) - (point > first ? 1 : 0);
    if (place + exponent > 0) {
      why.assign(1, '\'').append(text, i, end - i).append("' is beyond the range of a double (about 1.8e308)");
    }
  }
  return end;
}

// muparser's text without its "at position N" (the caret shows it), with a
// small first letter.
std::string plain(std::string message) {
  for (const char* tail : {" at expression position ", " found at position ", " at position "}) {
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
  position = std::min(position, expression_.size());
  error.lines.push_back("--where: " + what +
                        (position < expression_.size()              ? " at character " + std::to_string(position + 1)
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
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
    ExpressionError error = error_at("", 0);
    error.lines.front() = "--where: the expression is empty";
    throw error;
  }
  quote_labels(text);
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    // Within a word or a number that went before, a letter, digit or point
    // belongs to it (muparser takes "2x" for 2 and x, and refuses it).
    bool within = i > 0 && (word_part(text[i - 1]) || text[i - 1] == '.');
    if (!within && (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(text[i + 1])))) {
      // muparser takes a number it cannot read for a name: "1e400" would be
      // an axis.
      std::string why;
      std::size_t end = number_end(text, i, why);
      if (!why.empty()) throw error_at(why, i);
      i = end;
      continue;
    }
    if (c == '"') throw error_at("unexpected string", i, "; EXPR takes numbers and axis labels");
    bool starts = word_start(c) && !within;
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

  text_ = text;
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
      throw error_at(
          "one expression is expected, not " + std::to_string(parser_->GetNumResults()) + " separated by commas",
          outer_comma(text));
    }
  } catch (const mu::Parser::exception_type& e) {
    std::string message = plain(e.GetMsg());
    int position = e.GetPos();
    switch (e.GetCode()) {
      case mu::ecINTERNAL_ERROR: {
        // muparser fails so on a sign or "not" without its operand ("x > -",
        // "not", "- ? 1").
        std::size_t at = missing_operand(text);
        throw error_at(at < text.size() ? "unexpected operator \"?\"" : "unexpected end of expression", at);
      }
      case mu::ecMISSING_ELSE_CLAUSE:
        throw error_at("'?' has no ':' after it", unmatched_condition(text), " (A ? B : C)");
      case mu::ecMISPLACED_COLON:
        throw error_at("':' has no '?' before it", before(text, ':', position), " (A ? B : C)");
      case mu::ecUNEXPECTED_CONDITIONAL: message = "unexpected operator \"" + e.GetToken() + "\""; break;
      case mu::ecUNEXPECTED_ARG_SEP: position = static_cast<int>(before(text, ',', position)); break;
      case mu::ecTOO_FEW_PARAMS:
      case mu::ecTOO_MANY_PARAMS:
        // Told at the closing parenthesis of the call (or past it).
        position = static_cast<int>(before(text, ')', position));
        break;
      default: break;
    }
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
    // A fault without a position is told at the end.
    std::size_t where = position >= 0 ? static_cast<std::size_t>(position) : expression_.size();
    throw error_at(message, where, label_hint(where));
  }
}

std::string Condition::label_hint(std::size_t position) const {
  // A fault right after a word, at a character that no blank parts from it
  // ("Sepal.Length"), is most likely in a label that needs backquotes.
  const std::string& text = expression_;
  auto in_label = [&text](std::size_t i) {
    return !std::isspace(static_cast<unsigned char>(text[i])) &&
           std::string_view("()<>=!&|,?:").find(text[i]) == std::string_view::npos;
  };
  if (position == 0 || position >= text.size() || !word_part(text[position - 1]) || !in_label(position)) return "";
  std::size_t start = position;
  while (start > 0 && word_part(text[start - 1])) --start;
  std::size_t end = position;
  while (end < text.size() && in_label(end)) ++end;
  return "; a label that is not a plain name goes in backquotes: `" + shown(text.substr(start, end - start)) + "`";
}

bool Condition::plain_name(const std::string& label) {
  if (label.empty() || !word_start(label[0])) return false;
  for (char c : label) {
    if (!word_part(c)) return false;
  }
  return true;
}

void Condition::quote_labels(std::string& text) {
  // The words already in the text, which no stand-in may be.
  std::vector<std::string> words;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (word_start(text[i]) && (i == 0 || !word_part(text[i - 1]))) {
      std::size_t end = i;
      while (end < text.size() && word_part(text[end])) ++end;
      words.push_back(text.substr(i, end - i));
    }
  }
  std::size_t next_index = 0;
  for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
    std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) throw error_at("'`' has no closing '`'", open, " (`LABEL`)");
    if (close == open + 1) throw error_at("empty label in backquotes", open);
    std::string label = text.substr(open + 1, close - open - 1);
    std::size_t width = close - open + 1;
    // A stand-in of the same width keeps every position that of the text as
    // given: "_7__" for "`a-b`". The same label gets the same stand-in.
    std::string stand_in;
    for (const Quoted& quoted : quoted_) {
      if (quoted.label == label) stand_in = quoted.stand_in;
    }
    if (stand_in.size() != width) {
      for (;; ++next_index) {
        stand_in.assign(1, '_').append(std::to_string(next_index));
        if (stand_in.size() > width) throw error_at("too many labels in backquotes", open);
        stand_in.resize(width, '_');
        if (std::find(words.begin(), words.end(), stand_in) == words.end()) break;
      }
      words.push_back(stand_in);
      quoted_.push_back({stand_in, label});
    }
    text.replace(open, width, stand_in);
    open = close + 1;
  }
}

Condition::~Condition() = default;

void Condition::bind(const zal::DataSet& set, const std::string& file) {
  bound_.clear();
  std::vector<std::string> names;
  for (const auto& used : parser_->GetUsedVar()) {
    const std::string& word = used.first;
    std::string label = word;
    for (const Quoted& quoted : quoted_) {
      if (quoted.stand_in == word) label = quoted.label;
    }
    std::optional<int> axis = set.axis(label);
    if (!axis) {
      // Every name muparser took is in the text, and the scan above found
      // where it first stands.
      std::size_t position = expression_.find(word);
      for (const Name& name : names_) {
        if (name.word == word) position = name.position;
      }
      // A label such as "temp-max" reads as "temp - max": name the one the
      // word is part of, or else the first that is no plain name.
      std::string unquoted;
      for (const AxisSpec& candidate : set.axes()) {
        std::string other = candidate.axis_label;
        if (plain_name(other)) continue;
        bool holds_word = folded(other).find(folded(label)) != std::string::npos;
        if (unquoted.empty() || holds_word) unquoted = other;
        if (holds_word) break;
      }
      std::string hint = axes_hint(set);
      if (!unquoted.empty()) {
        hint += "; write a label that is not a plain name in backquotes: `" + shown(unquoted) + "`";
      }
      ExpressionError error = error_at("no axis '" + shown(label) + "'", position, "; " + hint);
      error.lines.front() = file + ": " + error.lines.front();
      throw error;
    }
    bound_.push_back({*axis, {}});
    names.push_back(word);
  }
  // Each name reads from an array of its own, a value for each point of a
  // block (muparser's bulk mode).
  for (std::size_t b = 0; b < bound_.size(); ++b) {
    bound_[b].values.assign(kBlock, 0.0);
    parser_->DefineVar(names[b], bound_[b].values.data());
  }
  results_.assign(kBlock, 0.0);
  set_ = &set.raw();
  plan(set);
}

namespace {

// Reads the common forms of the text muparser reads (see Condition::plan):
// nodes appended to a list, each parse giving the index of its node or -1
// where the text takes another form.
class Planner {
 public:
  Planner(const std::string& text, std::function<int(const std::string&)> axis_of)
      : text_(text), axis_of_(std::move(axis_of)) {}

  template <typename N>
  bool parse(std::vector<N>& nodes) {
    int root = either(nodes);
    skip();
    return root >= 0 && at_ == text_.size() && root == static_cast<int>(nodes.size()) - 1;
  }

 private:
  void skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool take(std::string_view word) {
    skip();
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  template <typename N>
  int join(std::vector<N>& nodes, typename N::Kind kind, int left, int right) {
    N node{};
    node.kind = kind;
    node.left = left;
    node.right = right;
    nodes.push_back(node);
    return static_cast<int>(nodes.size()) - 1;
  }
  template <typename N>
  int either(std::vector<N>& nodes) {
    int left = both(nodes);
    while (left >= 0 && take("||")) {
      int right = both(nodes);
      left = right < 0 ? -1 : join(nodes, N::kOr, left, right);
    }
    return left;
  }
  template <typename N>
  int both(std::vector<N>& nodes) {
    int left = atom(nodes);
    while (left >= 0 && take("&&")) {
      int right = atom(nodes);
      left = right < 0 ? -1 : join(nodes, N::kAnd, left, right);
    }
    return left;
  }
  template <typename N>
  int atom(std::vector<N>& nodes) {
    if (take("(")) {
      int inner = either(nodes);
      return inner >= 0 && take(")") ? inner : -1;
    }
    N node{};
    node.kind = N::kCompare;
    int first_axis = -1, second_axis = -1;
    double first_number = 0, second_number = 0;
    if (!operand(first_axis, first_number)) return -1;
    skip();
    static constexpr std::string_view kOps[] = {"<=", ">=", "==", "!=", "<", ">"};
    std::string_view op;
    for (std::string_view candidate : kOps) {
      if (text_.compare(at_, candidate.size(), candidate) == 0) {
        op = candidate;
        break;
      }
    }
    if (op.empty()) return -1;
    at_ += op.size();
    if (!operand(second_axis, second_number)) return -1;
    if ((first_axis >= 0) == (second_axis >= 0)) return -1;  // an axis and a number, in either order
    node.number_first = first_axis < 0;
    node.axis = node.number_first ? second_axis : first_axis;
    node.number = node.number_first ? first_number : second_number;
    op.copy(node.op, op.size());
    nodes.push_back(node);
    return static_cast<int>(nodes.size()) - 1;
  }
  // An axis label (axis set), or a number with at most one sign before it
  // (axis -1, number set to muparser's reading of it).
  bool operand(int& axis, double& number) {
    skip();
    std::size_t start = at_;
    if (at_ < text_.size() && word_start(text_[at_])) {
      while (at_ < text_.size() && word_part(text_[at_])) ++at_;
      std::string word = text_.substr(start, at_ - start);
      skip();
      if (word == "_pi" || word == "_e" || (at_ < text_.size() && text_[at_] == '(')) return false;
      axis = axis_of_(word);
      return axis >= 0;
    }
    axis = -1;
    if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+')) {
      ++at_;
      skip();
    }
    if (at_ >= text_.size() || !(is_digit(text_[at_]) || text_[at_] == '.')) return false;
    std::string why;
    std::size_t end = number_end(text_, at_, why);
    if (!why.empty() || end == at_) return false;
    // A letter or point right after the number is some other form.
    if (end < text_.size() && (word_part(text_[end]) || text_[end] == '.')) return false;
    at_ = end;
    try {
      mu::Parser literal;
      literal.SetExpr(text_.substr(start, at_ - start));
      number = literal.Eval();
    } catch (const mu::Parser::exception_type&) {
      return false;
    }
    return true;
  }

  const std::string& text_;
  std::function<int(const std::string&)> axis_of_;
  std::size_t at_ = 0;
};

template <typename Compare>
void compare_all(const double* values, int n, double number, bool number_first, unsigned char* out, Compare compare) {
  if (number_first) {
    for (int i = 0; i < n; ++i) out[i] = compare(number, values[i]);
  } else {
    for (int i = 0; i < n; ++i) out[i] = compare(values[i], number);
  }
}

}  // namespace

void Condition::plan(const zal::DataSet& set) {
  plan_.clear();
  Planner planner(text_, [&](const std::string& word) {
    std::string label = word;
    for (const Quoted& quoted : quoted_) {
      if (quoted.stand_in == word) label = quoted.label;
    }
    std::optional<int> axis = set.axis(label);
    return axis ? *axis : -1;
  });
  if (!planner.parse(plan_)) plan_.clear();
}

void Condition::evaluate_node(int node, const ZAT& chunk, int begin, int n, unsigned char* out, unsigned char* scratch,
                              double* values) const {
  const Node& at = plan_[static_cast<std::size_t>(node)];
  if (at.kind != Node::kCompare) {
    // Each node's own piece of the scratch holds its right side's result.
    unsigned char* right = scratch + static_cast<std::size_t>(node) * kBlock;
    evaluate_node(at.left, chunk, begin, n, out, scratch, values);
    evaluate_node(at.right, chunk, begin, n, right, scratch, values);
    if (at.kind == Node::kAnd) {
      for (int i = 0; i < n; ++i) out[i] &= right[i];
    } else {
      for (int i = 0; i < n; ++i) out[i] |= right[i];
    }
    return;
  }
  const AxisSpec& axis = chunk.axis[at.axis];
  shown_values(axis, axis.coordinate + begin, static_cast<std::size_t>(n), values);
  std::string_view op(at.op);
  double x = at.number;
  bool first = at.number_first;
  if (op == "<")
    compare_all(values, n, x, first, out, [](double a, double b) { return a < b; });
  else if (op == "<=")
    compare_all(values, n, x, first, out, [](double a, double b) { return a <= b; });
  else if (op == ">")
    compare_all(values, n, x, first, out, [](double a, double b) { return a > b; });
  else if (op == ">=")
    compare_all(values, n, x, first, out, [](double a, double b) { return a >= b; });
  else if (op == "==")
    compare_all(values, n, x, first, out, [](double a, double b) { return a == b; });
  else
    compare_all(values, n, x, first, out, [](double a, double b) { return a != b; });
}

bool Condition::holds(int p) {
  for (Bound& b : bound_) b.values[0] = shown_value(set_->axis[b.axis], p);
  double v = parser_->Eval();
  return v != 0 && !std::isnan(v);
}

void Condition::evaluate(const ZAT& chunk, unsigned char* keep, int threads) {
  if (threads <= 0) threads = static_cast<int>(pass_threads());
  if (!plan_.empty()) {
    // Blocks of points shared among the threads, each block's flags its own.
    int blocks = (chunk.num_of_points + kBlock - 1) / kBlock;
    int root = static_cast<int>(plan_.size()) - 1;
    // Worker w of those that run takes blocks w, w + workers, ...
    run_together(
        std::min(threads, blocks), [](int) {},
        [&](int w, int workers) {
          std::vector<unsigned char> scratch(plan_.size() * kBlock);
          std::vector<double> values(kBlock);
          for (int b = w; b < blocks; b += workers) {
            int begin = b * kBlock;
            int n = std::min(kBlock, chunk.num_of_points - begin);
            evaluate_node(root, chunk, begin, n, keep + begin, scratch.data(), values.data());
          }
        });
    return;
  }
  omp_set_num_threads(threads);
  for (int begin = 0; begin < chunk.num_of_points; begin += kBlock) {
    int n = std::min(kBlock, chunk.num_of_points - begin);
    for (Bound& b : bound_) {
      const AxisSpec& axis = chunk.axis[b.axis];
      double* values = b.values.data();
      if (axis.axis_type == ZAL_REAL) {
        for (int i = 0; i < n; ++i) values[i] = exact_value(axis.coordinate[begin + i].real);
      } else if (is_binned(axis)) {
        for (int i = 0; i < n; ++i) values[i] = bin_centre(axis, axis.coordinate[begin + i].integer);
      } else {
        for (int i = 0; i < n; ++i) values[i] = static_cast<double>(axis.coordinate[begin + i].integer);
      }
    }
    double* results = results_.data();
    parser_->Eval(results, n);
    for (int i = 0; i < n; ++i) keep[begin + i] = results[i] != 0 && !std::isnan(results[i]);
  }
}

}  // namespace zal_tool
