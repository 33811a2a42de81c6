#pragma once

#include <utility>
#include <vector>

namespace Corvanta_CvWallet::PrivateStuff {

// An unbounded unsigned count held as a list of words, least significant first. The empty list is
// zero and the last word is never zero.
template <class Word>
class UseCountInternal_t {
 public:
  UseCountInternal_t() = default;
  // A count given by its words, least significant first (the last one not zero).
  explicit UseCountInternal_t(std::vector<Word> words) : m_words(std::move(words)) {}

  void increment() {
    for (Word& word : m_words) {
      if (++word != 0) {
        return;
      }
    }
    m_words.push_back(1);
  }

  // Returns whether the count is now zero. The count must not be zero before.
  bool decrement() {
    for (std::size_t i = 0; i < m_words.size(); ++i) {
      Word before = m_words[i]--;
      if (before != 0) {
        if (i + 1 == m_words.size() && m_words[i] == 0) {
          m_words.pop_back();
        }
        break;
      }
    }
    return m_words.empty();
  }

  bool isZero() const { return m_words.empty(); }
  bool isOne() const { return m_words.size() == 1 && m_words[0] == 1; }
  const std::vector<Word>& words() const { return m_words; }

 private:
  std::vector<Word> m_words;
};

// The use count of a loaded library.
template <class Word>
class UseCount_t {
 public:
  void increment() { m_count.increment(); }
  bool decrement() { return m_count.decrement(); }
  bool isZero() const { return m_count.isZero(); }
  bool isOne() const { return m_count.isOne(); }
  const UseCountInternal_t<Word>& internal() const { return m_count; }

 private:
  UseCountInternal_t<Word> m_count;
};

}  // namespace Corvanta_CvWallet::PrivateStuff
