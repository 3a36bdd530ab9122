// The values of a data section, read into the columns of a record: the
// engine's entry point, for ZALRead and for each chunk of a chunked read.
// DESIGN.md, beside this file, tells how the engine reads.
#pragma once

#include <cstdio>
#include <optional>

#include "engine/parallel_reader.hpp"
#include "engine/tokenizer.hpp"
#include "engine/window.hpp"
#include "zal.h"

namespace daveda {

// The values of zat.num_of_points points for zat's axes, read from the
// tokenizer's stream into columns allocated here: tokenized in place in a
// window of the stream read ahead where the stream can be put back
// afterwards (or need not be), and parsed by several threads where the
// setting allows and the section is large; otherwise piece by piece.
class DataSection {
 public:
  DataSection(TokenizerState& ts, std::FILE* fp, ZAT& zat) : ts_(ts), fp_(fp), zat_(zat) {}
  ~DataSection() { finish(); }
  DataSection(const DataSection&) = delete;
  DataSection& operator=(const DataSection&) = delete;

  // The caller reads nothing more from the stream (ZALReadLast).
  void set_final(bool final) { final_ = final; }
  // These points are the first of a data section that has values_left
  // values still to come (a chunk of it): the window and the threads are
  // sized for their share of the bytes left rather than for all of them.
  void set_share_of(long long values_left) { values_left_ = values_left; }

  // Allocates the columns and reads the values: true, or false after the
  // message (the columns had so far stay for the caller to release). The
  // tokenizer then stands after the last value, for the tokens that follow.
  bool read();

  // Puts the stream where reading piece by piece would have left it; called
  // once the tokens after the values were taken too.
  void finish() {
    if (window_) window_->finish();
  }

  // The bytes left in the stream where the data section started, or -1
  // when that cannot be told (known once read() began).
  long long bytes_left() const { return left_; }

 private:
  bool allocate_columns(long long left);
  int allocate_columns_of(int capacity);
  long long points_the_rest_can_hold(long long left) const;
  bool grow_columns();
  bool column_failure(int a);
  // The bytes these values should take, or -1 for all that are left.
  long long share_of_bytes(long long left, long long total) const;

  TokenizerState& ts_;
  std::FILE* fp_;
  ZAT& zat_;
  bool final_ = false;
  long long values_left_ = 0;  // 0: these are all the values
  long long left_ = -1;
  int capacity_ = 0;  // values each column has room for
  std::optional<StreamWindow> window_;
};

}  // namespace daveda
