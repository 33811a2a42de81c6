// The two clauses of the client library's COPY IN statements that PostgreSQL does not know,
// recognised and dropped, so that every statement the library's COPY exports write runs on
// PostgreSQL:
//
//   COPY <table> [(<columns>)] FROM STDIN [WITH [DELIMITER AS E'..'] [NULL AS E'..']
//     [CSV [QUOTE AS E'..'] [ESCAPE AS E'..']] [AUTOPARTITION]
//     [LOG ERRORS (NOWHERE | [INTO [<schema>.]<table>] [WITH LABEL '..'] [ERRORLIMIT <n>])]] ;
//
// (keywords in any case, blanks where the library writes them). Only that grammar is recognised:
// any other text, also one that mentions these words elsewhere, is left as it stands for
// PostgreSQL to judge. The sovan logs what it dropped.
#ifndef TESTSOVAN_COPY_CLAUSES_H
#define TESTSOVAN_COPY_CLAUSES_H

#include <string>

namespace testsovan {

struct CopyClauses {
  std::string statement;  // what PostgreSQL runs
  std::string dropped;    // the clauses taken out, as they stood, blank-separated; "" for none
};

CopyClauses dropLibraryCopyClauses(std::string const& statement);

}  // namespace testsovan

#endif  // TESTSOVAN_COPY_CLAUSES_H
