// The C records that leave the library (tovoErrorInfo, tovoFetchRet, tovoParamDescription,
// tovoSystemInfo, tovoConnectionAttrs) and the functions that build them from the connection's
// protocol messages. Every record is allocated with the C heap and released by the caller through
// its own tovo_free* function.
//
// Empty texts of a record point at one shared, read-only empty string instead of an allocation;
// the release functions recognise it by its address and never free it. Every other text is a
// private allocation. One released error record is kept (not freed) and becomes the next error
// record made, on whatever thread: each record handed out is still the caller's alone.
//
// A fetch record never copies rows: its results point into the row buffers the answer arrived
// in, and its backingBuffers list keeps those buffers alive until the record is freed.
//
// Every fetch record is one allocation together with what only it uses: its backingBuffers list
// and the texts of rowHeader and commandStatus lie behind the record in the same block (results
// and errInfo stay objects of their own, released with their own free functions as before).
// tovo_freeFetchRet releases the whole block by its own layout, whatever the caller did to the
// record's fields (keeping one small block for the next record); a text the caller has put in
// place of one of the record's own is freed as a text of its own.
#ifndef VOREL_CAPI_RESULT_RECORDS_H
#define VOREL_CAPI_RESULT_RECORDS_H

#include <boost/container/small_vector.hpp>

#include "base/ptr.h"
#include "base/string.h"
#include "core/fetch_return.h"
#include "core/row_backing_buffer.h"
#include "protocol/clients.h"
#include "tovo/tovo.h"

namespace vorel::tovo {

// The row buffers behind one fetch record (its backingBuffers), oldest first. A fetch record
// usually holds one buffer: that one is kept inside the list object.
using RowBackingBufferVector = boost::container::small_vector<Ptr<const RowBackingBuffer>, 1>;

// SQLSTATE codes of the errors the C interface reports itself.
inline constexpr char kSqlStateConnection[] = "08006";
inline constexpr char kSqlStateInternal[] = "XX000";
inline constexpr char kSqlStateInvalidParameter[] = "22023";
inline constexpr char kSqlStateInvalidState[] = "26000";
inline constexpr char kSqlStateInvalidCursorName[] = "34000";

// The shared empty string of the records. Never written, never freed.
char* sharedEmptyText();

// Frees a record's text unless it is null or the shared empty string.
void freeRecordText(char* text);

// A new error record; each empty text becomes the shared empty string, each other text a copy up
// to its first NUL.
tovoErrorInfo* createTovoErrorInfo(String const& errMsg, String const& sqlStateCode, String const& severity,
                                   String const& detail);

// The success record: four empty texts (each the shared empty string).
tovoErrorInfo* createSuccessErrorInfo();

// The record of a protocol error info: success (four empty texts) for an empty handle or an info
// without error state; otherwise message, SQLSTATE, severity and detail of the state.
tovoErrorInfo* translateTovoErrorInfo(Ptr<const sovan::ClientsErrorInfo> const& errInfo);

// Replaces the record's message by a copy of message.
void replaceErrorMessage(tovoErrorInfo* errInfo, String const& message);

// The info has an error state with a non-empty SQLSTATE.
bool isErrorInfoErrored(Ptr<const sovan::ClientsErrorInfo> const& errInfo);

// The answer has an error info that isErrorInfoErrored.
bool isFetchErrored(Ptr<const sovan::ClientsFetchRet> const& fetch);

// A protocol fetch answer that carries only an error, made by this library.
Ptr<const sovan::ClientsFetchRet> newFetchRetForError(String const& errMsg, String const& sqlStateCode);

// A fetch record. rowHeader is the raw row description (stored behind its 4-byte big-endian
// length), encType the protocol encoding. The record takes results over (not when it throws);
// its row buffers go into backingBuffersOf(record).
tovoFetchRet* createTovoFetchRet(String const& rowHeader, String const& commandStatus, bool endOfData,
                                 sovan::ResultEncodingType encType, string_vector* results,
                                 Ptr<const sovan::ClientsErrorInfo> const& errInfo);

// The backingBuffers list of a fetch record this library made, for its maker to fill.
RowBackingBufferVector& backingBuffersOf(tovoFetchRet* record);

// A fetch record carrying only err (taken over); every other field is zero or null.
tovoFetchRet* createTovoFetchRetForError(tovoErrorInfo* err);

// The fetch record of one fetch answer and its row data. An answer that is missing, that brings
// rows both behind the message and inside it, or whose row data is invalid gives a record with
// an "XX000" error only.
tovoFetchRet* translateTovoFetchRet(FetchReturn const& miFetchRet);

// A parameter description without parameters whose error record is success.
tovoParamDescription* createEmptyTovoParameterDesc();

// A parameter description without parameters carrying err (taken over).
tovoParamDescription* createTovoParameterDescForError(tovoErrorInfo* err);

// The record of a describe-parameters answer. The array has numParameters entries, filled from
// the answer's list in order; entries the list does not fill are zeroed, list entries beyond the
// count are ignored, and a mode outside the protocol's range becomes PARAM_MODE_UNKNOWN.
tovoParamDescription* translateTovoParameterDesc(Ptr<const sovan::ClientsDescribeParams> const& describeParams);

// The record of a system-information answer; both names are always allocated.
tovoSystemInfo* translateTovoSystemInfo(Ptr<const sovan::ClientsSystemInfo> const& systemInfo);

// A system-information record carrying err (taken over) and no names.
tovoSystemInfo* createTovoSystemInfoForError(tovoErrorInfo* err);

}  // namespace vorel::tovo

#endif  // VOREL_CAPI_RESULT_RECORDS_H
