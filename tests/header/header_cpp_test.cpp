// The public header compiles as C++ and gives every function C linkage.
#include "tovo/tovo.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The static assertions stop the build when a type changes; only the size comparison at the end is
// left for run time. Standard layout is what keeps offsetof meaningful for tovoFetchRet in C++
// too.
TEST(PublicHeader, DeclaresTheCallbackAndRecordsForCxx) {
  static_assert(std::is_same_v<TovoLogFn, void (*)(void*, TovoLogLevel, const char*, const char*,
                                                   int, const char*)>);
  static_assert(std::is_standard_layout_v<tovoFetchRet>);
  static_assert(std::is_trivially_copyable_v<tovoConnectionAttrs>);
  static_assert(std::is_same_v<decltype(&tovo_inTransaction), bool (*)(void*)>);
  static_assert(std::is_same_v<decltype(&string_vector_consume),
                               void (*)(string_vector*, string_vector*)>);
  EXPECT_EQ(sizeof(tovoErrorInfo), 4 * sizeof(char*));
}

}  // namespace
