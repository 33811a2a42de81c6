// The COPY statements the library writes for the COPY exports, and the checks that the driver's
// texts make a statement that does only what they say.
//
//   COPY <table> [(<columns>) ](FROM STDIN |TO STDOUT )[WITH <options>];
//   COPY IN options, each under its condition, in this order:
//     DELIMITER AS E'..' NULL AS E'..' [CSV [QUOTE AS E'..' ][ESCAPE AS E'..' ]]AUTOPARTITION
//     LOG ERRORS (NOWHERE |[INTO [<schema>.]<table> ][WITH LABEL '..' ][ERRORLIMIT <n> ])
//   COPY OUT options: the delimiter, null, CSV, quote and escape items only.
// e.g. «COPY sales (a, b) FROM STDIN WITH DELIMITER AS E'|' NULL AS E'' AUTOPARTITION LOG ERRORS
// INTO s.errs WITH LABEL 'run1' ERRORLIMIT 5 ;».
//
// The builders place the driver's texts as they stand; the checks run first and refuse:
//   the binary mode                                  "0A000"
//   a table or error-logging table that is not an identifier, optionally schema-qualified,
//   each part plain (letter or underscore, then letters, digits, underscores, dollars) or
//   double-quoted (with "" inside); a column list that is not a comma-separated list of such
//   unqualified identifiers (blanks around the commas allowed); an empty table name  "42602"
//   a delimiter, null, quote or escape text that is not a well-formed body of an E'..' literal
//   (an unescaped single quote, a lone backslash at the end, a backslash right behind a byte of
//   0x80 or above, which some client encodings make one character with it); a label with an
//   unpaired single quote or a backslash                                     "22023"
//   a null format, table name or column list                                 "XX000"
#ifndef VOREL_CAPI_COPY_COMMAND_TEXT_H
#define VOREL_CAPI_COPY_COMMAND_TEXT_H

#include "base/string.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

enum TovoCopyDirection { TovoCopyIn = 0, TovoCopyOut = 1 };

// "COPY " table " " ["(" columns ") "] "FROM STDIN "|"TO STDOUT " ["WITH " option] ";".
// Throws InvalidArgument for the binary mode or an empty table name (the checks refuse both
// first).
String TranslateCopyCommandString(tovoCopyFormat const* format, String const& tablename, String const& columns,
                                  TovoCopyDirection direction, String const& option);
String TranslateCopyInOptionString(tovoCopyFormat const* format, tovoErrorLoggingInfo const* errorLogInfo,
                                   bool autoPart);
String TranslateCopyOutOptionString(tovoCopyFormat const* format);
String TranslateCopyInCommandString(tovoCopyFormat const* format, tovoErrorLoggingInfo const* errorLogInfo,
                                    String const& tablename, String const& columns, bool autoPart);
String TranslateCopyOutCommandString(tovoCopyFormat const* format, String const& tablename, String const& columns);

// The refusal of a COPY IN's arguments (elInfo may be null), or null when they are sound. The
// caller owns the record.
tovoErrorInfo* refuseCopyInArguments(tovoCopyFormat const* format, tovoErrorLoggingInfo const* elInfo,
                                     char const* tablename, char const* columns);
// The same for a COPY OUT.
tovoErrorInfo* refuseCopyOutArguments(tovoCopyFormat const* format, char const* tablename, char const* columns);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_COPY_COMMAND_TEXT_H
