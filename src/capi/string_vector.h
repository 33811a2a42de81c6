// The C interface's list of char*: rows handed to the driver and parameters handed in.
// The list stores pointers only; it never copies, owns or frees the strings, except through
// string_vector_free_all, which is for lists of heap strings made inside the library.
//
// The first kInlineEntries entries are kept inside the list object itself: the short lists of
// the small calls (the rows of a one-row answer, a few plan parameters) cost one allocation,
// the list's own, instead of two; and a released list of that size is kept for the next one made
// (core/kept_object.h), which then costs none.
#pragma once

#include "tovo/tovo.h"

#include <cstddef>

#include <boost/container/small_vector.hpp>

struct string_vector {
  static constexpr std::size_t kInlineEntries = 4;
  typedef boost::container::small_vector<char*, kInlineEntries> StringVector;
  StringVector impl;
};

namespace vorel::tovo {

// Frees every entry with free(), then the list. The list must not be null.
void string_vector_free_all(string_vector* vec);

// Removes every entry without freeing it; the reserved room stays.
void string_vector_clear(string_vector* vec);

}  // namespace vorel::tovo
