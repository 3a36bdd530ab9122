// The CSV reader of zal from-csv on its own: fields, quotes, delimiters, line
// ends, byte-order marks, empty fields and ragged rows. Each case is a text
// and the records it reads as, each field with its quoting and line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "csv_reader.hpp"

namespace {

// Runs CSV texts through zal_tool::CsvReader over in-memory streams and compares the outcome with
// records written out by hand. read_all drives a reader in order (start, then the delimiter, then
// next until it yields no more) and gathers the fields into records. The refusal tests expect an
// exception to come out through that same path, while the copy test drives a reader itself, since
// it must hand over a second stream before start.
struct ReadField {
  std::string text;
  bool quoted = false;
  long line = 0;
  // Compares text, quoting and line together, so a field with the right text on the wrong line
  // still fails its case.
  bool operator==(const ReadField&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadField. It prints a field the way the tables write it, such as q("", 2).
void PrintTo(const ReadField& field, std::ostream* out) {
  *out << (field.quoted ? "q" : "f") << "(\"" << field.text << "\", " << field.line << ")";
}
using Records = std::vector<std::vector<ReadField>>;

// The stream reads the string's own bytes, so the text must outlive it. The const_cast is there
// because fmemopen takes a void*; mode "r" never writes through it. An empty text gets a static
// one-byte buffer with size 0.
std::FILE* open_text(const std::string& text) {
  static char empty[1];
  void* buffer = text.empty() ? static_cast<void*>(empty) : const_cast<char*>(text.data());
  return fmemopen(buffer, text.size(), "r");
}

// The records of text; the record lines of each in lines.
Records read_all(const std::string& text, char delimiter, std::vector<long>* lines = nullptr) {
  std::FILE* fp = open_text(text);
  Records records;
  try {
    zal_tool::CsvReader reader(
        fp, [] { return std::string(); }, "t.csv");
    if (reader.start()) {
      // A delimiter of '\0' asks the reader to find one, which has to happen before the first
      // next.
      reader.set_delimiter(delimiter != '\0' ? delimiter : reader.detect_delimiter());
      zal_tool::Field field;
      while (reader.next(field)) {
        // Index 0 marks the start of a record; there is no other sign of a record's end. The
        // record line is taken here, while the reader is at that first field.
        if (field.index == 0) {
          records.emplace_back();
          if (lines != nullptr) lines->push_back(reader.record_line());
        }
        // Indexes must run 0, 1, 2 without gaps: with two fields already stored, the next one must
        // carry index 2.
        EXPECT_EQ(field.index, records.back().size());
        records.back().push_back({std::string(field.text), field.quoted, field.line});
      }
    }
  } catch (...) {
    // The reader was destroyed when the exception left the try block, so the stream is closed only
    // after its last user is gone.
    std::fclose(fp);
    throw;
  }
  std::fclose(fp);
  return records;
}

// The line comes before the quoting here, the reverse of ReadField, because the tables often give
// a line and leave the quoting out.
ReadField f(const char* text, long line = 1, bool quoted = false) { return {text, quoted, line}; }
ReadField q(const char* text, long line = 1) { return {text, true, line}; }

struct Case {
  const char* name;
  std::string text;
  char delimiter;  // '\0': found from the first line
  Records records;
};

TEST(CsvReader, ReadsFields) {
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", ',', {{f("a"), f("b")}, {f("1", 2), f("2", 2)}}},
      {"no final line end", "a,b\n1,2", ',', {{f("a"), f("b")}, {f("1", 2), f("2", 2)}}},
      {"blanks trimmed", " a ,\tb\t\n", ',', {{f("a"), f("b")}}},
      {"quoted", "\"a\",\"b\"\n", ',', {{q("a"), q("b")}}},
      {"quoted, blanks outside", " \"a\" , \"b\" \n", ',', {{q("a"), q("b")}}},
      {"blanks inside quotes kept", "\" a \"\n", ',', {{q(" a ")}}},
      {"embedded delimiter", "\"a,1\",b\n", ',', {{q("a,1"), f("b")}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", ',', {{q("say \"hi\""), q("\"")}}},
      {"embedded line end", "\"a\nb\",c\nd,e\n", ',', {{q("a\nb"), f("c", 2)}, {f("d", 3), f("e", 3)}}},
      {"CRLF", "a,b\r\n1,2\r\n", ',', {{f("a"), f("b")}, {f("1", 2), f("2", 2)}}},
      {"CRLF after a quote", "\"a\"\r\n", ',', {{q("a")}}},
      {"CR inside quotes kept", "\"a\r\nb\"\n", ',', {{q("a\r\nb")}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFx,y\n", ',', {{f("x"), f("y")}}},
      {"empty fields", ",,\n,\"\",\n", ',', {{f(""), f(""), f("")}, {f("", 2), q("", 2), f("", 2)}}},
      {"blank line", "a\n\nb\n", ',', {{f("a")}, {f("", 2)}, {f("b", 3)}}},
      {"ragged rows",
       "a,b,c\n1\n1,2,3,4\n",
       ',',
       {{f("a"), f("b"), f("c")}, {f("1", 2)}, {f("1", 3), f("2", 3), f("3", 3), f("4", 3)}}},
      {"tab delimiter keeps no blank", "a\t\tb\n", '\t', {{f("a"), f(""), f("b")}}},
      {"semicolon found", "a;b,c;d\n", '\0', {{f("a"), f("b,c"), f("d")}}},
      {"pipe found", "a|b|c\n", '\0', {{f("a"), f("b"), f("c")}}},
      {"tab found", "a\tb\n", '\0', {{f("a"), f("b")}}},
      {"quoted delimiters not counted", "\";;;\",b\n", '\0', {{q(";;;"), f("b")}}},
      {"comma on a tie", "a;b,c\n", '\0', {{f("a;b"), f("c")}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.text, c.delimiter), c.records) << c.name;
  }
}

TEST(CsvReader, RecordLines) {
  std::vector<long> lines;
  read_all("a\n\"x\ny\"\n\nb\r\nc", ',', &lines);
  EXPECT_EQ(lines, (std::vector<long>{1, 2, 4, 5, 6}));
}

// A byte-order mark alone counts as no input: neither text gives even a record with one empty
// field.
TEST(CsvReader, EmptyInput) {
  for (const char* text : {"", "\xEF\xBB\xBF"}) {
    EXPECT_TRUE(read_all(text, ',').empty()) << text;
  }
}

// An unclosed quote is reported at the line where the field opens (2 for the second case), text
// after a closing quote at the line where that text stands (3 for the last). Field numbers in
// these messages count from 1.
TEST(CsvReader, Refusals) {
  struct Refusal {
    std::string text, message;
  };
  const Refusal cases[] = {
      {"a,\"b\n", "t.csv:1: a quoted field is not closed"},
      {"a\n\"x\ny", "t.csv:2: a quoted field is not closed"},
      {"a,\"b\"c\n", "t.csv:1: field 2 has text after its closing quote"},
      {"a\n\"x\ny\"z\n", "t.csv:3: field 1 has text after its closing quote"},
  };
  for (const Refusal& c : cases) {
    try {
      read_all(c.text, ',');
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const zal_tool::CsvFailure& failure) {
      EXPECT_EQ(failure.text, c.message) << c.text;
    }
  }
}

TEST(CsvReader, RefusesAFieldPastTheLongest) {
  // The limit must hold on both the bare and the quoted path.
  for (bool quoted : {false, true}) {
    std::string text = "a\n1,";
    if (quoted) text += '"';
    text.append(zal_tool::kLongestField + 1, 'x');
    if (quoted) text += '"';
    text += '\n';
    try {
      read_all(text, ',');
      ADD_FAILURE() << "a long field was accepted";
    } catch (const zal_tool::LongField& field) {
      // The index counts from 0, so the second field is 1 here, where a CsvFailure message would
      // call it field 2.
      EXPECT_EQ(field.index, 1u);
      EXPECT_EQ(field.line, 2);
    }
  }
  // As long as that with its line end, it is taken.
  std::string text(zal_tool::kLongestField - 1, 'x');
  // kLongestField - 1 bytes and the line end make exactly kLongestField.
  Records records = read_all(text + "\n", ',');
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][0].text.size(), zal_tool::kLongestField - 1);
}

TEST(CsvReader, NamesUtf16) {
  using namespace std::string_literals;
  struct Utf16 {
    std::string text, message;  // message empty: read as UTF-8
  };
  const std::string convert = "not UTF-8; convert it first: iconv -f ";
  // The s suffix keeps the NUL bytes; without it a string would end at the first one. The first
  // text is split after \xFE because the a that follows is a hex digit and would be read as part
  // of the escape.
  const Utf16 cases[] = {
      {"\xFF\xFE"
       "a\0,\0b\0"s,
       "t.csv: the text is UTF-16 (little-endian, with a byte-order mark), " + convert +
           "UTF-16 -t UTF-8 t.csv > NEW.csv"},
      {"\xFE\xFF\0a\0,\0b"s, "t.csv: the text is UTF-16 (big-endian, with a byte-order mark), " + convert +
                                 "UTF-16 -t UTF-8 t.csv > NEW.csv"},
      {"a\0,\0b\0\n\0"s, "t.csv: the text is UTF-16 (little-endian), " + convert + "UTF-16LE -t UTF-8 t.csv > NEW.csv"},
      {"\0a\0,\0b\0\n"s, "t.csv: the text is UTF-16 (big-endian), " + convert + "UTF-16BE -t UTF-8 t.csv > NEW.csv"},
      // A stray NUL byte is no sign of UTF-16, nor are two bytes.
      {"ab,c\0d,ef\n"s, ""},
      {"a\0"s, ""},
  };
  for (const Utf16& c : cases) {
    try {
      read_all(c.text, ',');
      // Reached only when nothing was thrown, so a case that expects a message fails here, and one
      // that expects none fails in the handler if it is refused.
      EXPECT_EQ(c.message, "") << "read: " << c.message;
    } catch (const zal_tool::CsvFailure& failure) {
      EXPECT_EQ(failure.text, c.message);
    }
  }
}

// What was read is copied as it was read, byte-order mark and all.
TEST(CsvReader, CopiesWhatItReads) {
  // The mark is a literal of its own because the a after it would extend the \xBF escape.
  std::string text =
      "\xEF\xBB\xBF"
      "a,\"b\nc\"\r\n";
  text.append(300000, '1');  // past the first buffer
  text += "\n";
  std::FILE* fp = open_text(text);
  char* copied = nullptr;
  std::size_t size = 0;
  std::FILE* copy = open_memstream(&copied, &size);
  {
    zal_tool::CsvReader reader(
        fp, [] { return std::string(); }, "t.csv");
    // Set before start, so that the first bytes read, the mark among them, can reach the copy.
    reader.copy_to(copy);
    ASSERT_TRUE(reader.start());
    zal_tool::Field field;
    // The fields are not looked at; the loop only makes the reader go through the whole input.
    while (reader.next(field)) {
    }
  }
  // open_memstream settles copied and size on a flush or close, so they are read only after this.
  // The buffer is then the caller's to free.
  std::fclose(copy);
  std::fclose(fp);
  EXPECT_EQ(std::string(copied, size), text);
  std::free(copied);
}

}  // namespace
