// The COPY statements written for the COPY exports, and the refusal of driver texts that would
// change what such a statement does.
#include "capi/copy_command_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/exception.h"

namespace vorel::tovo {
namespace {

tovoCopyFormat format(TovoCopyMode mode, char const* delimiter = nullptr, char const* nullString = nullptr,
                      char const* quote = nullptr, char const* escape = nullptr) {
  tovoCopyFormat f{};
  f.copyMode = mode;
  f.delimiterChar = const_cast<char*>(delimiter);
  f.nullString = const_cast<char*>(nullString);
  f.quoteChar = const_cast<char*>(quote);
  f.escapeChar = const_cast<char*>(escape);
  return f;
}

tovoErrorLoggingInfo errorLogging(char const* schema, char const* table, char const* label, int32_t limit,
                                  bool skip = false) {
  tovoErrorLoggingInfo info{};
  info.elSchema = const_cast<char*>(schema);
  info.elTable = const_cast<char*>(table);
  info.elLabel = const_cast<char*>(label);
  info.elLimit = limit;
  info.skipMalformedTuples = skip;
  return info;
}

// "SQLSTATE message [detail]" of a refusal, "" when there is none; the record is freed.
std::string refusalOf(tovoErrorInfo* err) {
  if (err == nullptr) return "";
  std::string text = std::string(err->sqlStateCode) + " " + err->errorMsg;
  if (err->detail[0] != '\0') text += std::string(" [") + err->detail + "]";
  tovo_freeErrorInfo(err);
  return text;
}

TEST(CopyCommandTextTest, ExamplesAreWrittenExactly) {
  tovoCopyFormat const csvComma = format(TovoCopyCsv, ",");
  EXPECT_EQ(TranslateCopyInCommandString(&csvComma, nullptr, "t", "", false),
            "COPY t FROM STDIN WITH DELIMITER AS E',' CSV ;");
  tovoCopyFormat const text = format(TovoCopyText);
  EXPECT_EQ(TranslateCopyOutCommandString(&text, "t", ""), "COPY t TO STDOUT ;");
  tovoCopyFormat const bar = format(TovoCopyText, "|", "");
  tovoErrorLoggingInfo const logging = errorLogging("s", "errs", "run1", 5);
  EXPECT_EQ(TranslateCopyInCommandString(&bar, &logging, "sales", "a, b", true),
            "COPY sales (a, b) FROM STDIN WITH DELIMITER AS E'|' NULL AS E'' AUTOPARTITION LOG ERRORS INTO s.errs "
            "WITH LABEL 'run1' ERRORLIMIT 5 ;");
}

TEST(CopyCommandTextTest, OptionsAppearOnlyUnderTheirConditions) {
  struct Case {
    char const* name;
    tovoCopyFormat format;
    bool withLogging;
    tovoErrorLoggingInfo logging;
    bool autoPart;
    char const* copyIn;
    char const* copyOut;
  } const cases[] = {
      {"nothing", format(TovoCopyText), false, {}, false, "COPY t (c) FROM STDIN ;", "COPY t (c) TO STDOUT ;"},
      {"csv with quote and escape", format(TovoCopyCsv, nullptr, nullptr, "\"", "\\\\"), false, {}, false,
       "COPY t (c) FROM STDIN WITH CSV QUOTE AS E'\"' ESCAPE AS E'\\\\' ;",
       "COPY t (c) TO STDOUT WITH CSV QUOTE AS E'\"' ESCAPE AS E'\\\\' ;"},
      {"text ignores quote and escape", format(TovoCopyText, nullptr, nullptr, "\"", "\\\\"), false, {}, false,
       "COPY t (c) FROM STDIN ;", "COPY t (c) TO STDOUT ;"},
      {"empty delimiter", format(TovoCopyText, ""), false, {}, false, "COPY t (c) FROM STDIN WITH DELIMITER AS E'' ;",
       "COPY t (c) TO STDOUT WITH DELIMITER AS E'' ;"},
      {"tab as backslash-t", format(TovoCopyText, "\\t", "\\\\N"), false, {}, false,
       "COPY t (c) FROM STDIN WITH DELIMITER AS E'\\t' NULL AS E'\\\\N' ;",
       "COPY t (c) TO STDOUT WITH DELIMITER AS E'\\t' NULL AS E'\\\\N' ;"},
      {"nowhere drops the rest", format(TovoCopyText), true, errorLogging("s", "e", "l", 9, true), false,
       "COPY t (c) FROM STDIN WITH LOG ERRORS NOWHERE ;", "COPY t (c) TO STDOUT ;"},
      {"schema without table", format(TovoCopyText), true, errorLogging("s", nullptr, "l", 0), false,
       "COPY t (c) FROM STDIN WITH LOG ERRORS WITH LABEL 'l' ;", "COPY t (c) TO STDOUT ;"},
      {"empty texts are absent", format(TovoCopyText), true, errorLogging("", "", "", 0), false,
       "COPY t (c) FROM STDIN WITH LOG ERRORS ;", "COPY t (c) TO STDOUT ;"},
      {"table without schema, negative limit", format(TovoCopyText), true, errorLogging(nullptr, "e", nullptr, -1),
       false, "COPY t (c) FROM STDIN WITH LOG ERRORS INTO e ERRORLIMIT -1 ;", "COPY t (c) TO STDOUT ;"},
      {"smallest limit", format(TovoCopyText), true, errorLogging(nullptr, nullptr, nullptr, INT32_MIN), false,
       "COPY t (c) FROM STDIN WITH LOG ERRORS ERRORLIMIT -2147483648 ;", "COPY t (c) TO STDOUT ;"},
      {"autopartition", format(TovoCopyCsv), false, {}, true, "COPY t (c) FROM STDIN WITH CSV AUTOPARTITION ;",
       "COPY t (c) TO STDOUT WITH CSV ;"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranslateCopyInCommandString(&c.format, c.withLogging ? &c.logging : nullptr, "t", "c", c.autoPart),
              c.copyIn);
    EXPECT_EQ(TranslateCopyOutCommandString(&c.format, "t", "c"), c.copyOut);
  }
}

TEST(CopyCommandTextTest, BuilderRefusesWhatTheChecksRefuseWithoutEndingTheProcess) {
  tovoCopyFormat const binary = format(TovoCopyBinary);
  tovoCopyFormat const text = format(TovoCopyText);
  EXPECT_THROW(TranslateCopyOutCommandString(&binary, "t", ""), InvalidArgument);
  EXPECT_THROW(TranslateCopyInCommandString(&text, nullptr, "", "", false), InvalidArgument);
}

TEST(CopyCommandTextTest, SoundNamesAndTextsPass) {
  struct Case {
    char const* table;
    char const* columns;
    tovoCopyFormat format;
  } const cases[] = {
      {"t", "", format(TovoCopyText)},
      {"_t1$", "a,b", format(TovoCopyText)},
      {"s.t", " a , b\t,c ", format(TovoCopyText)},
      {"\"My \"\"odd\"\" table\"", "\"col, one\", \"b\"\"\"", format(TovoCopyText)},
      {"\"s.x\".\"t y\"", "c", format(TovoCopyText)},
      {"sch\xc3\xa9ma.t\xc3\xa4\x62le", "\xc3\xa4", format(TovoCopyText)},
      {"t", "", format(TovoCopyCsv, ",", "", "\"", "\\\\")},
      {"t", "", format(TovoCopyCsv, "\\t", "\\\\N", "''", "\\'")},
      {"t", "", format(TovoCopyText, "|", "NULL", "'", "\\")},  // text mode does not use quote and escape
      {"t", "", format(static_cast<TovoCopyMode>(7), ",")},         // an unknown mode is the text mode
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(refusalOf(refuseCopyOutArguments(&c.format, c.table, c.columns)), "");
    tovoErrorLoggingInfo const logging = errorLogging("\"err s\"", "e1", "it''s run 1", 3);
    EXPECT_EQ(refusalOf(refuseCopyInArguments(&c.format, &logging, c.table, c.columns)), "");
  }
  // With NOWHERE the target and the label are not written, so they are not looked at.
  tovoCopyFormat const text = format(TovoCopyText);
  tovoErrorLoggingInfo const nowhere = errorLogging("x;", "y z", "'", 1, true);
  EXPECT_EQ(refusalOf(refuseCopyInArguments(&text, &nowhere, "t", "")), "");
}

// Every refusal the COPY exports give before anything is sent.
TEST(CopyCommandTextTest, TextsThatWouldChangeTheStatementAreRefused) {
  tovoCopyFormat const text = format(TovoCopyText);
  struct Case {
    char const* name;
    tovoCopyFormat const* format;
    tovoErrorLoggingInfo logging;
    bool withLogging;
    char const* table;
    char const* columns;
    char const* refusal;
  };
  tovoCopyFormat const binary = format(TovoCopyBinary);
  tovoCopyFormat const quoteInDelimiter = format(TovoCopyText, "'");
  tovoCopyFormat const endingBackslash = format(TovoCopyText, ",", "\\");
  tovoCopyFormat const injectedNull = format(TovoCopyText, nullptr, "x' CSV QUOTE AS E'y");
  tovoCopyFormat const csvQuote = format(TovoCopyCsv, nullptr, nullptr, "\\\\'");
  tovoCopyFormat const csvEscape = format(TovoCopyCsv, nullptr, nullptr, nullptr, "a\\");
  // 0x95 0x5C is one character in SJIS: the server sees no backslash before the quote.
  tovoCopyFormat const multibyteNull = format(TovoCopyText, nullptr, "\x95\\' ; DROP TABLE t; --");
  tovoCopyFormat const multibyteDelimiter = format(TovoCopyText, "\xe9\\\\");
  Case const cases[] = {
      {"null format", nullptr, {}, false, "t", "", "XX000 The COPY format is a null pointer"},
      {"binary", &binary, {}, false, "t", "", "0A000 COPY in binary mode is not supported"},
      {"null table", &text, {}, false, nullptr, "", "XX000 The table name is a null pointer"},
      {"empty table", &text, {}, false, "", "", "42602 Invalid table name for COPY"},
      {"statement in the table", &text, {}, false, "t; DROP TABLE u", "",
       "42602 Invalid table name for COPY [t; DROP TABLE u]"},
      {"three parts", &text, {}, false, "a.b.c", "", "42602 Invalid table name for COPY [a.b.c]"},
      {"blank around the dot", &text, {}, false, "s . t", "", "42602 Invalid table name for COPY [s . t]"},
      {"digit first", &text, {}, false, "1t", "", "42602 Invalid table name for COPY [1t]"},
      {"unclosed quote", &text, {}, false, "\"t", "", "42602 Invalid table name for COPY [\"t]"},
      {"lone quote inside", &text, {}, false, "\"a\"b\"", "", "42602 Invalid table name for COPY [\"a\"b\"]"},
      {"empty quoted", &text, {}, false, "\"\"", "", "42602 Invalid table name for COPY [\"\"]"},
      {"null columns", &text, {}, false, "t", nullptr, "XX000 The column list is a null pointer"},
      {"columns closing the group", &text, {}, false, "t", "a) FROM STDIN; DROP TABLE t; --", nullptr},
      {"empty column", &text, {}, false, "t", "a,,b", "42602 Invalid column list for COPY [a,,b]"},
      {"trailing comma", &text, {}, false, "t", "a,", "42602 Invalid column list for COPY [a,]"},
      {"qualified column", &text, {}, false, "t", "t.a", "42602 Invalid column list for COPY [t.a]"},
      {"only blanks", &text, {}, false, "t", "  ", "42602 Invalid column list for COPY [  ]"},
      {"quote in the delimiter", &quoteInDelimiter, {}, false, "t", "", "22023 Invalid delimiter for COPY [']"},
      {"backslash ending the null string", &endingBackslash, {}, false, "t", "",
       "22023 Invalid null string for COPY [\\]"},
      {"statement in the null string", &injectedNull, {}, false, "t", "",
       "22023 Invalid null string for COPY [x' CSV QUOTE AS E'y]"},
      {"escaped backslash then quote", &csvQuote, {}, false, "t", "", "22023 Invalid quote for COPY [\\\\']"},
      {"backslash ending the escape", &csvEscape, {}, false, "t", "", "22023 Invalid escape for COPY [a\\]"},
      {"backslash behind a high byte", &multibyteNull, {}, false, "t", "",
       "22023 Invalid null string for COPY [\x95\\' ; DROP TABLE t; --]"},
      {"escaped backslash behind a high byte", &multibyteDelimiter, {}, false, "t", "",
       "22023 Invalid delimiter for COPY [\xe9\\\\]"},
      {"error table with a statement", &text, errorLogging(nullptr, "e; DROP TABLE t", nullptr, 0), true, "t", "",
       "42602 Invalid error logging table name for COPY [e; DROP TABLE t]"},
      {"error schema with a blank", &text, errorLogging("a b", "e", nullptr, 0), true, "t", "",
       "42602 Invalid error logging table name for COPY [a b.e]"},
      {"error table qualified twice", &text, errorLogging("s", "x.e", nullptr, 0), true, "t", "",
       "42602 Invalid error logging table name for COPY [s.x.e]"},
      {"unpaired quote in the label", &text, errorLogging(nullptr, nullptr, "it's", 0), true, "t", "",
       "22023 Invalid error logging label for COPY [it's]"},
      {"label closing its literal", &text, errorLogging(nullptr, nullptr, "x' ERRORLIMIT 1 --", 0), true, "t", "",
       "22023 Invalid error logging label for COPY [x' ERRORLIMIT 1 --]"},
      {"three quotes in the label", &text, errorLogging(nullptr, nullptr, "a'''b", 0), true, "t", "",
       "22023 Invalid error logging label for COPY [a'''b]"},
      // A server that reads backslashes in '..' as escapes (standard_conforming_strings off) would
      // end the literal at the doubled quote.
      {"backslash before a doubled quote in the label", &text,
       errorLogging(nullptr, nullptr, "\\'' ; DROP TABLE t; --", 0), true, "t", "",
       "22023 Invalid error logging label for COPY [\\'' ; DROP TABLE t; --]"},
      {"backslash in the label", &text, errorLogging(nullptr, nullptr, "C:\\runs", 0), true, "t", "",
       "22023 Invalid error logging label for COPY [C:\\runs]"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const expected =
        c.refusal != nullptr ? c.refusal : std::string("42602 Invalid column list for COPY [") + c.columns + "]";
    EXPECT_EQ(refusalOf(refuseCopyInArguments(c.format, c.withLogging ? &c.logging : nullptr, c.table, c.columns)),
              expected);
    if (!c.withLogging) {
      EXPECT_EQ(refusalOf(refuseCopyOutArguments(c.format, c.table, c.columns)), expected);
    }
  }
}

}  // namespace
}  // namespace vorel::tovo
