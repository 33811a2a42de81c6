// The one place where the loopback sovan translates between PostgreSQL's conventions and the
// sovan's, which the client library expects:
//
// 1. Command status of a transaction end. PostgreSQL tags a committed transaction "COMMIT" and
//    an abandoned one "ROLLBACK" (also for the statements END, ABORT and a COMMIT of an aborted
//    transaction); the sovan says "END" and "ABORT". The client follows its transaction state
//    by exactly these texts. Every other tag ("BEGIN" included) passes unchanged.
// 2. Autocommit off (the connection-attributes call). The sovan then keeps the session inside
//    a transaction block: a statement that arrives while the session is idle first opens one
//    (PostgreSQL's BEGIN), so that cursors, which need a block, work, and nothing commits until
//    the client says so. The statement's own command status is reported, not the BEGIN's.
// 3. Plan parameters arrive as SQL literals (dollar-quoted texts or NULL), exactly as the client
//    quoted them. A plan that PostgreSQL holds as a prepared statement runs as
//    EXECUTE <plan>(<literal>, ...); a plan PostgreSQL cannot run through EXECUTE (a cursor
//    declaration, a COPY) runs as its own text with the literals put in place of $1, $2, ...
//    INSTALL and DOWNLOAD plans are kept as text too; the sovan serves them itself.
//
// Nothing else is translated: statements, cursors, COPY and errors are PostgreSQL's own.
#ifndef TESTSOVAN_CONVENTIONS_H
#define TESTSOVAN_CONVENTIONS_H

#include <string>
#include <vector>

namespace testsovan {

// Rule 1: PostgreSQL's command tag as the sovan reports it.
std::string sovanCommandStatus(std::string const& pgCommandTag);

// The first keyword of a statement, upper-cased (ASCII), after white space, comments
// ("--" to the line end and "/* */") and opening parentheses; empty when there is none.
std::string leadingKeyword(std::string const& sql);

// Rule 3: true for a plan text that runs as itself rather than through EXECUTE.
bool runsAsText(std::string const& sql);

// The query of a cursor declaration ("DECLARE name [options] CURSOR [options] FOR query"),
// from its first character; empty when sql is not such a declaration.
std::string declaredQuery(std::string const& sql);

// Rule 3: sql with every placeholder $n (outside string literals, quoted identifiers,
// dollar-quoted texts and comments) replaced by literals[n - 1]. A placeholder without a
// literal is left as it is, so that PostgreSQL reports it.
std::string bindLiterals(std::string const& sql, std::vector<std::string> const& literals);

}  // namespace testsovan

#endif  // TESTSOVAN_CONVENTIONS_H
