#include "capi/result_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/io_buffer.h"
#include "capi/string_vector.h"

namespace vorel::tovo {
namespace {

using sovan::ClientsDescribeParams;
using sovan::ClientsErrorInfo;
using sovan::ClientsFetchRet;
using sovan::ClientsParameter;
using sovan::ClientsSystemInfo;

std::string record(char const* row) {
  uint32 n = (static_cast<uint8>(row[0]) << 24) | (static_cast<uint8>(row[1]) << 16) |
             (static_cast<uint8>(row[2]) << 8) | static_cast<uint8>(row[3]);
  return std::string(row + 4, n);
}

// Row data in the wire layout: each row's 4-byte big-endian length, then its bytes.
Ptr<IOBuffer> payloadOf(std::initializer_list<std::string> rows) {
  std::string bytes;
  for (std::string const& row : rows) {
    uint32 n = static_cast<uint32>(row.size());
    char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                   static_cast<char>(n)};
    bytes.append(len, 4);
    bytes += row;
  }
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  buf->append(bytes.data(), static_cast<int32>(bytes.size()));
  return buf;
}

Ptr<ClientsErrorInfo> errorInfo(char const* msg, char const* state, char const* severity, char const* detail) {
  Ptr<ClientsErrorInfo> info = ClientsErrorInfo::newInstance();
  auto es = info->errStateMutable();
  es->errorMsgIs(msg);
  es->sqlStateCodeIs(state);
  es->severityIs(severity);
  es->detailIs(detail);
  return info;
}

TEST(ErrorRecord, SuccessHasFourSharedEmptyTexts) {
  tovoErrorInfo* ok = translateTovoErrorInfo(Ptr<const ClientsErrorInfo>());
  EXPECT_TRUE(tovo_isSuccess(ok));
  EXPECT_EQ(ok->errorMsg, sharedEmptyText());
  EXPECT_EQ(ok->sqlStateCode, sharedEmptyText());
  EXPECT_EQ(ok->severity, sharedEmptyText());
  EXPECT_EQ(ok->detail, sharedEmptyText());
  tovo_freeErrorInfo(ok);

  tovoErrorInfo* noState = translateTovoErrorInfo(ClientsErrorInfo::newInstance());
  EXPECT_TRUE(tovo_isSuccess(noState));
  tovo_freeErrorInfo(noState);
}

TEST(ErrorRecord, ErrorCopiesTextsAndKeepsEmptyOnesShared) {
  tovoErrorInfo* err = translateTovoErrorInfo(errorInfo("relation \"x\" does not exist", "42P01", "ERROR", ""));
  EXPECT_FALSE(tovo_isSuccess(err));
  EXPECT_STREQ(err->errorMsg, "relation \"x\" does not exist");
  EXPECT_STREQ(err->sqlStateCode, "42P01");
  EXPECT_STREQ(err->severity, "ERROR");
  EXPECT_EQ(err->detail, sharedEmptyText());
  tovo_freeErrorInfo(err);  // the three copies go, the shared text stays (leak check and ASan)
}

TEST(ErrorRecord, ATextStartingWithNulIsAPrivateEmptyCopyAndIsFreed) {
  // Freed by address, not by first byte: an allocated empty text never leaks.
  tovoErrorInfo* err = createTovoErrorInfo(String(std::string("\0tail", 5)), "XX000", "", "");
  EXPECT_STREQ(err->errorMsg, "");
  EXPECT_NE(err->errorMsg, sharedEmptyText());
  tovo_freeErrorInfo(err);
}

TEST(ErrorRecord, IsSuccessOfNullIsFalseAndFreesAcceptNull) {
  EXPECT_FALSE(tovo_isSuccess(nullptr));
  tovo_freeErrorInfo(nullptr);
  tovo_freeFetchRet(nullptr);
  tovo_freeTovoParamDescription(nullptr);
  tovo_freeTovoSystemInfo(nullptr);
  tovo_freeTovoConnectionAttrs(nullptr);
}

TEST(ErrorRecord, ErroredOnlyWithNonEmptySqlState) {
  EXPECT_FALSE(isErrorInfoErrored(Ptr<const ClientsErrorInfo>()));
  EXPECT_FALSE(isErrorInfoErrored(ClientsErrorInfo::newInstance()));
  EXPECT_FALSE(isErrorInfoErrored(errorInfo("a message", "", "", "")));
  EXPECT_TRUE(isErrorInfoErrored(errorInfo("", "XX000", "", "")));

  Ptr<ClientsFetchRet> fetch = ClientsFetchRet::newInstance();
  EXPECT_FALSE(isFetchErrored(fetch));
  fetch->errInfoMutable()->errStateMutable()->errorMsgIs("text only");
  EXPECT_FALSE(isFetchErrored(fetch));
  EXPECT_TRUE(isFetchErrored(newFetchRetForError("broken", "08006")));
}

// Released records may serve the records made after them: each record made holds exactly its
// own texts whatever the one before held, two records alive at once are distinct, and a record
// stays the caller's until its release (also when it is released on another thread).
TEST(ErrorRecord, RecordsMadeAfterOthersWereReleasedHoldOnlyTheirOwnTexts) {
  struct Step {
    char const* message;  // null: a success record
    char const* sqlState;
  } const steps[] = {{"first", "42601"}, {nullptr, nullptr}, {"second", "XX000"}, {nullptr, nullptr}, {"", "08006"}};
  for (Step const& step : steps) {
    tovoErrorInfo* other = createTovoErrorInfo("still held", "22023", "ERROR", "detail");
    tovoErrorInfo* made = step.message == nullptr ? createSuccessErrorInfo()
                                                  : createTovoErrorInfo(step.message, step.sqlState, "", "");
    ASSERT_NE(made, other);
    if (step.message == nullptr) {
      EXPECT_TRUE(tovo_isSuccess(made));
      for (char* text : {made->errorMsg, made->sqlStateCode, made->severity, made->detail}) {
        EXPECT_EQ(text, sharedEmptyText());
      }
    } else {
      EXPECT_STREQ(made->errorMsg, step.message);
      EXPECT_STREQ(made->sqlStateCode, step.sqlState);
      EXPECT_EQ(made->severity, sharedEmptyText());
      EXPECT_EQ(made->detail, sharedEmptyText());
    }
    EXPECT_STREQ(other->errorMsg, "still held");
    EXPECT_STREQ(other->detail, "detail");
    std::thread([other] { tovo_freeErrorInfo(other); }).join();
    tovo_freeErrorInfo(made);
  }
}

TEST(FetchRecord, RowHeaderIsTheDescriptionBehindItsBigEndianLength) {
  struct Case {
    size_t descriptionLength;
    unsigned char lengthBytes[4];
  } const cases[] = {{0, {0, 0, 0, 0}}, {3, {0, 0, 0, 3}}, {300, {0, 0, 1, 0x2C}}};
  for (Case const& c : cases) {
    String description(static_cast<uint32>(c.descriptionLength), 'd');
    tovoFetchRet* ret =
        createTovoFetchRet(description, "", false, sovan::PG_TEXT, nullptr, Ptr<const ClientsErrorInfo>());
    EXPECT_EQ(std::memcmp(ret->rowHeader, c.lengthBytes, 4), 0) << c.descriptionLength;
    EXPECT_EQ(std::string(ret->rowHeader + 4, c.descriptionLength), std::string(description));
    tovo_freeFetchRet(ret);
  }
}

// What the record holds is released with it whatever the caller did to its fields: texts it put
// in place of the record's own are freed as texts of their own, fields it set to null are
// skipped, an error record it took out stays its own (the leak check and the address sanitizer
// see every case).
TEST(FetchRecord, FreeingReleasesWhatTheFieldsHoldAfterTheCallerChangedThem) {
  enum Change { None, ReplaceHeader, ReplaceStatus, NullEverything, TakeErrorRecord, NullBuffers, OwnBuffers };
  int callersOwn = 0;
  for (Change const change :
       {None, ReplaceHeader, ReplaceStatus, NullEverything, TakeErrorRecord, NullBuffers, OwnBuffers}) {
    Ptr<const RowBackingBuffer> shared = RowBackingBuffer::newInstance(std::vector<String>{"r1", "r2"});
    tovoFetchRet* ret = createTovoFetchRet("desc", "SELECT 2", false, sovan::PG_TEXT, string_vector_create(2),
                                           Ptr<const ClientsErrorInfo>());
    backingBuffersOf(ret).push_back(shared);
    ASSERT_EQ(static_cast<RowBackingBufferVector*>(ret->backingBuffers)->size(), 1u) << change;
    EXPECT_EQ(shared->references(), 2u) << change;
    EXPECT_STREQ(ret->commandStatus, "SELECT 2") << change;
    tovoErrorInfo* taken = nullptr;
    switch (change) {
      case None:
        break;
      case ReplaceHeader:
        ret->rowHeader = strdup("own header");
        break;
      case ReplaceStatus:
        ret->commandStatus = strdup("own status");
        break;
      case NullEverything:
        ret->rowHeader = nullptr;
        ret->commandStatus = nullptr;
        string_vector_free(ret->results);
        ret->results = nullptr;
        break;
      case TakeErrorRecord:
        taken = ret->errInfo;
        ret->errInfo = nullptr;
        break;
      case NullBuffers:
        // The opaque field cleared: the record's texts and rows still go with it.
        ret->backingBuffers = nullptr;
        break;
      case OwnBuffers:
        // Something of the caller's there: not ours to release.
        ret->backingBuffers = &callersOwn;
        break;
    }
    tovo_freeFetchRet(ret);
    EXPECT_EQ(shared->references(), 1u) << change;
    if (taken != nullptr) {
      EXPECT_TRUE(tovo_isSuccess(taken));
      tovo_freeErrorInfo(taken);
    }
  }
  // An error record with something of the caller's in its opaque field.
  tovoFetchRet* error = createTovoFetchRetForError(createTovoErrorInfo("boom", "XX000", "ERROR", ""));
  error->backingBuffers = &callersOwn;
  tovo_freeFetchRet(error);
}

// Records made one after another, each released before the next (a released record's storage
// may serve the next one): short and long descriptions and statuses in turn, each record holding
// exactly its own.
TEST(FetchRecord, RecordsOfShorterAndLongerTextsInTurnHoldTheirOwn) {
  for (uint32 const length : {0u, 10u, 300u, 5u, 2000u, 0u, 1500u, 7u}) {
    String const description(length, static_cast<char>('a' + length % 26));
    String const status(length / 2, 's');
    tovoFetchRet* ret =
        createTovoFetchRet(description, status, false, sovan::PG_TEXT, nullptr, Ptr<const ClientsErrorInfo>());
    unsigned char const expected[4] = {0, 0, static_cast<unsigned char>(length >> 8),
                                       static_cast<unsigned char>(length & 0xFF)};
    EXPECT_EQ(std::memcmp(ret->rowHeader, expected, 4), 0) << length;
    EXPECT_EQ(std::string(ret->rowHeader + 4, length), std::string(description)) << length;
    if (length > 0) {
      EXPECT_EQ(ret->rowHeader[4 + length], '\0') << length;
    }
    EXPECT_EQ(std::string(ret->commandStatus), std::string(status)) << length;
    EXPECT_TRUE(static_cast<RowBackingBufferVector*>(ret->backingBuffers)->empty()) << length;
    tovo_freeFetchRet(ret);
  }
}

TEST(FetchRecord, EncodingAndCommandStatus) {
  tovoFetchRet* text =
      createTovoFetchRet("", "SELECT 2", true, sovan::PG_TEXT, nullptr, Ptr<const ClientsErrorInfo>());
  EXPECT_EQ(text->encodingType, PgText);
  EXPECT_STREQ(text->commandStatus, "SELECT 2");
  EXPECT_TRUE(text->endOfData);
  EXPECT_TRUE(tovo_isSuccess(text->errInfo));
  tovo_freeFetchRet(text);

  tovoFetchRet* other = createTovoFetchRet("", "", false, static_cast<sovan::ResultEncodingType>(5), nullptr,
                                           Ptr<const ClientsErrorInfo>());
  EXPECT_EQ(other->encodingType, EncodingUnknown);
  EXPECT_EQ(other->commandStatus, sharedEmptyText());
  tovo_freeFetchRet(other);
}

TEST(FetchRecord, ErrorOnlyRecordHasNothingElse) {
  tovoFetchRet* ret = createTovoFetchRetForError(createTovoErrorInfo("m", "XX000", "", ""));
  EXPECT_EQ(ret->rowHeader, nullptr);
  EXPECT_EQ(ret->commandStatus, nullptr);
  EXPECT_EQ(ret->results, nullptr);
  EXPECT_EQ(ret->backingBuffers, nullptr);
  EXPECT_STREQ(ret->errInfo->sqlStateCode, "XX000");
  tovo_freeFetchRet(ret);
}

TEST(FetchRecord, AnswerWithoutRowsGivesEmptyListsAndRowsPointIntoThePayload) {
  Ptr<ClientsFetchRet> empty = ClientsFetchRet::newInstance();
  tovoFetchRet* none = translateTovoFetchRet(FetchReturn(empty, Ptr<const IOBuffer>()));
  ASSERT_NE(none->results, nullptr);
  EXPECT_EQ(string_vector_size(none->results), 0u);
  ASSERT_NE(none->backingBuffers, nullptr);
  EXPECT_TRUE(static_cast<RowBackingBufferVector*>(none->backingBuffers)->empty());
  tovo_freeFetchRet(none);

  Ptr<ClientsFetchRet> answer = ClientsFetchRet::newInstance();
  answer->rowDescIs("desc");
  answer->commandStatusIs("SELECT 3");
  answer->endOfDataIs(true);
  tovoFetchRet* ret = translateTovoFetchRet(FetchReturn(answer, payloadOf({"", "hello", "ab"})));
  ASSERT_TRUE(tovo_isSuccess(ret->errInfo));
  ASSERT_EQ(string_vector_size(ret->results), 3u);
  EXPECT_EQ(record(string_vector_get(ret->results, 0)), "");
  EXPECT_EQ(record(string_vector_get(ret->results, 1)), "hello");
  EXPECT_EQ(record(string_vector_get(ret->results, 2)), "ab");
  EXPECT_TRUE(ret->endOfData);
  EXPECT_STREQ(ret->commandStatus, "SELECT 3");
  EXPECT_EQ(static_cast<RowBackingBufferVector*>(ret->backingBuffers)->size(), 1u);
  tovo_freeFetchRet(ret);
}

TEST(FetchRecord, RowsInTheMessageAreServedToo) {
  Ptr<ClientsFetchRet> answer = ClientsFetchRet::newInstance();
  answer->rowsMutable()->push_back("one");
  answer->rowsMutable()->push_back("two");
  tovoFetchRet* ret = translateTovoFetchRet(FetchReturn(answer, Ptr<const IOBuffer>()));
  ASSERT_EQ(string_vector_size(ret->results), 2u);
  EXPECT_EQ(record(string_vector_get(ret->results, 1)), "two");
  tovo_freeFetchRet(ret);
}

TEST(FetchRecord, MalformedAnswersGiveAnInternalErrorInsteadOfAnAbort) {
  Ptr<ClientsFetchRet> both = ClientsFetchRet::newInstance();
  both->rowsMutable()->push_back("inside");
  Ptr<IOBuffer> cut = IOBuffer::newInstance();
  cut->append("\0\0\0\x09" "abc", 7);  // a length past the end

  struct Case {
    char const* name;
    FetchReturn answer;
  } const cases[] = {
      {"rows behind and inside the message", FetchReturn(both, payloadOf({"behind"}))},
      {"invalid row data", FetchReturn(ClientsFetchRet::newInstance(), cut)},
      {"no answer at all", FetchReturn()},
  };
  for (Case const& c : cases) {
    tovoFetchRet* ret = translateTovoFetchRet(c.answer);
    ASSERT_NE(ret->errInfo, nullptr) << c.name;
    EXPECT_STREQ(ret->errInfo->sqlStateCode, "XX000") << c.name;
    EXPECT_NE(ret->errInfo->errorMsg[0], '\0') << c.name;
    EXPECT_EQ(ret->results, nullptr) << c.name;
    tovo_freeFetchRet(ret);
  }
}

TEST(FetchRecord, AServerErrorTravelsWithTheRecord) {
  Ptr<ClientsFetchRet> answer = ClientsFetchRet::newInstance();
  answer->errInfoMutable()->errStateMutable()->sqlStateCodeIs("57014");
  answer->errInfoMutable()->errStateMutable()->errorMsgIs("canceling statement");
  tovoFetchRet* ret = translateTovoFetchRet(FetchReturn(answer, Ptr<const IOBuffer>()));
  EXPECT_STREQ(ret->errInfo->sqlStateCode, "57014");
  EXPECT_STREQ(ret->errInfo->errorMsg, "canceling statement");
  tovo_freeFetchRet(ret);
}

Ptr<ClientsParameter> parameter(int32 mode, char const* name) {
  Ptr<ClientsParameter> p = ClientsParameter::newInstance();
  p->paramModeIs(static_cast<ClientsParameter::ParameterMode>(mode));
  p->paramTypeIs(23);
  p->paramSizeIs(4);
  p->paramNullableIs(true);
  p->paramPositionIs(1);
  if (name != nullptr) p->paramNameIs(name);
  return p;
}

TEST(ParameterRecord, ModesNamesAndQueryType) {
  Ptr<ClientsDescribeParams> answer = ClientsDescribeParams::newInstance();
  answer->numParametersIs(4);
  answer->queryTypeIs("");
  answer->paramsMutable()->push_back(parameter(ClientsParameter::PARAMETER_MODE_INPUT, "abc"));
  answer->paramsMutable()->push_back(parameter(ClientsParameter::PARAMETER_MODE_INPUT_OUTPUT, nullptr));
  answer->paramsMutable()->push_back(parameter(ClientsParameter::PARAMETER_MODE_UNKNOWN, ""));
  answer->paramsMutable()->push_back(parameter(9, "x"));
  tovoParamDescription* desc = translateTovoParameterDesc(answer);
  ASSERT_EQ(desc->numParams, 4u);
  EXPECT_TRUE(tovo_isSuccess(desc->errInfo));
  ASSERT_NE(desc->queryType, nullptr);  // present and empty: a private empty copy
  EXPECT_STREQ(desc->queryType, "");
  EXPECT_EQ(desc->params[0].paramMode, PARAM_MODE_INPUT);
  EXPECT_STREQ(desc->params[0].paramName, "abc");
  EXPECT_EQ(desc->params[0].paramType, 23u);
  EXPECT_EQ(desc->params[0].paramSize, 4);
  EXPECT_TRUE(desc->params[0].paramNullable);
  EXPECT_EQ(desc->params[0].paramPosition, 1u);
  EXPECT_EQ(desc->params[1].paramMode, PARAM_MODE_INPUT_OUTPUT);
  EXPECT_EQ(desc->params[1].paramName, nullptr);
  EXPECT_EQ(desc->params[2].paramMode, PARAM_MODE_UNKNOWN);
  EXPECT_STREQ(desc->params[2].paramName, "");
  EXPECT_EQ(desc->params[3].paramMode, PARAM_MODE_UNKNOWN);  // outside the protocol's range
  tovo_freeTovoParamDescription(desc);  // empty private names freed too (leak check)
}

TEST(ParameterRecord, CountAndListThatDisagreeStayInsideTheArray) {
  Ptr<ClientsDescribeParams> longer = ClientsDescribeParams::newInstance();
  longer->numParametersIs(1);
  for (int i = 0; i < 3; ++i) longer->paramsMutable()->push_back(parameter(0, "p"));
  tovoParamDescription* one = translateTovoParameterDesc(longer);
  EXPECT_EQ(one->numParams, 1u);
  EXPECT_STREQ(one->params[0].paramName, "p");
  tovo_freeTovoParamDescription(one);

  Ptr<ClientsDescribeParams> shorter = ClientsDescribeParams::newInstance();
  shorter->numParametersIs(3);
  shorter->paramsMutable()->push_back(parameter(1, "q"));
  tovoParamDescription* three = translateTovoParameterDesc(shorter);
  ASSERT_EQ(three->numParams, 3u);
  EXPECT_EQ(three->params[0].paramMode, PARAM_MODE_OUTPUT);
  EXPECT_EQ(three->params[1].paramName, nullptr);
  EXPECT_EQ(three->params[2].paramType, 0u);
  EXPECT_EQ(three->queryType, nullptr);
  tovo_freeTovoParamDescription(three);

  tovoParamDescription* none = createEmptyTovoParameterDesc();
  EXPECT_EQ(none->numParams, 0u);
  EXPECT_EQ(none->params, nullptr);
  EXPECT_TRUE(tovo_isSuccess(none->errInfo));
  tovo_freeTovoParamDescription(none);
}

// A count no memory can hold (4294967295 entries) is an error record, not a write through a
// null array.
TEST(ParameterRecord, ACountThatCannotBeAllocatedIsAnInternalError) {
  Ptr<ClientsDescribeParams> huge = ClientsDescribeParams::newInstance();
  huge->numParametersIs(0xFFFFFFFFu);
  huge->queryTypeIs("SELECT");
  huge->paramsMutable()->push_back(parameter(0, "p"));
  tovoParamDescription* desc = translateTovoParameterDesc(huge);
  ASSERT_NE(desc, nullptr);
  EXPECT_STREQ(desc->errInfo->sqlStateCode, "XX000");
  EXPECT_EQ(desc->numParams, 0u);
  EXPECT_EQ(desc->params, nullptr);
  EXPECT_EQ(desc->queryType, nullptr);
  tovo_freeTovoParamDescription(desc);
}

// A count larger than any statement can have is refused before it sizes anything, whether or not
// memory could hold it; counts up to that bound keep the array the count asks for.
TEST(ParameterRecord, CountsBeyondAnyStatementAreAnInternalError) {
  struct Case {
    uint32 count;
    bool refused;
  } const cases[] = {{65535, false}, {65536, true}, {52000000, true}, {0x7FFFFFFFu, true}};
  for (auto const& c : cases) {
    Ptr<ClientsDescribeParams> answer = ClientsDescribeParams::newInstance();
    answer->numParametersIs(c.count);
    answer->paramsMutable()->push_back(parameter(0, "p"));
    tovoParamDescription* desc = translateTovoParameterDesc(answer);
    if (c.refused) {
      EXPECT_STREQ(desc->errInfo->sqlStateCode, "XX000") << c.count;
      EXPECT_EQ(desc->numParams, 0u) << c.count;
      EXPECT_EQ(desc->params, nullptr) << c.count;
    } else {
      EXPECT_TRUE(tovo_isSuccess(desc->errInfo)) << c.count;
      ASSERT_EQ(desc->numParams, c.count);
      EXPECT_STREQ(desc->params[0].paramName, "p");
      EXPECT_EQ(desc->params[c.count - 1].paramName, nullptr);
    }
    tovo_freeTovoParamDescription(desc);
  }
}

// An SQLSTATE whose first byte is NUL is still an error state: it must not read as success in
// the C record, whose texts end at the first NUL.
TEST(ErrorRecord, AnSqlStateStartingWithNulIsAnInternalErrorNotSuccess) {
  Ptr<ClientsErrorInfo> info = errorInfo("relation does not exist", "", "ERROR", "");
  info->errStateMutable()->sqlStateCodeIs(String(std::string("\0" "42P01", 6)));
  tovoErrorInfo* err = translateTovoErrorInfo(info);
  EXPECT_FALSE(tovo_isSuccess(err));
  EXPECT_STREQ(err->sqlStateCode, "XX000");
  EXPECT_STREQ(err->errorMsg, "relation does not exist");
  tovo_freeErrorInfo(err);
}

TEST(SystemInfoRecord, NamesAreAlwaysAllocatedAndTheErrorRecordStaysOnFree) {
  Ptr<ClientsSystemInfo> answer = ClientsSystemInfo::newInstance();
  answer->databaseVersionIs("PostgreSQL 15");
  tovoSystemInfo* info = translateTovoSystemInfo(answer);
  ASSERT_NE(info->databaseName, nullptr);
  EXPECT_STREQ(info->databaseName, "");
  EXPECT_STREQ(info->databaseVersion, "PostgreSQL 15");
  tovoErrorInfo* err = info->errInfo;
  tovo_freeTovoSystemInfo(info);
  EXPECT_TRUE(tovo_isSuccess(err));  // still allocated: a record of its own
  tovo_freeErrorInfo(err);
}

TEST(ConnectionAttrsRecord, DefaultsAndRelease) {
  tovoConnectionAttrs* attrs = tovo_defaultConnectionAttributes();
  EXPECT_EQ(attrs->accessMode, READ_WRITE);
  EXPECT_TRUE(attrs->asyncEnable);
  EXPECT_TRUE(attrs->asyncFuncEnable);
  EXPECT_TRUE(attrs->autoCommit);
  EXPECT_EQ(attrs->currentCatalog, nullptr);
  EXPECT_EQ(attrs->packetSize, 5242880u);
  EXPECT_EQ(attrs->transactionIsolation, SERIALIZABLE);
  tovo_freeTovoConnectionAttrs(attrs);
}

}  // namespace
}  // namespace vorel::tovo

#if defined(__SANITIZE_ADDRESS__)
// An allocation that cannot be satisfied returns null here as it does without the sanitizer, so
// that the answer to it can be tested.
extern "C" const char* __asan_default_options();
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
