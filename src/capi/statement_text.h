// What the statement layer reads from and writes into SQL text: the classifiers that decide how a
// statement is run (query through a cursor, FOR UPDATE refused under autocommit, client-file
// statements), and every SQL text the layer generates itself (cursor declaration, FETCH, CLOSE,
// the text of an empty statement, dollar-quoted parameter values).
#pragma once

#include "base/string.h"

namespace vorel::tovo {

// Each classifier looks at the text up to its first NUL, without surrounding white space, by its
// patterns matched against the whole of it; a text that does not start with a comment part is
// matched in one pass by the same shapes (core/statement_shape.h).

// A SELECT that ends in a FOR UPDATE clause (only blanks and semicolons after UPDATE).
bool isSelectForUpdate(String const& statement);

// A query: SELECT or WITH, after an optional leading /* ... */ part and opening parentheses.
bool isSelectStatement(String const& statement);

// A COPY, or an INSTALL or DOWNLOAD that names a FILE.
bool isCopyLikeStatement(String const& statement);

// Every trailing FOR UPDATE clause (at the end of the text or of a line) becomes ";".
String trimForUpdate(String statement);

// "FETCH NEXT FROM c" for an updatable cursor, else "FETCH <numRows> FROM c".
String formatFetchSqlCommand(bool isUpdatableCursor, int numRows, String const& cursorName);

// "DECLARE <cursor> CURSOR FOR <statement>" and "CLOSE <cursor>".
String formatDeclareCursorSqlCommand(String const& cursorName, String const& statement);
String formatCloseCursorSqlCommand(String const& cursorName);

// The text sent for a statement: an empty text becomes ";", anything else stays. The result is
// statement itself or a text that lives as long as the library.
String const& statementOrEmptyStatement(String const& statement);

// length random letters 'a' to 'y' from the random source (length > 0).
String getRandomString(int length);

// One plan parameter as SQL text: null becomes NULL; any other value is dollar-quoted with a
// random tag that does not occur in it after a '$', so the value cannot end the quote early.
String quoteParameterValue(char const* value);

// The random source of getRandomString: the C runtime's rand() unless a test replaces it (null
// restores rand()). The library never seeds it.
using RandomSource = int (*)();
void randomSourceIs(RandomSource source);

// A cursor name goes into DECLARE, FETCH and CLOSE texts unchanged, so it must be one SQL
// identifier: letters, digits, '_' and '$', not starting with a digit or '$', or a double-quoted
// identifier whose inner quotes are doubled, and not the keyword ALL in any case. Anything else
// could change what the text does.
bool isValidCursorName(String const& cursorName);

}  // namespace vorel::tovo
