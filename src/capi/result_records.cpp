#include "capi/result_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "base/assert.h"
#include "base/exception.h"
#include "capi/string_vector.h"
#include "core/kept_object.h"

namespace vorel::tovo {

namespace {

// Read-only: a write through a record's empty text faults instead of changing every record.
constexpr char kSharedEmptyText[1] = {'\0'};

constexpr char kNoFetchAnswer[] = "The fetch call returned no answer";
constexpr char kRowsTwice[] =
    "protocol mismatch: the fetch answer carries rows both in its message and behind it";
constexpr char kNoDescribeAnswer[] = "The describe parameters call returned no answer";
constexpr char kDescribeTooLarge[] = "The described parameters do not fit into memory";
// No statement has more parameters than a 16-bit count can number; a larger count from the
// network is refused before it sizes an allocation and the loops over it.
constexpr uint32 kMaxDescribedParameters = 65535;
constexpr char kNoSystemInfoAnswer[] = "The system information call returned no answer";

// A private NUL-terminated copy of text.
char* copyText(String const& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The shared empty string for an empty text (or one that starts with NUL), else a copy.
char* textOrShared(String const& text) {
  if (text.empty()) return sharedEmptyText();
  return copyText(String(text.c_str()));
}

Ptr<const sovan::ClientsErrorInfo> errInfoOf(Ptr<const sovan::ClientsFetchRet> const& fetch) {
  if (!fetch || !fetch->errInfoExists()) return Ptr<const sovan::ClientsErrorInfo>();
  return fetch->errInfo();
}

tovoFetchRet* internalErrorFetchRet(String const& message) {
  return createTovoFetchRetForError(createTovoErrorInfo(message, kSqlStateInternal, "", ""));
}

// One released error record kept for the next one made: every small call makes and releases two
// (the execution's and its fetch record's). A kept record is an allocation of the C heap like any
// other, so a record handed out stays one that free() takes.
KeptObject<tovoErrorInfo> keptErrorRecord;

tovoErrorInfo* newErrorRecord() {
  if (tovoErrorInfo* kept = keptErrorRecord.take()) return kept;
  return static_cast<tovoErrorInfo*>(std::malloc(sizeof(tovoErrorInfo)));
}

// The block of every fetch record: the record first (its address is the block's), then the
// storage of its backingBuffers list, then the texts of rowHeader and commandStatus up to
// textsEnd. Standard layout, so that the list's place is a fixed offset. The release goes by the
// block, not by the record's fields, which a caller may have changed.
struct FetchRecordBlock {
  tovoFetchRet record;
  char const* textsEnd;
  std::size_t textCapacity;  // the bytes behind the block for texts
  alignas(RowBackingBufferVector) unsigned char buffers[sizeof(RowBackingBufferVector)];
};
static_assert(std::is_standard_layout_v<FetchRecordBlock>);

// A block is made with room for at least this many text bytes, and one released block with room
// for at most kMaxKeptTextBytes is kept for the next record (every small call makes one).
constexpr std::size_t kMinTextBytes = 256;
constexpr std::size_t kMaxKeptTextBytes = 1024;
KeptObject<FetchRecordBlock> keptFetchRecord;

FetchRecordBlock* blockOf(tovoFetchRet* record) { return reinterpret_cast<FetchRecordBlock*>(record); }

RowBackingBufferVector* blockBuffers(FetchRecordBlock* block) {
  return std::launder(reinterpret_cast<RowBackingBufferVector*>(block->buffers));
}

char* blockTexts(FetchRecordBlock* block) { return reinterpret_cast<char*>(block + 1); }

// Whether text lies in the block's own texts.
bool isBlockText(FetchRecordBlock* block, char const* text) {
  auto const at = reinterpret_cast<std::uintptr_t>(text);
  return at >= reinterpret_cast<std::uintptr_t>(blockTexts(block)) &&
         at < reinterpret_cast<std::uintptr_t>(block->textsEnd);
}

// A block with room for textBytes of texts (the kept one when it has the room), its record's
// backingBuffers an empty list, its other fields unset.
FetchRecordBlock* newFetchRecordBlock(std::size_t textBytes) {
  FetchRecordBlock* block = keptFetchRecord.take();
  if (block != nullptr && block->textCapacity < textBytes) {
    std::free(block);
    block = nullptr;
  }
  if (block == nullptr) {
    std::size_t const capacity = std::max(textBytes, kMinTextBytes);
    block = static_cast<FetchRecordBlock*>(std::malloc(sizeof(FetchRecordBlock) + capacity));
    VOREL_ASSERT(block != NULL);
    block->textCapacity = capacity;
  }
  block->textsEnd = blockTexts(block);
  block->record.backingBuffers = new (block->buffers) RowBackingBufferVector();
  return block;
}

}  // namespace

char* sharedEmptyText() { return const_cast<char*>(kSharedEmptyText); }

void freeRecordText(char* text) {
  if (text != nullptr && text != sharedEmptyText()) std::free(text);
}

tovoErrorInfo* createTovoErrorInfo(String const& errMsg, String const& sqlStateCode, String const& severity,
                                   String const& detail) {
  tovoErrorInfo* info = newErrorRecord();
  info->errorMsg = textOrShared(errMsg);
  info->sqlStateCode = textOrShared(sqlStateCode);
  info->severity = textOrShared(severity);
  info->detail = textOrShared(detail);
  return info;
}

tovoErrorInfo* createSuccessErrorInfo() {
  // What createTovoErrorInfo makes of four empty texts, without making the texts.
  tovoErrorInfo* info = newErrorRecord();
  info->errorMsg = info->sqlStateCode = info->severity = info->detail = sharedEmptyText();
  return info;
}

tovoErrorInfo* translateTovoErrorInfo(Ptr<const sovan::ClientsErrorInfo> const& errInfo) {
  if (!errInfo || !errInfo->errStateExists()) return createSuccessErrorInfo();
  // Each call of the accessor copies the handle (two atomic count changes): it is taken once.
  Ptr<const sovan::ClientsErrorState> const state = errInfo->errState();
  if (!state) return createSuccessErrorInfo();
  // The record's texts end at their first NUL. An SQLSTATE that is not empty but starts with a
  // NUL would read as success there, while the answer is a failure: it becomes "XX000".
  String const& sqlState = state->sqlStateCode();
  if (!sqlState.empty() && sqlState.front() == '\0') {
    return createTovoErrorInfo(state->errorMsg(), kSqlStateInternal, state->severity(), state->detail());
  }
  return createTovoErrorInfo(state->errorMsg(), sqlState, state->severity(), state->detail());
}

void replaceErrorMessage(tovoErrorInfo* errInfo, String const& message) {
  char* replacement = textOrShared(message);
  freeRecordText(errInfo->errorMsg);
  errInfo->errorMsg = replacement;
}

bool isErrorInfoErrored(Ptr<const sovan::ClientsErrorInfo> const& errInfo) {
  if (!errInfo || !errInfo->errStateExists()) return false;
  Ptr<const sovan::ClientsErrorState> const state = errInfo->errState();
  return state && !state->sqlStateCode().empty();
}

bool isFetchErrored(Ptr<const sovan::ClientsFetchRet> const& fetch) {
  return fetch && fetch->errInfoExists() && isErrorInfoErrored(fetch->errInfo());
}

Ptr<const sovan::ClientsFetchRet> newFetchRetForError(String const& errMsg, String const& sqlStateCode) {
  Ptr<sovan::ClientsFetchRet> fetch = sovan::ClientsFetchRet::newInstance();
  Ptr<sovan::ClientsErrorState> state = fetch->errInfoMutable()->errStateMutable();
  state->errorMsgIs(errMsg);
  state->sqlStateCodeIs(sqlStateCode);
  state->severityIs("");
  state->detailIs("");
  return fetch;
}

tovoFetchRet* createTovoFetchRet(String const& rowHeader, String const& commandStatus, bool endOfData,
                                 sovan::ResultEncodingType encType, string_vector* results,
                                 Ptr<const sovan::ClientsErrorInfo> const& errInfo) {
  // The row header: the description's length, big-endian, then the description unchanged and a
  // NUL; four zero bytes for an empty description. The command status with its NUL, when it is
  // not empty (an empty one is the shared empty string).
  uint32 const n = rowHeader.length();
  std::size_t const headerBytes = n > 0 ? std::size_t{n} + 5 : 4;
  std::size_t const statusBytes = commandStatus.empty() ? 0 : commandStatus.size() + 1;
  std::size_t const textBytes = headerBytes + statusBytes;
  FetchRecordBlock* block = newFetchRecordBlock(textBytes);
  tovoFetchRet* mfetchRet = &block->record;
  char* header = blockTexts(block);
  header[0] = static_cast<char>((n >> 24) & 0xFF);
  header[1] = static_cast<char>((n >> 16) & 0xFF);
  header[2] = static_cast<char>((n >> 8) & 0xFF);
  header[3] = static_cast<char>(n & 0xFF);
  if (n > 0) {
    std::memcpy(header + 4, rowHeader.data(), n);
    header[n + 4] = '\0';
  }
  mfetchRet->rowHeader = header;
  if (statusBytes > 0) {
    char* status = header + headerBytes;
    std::memcpy(status, commandStatus.data(), commandStatus.size());
    status[commandStatus.size()] = '\0';
    mfetchRet->commandStatus = status;
  } else {
    mfetchRet->commandStatus = sharedEmptyText();
  }
  block->textsEnd = header + headerBytes + statusBytes;
  mfetchRet->encodingType = encType == sovan::PG_TEXT ? PgText : EncodingUnknown;
  mfetchRet->endOfData = endOfData;
  mfetchRet->results = results;
  mfetchRet->errInfo = nullptr;
  // From here on the record is whole: tovo_freeFetchRet releases it if what follows throws.
  try {
    mfetchRet->errInfo = translateTovoErrorInfo(errInfo);
  } catch (...) {
    mfetchRet->results = nullptr;  // not taken over after all: the caller still owns it
    tovo_freeFetchRet(mfetchRet);
    throw;
  }
  return mfetchRet;
}

RowBackingBufferVector& backingBuffersOf(tovoFetchRet* record) { return *blockBuffers(blockOf(record)); }

tovoFetchRet* createTovoFetchRetForError(tovoErrorInfo* err) {
  // No texts, no rows, no end of data, no buffer list shown (the block still holds its empty
  // one): only the error.
  tovoFetchRet* fetchRet = &newFetchRecordBlock(0)->record;
  fetchRet->backingBuffers = nullptr;
  fetchRet->rowHeader = nullptr;
  fetchRet->commandStatus = nullptr;
  fetchRet->encodingType = static_cast<ResultEncodingType>(0);
  fetchRet->endOfData = false;
  fetchRet->results = nullptr;
  fetchRet->errInfo = err;
  return fetchRet;
}

tovoFetchRet* translateTovoFetchRet(FetchReturn const& miFetchRet) {
  Ptr<const sovan::ClientsFetchRet> const& response = miFetchRet.fetchRet_;
  if (!response) return internalErrorFetchRet(kNoFetchAnswer);
  Ptr<const Vector<String>> rows = response->rows();
  bool const rowsInMessage = rows && !rows->empty();
  if (miFetchRet.rowData_ && rowsInMessage) return internalErrorFetchRet(kRowsTwice);

  Ptr<const RowBackingBuffer> buffer;
  try {
    if (miFetchRet.rowData_) {
      buffer = RowBackingBuffer::newInstance(miFetchRet.rowData_);
    } else if (rowsInMessage) {
      buffer = RowBackingBuffer::newInstance(*rows);
    }
  } catch (Exception const& e) {
    // Invalid row data from the network: refused before any row is handed out.
    return internalErrorFetchRet(e.message());
  }

  string_vector* results = string_vector_create(buffer ? static_cast<int>(buffer->numRows()) : 0);
  VOREL_ASSERT(results != NULL);
  if (buffer) {
    for (RowBackingBuffer::RowData const& row : buffer->rowOffsets()) {
      string_vector_push(results, const_cast<char*>(row.rowWithHeader_));
    }
  }
  tovoFetchRet* record = nullptr;
  try {
    record = createTovoFetchRet(response->rowDesc(), response->commandStatus(), response->endOfData(),
                                response->encType(), results, errInfoOf(response));
  } catch (...) {
    string_vector_free(results);
    throw;
  }
  if (buffer) backingBuffersOf(record).push_back(std::move(buffer));
  return record;
}

tovoParamDescription* createEmptyTovoParameterDesc() {
  return createTovoParameterDescForError(translateTovoErrorInfo(Ptr<const sovan::ClientsErrorInfo>()));
}

tovoParamDescription* createTovoParameterDescForError(tovoErrorInfo* err) {
  auto* desc = static_cast<tovoParamDescription*>(std::calloc(1, sizeof(tovoParamDescription)));
  desc->errInfo = err;
  return desc;
}

tovoParamDescription* translateTovoParameterDesc(Ptr<const sovan::ClientsDescribeParams> const& describeParams) {
  if (!describeParams) {
    return createTovoParameterDescForError(createTovoErrorInfo(kNoDescribeAnswer, kSqlStateInternal, "", ""));
  }
  auto* desc = static_cast<tovoParamDescription*>(std::calloc(1, sizeof(tovoParamDescription)));
  desc->errInfo = translateTovoErrorInfo(describeParams->errInfoExists() ? describeParams->errInfo()
                                                                         : Ptr<const sovan::ClientsErrorInfo>());
  desc->numParams = describeParams->numParameters();
  desc->queryType = describeParams->queryTypeExists() ? copyText(describeParams->queryType()) : nullptr;
  if (desc->numParams == 0) return desc;
  if (desc->numParams > kMaxDescribedParameters) {
    desc->numParams = 0;
    tovo_freeTovoParamDescription(desc);
    return createTovoParameterDescForError(createTovoErrorInfo(kDescribeTooLarge, kSqlStateInternal, "", ""));
  }

  // The count sizes the array; the list fills it as far as both go.
  desc->params = static_cast<paramDescription*>(std::calloc(desc->numParams, sizeof(paramDescription)));
  if (desc->params == nullptr) {
    // A count from the network that no memory can hold: an error, not a write through null.
    tovo_freeTovoParamDescription(desc);
    return createTovoParameterDescForError(createTovoErrorInfo(kDescribeTooLarge, kSqlStateInternal, "", ""));
  }
  auto list = describeParams->params();
  size_t const filled = list ? std::min<size_t>(list->size(), desc->numParams) : 0;
  for (size_t i = 0; i < filled; ++i) {
    Ptr<sovan::ClientsParameter> const& param = (*list)[i];
    if (!param) continue;
    paramDescription& entry = desc->params[i];
    int32 const mode = param->paramMode();
    entry.paramMode = mode >= sovan::ClientsParameter::PARAMETER_MODE_INPUT &&
                              mode <= sovan::ClientsParameter::PARAMETER_MODE_UNKNOWN
                          ? static_cast<ParameterMode>(mode + 1)
                          : PARAM_MODE_UNKNOWN;
    entry.paramType = param->paramType();
    entry.paramSize = param->paramSize();
    entry.paramNullable = param->paramNullable();
    entry.paramPosition = param->paramPosition();
    entry.paramName = param->paramNameExists() ? copyText(param->paramName()) : nullptr;
  }
  return desc;
}

tovoSystemInfo* translateTovoSystemInfo(Ptr<const sovan::ClientsSystemInfo> const& systemInfo) {
  if (!systemInfo) {
    return createTovoSystemInfoForError(createTovoErrorInfo(kNoSystemInfoAnswer, kSqlStateInternal, "", ""));
  }
  auto* info = static_cast<tovoSystemInfo*>(std::calloc(1, sizeof(tovoSystemInfo)));
  info->errInfo = translateTovoErrorInfo(systemInfo->errInfoExists() ? systemInfo->errInfo()
                                                                     : Ptr<const sovan::ClientsErrorInfo>());
  info->databaseName = copyText(String(systemInfo->databaseName().c_str()));
  info->databaseVersion = copyText(String(systemInfo->databaseVersion().c_str()));
  return info;
}

tovoSystemInfo* createTovoSystemInfoForError(tovoErrorInfo* err) {
  auto* info = static_cast<tovoSystemInfo*>(std::calloc(1, sizeof(tovoSystemInfo)));
  info->errInfo = err;
  return info;
}

}  // namespace vorel::tovo

extern "C" {

TOVO_API bool tovo_isSuccess(tovoErrorInfo* errInfo) {
  // A null record is a caller mistake: it is not a success.
  return errInfo != nullptr && errInfo->sqlStateCode != nullptr && errInfo->sqlStateCode[0] == '\0';
}

TOVO_API void tovo_freeErrorInfo(tovoErrorInfo* errInfo) {
  if (errInfo == nullptr) return;
  vorel::tovo::freeRecordText(errInfo->errorMsg);
  vorel::tovo::freeRecordText(errInfo->sqlStateCode);
  vorel::tovo::freeRecordText(errInfo->severity);
  vorel::tovo::freeRecordText(errInfo->detail);
  if (!vorel::tovo::keptErrorRecord.keep(errInfo)) std::free(errInfo);
}

TOVO_API void tovo_freeFetchRet(tovoFetchRet* fetchRet) {
  using vorel::tovo::FetchRecordBlock;
  using vorel::tovo::RowBackingBufferVector;
  if (fetchRet == nullptr) return;
  FetchRecordBlock* block = vorel::tovo::blockOf(fetchRet);
  // The block's own texts are freed with it; a text a caller put in their place by itself.
  if (!vorel::tovo::isBlockText(block, fetchRet->rowHeader)) std::free(fetchRet->rowHeader);
  if (!vorel::tovo::isBlockText(block, fetchRet->commandStatus)) {
    vorel::tovo::freeRecordText(fetchRet->commandStatus);
  }
  if (fetchRet->results != nullptr) string_vector_free(fetchRet->results);
  tovo_freeErrorInfo(fetchRet->errInfo);
  // The rows go with the last reference to their buffer (another record or a row cache may
  // still hold one).
  vorel::tovo::blockBuffers(block)->~RowBackingBufferVector();
  if (block->textCapacity <= vorel::tovo::kMaxKeptTextBytes && vorel::tovo::keptFetchRecord.keep(block)) return;
  std::free(block);
}

TOVO_API void tovo_freeTovoParamDescription(tovoParamDescription* paramDesc) {
  if (paramDesc == nullptr) return;
  tovo_freeErrorInfo(paramDesc->errInfo);
  if (paramDesc->params != nullptr) {
    for (uint32_t i = 0; i < paramDesc->numParams; ++i) vorel::tovo::freeRecordText(paramDesc->params[i].paramName);
    std::free(paramDesc->params);
  }
  vorel::tovo::freeRecordText(paramDesc->queryType);
  std::free(paramDesc);
}

TOVO_API void tovo_freeTovoSystemInfo(tovoSystemInfo* sysInfo) {
  if (sysInfo == nullptr) return;
  // errInfo stays: it is a record of its own, released with tovo_freeErrorInfo.
  std::free(sysInfo->databaseName);
  std::free(sysInfo->databaseVersion);
  std::free(sysInfo);
}

TOVO_API void tovo_freeTovoConnectionAttrs(tovoConnectionAttrs* connAttrs) {
  if (connAttrs == nullptr) return;
  std::free(connAttrs->currentCatalog);
  std::free(connAttrs);
}

}  // extern "C"
