// vorel::SlotQueue<T, N>: a short sequence with positional access and cheap insertion at both
// ends, as IOBuffer keeps its slots. The first N elements live in the queue object itself, so a
// buffer of one or two slots allocates nothing for them; a longer sequence moves into one heap
// array with free room at both ends. Indexing is one addition.
//
// T must be default-constructible and nothrow move-assignable, and its default value must hold
// nothing: every position of the storage outside the sequence holds a default T (a moved-from T
// must be one), so that moving elements about never releases anything and dropping an element
// is assigning it a default T. Only growing into a larger array allocates, and only that throws:
// the queue is then as it was.
//
// Inserting moves the elements on the nearer side of the insertion point (none at either end)
// when that side has room (or those of the other side, when they are only a few), else the
// whole sequence once into the middle of its storage (doubled when more than half full), so
// that insertions at the ends are amortised constant.
#ifndef VOREL_BASE_SLOT_QUEUE_H
#define VOREL_BASE_SLOT_QUEUE_H

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/assert.h"
#include "base/types.h"

namespace vorel {

template <class T, int32 N>
class SlotQueue {
  static_assert(N >= 1, "at least one element in place");
  static_assert(std::is_nothrow_move_assignable_v<T>, "elements are moved about without failing");

 public:
  // clear() keeps a heap array of at most this many elements for the next use.
  static constexpr int32 kKeptCapacity = 64;
  // An insertion may move this many elements towards the farther end of the storage rather
  // than move the whole sequence.
  static constexpr int32 kFewMoves = 4;

  SlotQueue() = default;
  SlotQueue(SlotQueue const&) = delete;
  SlotQueue& operator=(SlotQueue const&) = delete;
  ~SlotQueue() = default;

  int32 size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The number of elements the storage holds; N while they live in place.
  int32 capacity() const { return capacity_; }

  T& operator[](int32 index) { return data_[head_ + index]; }
  T const& operator[](int32 index) const { return data_[head_ + index]; }
  T& front() { return data_[head_]; }
  T const& front() const { return data_[head_]; }
  T& back() { return data_[head_ + count_ - 1]; }
  T const& back() const { return data_[head_ + count_ - 1]; }
  T* begin() { return data_ + head_; }
  T* end() { return data_ + head_ + count_; }
  T const* begin() const { return data_ + head_; }
  T const* end() const { return data_ + head_ + count_; }

  // Inserts n default elements before position index (0 <= index <= size()) and returns the
  // first of them, for the caller to fill. References into the queue are invalid afterwards.
  T* insertDefaults(int32 index, int32 n) {
    VOREL_ASSERT(index >= 0 && index <= count_);
    VOREL_ASSERT(n >= 0);
    return openGap(index, n);
  }
  // value at the back or the front, copied or moved in once there is room for it (should the
  // queue fail to grow, a moved value is left as it was). value must not be an element of this
  // queue, unless reserveBack has made room for it at the back.
  void push_back(T const& value) { *placeAtBack() = value; }
  void push_back(T&& value) { *placeAtBack() = std::move(value); }
  void push_front(T const& value) { *placeAtFront() = value; }
  void push_front(T&& value) { *placeAtFront() = std::move(value); }
  // Makes room for n more elements at the back, so that the next n push_back calls neither
  // allocate nor move an element (a queue may then take copies of its own elements).
  void reserveBack(int32 n) {
    VOREL_ASSERT(n >= 0);
    if (capacity_ - head_ - count_ >= n) return;
    // An empty gap at the back, made as an insertion of n elements would make it.
    openGap(count_, n);
    count_ -= n;
  }

  void erase(int32 index) {
    VOREL_ASSERT(index >= 0 && index < count_);
    T* const first = data_ + head_;
    if (index < count_ - 1 - index) {
      std::move_backward(first, first + index, first + index + 1);
      *first = T();
      ++head_;
    } else {
      std::move(first + index + 1, first + count_, first + index);
      first[count_ - 1] = T();
    }
    dropped(1);
  }
  void pop_front() { erase(0); }
  void pop_back() { erase(count_ - 1); }

  // Drops every element, front to back.
  void clear() {
    for (T* element = begin(); element != end(); ++element) *element = T();
    count_ = 0;
    head_ = 0;
    if (capacity_ > kKeptCapacity) {
      heap_.reset();
      data_ = inPlace_;
      capacity_ = N;
    }
  }

 private:
  void dropped(int32 n) {
    count_ -= n;
    // An empty queue starts again at the front of its storage: most buffers are built by appends.
    if (count_ == 0) head_ = 0;
  }

  // The new last or first element, default; the common case, room at that end (or an empty
  // queue), inline.
  T* placeAtBack() {
    if (head_ + count_ < capacity_) return data_ + head_ + count_++;
    return openGap(count_, 1);
  }
  T* placeAtFront() {
    if (head_ > 0) {
      ++count_;
      return data_ + --head_;
    }
    return count_ == 0 ? placeAtBack() : openGap(0, 1);
  }

  // Makes a gap of n default elements before position index and counts them in; returns its
  // first element.
  T* openGap(int32 index, int32 n) {
    // A side qualifies when it has the room and moves fewer elements than the other, or only a
    // few; of two, the one that moves fewer.
    int32 const backMoves = count_ - index;
    int32 const frontMoves = index;
    bool const back = capacity_ - head_ - count_ >= n && (backMoves <= frontMoves || backMoves <= kFewMoves);
    bool const front = head_ >= n && (frontMoves < backMoves || frontMoves <= kFewMoves);
    T* const first = data_ + head_;
    if (back && (!front || backMoves <= frontMoves)) {
      std::move_backward(first + index, first + count_, first + count_ + n);
    } else if (front) {
      std::move(first, first + index, first - n);
      head_ -= n;
    } else {
      relocate(index, n);
    }
    count_ += n;
    return data_ + head_ + index;
  }

  // Places the sequence, with a gap of n before position index, in the middle of its storage,
  // or of new storage twice as large (or as large as needed) when it would fill more than half.
  void relocate(int32 index, int32 n) {
    int64 const needed = static_cast<int64>(count_) + n;
    if (needed > std::numeric_limits<int32>::max()) throw std::bad_alloc();
    if (needed <= capacity_ / 2) {
      int32 const newHead = static_cast<int32>((capacity_ - needed) / 2);
      // The part before the gap moves by delta, the part after it by delta + n: done in the
      // order in which no element is written before it has been moved away.
      int32 const delta = newHead - head_;
      T* const first = data_ + head_;
      if (delta >= 0) {
        std::move_backward(first + index, first + count_, first + count_ + delta + n);
        std::move_backward(first, first + index, first + index + delta);
      } else {
        std::move(first, first + index, first + delta);
        if (delta + n <= 0) {
          std::move(first + index, first + count_, first + index + delta + n);
        } else {
          std::move_backward(first + index, first + count_, first + count_ + delta + n);
        }
      }
      head_ = newHead;
      return;
    }
    int64 const grown = std::max<int64>(2 * static_cast<int64>(capacity_), needed);
    int32 const newCapacity = static_cast<int32>(std::min<int64>(grown, std::numeric_limits<int32>::max()));
    std::unique_ptr<T[]> fresh(new T[static_cast<size_t>(newCapacity)]);
    int32 const newHead = static_cast<int32>((newCapacity - needed) / 2);
    T* const first = data_ + head_;
    std::move(first, first + index, fresh.get() + newHead);
    std::move(first + index, first + count_, fresh.get() + newHead + index + n);
    heap_ = std::move(fresh);
    data_ = heap_.get();
    capacity_ = newCapacity;
    head_ = newHead;
  }

  T inPlace_[N];
  std::unique_ptr<T[]> heap_;
  T* data_ = inPlace_;
  int32 head_ = 0;
  int32 count_ = 0;
  int32 capacity_ = N;
};

}  // namespace vorel

#endif  // VOREL_BASE_SLOT_QUEUE_H
