/*
 * tovo_example: connects to a sovan, runs one query and prints its rows as a table.
 *
 *   TOVO_PASSWORD=secret tovo_example HOST PORT DATABASE USER "SELECT ..."
 *
 * The password is read from the environment so that it does not show in the process list.
 * Rows arrive in PostgreSQL's wire layout: the row header holds a RowDescription body (the
 * column names) and each row a DataRow body (the column values as text, or NULL).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tovo/tovo.h"

enum { kBatchRows = 500, kMaxColumns = 256 };

typedef struct Table {
  int columns;
  char* names[kMaxColumns];
  size_t widths[kMaxColumns];
  char** cells; /* rows * columns texts; NULL stands for SQL NULL */
  size_t rows;
  size_t capacity;
} Table;

static uint32_t readUint32(const unsigned char* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static int readInt16(const unsigned char* p) { return (int16_t)(((unsigned)p[0] << 8) | p[1]); }

static char* copyBytes(const unsigned char* p, size_t n) {
  char* text = malloc(n + 1);
  if (text == NULL) exit(3);
  memcpy(text, p, n);
  text[n] = '\0';
  return text;
}

/* The column names of a row header; 0 on success. */
static int readHeader(Table* table, const char* rowHeader) {
  const unsigned char* p = (const unsigned char*)rowHeader;
  uint32_t len = readUint32(p);
  const unsigned char* body = p + 4;
  const unsigned char* end = body + len;
  if (len < 2) return len == 0 ? 0 : -1;
  table->columns = readInt16(body);
  if (table->columns < 0 || table->columns > kMaxColumns) return -1;
  body += 2;
  for (int c = 0; c < table->columns; ++c) {
    const unsigned char* nul = memchr(body, '\0', (size_t)(end - body));
    if (nul == NULL || end - (nul + 1) < 18) return -1;
    table->names[c] = copyBytes(body, (size_t)(nul - body));
    table->widths[c] = strlen(table->names[c]);
    body = nul + 1 + 18; /* table OID, column number, type OID, size, modifier, format */
  }
  return 0;
}

/* Adds one DataRow to the table; 0 on success. */
static int addRow(Table* table, const char* row) {
  const unsigned char* p = (const unsigned char*)row;
  uint32_t len = readUint32(p);
  const unsigned char* body = p + 4;
  const unsigned char* end = body + len;
  if (table->columns == 0 || len < 2 || readInt16(body) != table->columns) return -1;
  body += 2;
  if (table->rows == table->capacity) {
    table->capacity = table->capacity ? table->capacity * 2 : 64;
    table->cells = realloc(table->cells, table->capacity * (size_t)table->columns * sizeof(char*));
    if (table->cells == NULL) exit(3);
  }
  char** cells = table->cells + table->rows * (size_t)table->columns;
  for (int c = 0; c < table->columns; ++c) {
    if (end - body < 4) return -1;
    int32_t n = (int32_t)readUint32(body);
    body += 4;
    if (n < 0) {
      cells[c] = NULL;
    } else {
      if (end - body < n) return -1;
      cells[c] = copyBytes(body, (size_t)n);
      body += n;
    }
    size_t width = cells[c] ? strlen(cells[c]) : 4;
    if (width > table->widths[c]) table->widths[c] = width;
  }
  table->rows++;
  return 0;
}

static void printRule(const Table* table) {
  for (int c = 0; c < table->columns; ++c) {
    fputc('+', stdout);
    for (size_t i = 0; i < table->widths[c] + 2; ++i) fputc('-', stdout);
  }
  puts("+");
}

static void printLine(const Table* table, char* const* texts) {
  for (int c = 0; c < table->columns; ++c) {
    const char* text = texts[c] ? texts[c] : "NULL";
    printf("| %-*s ", (int)table->widths[c], text);
  }
  puts("|");
}

static void printTable(const Table* table) {
  printRule(table);
  printLine(table, table->names);
  printRule(table);
  for (size_t r = 0; r < table->rows; ++r) printLine(table, table->cells + r * (size_t)table->columns);
  printRule(table);
  printf("(%zu row%s)\n", table->rows, table->rows == 1 ? "" : "s");
}

static void freeTable(Table* table) {
  for (int c = 0; c < table->columns; ++c) free(table->names[c]);
  for (size_t i = 0; i < table->rows * (size_t)table->columns; ++i) free(table->cells[i]);
  free(table->cells);
}

/* Prints a failed outcome; true when err is a success. The record is released. */
static bool check(tovoErrorInfo* err, const char* what) {
  bool ok = tovo_isSuccess(err);
  if (!ok) fprintf(stderr, "%s failed: %s (SQLSTATE %s)\n", what, err->errorMsg, err->sqlStateCode);
  tovo_freeErrorInfo(err);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: TOVO_PASSWORD=... %s HOST PORT DATABASE USER QUERY\n", argv[0]);
    return 2;
  }
  const char* password = getenv("TOVO_PASSWORD");
  void* conn = tovo_getConnectionContext();
  int status = 1;
  if (!check(tovo_authenticate(conn, argv[1], atoi(argv[2]), argv[3], argv[4], password ? password : ""),
             "authenticate")) {
    tovo_disconnect(conn);
    return 1;
  }
  void* stmt = tovo_getStatementContext(conn);
  Table table;
  memset(&table, 0, sizeof table);
  if (check(tovo_executeDirect(stmt, argv[5]), "query")) {
    bool headerRead = false;
    for (;;) {
      tovoFetchRet* batch = tovo_fetch(stmt, kBatchRows);
      if (!tovo_isSuccess(batch->errInfo)) {
        fprintf(stderr, "fetch failed: %s (SQLSTATE %s)\n", batch->errInfo->errorMsg, batch->errInfo->sqlStateCode);
        tovo_freeFetchRet(batch);
        break;
      }
      bool bad = false;
      if (!headerRead && batch->rowHeader != NULL && readUint32((const unsigned char*)batch->rowHeader) > 0) {
        bad = readHeader(&table, batch->rowHeader) != 0;
        headerRead = true;
      }
      for (uint32_t i = 0; !bad && batch->results != NULL && i < string_vector_size(batch->results); ++i) {
        bad = addRow(&table, string_vector_get(batch->results, (int)i)) != 0;
      }
      bool done = batch->endOfData;
      const char* tag = batch->commandStatus;
      if (bad) fputs("a row could not be read\n", stderr);
      if (done || bad) {
        if (!bad) {
          if (table.columns > 0) {
            printTable(&table);
          } else {
            puts(tag != NULL && tag[0] != '\0' ? tag : "OK");
          }
          status = 0;
        }
        tovo_freeFetchRet(batch);
        break;
      }
      tovo_freeFetchRet(batch);
    }
  }
  freeTable(&table);
  tovo_deleteStatementContext(stmt);
  tovo_disconnect(conn);
  return status;
}
