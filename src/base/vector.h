// Vector: a reference-counted std::vector, created by newInstance and shared through Ptr so that
// a list can be handed between objects without copying. Every operation of std::vector is used
// directly on the object behind the handle:
//
//   Ptr<Vector<String>> names = Vector<String>::newInstance();
//   names->push_back("a");
//   names->at(0);  // std::out_of_range for an index not below size()
//
// Destruction destroys the elements from the first to the last. Not locked: one thread at a
// time.
#ifndef VOREL_BASE_VECTOR_H
#define VOREL_BASE_VECTOR_H

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ptr.h"

namespace vorel {

template <class T>
class Vector : public std::vector<T>, public PtrInterface<Vector<T>> {
 public:
  static Ptr<Vector> newInstance() { return Ptr<Vector>(new Vector()); }

  // A new vector holding the given elements in order.
  template <class... Elements>
  static Ptr<Vector> of(Elements&&... elements) {
    Ptr<Vector> v = newInstance();
    v->reserve(sizeof...(Elements));
    (v->emplace_back(std::forward<Elements>(elements)), ...);
    return v;
  }

  // Stable sorts by operator< of the elements (equal elements keep their order).
  void sortAscending() { std::stable_sort(this->begin(), this->end()); }
  void sortDescending() {
    std::stable_sort(this->begin(), this->end(), [](T const& a, T const& b) { return b < a; });
  }

 protected:
  ~Vector() override = default;

 private:
  Vector() = default;
};

}  // namespace vorel

#endif  // VOREL_BASE_VECTOR_H
