#include "capi/string_vector.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

TEST(StringVector, PushGetSizeKeepOrderAndPointers) {
  string_vector* v = string_vector_create(0);
  EXPECT_EQ(string_vector_size(v), 0u);
  char texts[1000][8];
  for (int i = 0; i < 1000; ++i) string_vector_push(v, texts[i]);
  string_vector_push(v, texts[0]);
  string_vector_push(v, nullptr);
  ASSERT_EQ(string_vector_size(v), 1002u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(string_vector_get(v, i), texts[i]);
  EXPECT_EQ(string_vector_get(v, 1000), texts[0]);
  EXPECT_EQ(string_vector_get(v, 1001), nullptr);
  string_vector_free(v);
}

TEST(StringVector, ConsumeAppendsTheSecondListToTheFirst) {
  char x[] = "x", y[] = "y", z[] = "z";
  string_vector* a = string_vector_create(1);
  string_vector* b = string_vector_create(2);
  string_vector_push(a, x);
  string_vector_push(b, y);
  string_vector_push(b, z);
  string_vector_consume(a, b);
  ASSERT_EQ(string_vector_size(a), 3u);
  EXPECT_EQ(string_vector_get(a, 0), x);
  EXPECT_EQ(string_vector_get(a, 1), y);
  EXPECT_EQ(string_vector_get(a, 2), z);
  EXPECT_EQ(string_vector_size(b), 0u);
  string_vector_consume(a, b);
  EXPECT_EQ(string_vector_size(a), 3u);
  string_vector_push(b, x);  // still usable
  EXPECT_EQ(string_vector_size(b), 1u);
  // A list consumed into itself keeps its entries.
  string_vector_consume(a, a);
  EXPECT_EQ(string_vector_size(a), 3u);
  string_vector_free(a);
  string_vector_free(b);
}

TEST(StringVector, CallerMistakesAreAnsweredWithoutEndingTheProcess) {
  string_vector* v = string_vector_create(-5);
  EXPECT_EQ(string_vector_size(v), 0u);
  char s[] = "s";
  string_vector_push(v, s);
  testing::internal::CaptureStderr();
  EXPECT_EQ(string_vector_get(v, 1), nullptr);
  EXPECT_EQ(string_vector_get(v, -1), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion failed: static_cast<unsigned int>(index) < vec->impl.size()"),
            std::string::npos);
  EXPECT_EQ(string_vector_size(nullptr), 0u);
  string_vector_push(nullptr, s);
  string_vector_free(nullptr);
  string_vector_free(v);
}

TEST(StringVector, FreeAllFreesHeapEntriesAndClearKeepsThem) {
  string_vector* v = string_vector_create(2);
  string_vector_push(v, strdup("a"));
  string_vector_push(v, strdup("b"));
  vorel::tovo::string_vector_free_all(v);  // the leak check sees both entries freed

  char lit[] = "lit";
  string_vector* w = string_vector_create(4);
  string_vector_push(w, lit);
  vorel::tovo::string_vector_clear(w);
  EXPECT_EQ(string_vector_size(w), 0u);
  EXPECT_GE(w->impl.capacity(), 4u);
  string_vector_free(w);
}

// The count of string_vector_create only reserves room. A count that no memory can hold reserves
// nothing, and the list works as one made with 0; the process is not ended. Shown in a child
// whose address space is limited, so that the reservation fails whatever memory the machine has
// (not under the address sanitizer, whose own reservations need more than that limit).
#if !defined(__SANITIZE_ADDRESS__)
// Exit code 0 when every list made works.
void preallocateBeyondTheAddressSpace() {
  rlimit const limit{rlim_t{4} << 30, rlim_t{4} << 30};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  for (int const count : {INT_MAX, INT_MAX / 2, 1 << 30}) {
    string_vector* v = string_vector_create(count);
    if (v == nullptr) std::_Exit(3);
    char s[] = "s";
    for (int i = 0; i < 1000; ++i) string_vector_push(v, s);
    if (string_vector_size(v) != 1000u || string_vector_get(v, 999) != s) std::_Exit(4);
    string_vector_free(v);
  }
  std::_Exit(0);
}

TEST(StringVectorDeathTest, APreallocationNoMemoryCanHoldReservesNothing) {
  EXPECT_EXIT(preallocateBeyondTheAddressSpace(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
