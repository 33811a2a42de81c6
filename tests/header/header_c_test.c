/* Compiled as strict C11: the header must need nothing beyond the C standard library. */
#include "tovo/tovo.h"

#include <stddef.h>
#include <stdio.h>

/* Layouts on x86-64: 64-bit pointers, one-byte bool, 32-bit enums, fields in declared order. */
_Static_assert(sizeof(bool) == 1, "bool is one byte");
/* The offsets below depend on this size: encodingType at 16 takes four bytes, which puts endOfData
   at 20. */
_Static_assert(sizeof(ResultEncodingType) == 4, "enums are 32-bit");
_Static_assert(sizeof(tovoErrorInfo) == 32, "tovoErrorInfo");
_Static_assert(offsetof(tovoFetchRet, encodingType) == 16, "tovoFetchRet.encodingType");
_Static_assert(offsetof(tovoFetchRet, endOfData) == 20, "tovoFetchRet.endOfData");
/* The next multiple of 8 after endOfData at 20 is 24, so padding fills the gap. A field slipped
   into it would leave this offset unchanged. */
_Static_assert(offsetof(tovoFetchRet, results) == 24, "tovoFetchRet.results");
_Static_assert(offsetof(tovoFetchRet, backingBuffers) == 40, "tovoFetchRet.backingBuffers");
_Static_assert(offsetof(tovoConnectionParams, sslCertFileType) == 8, "params.sslCertFileType");
_Static_assert(offsetof(tovoConnectionParams, ssoEnabled) == 48, "params.ssoEnabled");
_Static_assert(offsetof(tovoConnectionParams, tokenAuthEnabled) == 64, "params.tokenAuthEnabled");
_Static_assert(offsetof(tovoConnectionAttrs, autoCommit) == 6, "attrs.autoCommit");
/* autoCommit at 6 ends before 8, where the next pointer-aligned slot begins. */
_Static_assert(offsetof(tovoConnectionAttrs, currentCatalog) == 8, "attrs.currentCatalog");
_Static_assert(offsetof(tovoConnectionAttrs, packetSize) == 16, "attrs.packetSize");
_Static_assert(offsetof(tovoConnectionAttrs, transactionIsolation) == 20, "attrs.isolation");
_Static_assert(offsetof(paramDescription, paramNullable) == 12, "param.paramNullable");
_Static_assert(offsetof(paramDescription, paramName) == 24, "param.paramName");
_Static_assert(offsetof(tovoParamDescription, queryType) == 16, "desc.queryType");
_Static_assert(offsetof(tovoErrorLoggingInfo, elLimit) == 24, "elInfo.elLimit");
_Static_assert(offsetof(tovoErrorLoggingInfo, skipMalformedTuples) == 28, "elInfo.skip");

/* The parameter list has to match TovoLogFn exactly, because main assigns this function without a
   cast. The void casts only keep the unused parameters from raising warnings. */
static void logSink(void* handle, TovoLogLevel level, const char* file, const char* function,
                    int line, const char* message) {
  (void)handle; (void)level; (void)file; (void)function; (void)line; (void)message;
}

int main(void) {
  /* The assignment is itself the check: a changed callback signature is diagnosed when this file
     is compiled. */
  TovoLogFn fn = logSink;
  (void)fn;
  /* The enumerator values a driver compiled against older copies of the header relies on. */
  int ok = TABLES == 1 && ALL == 3 && PgText == 1 && EncodingUnknown == 2 && READ_WRITE == 1 &&
           SERIALIZABLE == 3 && PARAM_MODE_UNKNOWN == 4 && QUERY_CANCELLATION == 5 &&
           FS_LAST == 6 && FEATURE_UNKNOWN == 2 && TOVOLOG_TRACE == 5 && TovoCopyBinary == 2;
  /* All values are joined into one condition, so the message says that some enumerator moved but
     not which one. The non-zero exit status is what marks the run as failed. */
  if (!ok) {
    fputs("enumerator values differ\n", stderr);
    return 1;
  }
  return 0;
}
