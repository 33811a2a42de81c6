/*
 * The C interface of libtovo, the client library of the sovan.
 *
 * Handles are opaque pointers: a connection handle comes from tovo_getConnectionContext and ends
 * with tovo_disconnect; a statement handle comes from tovo_getStatementContext and ends with
 * tovo_deleteStatementContext (delete every statement of a connection before disconnecting it).
 * Every record returned is owned by the caller and released with its own tovo_free* function.
 * Success is an error record whose sqlStateCode is the empty string (tovo_isSuccess).
 */
#ifndef TOVO_TOVO_H
#define TOVO_TOVO_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(TOVO_BUILDING_LIBRARY)
#define TOVO_API __attribute__((visibility("default")))
#else
#define TOVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Enumerations ------------------------------------------------------------------------ */

typedef enum RelationType { TABLES = 1, VIEWS = 2, ALL = 3 } RelationType;

typedef enum ResultEncodingType { PgText = 1, EncodingUnknown = 2 } ResultEncodingType;

typedef enum ConnectionAccessMode { READ_ONLY = 0, READ_WRITE = 1 } ConnectionAccessMode;

typedef enum ConnectionTrxIsolation {
  READ_UNCOMMITTED = 0,
  READ_COMMITTED = 1,
  REPEATABLE_READ = 2,
  SERIALIZABLE = 3
} ConnectionTrxIsolation;

typedef enum ParameterMode {
  PARAM_MODE_INPUT = 1,
  PARAM_MODE_OUTPUT = 2,
  PARAM_MODE_INPUT_OUTPUT = 3,
  PARAM_MODE_UNKNOWN = 4
} ParameterMode;

typedef enum FeatureSet {
  TEST_FEATURE = 0,
  ANALYTIC_TABLES = 1,
  NODE_INFO = 2,
  VDFS_SUPPORT = 3,
  LOADER_EARLY_EXIT = 4,
  QUERY_CANCELLATION = 5,
  FS_LAST = 6
} FeatureSet;

typedef enum FeatureExists {
  FEATURE_EXISTS = 0,
  FEATURE_DOES_NOT_EXISTS = 1,
  FEATURE_UNKNOWN = 2
} FeatureExists;

typedef enum TovoLogLevel {
  TOVOLOG_FATAL = 0,
  TOVOLOG_ERROR = 1,
  TOVOLOG_WARNING = 2,
  TOVOLOG_INFO = 3,
  TOVOLOG_DEBUG = 4,
  TOVOLOG_TRACE = 5
} TovoLogLevel;

typedef enum TovoCopyMode { TovoCopyCsv = 0, TovoCopyText = 1, TovoCopyBinary = 2 } TovoCopyMode;

/* ---- Records ----------------------------------------------------------------------------- */

/* A growable list of char*; it never owns the strings it points to. */
typedef struct string_vector string_vector;

/* The outcome of a call. No field is ever null; an empty sqlStateCode means success. */
typedef struct tovoErrorInfo {
  char* errorMsg;
  char* sqlStateCode;
  char* severity;
  char* detail;
} tovoErrorInfo;

/* Rows of a result. rowHeader is a 4-byte big-endian length followed by the row description.
 * Each entry of results points at one row: a 4-byte big-endian byte count, then the row's bytes.
 * The rows stay valid until this record is freed. */
typedef struct tovoFetchRet {
  char* rowHeader;
  char* commandStatus;
  ResultEncodingType encodingType;
  bool endOfData;
  string_vector* results;
  tovoErrorInfo* errInfo;
  void* backingBuffers;
} tovoFetchRet;

typedef struct tovoConnectionParams {
  bool sslEnabled;
  bool sslEncryptReads;
  bool sslAllowSelfSignedPeer;
  char* sslCertFileType; /* "SSL_FILETYPE_PEM", "SSL_FILETYPE_ASN1" or null */
  char* sslPrivateKeyPath;
  char* sslCertificatePath;
  char* sslTrustedCAPathDir;
  char* sslTrustedCAFileName;
  bool ssoEnabled;
  char* gssSharedLibFilePath;
  bool tokenAuthEnabled;
} tovoConnectionParams;

typedef struct tovoConnectionAttrs {
  ConnectionAccessMode accessMode;
  bool asyncEnable;
  bool asyncFuncEnable;
  bool autoCommit;
  char* currentCatalog;
  uint32_t packetSize;
  ConnectionTrxIsolation transactionIsolation;
} tovoConnectionAttrs;

typedef struct tovoSystemInfo {
  tovoErrorInfo* errInfo; /* a separate record: free it with tovo_freeErrorInfo */
  char* databaseName;
  char* databaseVersion;
} tovoSystemInfo;

typedef struct paramDescription {
  ParameterMode paramMode;
  uint32_t paramType;
  int32_t paramSize;
  bool paramNullable;
  uint32_t paramPosition;
  char* paramName;
} paramDescription;

typedef struct tovoParamDescription {
  tovoErrorInfo* errInfo;
  uint32_t numParams;
  char* queryType;
  paramDescription* params;
} tovoParamDescription;

typedef struct tovoCopyFormat {
  TovoCopyMode copyMode;
  char* delimiterChar;
  char* quoteChar;
  char* escapeChar;
  char* nullString;
} tovoCopyFormat;

typedef struct tovoErrorLoggingInfo {
  char* elSchema;
  char* elTable;
  char* elLabel;
  int32_t elLimit;
  bool skipMalformedTuples;
} tovoErrorLoggingInfo;

/* The driver's log function. The library filters no level. */
typedef void (*TovoLogFn)(void* logHandle, TovoLogLevel level, const char* file,
                          const char* function, int line, const char* message);

/* ---- Connection -------------------------------------------------------------------------- */

TOVO_API void* tovo_getConnectionContext(void);
TOVO_API void tovo_registerLogger(void* connectionCtxt, void* logHandle, TovoLogFn logFn);
TOVO_API void tovo_setConnectionParameters(void* connectionCtx, tovoConnectionParams* params);
TOVO_API tovoErrorInfo* tovo_authenticate(void* context, const char* server, int port,
                                          const char* dbname, const char* username,
                                          const char* passwd);
TOVO_API tovoErrorInfo* tovo_setConnectionAttributes(void* context,
                                                     tovoConnectionAttrs* mConnAttrs);
TOVO_API tovoConnectionAttrs* tovo_defaultConnectionAttributes(void);
TOVO_API tovoSystemInfo* tovo_getSystemInfo(void* context);
TOVO_API FeatureExists tovo_isFeatureSupportedByBothEndpoints(void* connectionCtxt,
                                                              FeatureSet enmFeature);
/* Takes a statement handle. */
TOVO_API bool tovo_inTransaction(void* context);
TOVO_API void tovo_disconnect(void* context);

/* ---- Statements -------------------------------------------------------------------------- */

TOVO_API void* tovo_getStatementContext(void* connectionCtxt);
TOVO_API void tovo_setCursorName(void* context, const char* cursorName);
TOVO_API tovoFetchRet* tovo_prepare(void* context, const char* planName, const char* statement);
TOVO_API tovoParamDescription* tovo_describeParameters(void* context, const char* planName);
TOVO_API tovoErrorInfo* tovo_execute(void* context, const char* planName, string_vector* params);
TOVO_API tovoErrorInfo* tovo_executeDirect(void* context, const char* statement);
TOVO_API tovoFetchRet* tovo_fetch(void* context, int numRows);
TOVO_API tovoErrorInfo* tovo_closeCursor(void* context);
TOVO_API tovoErrorInfo* tovo_cancelQuery(void* stmtContext);
TOVO_API void tovo_deleteStatementContext(void* statementCtxt);

/* ---- Catalog (rows are read with tovo_fetch on the same statement) ----------------------- */

TOVO_API tovoErrorInfo* tovo_catalogs(void* context, const char* catalogName);
TOVO_API tovoErrorInfo* tovo_schemas(void* context, const char* catalogName,
                                     const char* schemaName);
TOVO_API tovoErrorInfo* tovo_relations(void* context, const char* catalogName,
                                       const char* schemaName, const char* relationName,
                                       RelationType type);
TOVO_API tovoErrorInfo* tovo_columns(void* context, const char* catalogName,
                                     const char* schemaName, const char* relationName,
                                     const char* columnName);
TOVO_API tovoErrorInfo* tovo_primaryKeys(void* context, const char* catalogName,
                                         const char* schemaName, const char* relationName,
                                         const char* pkName);
TOVO_API tovoErrorInfo* tovo_indexes(void* context, const char* catalogName,
                                     const char* schemaName, const char* relationName);
TOVO_API tovoErrorInfo* tovo_procedures(void* context, const char* catalogName,
                                        const char* schemaName, const char* procName);
TOVO_API tovoErrorInfo* tovo_procedureColumns(void* context, const char* catalogName,
                                              const char* schemaName, const char* procName,
                                              const char* procColumnName);
TOVO_API tovoErrorInfo* tovo_columnPrivileges(void* context, const char* catalogName,
                                              const char* schemaName, const char* relationName,
                                              const char* columnName);
TOVO_API tovoErrorInfo* tovo_relationPrivileges(void* context, const char* catalogName,
                                                const char* schemaName,
                                                const char* relationName);
TOVO_API tovoErrorInfo* tovo_tableTypes(void* context);
TOVO_API tovoErrorInfo* tovo_dataTypes(void* context);

/* ---- COPY -------------------------------------------------------------------------------- */

TOVO_API tovoErrorInfo* tovo_startCopyInCommandForTable(void* context,
                                                        const tovoCopyFormat* format,
                                                        const tovoErrorLoggingInfo* elInfo,
                                                        bool autopart, const char* tablename,
                                                        const char* columns);
TOVO_API int tovo_copyInData(void* context, unsigned char* inData, int dataLen);
TOVO_API tovoErrorInfo* tovo_endResultForCopyInCommand(void* context, bool abort);
TOVO_API tovoErrorInfo* tovo_startCopyOutCommandForTable(void* context,
                                                         const tovoCopyFormat* format,
                                                         const char* tablename,
                                                         const char* columns);
TOVO_API int tovo_copyOutData(void* context, void* copyBuffer, unsigned char** outData);
TOVO_API tovoErrorInfo* tovo_endResultForCopyOutCommand(void* context);
TOVO_API void* tovo_createCopyBuffer(void);
TOVO_API void tovo_freeCopyBuffer(void* copyBuffer);

/* ---- Results and release ----------------------------------------------------------------- */

TOVO_API bool tovo_isSuccess(tovoErrorInfo* errInfo);
TOVO_API void tovo_freeErrorInfo(tovoErrorInfo* errInfo);
TOVO_API void tovo_freeFetchRet(tovoFetchRet* fetchRet);
TOVO_API void tovo_freeTovoParamDescription(tovoParamDescription* paramDesc);
TOVO_API void tovo_freeTovoSystemInfo(tovoSystemInfo* sysInfo);
TOVO_API void tovo_freeTovoConnectionAttrs(tovoConnectionAttrs* connAttrs);

/* ---- String vector ----------------------------------------------------------------------- */

TOVO_API string_vector* string_vector_create(int numPreallocated);
TOVO_API void string_vector_push(string_vector* vec, char* value);
TOVO_API char* string_vector_get(const string_vector* vec, int index);
TOVO_API uint32_t string_vector_size(const string_vector* vec);
/* Appends every entry of dstvec to srcvec, then empties dstvec (which is not freed). */
TOVO_API void string_vector_consume(string_vector* srcvec, string_vector* dstvec);
TOVO_API void string_vector_free(string_vector* vec);

#ifdef __cplusplus
}
#endif

#endif /* TOVO_TOVO_H */
