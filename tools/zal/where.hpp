// zal select --where: a condition on the axes of a point, parsed and
// evaluated by muparser.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <daveda/zal.hpp>

namespace mu {
class Parser;
}

namespace zal_tool {

// A refused expression: the message lines, the first naming the fault and
// the others showing the expression with a caret under it.
struct ExpressionError {
  std::vector<std::string> lines;
};

class Condition {
 public:
  // Parses the expression, words "and", "or" and "not" being &&, || and !,
  // any other name an axis label, and any text in backquotes an axis label
  // too (`temp-max` > 30), for labels that are no plain names; throws ExpressionError for one that cannot
  // be parsed.
  explicit Condition(const std::string& expression);
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Binds the names to the axes of the set by label, in any letter case;
  // throws ExpressionError, after "FILE: ", for a name that is no axis.
  void bind(const zal::DataSet& set, const std::string& file);

  // Whether point p of the bound set is selected: the expression's value on
  // it (bin centres for binned axes, Reals as stored) is neither 0 nor
  // not-a-number.
  bool holds(int p);

  // The same for points [0, chunk.num_of_points) of a chunk that has the
  // axes of the bound set in their order: keep[p] 1 or 0. The expression is
  // evaluated over blocks of points at once, by up to threads threads (0:
  // as many as the library's reads may use).
  void evaluate(const ZAT& chunk, unsigned char* keep, int threads = 0);

  // Whether evaluate() goes over the columns itself (the forms plan() reads)
  // rather than through muparser; known once bound.
  bool evaluated_directly() const noexcept { return !plan_.empty(); }

 private:
  struct Name {
    std::string word;
    std::size_t position;
  };
  // The fault at a position in the expression (at its end, or past it: the
  // end), and more text after the position ("at character N", "at the end").
  ExpressionError error_at(const std::string& what, std::size_t position, const std::string& more = "") const;

  // A label given in backquotes, and the name of the same width muparser
  // reads in its place.
  struct Quoted {
    std::string stand_in, label;
  };
  static bool plain_name(const std::string& label);
  // After a fault at the position: a hint to put the label there in
  // backquotes, where that is the likely fault; else nothing.
  std::string label_hint(std::size_t position) const;
  // Puts stand-ins in the place of the labels in backquotes.
  void quote_labels(std::string& text);

  // The common forms, evaluated over the columns without muparser:
  // comparisons of an axis with a number, joined by && and || and grouped
  // in parentheses. Each comparison gives 1 or 0 as muparser's does (NaN
  // compares false, and unequal), so the result is muparser's.
  struct Node {
    enum Kind { kCompare, kAnd, kOr } kind;
    int axis = -1;              // kCompare: the axis of the bound set
    char op[3] = {};            // "<", "<=", ">", ">=", "==", "!="
    double number = 0;          // the number compared with, as muparser reads it
    bool number_first = false;  // "number op axis"
    int left = -1, right = -1;  // kAnd, kOr: the nodes joined
  };
  // Builds plan_ from the text muparser reads, axes as bind found them;
  // leaves it empty for any other form.
  void plan(const zal::DataSet& set);
  void evaluate_node(int node, const ZAT& chunk, int begin, int n, unsigned char* out, unsigned char* scratch,
                     double* values) const;

  std::vector<Quoted> quoted_;
  std::string expression_;  // as given
  std::string text_;        // as muparser reads it: words rewritten, labels stood in for
  std::vector<Node> plan_;  // the direct evaluation, its root last; empty for muparser
  std::unique_ptr<mu::Parser> parser_;
  std::vector<Name> names_;   // the names of variables, where they first stand
  std::deque<double> slots_;  // one value for each name, while the expression is first parsed
  // The axes named, each with the values of a block of points that the
  // parser reads as the name's.
  struct Bound {
    int axis;
    std::vector<double> values;
  };
  std::vector<Bound> bound_;
  const ZAT* set_ = nullptr;  // the set bound to, for holds()
  std::vector<double> results_;
};

}  // namespace zal_tool
