// The C records made from the sovan's answers: a fetch answer with the row data behind it, a
// describe-parameters answer, a system-information answer and an error info, each decoded from
// the input and turned into its record, which is then read in full (every text to its NUL, every
// row to its length) and released. Malformed answers must become error records, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "capi/result_records.h"
#include "core/fetch_return.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"
#include "protocol/clients.h"
#include "tovo/tovo.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;
using namespace vorel::sovan;

// Entries of a parameter array looked at; the count itself comes from the answer.
constexpr uint32 kMaxEntriesRead = 4096;

std::size_t textLength(char const* text) {
  FUZZ_CHECK(text != nullptr);
  return std::strlen(text);
}

void readErrorInfo(tovoErrorInfo const* info) {
  FUZZ_CHECK(info != nullptr);
  textLength(info->errorMsg);
  textLength(info->sqlStateCode);
  textLength(info->severity);
  textLength(info->detail);
}

bool isSuccess(tovoErrorInfo const* info) { return info->sqlStateCode[0] == '\0'; }

template <class M>
Ptr<M> decode(char const* data, std::size_t size) {
  Ptr<M> message = M::newInstance();
  try {
    message->deSerialize(data, static_cast<int32>(size), true);
  } catch (InvalidInput const&) {
    return nullptr;
  }
  return message;
}

void fetch(char const* data, std::size_t size, uint8 control) {
  // A 2-byte big-endian length of the answer, the answer, the row data.
  if (size < 2) return;
  std::size_t const messageSize = std::min<std::size_t>(bigEndian16(data), size - 2);
  ExactCopy message(data + 2, messageSize);
  Ptr<ClientsFetchRet> answer = decode<ClientsFetchRet>(message.data(), message.size());
  if (!answer) return;
  char const* rows = data + 2 + messageSize;
  std::size_t const rowsSize = size - 2 - messageSize;
  Ptr<IOBuffer const> rowData;
  if (rowsSize > 0 || (control & 0x40)) rowData = segmentedBuffer(rows, rowsSize, control);

  tovoFetchRet* record = vorel::tovo::translateTovoFetchRet(vorel::tovo::FetchReturn(answer, rowData));
  FUZZ_CHECK(record != nullptr);
  readErrorInfo(record->errInfo);
  if (record->rowHeader != nullptr) {
    uint32 const length = bigEndian32(record->rowHeader);
    FUZZ_CHECK(length == answer->rowDesc().size());
    FUZZ_CHECK(std::memcmp(record->rowHeader + 4, answer->rowDesc().data(), length) == 0);
  }
  if (record->commandStatus != nullptr) textLength(record->commandStatus);
  if (record->results != nullptr) {
    uint32 const count = string_vector_size(record->results);
    std::vector<std::string> expected;
    bool const valid = rowData ? splitRowRecords(std::string(rows, rowsSize), &expected) : true;
    if (!rowData) expected.assign(answer->rows()->begin(), answer->rows()->end());
    FUZZ_CHECK(valid);
    FUZZ_CHECK(count == expected.size());
    for (uint32 i = 0; i < count; ++i) {
      char const* row = string_vector_get(record->results, static_cast<int>(i));
      FUZZ_CHECK(row != nullptr);
      uint32 const length = bigEndian32(row);
      FUZZ_CHECK(length == expected[i].size());
      FUZZ_CHECK(std::memcmp(row + 4, expected[i].data(), length) == 0);
    }
  }
  tovo_freeFetchRet(record);
}

void describe(char const* data, std::size_t size) {
  ExactCopy message(data, size);
  Ptr<ClientsDescribeParams> answer = decode<ClientsDescribeParams>(message.data(), message.size());
  if (!answer) return;
  tovoParamDescription* record = vorel::tovo::translateTovoParameterDesc(answer);
  FUZZ_CHECK(record != nullptr);
  readErrorInfo(record->errInfo);
  if (record->queryType != nullptr) textLength(record->queryType);
  if (isSuccess(record->errInfo)) {
    FUZZ_CHECK(record->numParams == answer->numParameters());
    FUZZ_CHECK((record->numParams == 0) == (record->params == nullptr));
  }
  uint32 const entries = std::min(record->params ? record->numParams : 0u, kMaxEntriesRead);
  for (uint32 i = 0; i < entries; ++i) {
    paramDescription const& entry = record->params[i];
    if (entry.paramName != nullptr) textLength(entry.paramName);
  }
  tovo_freeTovoParamDescription(record);
}

void systemInfo(char const* data, std::size_t size) {
  ExactCopy message(data, size);
  Ptr<ClientsSystemInfo> answer = decode<ClientsSystemInfo>(message.data(), message.size());
  if (!answer) return;
  tovoSystemInfo* record = vorel::tovo::translateTovoSystemInfo(answer);
  FUZZ_CHECK(record != nullptr);
  readErrorInfo(record->errInfo);
  FUZZ_CHECK(textLength(record->databaseName) <= answer->databaseName().size());
  FUZZ_CHECK(textLength(record->databaseVersion) <= answer->databaseVersion().size());
  // The error record is a separate record of its own.
  tovo_freeErrorInfo(record->errInfo);
  record->errInfo = nullptr;
  tovo_freeTovoSystemInfo(record);
}

void errorInfo(char const* data, std::size_t size) {
  ExactCopy message(data, size);
  Ptr<ClientsErrorInfo> answer = decode<ClientsErrorInfo>(message.data(), message.size());
  if (!answer) return;
  tovoErrorInfo* record = vorel::tovo::translateTovoErrorInfo(answer);
  readErrorInfo(record);
  FUZZ_CHECK(isSuccess(record) == !vorel::tovo::isErrorInfoErrored(answer));
  tovo_freeErrorInfo(record);
}

}  // namespace

// Input: a selector byte (0 fetch, 1 describe, 2 system information, 3 error info), a
// cut-control byte (bit 0x40: an empty row data block rather than none), the answer (for a fetch:
// its 2-byte big-endian length, the answer, then the row data).
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  char const* rest = reinterpret_cast<char const*>(data) + 2;
  std::size_t const restSize = size - 2;
  return runGuarded([&] {
    switch (data[0] % 4) {
      case 0:
        fetch(rest, restSize, data[1]);
        break;
      case 1:
        describe(rest, restSize);
        break;
      case 2:
        systemInfo(rest, restSize);
        break;
      default:
        errorInfo(rest, restSize);
        break;
    }
  });
}
