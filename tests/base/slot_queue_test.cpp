// SlotQueue against std::deque: long random sequences of every operation, with elements that
// count their holders (std::shared_ptr), checking after each step the order of the elements,
// that the queue holds exactly one reference to each (nothing left behind in its free places
// when elements move about or leave), and the storage it keeps.
#include "base/slot_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace vorel {
namespace {

using Element = std::shared_ptr<int>;
using Queue = SlotQueue<Element, 2>;

// Equal contents, and every element held by the queue and the model only.
void expectSame(Queue const& queue, std::deque<Element> const& model) {
  ASSERT_EQ(queue.size(), static_cast<int32>(model.size()));
  EXPECT_EQ(queue.empty(), model.empty());
  for (int32 i = 0; i < queue.size(); ++i) {
    ASSERT_TRUE(queue[i]);
    EXPECT_EQ(queue[i], model[static_cast<size_t>(i)]) << "at " << i;
    EXPECT_EQ(queue[i].use_count(), 2) << "at " << i;
  }
  int32 walked = 0;
  for (Element const& element : queue) {
    EXPECT_EQ(element, model[static_cast<size_t>(walked)]);
    ++walked;
  }
  EXPECT_EQ(walked, queue.size());
  if (!model.empty()) {
    EXPECT_EQ(queue.front(), model.front());
    EXPECT_EQ(queue.back(), model.back());
  }
}

class SlotQueueModel {
 public:
  explicit SlotQueueModel(unsigned seed) : rng_(seed) {}

  void step() {
    const int32 size = queue_.size();
    switch (pick(10)) {
      case 0:
      case 1: {
        Element e = next();
        queue_.push_back(e);
        model_.push_back(e);
        break;
      }
      case 2:
      case 3: {
        Element e = next();
        queue_.push_front(std::move(e));
        model_.push_front(model_made_.back());
        break;
      }
      case 4: {  // a few copies anywhere
        const int32 at = pick(size + 1);
        const int32 n = pick(4);
        std::vector<Element> pieces;
        for (int32 k = 0; k < n; ++k) pieces.push_back(next());
        queue_.insertDefaults(at, n);
        for (int32 k = 0; k < n; ++k) queue_[at + k] = pieces[static_cast<size_t>(k)];
        model_.insert(model_.begin() + at, pieces.begin(), pieces.end());
        break;
      }
      case 5:
      case 6:
        if (size > 0) {
          const int32 at = pick(size);
          queue_.erase(at);
          model_.erase(model_.begin() + at);
        }
        break;
      case 7:
        if (size > 0) {
          if (pick(2) == 0) {
            queue_.pop_front();
            model_.pop_front();
          } else {
            queue_.pop_back();
            model_.pop_back();
          }
        }
        break;
      case 8: {  // the queue takes copies of its own elements, as a buffer appended to itself
        if (size > 20) break;
        const int32 n = size;
        queue_.reserveBack(n);
        for (int32 k = 0; k < n; ++k) queue_.push_back(queue_[k]);
        for (int32 k = 0; k < n; ++k) model_.push_back(model_[static_cast<size_t>(k)]);
        break;
      }
      case 9:
        if (pick(8) == 0) {
          queue_.clear();
          model_.clear();
          EXPECT_LE(queue_.capacity(), Queue::kKeptCapacity);
        }
        break;
    }
  }

  void check() {
    // Elements copied in twice (case 8) are held twice by both; count per distinct element.
    ASSERT_EQ(queue_.size(), static_cast<int32>(model_.size()));
    for (int32 i = 0; i < queue_.size(); ++i) {
      EXPECT_EQ(queue_[i], model_[static_cast<size_t>(i)]) << "at " << i;
    }
    for (Element const& made : model_made_) {
      long inModel = 0;
      for (Element const& e : model_) inModel += e == made ? 1 : 0;
      // The list of made elements, the model's copies and as many in the queue.
      EXPECT_EQ(made.use_count(), 1 + 2 * inModel);
    }
  }

  Queue const& queue() const { return queue_; }

 private:
  int32 pick(int32 n) { return n <= 0 ? 0 : static_cast<int32>(rng_() % static_cast<unsigned>(n)); }
  Element next() {
    model_made_.push_back(std::make_shared<int>(static_cast<int>(model_made_.size())));
    return model_made_.back();
  }

  std::mt19937 rng_;
  Queue queue_;
  std::deque<Element> model_;
  std::vector<Element> model_made_;
};

TEST(SlotQueueTest, RandomOperationsAgainstADeque) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    SlotQueueModel model(seed);
    for (int i = 0; i < 300; ++i) {
      model.step();
      model.check();
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(SlotQueueTest, FewElementsStayInPlaceAndManyMoveOut) {
  Queue queue;
  std::deque<Element> model;
  EXPECT_EQ(queue.capacity(), 2);
  for (int i = 0; i < 2; ++i) {
    Element e = std::make_shared<int>(i);
    queue.push_front(e);
    model.push_front(e);
  }
  EXPECT_EQ(queue.capacity(), 2);
  expectSame(queue, model);
  // Appends and prepends beyond the place in the object grow one array, doubling.
  for (int i = 2; i < 200; ++i) {
    Element e = std::make_shared<int>(i);
    if (i % 3 == 0) {
      queue.push_front(e);
      model.push_front(e);
    } else {
      queue.push_back(e);
      model.push_back(e);
    }
  }
  expectSame(queue, model);
  EXPECT_GE(queue.capacity(), 200);
  EXPECT_LE(queue.capacity(), 512);
  // A large array is given back when the queue is emptied; the elements are released.
  Element first = model.front();
  queue.clear();
  EXPECT_EQ(first.use_count(), 2);
  EXPECT_EQ(queue.capacity(), 2);
  model.clear();
  expectSame(queue, model);
}

TEST(SlotQueueTest, InsertionsInTheMiddleKeepTheOrder) {
  // Every insertion point of a queue of six, for gaps of one to three, in place and after the
  // queue has moved into an array with room at either end.
  for (int32 at = 0; at <= 6; ++at) {
    for (int32 n = 1; n <= 3; ++n) {
      for (int32 prepends = 0; prepends <= 3; prepends += 3) {
        SCOPED_TRACE(testing::Message() << "at " << at << " n " << n << " prepends " << prepends);
        Queue queue;
        std::deque<Element> model;
        for (int i = 0; i < 6; ++i) {
          Element e = std::make_shared<int>(i);
          if (i < prepends) {
            queue.push_front(e);
            model.push_front(e);
          } else {
            queue.push_back(e);
            model.push_back(e);
          }
        }
        std::vector<Element> pieces;
        for (int32 k = 0; k < n; ++k) pieces.push_back(std::make_shared<int>(100 + k));
        Element* gap = queue.insertDefaults(at, n);
        for (int32 k = 0; k < n; ++k) {
          EXPECT_FALSE(gap[k]);
          gap[k] = pieces[static_cast<size_t>(k)];
        }
        model.insert(model.begin() + at, pieces.begin(), pieces.end());
        pieces.clear();
        expectSame(queue, model);
      }
    }
  }
}

}  // namespace
}  // namespace vorel
