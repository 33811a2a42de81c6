#include "base/string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "base/exception.h"

namespace vorel {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string binaryForm(String const& s) {
  std::ostringstream os;
  s.outputForBinRepIs(os);
  EXPECT_TRUE(os.good());
  return os.str();
}

// An output buffer that accepts only `limit` bytes.
class LimitedOutBuf : public std::streambuf {
 public:
  explicit LimitedOutBuf(size_t limit) : limit_(limit) {}
  std::string const& written() const { return written_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (written_.size() >= limit_) return traits_type::eof();
    written_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  size_t limit_;
  std::string written_;
};

// An input buffer over fixed bytes that records the size of every bulk read asked of it.
class RecordingInBuf : public std::streambuf {
 public:
  explicit RecordingInBuf(std::string data) : data_(std::move(data)) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }
  std::vector<std::streamsize> const& reads() const { return reads_; }

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    reads_.push_back(n);
    return std::streambuf::xsgetn(s, n);
  }

 private:
  std::string data_;
  std::vector<std::streamsize> reads_;
};

TEST(StringTest, Constructors) {
  EXPECT_EQ(String(), "");
  EXPECT_EQ(String("ab\0cd"), "ab");
  EXPECT_EQ(String("ab\0cd", 5).length(), 5u);
  EXPECT_EQ(String("ab\0cd", 5), std::string("ab\0cd", 5));
  EXPECT_EQ(String(3u, 'x'), "xxx");
  String source("hello");
  EXPECT_EQ(String(source, 1, 3), "ell");
  EXPECT_EQ(String(source, 3, 100), "lo");  // fewer when the end comes first
  EXPECT_EQ(String(source, 5, 1), "");
  EXPECT_EQ(String(source, 2), "llo");  // up to the end by default
  EXPECT_THROW(String(source, 6, 1), std::out_of_range);
  EXPECT_EQ(String(std::string("std")), "std");
  EXPECT_THROW(String(static_cast<char const*>(nullptr)), std::logic_error);
}

TEST(StringTest, FromSixtyFourBitIntegers) {
  struct Case {
    int64 value;
    char const* text;
  };
  Case const cases[] = {
      {0, "0"}, {-1, "-1"}, {42, "42"}, {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"},
  };
  for (auto const& c : cases) EXPECT_EQ(String(c.value), c.text);
}

TEST(StringTest, StandardStringOperations) {
  String a("foo"), b("bar");
  std::string joined = a + b;  // `+` gives a standard string
  String back(a + "/" + b);
  EXPECT_EQ(joined, "foobar");
  EXPECT_EQ(back, "foo/bar");
  EXPECT_EQ(back.find('/'), 3u);
  EXPECT_EQ(String(back.substr(4)), "bar");
  EXPECT_LT(b, a);
  EXPECT_LT(String("ab"), String("abc"));
  EXPECT_LT(String("a"), String("\xff"));  // unsigned bytes
  EXPECT_STREQ(back.chars(), "foo/bar");
  String assigned;
  assigned = a + b;
  EXPECT_EQ(assigned, "foobar");
  assigned = "lit";
  EXPECT_EQ(assigned, "lit");
  String x("x"), y("y");
  x.swap(y);
  EXPECT_EQ(x, "y");
  std::swap(x, y);
  EXPECT_EQ(x, "x");
}

TEST(StringTest, CopiesTakeBytesNotCounts) {
  Ptr<String> shared = new String("payload");
  Ptr<String> second = shared;
  ASSERT_EQ(shared->references(), 2u);

  String copy(*shared);
  EXPECT_EQ(copy.references(), 0u);
  EXPECT_EQ(copy, "payload");

  // Assigning into a held String keeps its count.
  *shared = String("other");
  EXPECT_EQ(shared->references(), 2u);
  EXPECT_EQ(*second, "other");
  String moved(std::move(*shared));
  EXPECT_EQ(moved.references(), 0u);
  EXPECT_EQ(shared->references(), 2u);

  // A copy takes the current process-wide mode, not its source's; assignment keeps the
  // target's mode.
  shared->makePtrRefcountThreadSafe();
  String plainCopy(*shared);
  EXPECT_FALSE(plainCopy.isPtrRefcountThreadSafe());
  String target;
  target = *shared;
  EXPECT_FALSE(target.isPtrRefcountThreadSafe());
  *shared = plainCopy;
  EXPECT_TRUE(shared->isPtrRefcountThreadSafe());
}

TEST(StringTest, LengthCountsEveryByte) {
  EXPECT_EQ(String("a\0b", 3).length(), 3u);
  EXPECT_EQ(String().length(), 0u);
}

// ---- Binary form ----

TEST(StringBinaryTest, WrittenForms) {
  struct Case {
    char const* name;
    String value;
    std::string encoded;
  };
  std::vector<Case> const cases = {
      {"empty", String(), bytes({0xFC, 0x01, 0, 0, 0, 0, 0xFD})},
      {"abc", String("abc"), bytes({0xFC, 0x01, 0, 0, 0, 3, 0x61, 0x62, 0x63, 0xFD})},
      {"NUL inside", String("a\0b", 3), bytes({0xFC, 0x01, 0, 0, 0, 3, 0x61, 0x00, 0x62, 0xFD})},
      {"length 258", String(258u, 'q'), bytes({0xFC, 0x01, 0, 0, 1, 2}) + std::string(258, 'q') + bytes({0xFD})},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binaryForm(c.value), c.encoded);
    std::istringstream is(c.encoded);
    String back("previous");
    back.fromBinRep(is);
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(is.peek(), std::char_traits<char>::eof());  // exactly the form was consumed
  }
}

TEST(StringBinaryTest, LongPayloadIsReadInChunks) {
  std::string payload(25000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  String original(payload);
  RecordingInBuf buf(binaryForm(original));
  std::istream is(&buf);
  String back;
  back.fromBinRep(is);
  EXPECT_EQ(back, original);
  // The four length bytes, then 10240, 10240 and 4520 payload bytes.
  std::vector<std::streamsize> const expected = {4, 10240, 10240, 4520};
  EXPECT_EQ(buf.reads(), expected);
}

// The announced length is not trusted: a stream that announces almost 4 GiB and then ends fails
// without allocating that much.
TEST(StringBinaryTest, HugeAnnouncedLengthIsNotReserved) {
  std::istringstream is(bytes({0xFC, 0x01, 0xFF, 0xFF, 0xFF, 0xF0}) + "short");
  String s;
  try {
    s.fromBinRep(is);
    FAIL() << "no exception";
  } catch (IoException const& e) {
    EXPECT_EQ(e.message(), "String:232");
  }
  EXPECT_LT(s.capacity(), 1u << 20);
}

TEST(StringBinaryTest, ErrorLadder) {
  enum Kind { kIo, kInput };
  struct Case {
    char const* name;
    std::string input;
    Kind kind;
    char const* text;
    std::string afterwards;  // the String's bytes after the failure; it held "keep"
  };
  std::vector<Case> const cases = {
      {"empty stream", "", kInput, "String:184", "keep"},
      {"wrong start marker", bytes({0xFB, 0x01}), kInput, "String:184", "keep"},
      {"only the start marker", bytes({0xFC}), kInput, "String:192", "keep"},
      {"wrong version", bytes({0xFC, 0x02, 0, 0, 0, 0, 0xFD}), kInput, "String:192", "keep"},
      {"two length bytes", bytes({0xFC, 0x01, 0, 0}), kIo, "String:202", "keep"},
      {"no length", bytes({0xFC, 0x01}), kIo, "String:202", "keep"},
      {"ends inside the payload", bytes({0xFC, 0x01, 0, 0, 0, 5, 0x61, 0x62}), kIo, "String:232", ""},
      {"no end marker", bytes({0xFC, 0x01, 0, 0, 0, 2, 0x61, 0x62}), kInput, "String:245", "ab"},
      {"wrong end marker", bytes({0xFC, 0x01, 0, 0, 0, 2, 0x61, 0x62, 0xFE}), kInput, "String:245", "ab"},
      {"end marker of empty", bytes({0xFC, 0x01, 0, 0, 0, 0, 0x00}), kInput, "String:245", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream is(c.input);
    String s("keep");
    try {
      s.fromBinRep(is);
      ADD_FAILURE() << "no exception";
    } catch (InvalidInput const& e) {
      EXPECT_EQ(c.kind, kInput);
      EXPECT_EQ(e.message(), c.text);
    } catch (IoException const& e) {
      EXPECT_EQ(c.kind, kIo);
      EXPECT_EQ(e.message(), c.text);
    }
    EXPECT_EQ(s, c.afterwards);
  }
}

// A payload that fails after whole chunks keeps those chunks.
TEST(StringBinaryTest, ShortPayloadKeepsTheWholeChunksRead) {
  std::istringstream is(bytes({0xFC, 0x01, 0, 0, 0x4E, 0x20}) + std::string(15000, 'k'));  // announces 20000
  String s;
  EXPECT_THROW(s.fromBinRep(is), IoException);
  EXPECT_EQ(s, std::string(10240, 'k'));
}

TEST(StringBinaryTest, StreamAlreadyFailed) {
  std::istringstream in(bytes({0xFC, 0x01, 0, 0, 0, 0, 0xFD}));
  in.setstate(std::ios_base::eofbit);
  String s("keep");
  try {
    s.fromBinRep(in);
    FAIL();
  } catch (IoException const& e) {
    EXPECT_EQ(e.message(), "String:176");
  }
  EXPECT_EQ(s, "keep");

  std::ostringstream out;
  out.setstate(std::ios_base::eofbit);
  try {
    String("x").outputForBinRepIs(out);
    FAIL();
  } catch (IoException const& e) {
    EXPECT_EQ(e.message(), "String:137");
  }
  EXPECT_EQ(out.str(), "");
}

TEST(StringBinaryTest, WriteFailures) {
  struct Case {
    char const* name;
    size_t limit;
    char const* text;  // nullptr: no exception
    size_t bytesWritten;
  };
  // "abcdef" takes 6 + 6 + 1 bytes.
  Case const cases[] = {
      {"header cut", 3, "String:151", 3},
      {"payload cut", 8, "String:162", 8},
      {"end marker refused", 12, nullptr, 12},
      {"room for all", 13, nullptr, 13},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    LimitedOutBuf buf(c.limit);
    std::ostream os(&buf);
    try {
      String("abcdef").outputForBinRepIs(os);
      EXPECT_EQ(c.text, nullptr);
    } catch (IoException const& e) {
      ASSERT_NE(c.text, nullptr);
      EXPECT_EQ(e.message(), c.text);
    }
    EXPECT_EQ(buf.written().size(), c.bytesWritten);
    if (c.text == nullptr) {
      EXPECT_EQ(os.good(), c.limit >= 13);
    }
  }
}

// The stream-form operations reach String through its Serializable base.
TEST(StringBinaryTest, ThroughTheInterface) {
  String value("via base");
  Serializable<String> const& writer = value;
  std::stringstream stream;
  writer.outputForBinRepIs(stream);
  String back;
  Serializable<String>& reader = back;
  reader.fromBinRep(stream);
  EXPECT_EQ(back, "via base");
  std::ostringstream txt;
  writer.outputForTxtRepIs(txt);
  EXPECT_EQ(txt.str(), "via base");
}

// ---- Text form ----

TEST(StringTextTest, WritesTheBytesAsTheyAre) {
  std::ostringstream os;
  String("a b\"c\n", 6).outputForTxtRepIs(os);
  EXPECT_EQ(os.str(), "a b\"c\n");

  std::ostringstream failed;
  failed.setstate(std::ios_base::failbit);
  try {
    String("x").outputForTxtRepIs(failed);
    FAIL();
  } catch (IoException const& e) {
    EXPECT_EQ(e.message(), "String:106");
  }

  LimitedOutBuf buf(2);
  std::ostream limited(&buf);
  try {
    String("abc").outputForTxtRepIs(limited);
    FAIL();
  } catch (IoException const& e) {
    EXPECT_EQ(e.message(), "String:115");
  }
  EXPECT_EQ(buf.written(), "ab");
}

TEST(StringTextTest, ReadsOneWord) {
  struct Case {
    char const* name;
    std::string input;
    char const* word;
    char const* rest;
  };
  Case const cases[] = {
      {"two blanks then two words", "  foo bar", "foo", " bar"},
      {"empty", "", "", ""},
      {"only whitespace", " \t\n\r\v\f", "", ""},
      {"tab and newline delimit", "\tab\ncd", "ab", "\ncd"},
      {"to the end", "word", "word", ""},
      {"bytes above 0x7f are no whitespace", "\xa0x\x85 y", "\xa0x\x85", " y"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream is(c.input);
    String s("previous");
    s.fromTxtRep(is);
    EXPECT_EQ(s, c.word);
    is.clear();
    std::string rest((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(StringTextTest, ReadSetsTheStreamStateLikeExtraction) {
  std::istringstream empty("");
  String s;
  s.fromTxtRep(empty);
  EXPECT_TRUE(empty.fail());
  std::istringstream last("word");
  s.fromTxtRep(last);
  EXPECT_TRUE(last.eof());
  EXPECT_FALSE(last.fail());
  std::istringstream more("word next");
  s.fromTxtRep(more);
  EXPECT_TRUE(more.good());
  // A width set on the stream limits the word, as for standard extraction.
  std::istringstream wide("abcdef");
  wide.width(3);
  s.fromTxtRep(wide);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(wide.width(), 0);
}

// ---- Code-point substring ----

TEST(StringTest, Utf8SubStr) {
  constexpr size_t kAll = SIZE_MAX;
  String const mixed(bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x62}));  // a é € b
  struct Case {
    char const* name;
    String text;
    size_t start;
    size_t count;
    std::string expected;
  };
  std::vector<Case> const cases = {
      {"middle two", mixed, 1, 2, bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {"to the end", mixed, 2, kAll, bytes({0xE2, 0x82, 0xAC, 0x62})},
      {"first", mixed, 0, 1, "a"},
      {"whole", mixed, 0, kAll, mixed},
      {"count beyond the end", mixed, 3, 10, "b"},
      {"start beyond", mixed, 9, 1, ""},
      {"start at the end", mixed, 4, 1, ""},
      {"zero count", mixed, 1, 0, ""},
      {"stops at NUL", String(bytes({0x61, 0x62, 0x00, 0x63, 0x64})), 0, kAll, "ab"},
      {"leading NUL", String(bytes({0x00, 0x61})), 0, kAll, ""},
      {"empty", String(), 0, kAll, ""},
      {"start plus count overflows", mixed, 1, kAll - 1, bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x62})},
      // Not UTF-8: stray continuation bytes before the first lead byte belong to no code point;
      // extra continuation bytes stay with the code point before them.
      {"leading continuation bytes", String(bytes({0x80, 0x80, 0x61, 0x62})), 0, 1, "a"},
      {"long continuation run", String(bytes({0x61, 0x80, 0x80, 0x80, 0x80, 0x80, 0x62})), 0, 1,
       bytes({0x61, 0x80, 0x80, 0x80, 0x80, 0x80})},
      {"only continuation bytes", String(bytes({0x80, 0xBF})), 0, kAll, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.utf8SubStr(c.start, c.count), c.expected);
  }
}

// ---- Conversions ----

TEST(ConversionTest, ToString) {
  EXPECT_EQ(toString<int>(INT_MIN), "-2147483648");
  EXPECT_EQ(toString<int>(0), "0");
  EXPECT_EQ(toString<unsigned int>(4294967295u), "4294967295");
  EXPECT_EQ(toString<long long>(LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(toString<unsigned long long>(ULLONG_MAX), "18446744073709551615");
  EXPECT_EQ(toString(int16(-300)), "-300");
  EXPECT_EQ(toString(uint16(65535)), "65535");
  EXPECT_EQ(toString(uint64(12345678901234ULL)), "12345678901234");
  EXPECT_EQ(toString(true), "1");
  EXPECT_EQ(toString(false), "0");
  // The character types write the character, as a stream insertion does.
  EXPECT_EQ(toString(char('A')), "A");
}

struct GroupingPunct : std::numpunct<char> {
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ConversionTest, IndependentOfTheGlobalLocale) {
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
  String text = toString<int>(1234567);
  String fromInt(int64{-9876543});
  int parsed = fromString<int>(String("1234567"));
  std::locale::global(previous);
  EXPECT_EQ(text, "1234567");
  EXPECT_EQ(fromInt, "-9876543");
  EXPECT_EQ(parsed, 1234567);
}

TEST(ConversionTest, FromStringInt) {
  struct Case {
    char const* text;
    int value;
  };
  Case const good[] = {
      {" 42abc", 42},       {"+7", 7},       {"0x10", 0},      {"-2147483648", INT_MIN},
      {"2147483647", INT_MAX}, {"\t\n 5", 5}, {"-0", 0},         {"007", 7},
      {"12 34", 12},        {"-12-3", -12},
  };
  for (auto const& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fromString(String(c.text), meta::Identity<int>()), c.value);
    EXPECT_EQ(fromString<int>(String(c.text)), c.value);
    EXPECT_EQ(String(c.text).intValue(), c.value);
  }
  char const* const bad[] = {"", "abc", "2147483648", "-2147483649", "99999999999999999999", "+", "-", "+-1", "- 1",
                             "   ", "x12"};
  for (char const* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(fromString<int>(String(text)), String::ConversionException);
    EXPECT_THROW(String(text).intValue(), String::ConversionException);
  }
}

TEST(ConversionTest, ConversionExceptionIsOutsideBothFamilies) {
  bool byStd = false, byRoot = false, byOwn = false;
  try {
    try {
      try {
        String("nope").intValue();
      } catch (std::exception const&) {
        byStd = true;
      }
    } catch (Exception const&) {
      byRoot = true;
    }
  } catch (String::ConversionException const& e) {
    byOwn = true;
    EXPECT_NE(e.message(), nullptr);
    EXPECT_NE(e.what(), nullptr);
  }
  EXPECT_FALSE(byStd);
  EXPECT_FALSE(byRoot);
  EXPECT_TRUE(byOwn);
}

TEST(StringTest, HashAndPrint) {
  EXPECT_EQ(std::hash<String>()(String("abc")), std::hash<std::string>()("abc"));
  EXPECT_EQ(::testing::PrintToString(String("a b")), "\"a b\"");
}

}  // namespace
}  // namespace vorel
