#include "capi/client_file_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/statement_context.h"

namespace vorel::tovo {
namespace {

std::string quotedError(std::string const& token) { return std::string(kSyntaxErrorPrefix) + '"' + token + '"'; }

struct Case {
  char const* what;
  std::string statement;
  // Parsed: the server statement, the local file, the kind and whether the file is a marker.
  // Not parsed: error holds the syntax error.
  std::string command;
  std::string file;
  int kind;
  bool marker;
  std::string error;
};

Case ok(char const* what, std::string statement, std::string command, std::string file, int kind, bool marker = false) {
  return Case{what, std::move(statement), std::move(command), std::move(file), kind, marker, ""};
}

Case bad(char const* what, std::string statement, std::string namedToken) {
  return Case{what, std::move(statement), "", "", 0, false, quotedError(namedToken)};
}

void expectCase(Case const& c) {
  String command("unchanged");
  String file("unchanged");
  String error;
  int kind = -1;
  bool marker = false;
  bool const parsed = extractCopyFileConstructCommand(String(c.statement), command, file, error, kind, marker);
  if (c.error.empty()) {
    ASSERT_TRUE(parsed) << c.what << ": " << error;
    EXPECT_EQ(command, c.command) << c.what;
    EXPECT_EQ(file, c.file) << c.what;
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(marker, c.marker) << c.what;
  } else {
    ASSERT_FALSE(parsed) << c.what << ": " << command;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(command, "unchanged") << c.what;
    EXPECT_EQ(file, "unchanged") << c.what;
  }
}

constexpr int kIn = STMT_TYPE_COPY_IN;
constexpr int kOut = STMT_TYPE_COPY_OUT;
constexpr int kInstall = STMT_TYPE_INSTALL;
constexpr int kDownload = STMT_TYPE_DOWNLOAD;

TEST(ClientFileParser, StatementsTheirServerFormAndSyntaxErrors) {
  Case const cases[] = {
      ok("backslashes inside quotes stay", "COPY t FROM 'C:\\data\\in.csv' WITH CSV;", "COPY t FROM stdin WITH CSV ;",
         "C:\\data\\in.csv", kIn),
      ok("keywords in any case, other tokens keep theirs", "copy t to 'out.txt'", "copy t to stdout ;", "out.txt",
         kOut),
      ok("a name in double quotes", "copy T To \"out.txt\"", "copy T To stdout ;", "out.txt", kOut),
      ok("column list and separators", "COPY t(a,b)\n\tFROM '/d/f'", "COPY t ( a,b ) FROM stdin ;", "/d/f", kIn),
      ok("parameter marker", "COPY t FROM ?", "COPY t FROM ? ;", "?", kIn, true),
      ok("anything beginning with ? is the marker", "COPY t FROM ?x", "COPY t FROM ?x ;", "?", kIn, true),
      ok("a quoted ? is a name", "COPY t FROM '?'", "COPY t FROM stdin ;", "?", kIn),
      ok("INSTALL by alias", "INSTALL FILE '/opt/f/func.zip'", "INSTALL FILE $$func.zip$$ ;", "/opt/f/func.zip",
         kInstall),
      ok("INSTALL into a schema", "INSTALL FILE 'func.zip' s1/f1", "INSTALL FILE f1 IN SCHEMA s1 ;", "func.zip",
         kInstall),
      ok("INSTALL under a name", "install file 'func.zip' f1;", "INSTALL FILE f1 ;", "func.zip", kInstall),
      ok("parentheses stay around COPY", "(COPY t FROM 'f')", "( COPY t FROM stdin ) ;", "f", kIn),
      ok("the closing parenthesis is INSTALL's server name", "(INSTALL FILE 'f')", "INSTALL FILE ) ;", "f", kInstall),
      ok("DOWNLOAD by alias", "DOWNLOAD FILE 'C:\\out\\f.sql'", "DOWNLOAD FILE $$f.sql$$ ;", "C:\\out\\f.sql",
         kDownload),
      ok("DOWNLOAD of a server name as written", "DOWNLOAD FILE f.sql 'x'", "DOWNLOAD FILE f.sql ;", "x", kDownload),
      ok("DOWNLOAD from a schema", "DOWNLOAD FILE s1/f1 'x'", "DOWNLOAD FILE f1 FROM SCHEMA s1 ;", "x", kDownload),
      ok("a path that ends in a slash", "INSTALL FILE '/tmp/dir/'", "INSTALL FILE $$dir$$ ;", "/tmp/dir/", kInstall),
      ok("a path of slashes only has no alias", "INSTALL FILE '/'", "INSTALL FILE  ;", "/", kInstall),
      ok("a lone quote is the empty name", "COPY t FROM '", "COPY t FROM stdin ;", "", kIn),
      ok("a backslash before the closing quote escapes it", "COPY t FROM 'C:\\dir\\' x '", "COPY t FROM stdin ;",
         "C:\\dir\\' x ", kIn),
      ok("a final backslash stays in its token", "COPY t FROM 'f' x\\", "COPY t FROM stdin x\\ ;", "f", kIn),
      ok("a quoted server name is copied as written", "INSTALL FILE 'a.zip' \"S 1\"/\"F 1\"",
         "INSTALL FILE \"F 1\" IN SCHEMA \"S 1\" ;", "a.zip", kInstall),
      ok("tokens before the keyword stay in a COPY", "( ( COPY t TO 'f' ) )", "( ( COPY t TO stdout ) ) ;", "f", kOut),
      // Syntax errors name the token at fault.
      bad("empty statement", "", ""),
      bad("separators that are tokens of their own", " \t\r\n();/", "/"),
      bad("blanks only", "   ;", ""),
      bad("no kind keyword", "SELECT 1", "1"),
      bad("no FROM or TO after COPY", "COPY t", "t"),
      bad("nothing after FROM", "COPY t FROM", "FROM"),
      bad("nothing after FILE", "INSTALL FILE", "FILE"),
      bad("the keyword last", "DOWNLOAD", "DOWNLOAD"),
      bad("the first FROM of a query ends the scan", "COPY (SELECT a FROM s) TO 'f'", "s"),
      bad("INSTALL not followed by FILE", "INSTALL x FILE 'f'", "x"),
      bad("DOWNLOAD not followed by FILE", "DOWNLOAD files 'f'", "files"),
      bad("unquoted COPY file", "COPY t FROM f", "f"),
      bad("quotes not matching", "COPY t FROM 'f\"", "'f\""),
      bad("a backslash before the quote runs to the end", "COPY t FROM 'C:\\dir\\' WITH CSV", "'C:\\dir\\' WITH CSV"),
      bad("INSTALL with two tokens after the file", "INSTALL FILE 'f' a b", "a"),
      bad("INSTALL with four tokens after the file", "INSTALL FILE 'f' a / b c", "a"),
      bad("INSTALL schema form without slash", "INSTALL FILE 'f' a b c", "b"),
      bad("unquoted INSTALL file", "INSTALL FILE f", "f"),
      bad("DOWNLOAD with three tokens after FILE", "DOWNLOAD FILE a b 'f'", "a"),
      bad("DOWNLOAD with five tokens after FILE", "DOWNLOAD FILE a / b 'f' c", "a"),
      bad("DOWNLOAD schema form without slash", "DOWNLOAD FILE a b c 'f'", "b"),
      bad("unquoted DOWNLOAD file, alias form", "DOWNLOAD FILE y", "y"),
      bad("unquoted DOWNLOAD file, name form", "DOWNLOAD FILE x y", "y"),
      bad("unquoted DOWNLOAD file, schema form", "DOWNLOAD FILE s/n y", "y"),
  };
  for (Case const& c : cases) expectCase(c);
}

// What the rebuild from tokens must not change: the rest of the statement means what it meant.
TEST(ClientFileParser, TheRebuildKeepsWhatTheStatementSays) {
  Case const cases[] = {
      ok("an E'' literal is one token", "COPY t FROM 'f' WITH DELIMITER E'\\t'",
         "COPY t FROM stdin WITH DELIMITER E'\\t' ;", "f", kIn),
      ok("an e'' literal with an escaped quote", "copy t from 'f' (delimiter e'\\'')",
         "copy t from stdin ( delimiter e'\\'' ) ;", "f", kIn),
      ok("a -- comment ends at its line end", "COPY t FROM 'f' -- load it\nWITH CSV", "COPY t FROM stdin WITH CSV ;",
         "f", kIn),
      ok("a -- comment at the very end", "COPY t TO 'f' -- 'x' ( y", "COPY t TO stdout ;", "f", kOut),
      ok("a -- comment glued to a token", "COPY t FROM 'f' CSV--x\nHEADER", "COPY t FROM stdin CSV HEADER ;", "f", kIn),
      ok("a block comment, nested", "COPY t FROM 'f' /* a /* b */ c */ WITH CSV", "COPY t FROM stdin WITH CSV ;", "f",
         kIn),
      ok("a comment before the file token", "COPY t FROM /* the file: */ 'f'", "COPY t FROM stdin ;", "f", kIn),
      ok("dashes and stars inside quotes are no comment", "COPY t FROM '/a/*--b' NULL '--'",
         "COPY t FROM stdin NULL '--' ;", "/a/*--b", kIn),
      ok("a dollar-quoted text stays whole", "COPY (SELECT $$a (b) / c; d$$) TO 'f'",
         "COPY ( SELECT $$a (b) / c; d$$ ) TO stdout ;", "f", kOut),
      ok("a tagged dollar quote", "COPY (SELECT $x$ it's $$ ) $x$ AS v) TO 'f'",
         "COPY ( SELECT $x$ it's $$ ) $x$ AS v ) TO stdout ;", "f", kOut),
      ok("$1 is no dollar quote", "COPY (SELECT $1) TO 'f'", "COPY ( SELECT $1 ) TO stdout ;", "f", kOut),
      ok("a double-quoted name with blanks and separators", "COPY \"my (t); x\" FROM 'f'",
         "COPY \"my (t); x\" FROM stdin ;", "f", kIn),
      ok("a doubled double quote inside a double-quoted name", "COPY \"a\"\"b\" FROM 'f'",
         "COPY \"a\"\"b\" FROM stdin ;", "f", kIn),
      ok("a dollar-quoted INSTALL name", "INSTALL FILE 'f.zip' $$my f$$", "INSTALL FILE $$my f$$ ;", "f.zip", kInstall),
      // The server takes a backslash in '..' or ".." as an ordinary character: '\' is a whole
      // literal to it, and the blanks of the rebuild must not land inside the next one.
      ok("a '' literal ending in a backslash", "COPY t FROM 'f.csv' WITH (FORMAT csv, ESCAPE '\\', NULL 'NA')",
         "COPY t FROM stdin WITH ( FORMAT csv, ESCAPE '\\' , NULL 'NA' ) ;", "f.csv", kIn),
      ok("a \"\" name ending in a backslash", "COPY t TO 'f' (FORMAT csv, FORCE_QUOTE (\"a\\\", \"b\"))",
         "COPY t TO stdout ( FORMAT csv, FORCE_QUOTE ( \"a\\\" , \"b\" ) ) ;", "f", kOut),
      ok("a '' literal ending in a backslash, nothing quoted after it", "COPY t FROM 'f' CSV ESCAPE '\\' HEADER",
         "COPY t FROM stdin CSV ESCAPE '\\' HEADER ;", "f", kIn),
      // Where the server reads backslashes in '..' as escapes, 'it\'s' is one literal.
      ok("a backslash escape in a '' literal", "COPY t FROM 'f' NULL 'it\\'s' CSV",
         "COPY t FROM stdin NULL 'it\\'s' CSV ;", "f", kIn),
      // Complete under both readings, and different under each: no rebuild can say both.
      bad("a text the two readings of a backslash take apart differently", "COPY t FROM 'f' N '\\'x'\\'", "'\\'x'"),
  };
  for (Case const& c : cases) expectCase(c);
}

TEST(ClientFileParser, QuotesAndDollarsInsideLocalFileNames) {
  Case const cases[] = {
      ok("a doubled single quote stands for one", "COPY t FROM 'it''s.txt'", "COPY t FROM stdin ;", "it's.txt", kIn),
      ok("the alias of a name with a quote", "INSTALL FILE '/d/it''s.zip'", "INSTALL FILE $$it's.zip$$ ;",
         "/d/it's.zip", kInstall),
      ok("a doubled double quote in a double-quoted name", "COPY t TO \"a\"\"b.txt\"", "COPY t TO stdout ;", "a\"b.txt",
         kOut),
      ok("single quotes stay doubled in a double-quoted name", "COPY t TO \"it''s\"", "COPY t TO stdout ;", "it''s",
         kOut),
      ok("a $ inside the base name is no quote end", "INSTALL FILE '/d/a$b.zip'", "INSTALL FILE $$a$b.zip$$ ;",
         "/d/a$b.zip", kInstall),
      ok("$$ in a directory does not matter", "INSTALL FILE '/d$$/a.zip'", "INSTALL FILE $$a.zip$$ ;", "/d$$/a.zip",
         kInstall),
      ok("$$ is fine when a server name is given", "INSTALL FILE 'a$$b' f1", "INSTALL FILE f1 ;", "a$$b", kInstall),
      ok("$$ is fine in a COPY file", "COPY t FROM 'a$$b$'", "COPY t FROM stdin ;", "a$$b$", kIn),
      bad("$$ in an INSTALL alias", "INSTALL FILE '/d/a$$b.zip'", "'/d/a$$b.zip'"),
      bad("$ at the end of an INSTALL alias", "INSTALL FILE 'ab$'", "'ab$'"),
      bad("$$ in a DOWNLOAD alias", "DOWNLOAD FILE 'x$$; DROP TABLE t; --'", "'x$$; DROP TABLE t; --'"),
      bad("$ at the end of a DOWNLOAD alias", "DOWNLOAD FILE 'C:\\d\\x$'", "'C:\\d\\x$'"),
      ok("parameter marker for INSTALL", "INSTALL FILE ?", "INSTALL FILE  ;", "?", kInstall, true),
      ok("parameter marker for DOWNLOAD", "DOWNLOAD FILE f1 ?", "DOWNLOAD FILE f1 ;", "?", kDownload, true),
  };
  for (Case const& c : cases) expectCase(c);
}

TEST(ClientFileParser, TokenizerPieces) {
  struct TokenCase {
    std::string text;
    std::vector<std::string> tokens;
  } const cases[] = {
      {"", {""}},
      {"  ;\n", {}},
      {"a(b)/c", {"a", "(", "b", ")", "/", "c"}},
      {"a  ((  b", {"a", "(", "(", "b"}},
      {"E'x' 'y'z", {"E'x'", "'y'", "z"}},
      {"ab'x'", {"ab", "'x'"}},
      {"'a b''c'", {"'a b''c'"}},
      {"\"a 'b\"", {"\"a 'b\""}},
      // An escape pair after a separator stays in the token of the next characters.
      {"a \\x  b", {"a", "\\xb"}},
      {"a \\x ( b", {"a", "(", "b"}},
      {"x\\", {"x\\"}},
      {"$$a$$b", {"$$a$$", "b"}},
      {"$t$ unclosed", {"$t$ unclosed"}},
      {"a$$b$$", {"a$$b$$"}},
      {"a -- c\nb /* d */ c", {"a", "b", "c"}},
  };
  for (auto const& c : cases) {
    Ptr<Vector<String>> tokens = tokenizeQuery(String(c.text), kStatementSeparators);
    std::vector<std::string> got(tokens->begin(), tokens->end());
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  Ptr<Vector<String>> empty = Vector<String>::newInstance();
  EXPECT_EQ(reconstructQuery(empty), ";");
  Ptr<Vector<String>> pieces = tokenize("\\\\a\\/b//", "\\/", false);
  EXPECT_EQ(std::vector<std::string>(pieces->begin(), pieces->end()), (std::vector<std::string>{"a", "b"}));
}

TEST(ClientFileParser, LeadingCommentEndsAtItsOwnClose) {
  struct CommentCase {
    std::string statement;
    std::string command;  // empty: the statement does not parse
    std::string file;
  } const cases[] = {
      {"/* load */ COPY t FROM 'f'", "/* load */ COPY t FROM stdin ;", "f"},
      {"  /* a\n b */\nCOPY t FROM 'f'", "  /* a\n b */ COPY t FROM stdin ;", "f"},
      // The first "*/" that closes the comment, not the last one of the text.
      {"/* c */ COPY t FROM '/a/*/b'", "/* c */ COPY t FROM stdin ;", "/a/*/b"},
      {"/* a /* nested */ still */ COPY t TO 'x*/y'", "/* a /* nested */ still */ COPY t TO stdout ;", "x*/y"},
      {"/* a */ /* b */ INSTALL FILE 'f.zip'", "/* a */ INSTALL FILE $$f.zip$$ ;", "f.zip"},
      {"/* never closed COPY t FROM 'f'", "", ""},
  };
  for (auto const& c : cases) {
    ClientFileStatement const parsed = parseClientFileStatement(String(c.statement));
    if (c.command.empty()) {
      EXPECT_FALSE(parsed.parsed) << c.statement;
      continue;
    }
    ASSERT_TRUE(parsed.parsed) << c.statement << ": " << parsed.errorMessage;
    EXPECT_EQ(parsed.serverCommand, c.command) << c.statement;
    EXPECT_EQ(parsed.localFile, c.file) << c.statement;
  }
  String prefix("unchanged");
  String rest("unchanged");
  EXPECT_FALSE(splitLeadingComment(String("COPY t FROM 'f' /* x */"), prefix, rest));
  EXPECT_EQ(prefix, "unchanged");
}

}  // namespace
}  // namespace vorel::tovo
