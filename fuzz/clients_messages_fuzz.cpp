// The thirty messages of the client protocol, chosen by the first byte of the input (its value
// modulo 30, in the order of the definition file; make_corpus.py uses the same order).
#include <cstddef>
#include <cstdint>

#include "message_fuzzing.h"
#include "protocol/clients.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;

// The position in this table is the selector, so the order is part of the input format. A first
// byte of 37 gives 37 % 30 = 7, the type nested in ClientsAuthMsg. Moving an entry makes saved
// inputs decode as another message, and the numbers at the line ends are plain comments that no
// compiler checks. Even an entry added at the end shifts the larger bytes: with 31 entries, 37
// would select entry 6, while bytes below 30 keep theirs.
MessageFuzzFunction const kMessages[] = {
    &fuzzTopLevelMessage<sovan::ClientsVoidMsg>,                         // 0
    &fuzzTopLevelMessage<sovan::ClientsSomeRet>,                         // 1
    &fuzzTopLevelMessage<sovan::ClientsErrorState>,                      // 2
    &fuzzTopLevelMessage<sovan::ClientsErrorInfo>,                       // 3
    &fuzzTopLevelMessage<sovan::ClientsUserInfo>,                        // 4
    &fuzzTopLevelMessage<sovan::ClientsAuthData>,                        // 5
    &fuzzTopLevelMessage<sovan::ClientsAuthMsg>,                         // 6
    &fuzzTopLevelMessage<sovan::ClientsAuthMsg::SqlFnDriverFuncParent>,  // 7
    &fuzzTopLevelMessage<sovan::ClientsAuthRet>,                         // 8
    &fuzzTopLevelMessage<sovan::ClientsExecMsg>,                         // 9
    &fuzzTopLevelMessage<sovan::ClientsFetchMsg>,                        // 10
    &fuzzTopLevelMessage<sovan::ClientsFetchRet>,                        // 11
    &fuzzTopLevelMessage<sovan::ClientsPrepareMsg>,                      // 12
    &fuzzTopLevelMessage<sovan::ClientsDataTypeMsg>,                     // 13
    &fuzzTopLevelMessage<sovan::ClientsNodeInfoMsg>,                     // 14
    &fuzzTopLevelMessage<sovan::ClientsColumnMsg>,                       // 15
    &fuzzTopLevelMessage<sovan::ClientsSchemaMsg>,                       // 16
    &fuzzTopLevelMessage<sovan::ClientsCatalogMsg>,                      // 17
    &fuzzTopLevelMessage<sovan::ClientsRelationMsg>,                     // 18
    &fuzzTopLevelMessage<sovan::ClientsIndexMsg>,                        // 19
    &fuzzTopLevelMessage<sovan::ClientsConstraintMsg>,                   // 20
    &fuzzTopLevelMessage<sovan::ClientsConnectionAttrMsg>,               // 21
    &fuzzTopLevelMessage<sovan::ClientsProcedureMsg>,                    // 22
    &fuzzTopLevelMessage<sovan::ClientsProcedureColumnMsg>,              // 23
    &fuzzTopLevelMessage<sovan::ClientsPlanMsg>,                         // 24
    &fuzzTopLevelMessage<sovan::ClientsParameter>,                       // 25
    &fuzzTopLevelMessage<sovan::ClientsDescribeParams>,                  // 26
    &fuzzTopLevelMessage<sovan::ClientsSystemInfo>,                      // 27
    &fuzzTopLevelMessage<sovan::ClientsSovanStatementInfo>,              // 28
    &fuzzTopLevelMessage<sovan::CancelQueryMsg>,                         // 29
};

// Stops the build when an entry is added or dropped without this count being changed too. Two
// entries that trade places still pass, so the order has to be compared by hand.
static_assert(sizeof kMessages / sizeof kMessages[0] == 30);

}  // namespace

// C linkage keeps the name unmangled, which is how libFuzzer finds the function it calls for each
// input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  // The count is taken from the table itself, so it follows the entries. No length is tested
  // before the call: an empty input, which has no selector byte, is handed on as well.
  dispatchMessage(data, size, kMessages, sizeof kMessages / sizeof kMessages[0]);
  return 0;
}
