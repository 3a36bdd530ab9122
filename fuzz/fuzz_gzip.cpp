// Any bytes as a recipe for a gzip input: a ZAL text (the bytes themselves,
// or a valid data set made from them, perhaps with comments after it that a
// read stops short of), compressed in one member or two at some level, bits
// flipped in the compressed data and bytes appended after it. Read through
// ZALOpenInput, ZALReadLast and ZALFinishInput, from memory or from a stream
// that gives a few bytes at a time:
// - nothing crashes or leaks, and a read record keeps every promise;
// - intact data read as the plain text reads (result, messages, record),
//   are finished whole, and note trailing bytes exactly when some that
//   begin no member were appended;
// - damaged data are never accepted with another record than the intact
//   text's. (Only a forged CRC-32 could do it, beyond a fuzzer's reach.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <zlib.h>

#include "harness.hpp"

namespace {

// The recipe's first bytes.
struct Recipe {
  enum class Text { Bytes, DataSet, DataSetThenComments };
  enum class After { Nothing, Zeros, Garbage, MemberStart };
  Text text = Text::Bytes;
  bool two_members = false;
  After after = After::Nothing;
  int level = 0;
  bool in_pieces = false;  // a stream of a few bytes at a time, that cannot seek
  std::size_t split = 0;   // of the text, for two members: a 256th of it
  std::size_t after_size = 0;
  std::size_t piece = 1;
  std::size_t flips = 0;
};

constexpr std::size_t kHeader = 5;
constexpr std::size_t kFlipBytes = 3;

Recipe recipe_of(const std::uint8_t* data) {
  static const int kLevels[] = {0, 1, 6, 9};
  Recipe r;
  r.text = static_cast<Recipe::Text>((data[0] & 3) == 3 ? 2 : (data[0] & 3) == 2 ? 1 : 0);
  r.two_members = (data[0] & 4) != 0;
  r.after = static_cast<Recipe::After>((data[0] >> 3) & 3);
  r.level = kLevels[(data[0] >> 5) & 3];
  r.in_pieces = (data[0] & 0x80) != 0;
  r.split = data[1];
  r.after_size = data[2];
  r.piece = 1 + (data[3] & 63);
  r.flips = data[4] & 7;
  return r;
}

// A valid data set of one Real and one Integer axis, a point for each two
// bytes; with 40 KB of comments after it, more than a read looks ahead.
std::string data_set_of(const std::uint8_t* bytes, std::size_t size, bool comments) {
  std::size_t points = size / 2 < 300 ? size / 2 : 300;
  std::string text =
      "ZAL 1.0 Layout Dimensions=2\nAxis: x Position Real [0 1000] [0 1000]\n"
      "Axis: n Scalar Integer [0 255] [0 255]\nEnd Dimensions End Layout\nData (" +
      std::to_string(points) + " Records)\n";
  char line[64];
  for (std::size_t p = 0; p < points; ++p) {
    std::snprintf(line, sizeof line, "%u.%04u %u\n", bytes[2 * p] * 3u, bytes[2 * p + 1] * 39u, bytes[2 * p + 1]);
    text += line;
  }
  text += "End Data\n";
  if (comments) {
    for (int i = 0; i < 1000; ++i) text += "# comments after the data set, past the read\n";
  }
  return text;
}

// text as one gzip member, by zlib itself.
std::string gzip(const std::string& text, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    fuzz::violated("deflateInit2");
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_REQUIRE(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes handed out at most piece at a time.
struct Pieces {
  const std::string* bytes;
  std::size_t piece;
  std::size_t at = 0;
};

ssize_t read_pieces(void* cookie, char* buffer, std::size_t size) {
  auto& p = *static_cast<Pieces*>(cookie);
  std::size_t n = p.bytes->size() - p.at;
  if (n > size) n = size;
  if (n > p.piece) n = p.piece;
  std::memcpy(buffer, p.bytes->data() + p.at, n);
  p.at += n;
  return static_cast<ssize_t>(n);
}

struct Outcome {
  int read = 0;
  int finished = 0;
  int trailing = 0;
  std::string messages;  // of the read
  int kind = 0, line = 0;
  ZAT zat{};
};

Outcome read_compressed(const std::string& bytes, const Recipe& recipe) {
  Outcome out;
  void* previous_user = nullptr;
  ZALMessageHandler previous = ZALGetMessageHandler(&previous_user);
  ZALSetMessageHandler(fuzz::collect, &out.messages);
  Pieces pieces{&bytes, recipe.piece};
  std::FILE* fp = recipe.in_pieces
                      ? fopencookie(&pieces, "r", cookie_io_functions_t{read_pieces, nullptr, nullptr, nullptr})
                      : fuzz::open_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  FUZZ_REQUIRE(fp != nullptr);
  ZALInit(&out.zat);
  std::FILE* in = ZALOpenInput(fp, nullptr);
  if (in != nullptr) {
    out.read = ZALReadLast(in, &out.zat);
    out.kind = ZALLastError()->kind;
    out.line = ZALLastError()->line;
    std::string told;
    ZALSetMessageHandler(fuzz::collect, &told);
    out.trailing = -1;
    out.finished = ZALFinishInput(in, &out.trailing);
    FUZZ_REQUIRE(out.finished == 1 || (told.rfind("ZAL error: ", 0) == 0 && told.find('\n') == told.size() - 1));
    FUZZ_REQUIRE(out.finished == 1 || out.trailing == 0);
    if (in != fp) std::fclose(in);
  }
  std::fclose(fp);
  ZALSetMessageHandler(previous, previous_user);
  if (out.read) {
    fuzz::require_valid(out.zat);
  } else {
    fuzz::require_empty(out.zat);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const Recipe recipe = recipe_of(data);
  std::size_t at = kHeader;
  const std::size_t flips_at = at;
  at += recipe.flips * kFlipBytes;
  if (at > size) return 0;
  const std::uint8_t* payload = data + at;
  std::size_t payload_size = size - at;
  // Appended bytes come from the payload's end.
  std::string after;
  if (recipe.after == Recipe::After::Zeros) {
    after.assign(recipe.after_size, '\0');
  } else if (recipe.after != Recipe::After::Nothing) {
    std::size_t n = recipe.after_size < payload_size ? recipe.after_size : payload_size;
    after.assign(reinterpret_cast<const char*>(payload + payload_size - n), n);
    payload_size -= n;
    if (recipe.after == Recipe::After::MemberStart) {
      after = "\x1f\x8b" + after;
    } else if (after.size() >= 2 && after[0] == '\x1f' && after[1] == '\x8b') {
      after[1] = 0;  // garbage begins no member
    }
  }

  std::string text = recipe.text == Recipe::Text::Bytes
                         ? std::string(reinterpret_cast<const char*>(payload), payload_size)
                         : data_set_of(payload, payload_size, recipe.text == Recipe::Text::DataSetThenComments);
  std::string compressed;
  if (recipe.two_members) {
    std::size_t cut = text.size() * recipe.split / 256;
    compressed = gzip(text.substr(0, cut), recipe.level) + gzip(text.substr(cut), recipe.level);
  } else {
    compressed = gzip(text, recipe.level);
  }
  std::string bytes = compressed;
  for (std::size_t f = 0; f < recipe.flips; ++f) {
    const std::uint8_t* flip = data + flips_at + f * kFlipBytes;
    std::size_t where = (std::size_t{flip[0]} << 8 | flip[1]) % compressed.size();
    bytes[where] = static_cast<char>(bytes[where] ^ (1 << (flip[2] & 7)));
  }
  const bool intact = bytes == compressed;
  bytes += after;

  // The plain text, read as it is.
  fuzz::ReadResult plain;
  fuzz::read_one_way(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), fuzz::Way::InPlace, plain);

  Outcome got = read_compressed(bytes, recipe);
  bool accepted = got.read == 1 && got.finished == 1;
  // Appended bytes that begin a member are one: only a data set's values are
  // sure not to change then (whatever such a member holds comes after End Data).
  bool member_after = recipe.after == Recipe::After::MemberStart;
  if (intact && !member_after) {
    FUZZ_REQUIRE(got.finished == 1);
    FUZZ_REQUIRE(got.trailing == (after.empty() ? 0 : 1));
    FUZZ_REQUIRE(got.read == plain.result);
    FUZZ_REQUIRE(got.messages == plain.messages);
    FUZZ_REQUIRE(got.kind == plain.kind && got.line == plain.line);
    FUZZ_REQUIRE(fuzz::same_record(got.zat, plain.zat));
  } else if (accepted && (!member_after || recipe.text != Recipe::Text::Bytes)) {
    FUZZ_REQUIRE(plain.result == 1);
    FUZZ_REQUIRE(fuzz::same_record(got.zat, plain.zat));
  }
  ZALFree(&got.zat);
  ZALFree(&plain.zat);
  return 0;
}
