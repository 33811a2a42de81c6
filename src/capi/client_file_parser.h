// The client-side parse of the statements that name a file on the client machine, where the
// sovan expects a stream:
//
//   COPY t FROM 'in.csv' WITH CSV;       -> COPY t FROM stdin WITH CSV ;        (STMT_TYPE_COPY_IN)
//   copy t to 'out.txt'                  -> copy t to stdout ;                  (STMT_TYPE_COPY_OUT)
//   INSTALL FILE 'func.zip' s1/f1        -> INSTALL FILE f1 IN SCHEMA s1 ;      (STMT_TYPE_INSTALL)
//   DOWNLOAD FILE 'C:\out\f.sql'         -> DOWNLOAD FILE $$f.sql$$ ;           (STMT_TYPE_DOWNLOAD)
//
// The text is cut into tokens, the kind and the local file token are found by a keyword scan, the
// file token must be quoted, and the server statement is rebuilt from the tokens joined by
// blanks. Everything the rebuild puts back must mean what it meant in the text: an E'...' literal
// stays one token, a dollar-quoted or double-quoted text stays whole (doubled quotes inside
// included), and comments ("--" to the line end, "/* */", nested) are dropped, as the line ends
// that ended them are gone from the rebuilt text. A backslash escapes the next character in the
// tokens (the local file token keeps to that); the server may read one in '...' or "..." as an
// ordinary character instead (ESCAPE '\' is then a whole literal), so a COPY whose text the two
// readings cut differently after the file token is rebuilt so that it reads as written under both
// (or refused as a syntax error when no rebuild does).
//
// The local file name is the file token without its quotes; inside it a doubled quote of the
// kind that encloses it stands for one ('it''s.txt' is the file it's.txt); backslashes stay as
// written. Without a server name, INSTALL and DOWNLOAD name the file on the sovan by the alias
// "$$" + base name + "$$"; a base name that would end that dollar quote early (it holds "$$" or
// ends in "$") is a syntax error.
//
// Failures are syntax errors "Syntax error at or near \"<token>\"", reported with SQLSTATE
// 42601 by the callers. Nothing here throws for input of any form (beyond memory exhaustion),
// keeps state or touches a connection.
#ifndef VOREL_CAPI_CLIENT_FILE_PARSER_H
#define VOREL_CAPI_CLIENT_FILE_PARSER_H

#include "base/ptr.h"
#include "base/string.h"
#include "base/vector.h"

namespace vorel::tovo {

// The separators of statement text: blank, CR, LF, tab, "(", ")", "/" and ";". The three of
// "()/" also become tokens of one character.
inline constexpr char kStatementSeparators[] = " \r\n\t()/;";
inline constexpr char kSyntaxErrorPrefix[] = "Syntax error at or near ";
inline constexpr char kSqlStateSyntaxError[] = "42601";

// The tokens of queryStmt, in order, each exactly as written. An empty statement gives one empty
// token.
Ptr<Vector<String>> tokenizeQuery(String const& queryStmt, String const& separators);

// Checks the file token in fileName: true when it is a parameter marker (it begins with "?"; the
// name becomes "?" and the alias stays empty) or a quoted name (the name without its quotes, the
// alias from its base name, empty when it has none).
bool validateFileNameAndExtractAlias(Ref<String> fileName, Ref<String> aliasName);

// The pieces of str between characters of sep; separators and empty pieces are dropped.
Ptr<Vector<String>> tokenize(String str, String sep, bool emptyTokens);

// Each token followed by one blank, then ";".
String reconstructQuery(Ptr<Vector<String>> const& strVector);

// The parse of one client-file statement (without a leading comment). True: outCommandStr holds
// the server statement, outFileName the local file name, stmtType the kind (the values of
// StatementType) and fileIsParameterMarker whether the file was given as a parameter marker.
// False: errorMessage holds the syntax error; outCommandStr, outFileName and
// fileIsParameterMarker are unchanged.
bool extractCopyFileConstructCommand(String const& statement, Ref<String> outCommandStr, Ref<String> outFileName,
                                     Ref<String> errorMessage, Ref<int> stmtType, Ref<bool> fileIsParameterMarker);

// Cuts off a leading comment: optional white space, then "/*" up to the "*/" that closes it
// (comments nest). True with prefix and rest set when the statement starts so; false (nothing
// set) otherwise, also when the comment is never closed.
bool splitLeadingComment(String const& statement, Ref<String> prefix, Ref<String> rest);

// A whole client-file statement as the statement exports receive it.
struct ClientFileStatement {
  bool parsed = false;
  String errorMessage;   // the syntax error when not parsed
  String serverCommand;  // the leading comment, a blank and the rebuilt statement
  String localFile;
  int kind = 0;  // STMT_TYPE_COPY_IN .. STMT_TYPE_DOWNLOAD
  bool fileIsParameterMarker = false;
};

// Splits off a leading comment, parses the rest, and puts the comment back in front of the
// server statement.
ClientFileStatement parseClientFileStatement(String const& statement);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_CLIENT_FILE_PARSER_H
