#include "capi/string_vector.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/kept_object.h"

namespace {

constexpr char kOutOfMemory[] = "Assertion failed: false";
constexpr char kIndexOutOfRange[] =
    "Assertion failed: static_cast<unsigned int>(index) < vec->impl.size()";

// Running out of memory while growing a list leaves no way to report it through the C
// interface: the process ends, as the C runtime's own assertions would.
[[noreturn]] void outOfMemory() {
  std::fputs(kOutOfMemory, stderr);
  std::abort();
}

// One released list kept for the next one made: every fetch record brings one.
vorel::tovo::KeptObject<string_vector> keptList;

}  // namespace

extern "C" {

TOVO_API string_vector* string_vector_create(int numPreallocated) {
  string_vector* vec = keptList.take();
  try {
    if (vec == nullptr) vec = new string_vector;
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  // The count only reserves room. A negative count is a caller mistake and reserves nothing; so
  // does a count no memory can hold: the list then grows as its entries come.
  if (numPreallocated > 0) {
    try {
      vec->impl.reserve(static_cast<size_t>(numPreallocated));
    } catch (const std::bad_alloc&) {
    }
  }
  return vec;
}

TOVO_API void string_vector_push(string_vector* vec, char* value) {
  if (vec == nullptr) return;
  try {
    vec->impl.push_back(value);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

TOVO_API char* string_vector_get(const string_vector* vec, int index) {
  // An index outside the list is a caller mistake. It is reported on the standard error stream
  // and answered with null instead of ending the driver's process.
  if (vec == nullptr || static_cast<unsigned int>(index) >= vec->impl.size()) {
    std::fputs(kIndexOutOfRange, stderr);
    return nullptr;
  }
  return vec->impl[static_cast<unsigned int>(index)];
}

TOVO_API uint32_t string_vector_size(const string_vector* vec) {
  return vec == nullptr ? 0 : static_cast<uint32_t>(vec->impl.size());
}

TOVO_API void string_vector_consume(string_vector* srcvec, string_vector* dstvec) {
  if (srcvec == nullptr || dstvec == nullptr || srcvec == dstvec) return;
  try {
    srcvec->impl.insert(srcvec->impl.end(), dstvec->impl.begin(), dstvec->impl.end());
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  dstvec->impl.clear();
}

TOVO_API void string_vector_free(string_vector* vec) {
  if (vec == nullptr) return;
  // A list whose entries all lie inside it is kept, emptied, for the next one made.
  if (vec->impl.capacity() <= string_vector::kInlineEntries) {
    vec->impl.clear();
    if (keptList.keep(vec)) return;
  }
  delete vec;
}

}  // extern "C"

namespace vorel::tovo {

void string_vector_free_all(string_vector* vec) {
  for (char* entry : vec->impl) std::free(entry);
  string_vector_free(vec);
}

void string_vector_clear(string_vector* vec) { vec->impl.clear(); }

}  // namespace vorel::tovo
