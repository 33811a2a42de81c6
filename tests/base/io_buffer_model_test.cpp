// IOBuffer against a plain byte-string model: long random sequences of every operation over a
// few buffers that share holders, checking after each step the bytes of every buffer (so a write
// into a shared holder shows in the buffer that did not make it), the invariants, and the
// accessor's reads and moves at random places.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/fixed_buffer.h"
#include "base/io_buffer.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"

namespace vorel {
namespace {

// Rebuilds the bytes slot by slot: data() gives the first slot, and peekNext() moves the cursor on
// until it sets p to null. An empty buffer yields null at once, so zero slots are counted. After
// the walk the cursor must stand at the buffer's size.
std::string contentsOf(Ptr<const IOBuffer> const& buf) {
  buf->sanityCheck();
  std::string out;
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  int len = 0;
  const char* p = ac->data(Ref<int>(len));
  int slots = 0;
  while (p) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_GT(len, 0);
    out.append(p, static_cast<size_t>(len));
    ++slots;
    ac->peekNext(Ref<const char*>(p), Ref<int>(len));
  }
  EXPECT_EQ(slots, buf->numPhysicalBuffers());
  EXPECT_EQ(ac->tell(), buf->size());
  return out;
}

// Pairs each buffer with a string at the same index; after every step the two must hold equal
// bytes. All choices come from one seeded generator, so adding, removing or reordering a pick()
// call changes the whole sequence for a seed.
class Model {
 public:
  explicit Model(unsigned seed) : rng_(seed) {
    for (int i = 0; i < kBuffers; ++i) {
      bufs_.push_back(IOBuffer::newInstance());
      models_.emplace_back();
    }
  }

  void step(int n) {
    const int b = pick(kBuffers);
    // buf and model refer to vector elements. They stay valid when cases 8 and 10 assign to an
    // element, because the vectors do not grow after construction.
    Ptr<IOBuffer> const& buf = bufs_[b];
    std::string& model = models_[b];
    const int size = static_cast<int>(model.size());
    switch (pick(12)) {
      case 0:
      case 1:
      case 2: {  // copying insert, mostly small
        // The + 1 lets the position equal the size, which makes the insert an append.
        const int at = pick(size + 1);
        // One insert in four draws up to 8999 bytes, the others at most 39; zero is possible in
        // both.
        const std::string data = bytes(pick(4) == 0 ? pick(9000) : pick(40), n);
        buf->insert(at, data.data(), static_cast<int32>(data.size()));
        model.insert(static_cast<size_t>(at), data);
        break;
      }
      case 3: {  // insert of bytes that lie in this very buffer
        if (size == 0) break;
        const int from = pick(size);
        Ptr<IOBuffer::Accessor> ac = buf->accessor();
        ac->seekTo(from);
        int len = 0;
        const char* p = ac->data(Ref<int>(len));
        // p is only good to the end of its slot, so the random length of 1 to 100 is cut to what
        // is left there.
        len = std::min(len, 1 + pick(100));
        // Copied before the insert, so the model gets the bytes as they were even when the
        // insertion point falls inside the source range.
        const std::string copy(p, static_cast<size_t>(len));
        const int at = pick(size + 1);
        buf->insert(at, p, len);
        model.insert(static_cast<size_t>(at), copy);
        break;
      }
      case 4: {  // zero-copy insert of a String or a FixedBuffer window
        const int at = pick(size + 1);
        const std::string data = bytes(1 + pick(300), n);
        const int off = pick(static_cast<int>(data.size()));
        const bool toEnd = pick(2) == 0;
        // With 10 bytes and off 4, toEnd leaves the window unset and expects 6 bytes; otherwise
        // the window is set to 0 to 6 bytes.
        const int len = toEnd ? static_cast<int>(data.size()) - off : pick(static_cast<int>(data.size()) - off + 1);
        Maybe<int> window;
        if (!toEnd) window.valueIs(len);
        if (pick(2) == 0) {
          Ptr<String> holder(new String(data));
          buf->insert(at, Ref<Ptr<String>>(holder), off, window);
          EXPECT_FALSE(holder);
        } else {
          Ptr<FixedBuffer> chunk = FixedBuffer::newInstance(data.size());
          std::memcpy(chunk->bytes(), data.data(), data.size());
          Ptr<ContiguousBuffer> holder(chunk);
          // Drops the second reference, since insert takes over a holder that must have no other
          // owner.
          chunk = nullptr;
          buf->insert(at, Ref<Ptr<ContiguousBuffer>>(holder), off, window);
          EXPECT_FALSE(holder);
        }
        model.insert(static_cast<size_t>(at), data.substr(static_cast<size_t>(off), static_cast<size_t>(len)));
        break;
      }
      case 5:
      case 6: {  // replace
        const int at = pick(size + 1);
        // At most size - at bytes, so the replacement stays inside the buffer and its size does
        // not change.
        const std::string data = bytes(pick(size - at + 1), n);
        buf->replace(at, data.data(), static_cast<int32>(data.size()));
        model.replace(static_cast<size_t>(at), data.size(), data);
        break;
      }
      case 7: {  // erase
        const int at = pick(size + 1);
        const int len = pick(size - at + 1);
        buf->erase(at, len);
        model.erase(static_cast<size_t>(at), static_cast<size_t>(len));
        break;
      }
      case 8: {  // another buffer becomes a range of this one
        const int at = pick(size + 1);
        const int len = pick(size - at + 1);
        const int target = pick(kBuffers);
        // target may be b itself; the range is made before the old buffer is let go, and the
        // model's substr() likewise yields a new string before the assignment.
        bufs_[target] = buf->subBuffer(at, len);
        models_[target] = models_[b].substr(static_cast<size_t>(at), static_cast<size_t>(len));
        break;
      }
      case 9: {  // join another buffer (or itself) to this one
        const int other = pick(kBuffers);
        // A buffer joined to itself doubles, so without this cap repeated joins would grow it
        // exponentially.
        if (models_[b].size() + models_[other].size() > 200000) break;
        const std::string added = models_[other];
        buf->appendIOBuffer(Ptr<const IOBuffer>(bufs_[other]));
        models_[b] += added;
        break;
      }
      case 10: {  // another buffer becomes a clone of this one
        const int target = pick(kBuffers);
        bufs_[target] = buf->clone();
        models_[target] = models_[b];
        break;
      }
      case 11:
        // Clears on one draw in eight, or whenever the buffer has passed 200000 bytes through
        // other operations.
        if (pick(8) == 0 || size > 200000) {
          buf->clear();
          model.clear();
        }
        break;
    }
    for (int i = 0; i < kBuffers; ++i) {
      ASSERT_EQ(bufs_[i]->size(), static_cast<int>(models_[i].size())) << "buffer " << i << " step " << n;
      ASSERT_EQ(contentsOf(Ptr<const IOBuffer>(bufs_[i])), models_[i]) << "buffer " << i << " step " << n;
    }
    checkAccessor(b);
  }

 private:
  static constexpr int kBuffers = 3;

  // Returns 0 to n - 1, or 0 without drawing from the generator when n is not positive.
  int pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  // Cycles through the 58 characters 'A' to 'z', starting 7 further on at each step: step 2 starts
  // at 'O'. Data from neighbouring steps therefore differs, and misplaced bytes show up.
  std::string bytes(int n, int step) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>('A' + (step * 7 + i) % 58);
    return s;
  }

  // Six rounds of reads and one move each, from a random start that may be the end of the buffer.
  // A failed ASSERT leaves only this function, so the test loop has to look for fatal failures
  // itself.
  void checkAccessor(int b) {
    const std::string& model = models_[b];
    const int size = static_cast<int>(model.size());
    Ptr<IOBuffer::Accessor> ac = bufs_[b]->accessor();
    ac->seekTo(pick(size + 1));
    for (int k = 0; k < 6; ++k) {
      const int pos = ac->tell();
      ASSERT_LE(pos, size);
      // data(len): the rest of the cursor's slot.
      int inSlot = 0;
      const char* direct = ac->data(Ref<int>(inSlot));
      if (pos == size) {
        EXPECT_EQ(direct, nullptr);
        EXPECT_EQ(inSlot, 0);
      } else {
        ASSERT_GT(inSlot, 0);
        ASSERT_LE(pos + inSlot, size);
        EXPECT_EQ(std::string(direct, static_cast<size_t>(inSlot)), model.substr(static_cast<size_t>(pos), static_cast<size_t>(inSlot)));
      }
      // data(len, scratch): a direct pointer exactly when the bytes lie in the slot.
      const int want = pick(size - pos + 1);
      // Starts non-empty to show that data() empties it even when it returns null or a direct
      // pointer.
      String scratch("stale");
      const char* p = ac->data(want, Ref<String>(scratch));
      if (want == 0) {
        EXPECT_EQ(p, nullptr);
        EXPECT_TRUE(scratch.empty());
      } else {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p, static_cast<size_t>(want)), model.substr(static_cast<size_t>(pos), static_cast<size_t>(want)));
        // With slots of 4 and 6 bytes and the cursor at 1, a read of 3 points into the slot. A
        // read of 4 is gathered into scratch, which then holds 9 bytes because the last slot
        // touched is copied to its end; hence the size check is only a lower bound.
        if (want <= inSlot) {
          EXPECT_EQ(p, direct);
          EXPECT_TRUE(scratch.empty());
        } else {
          EXPECT_EQ(p, scratch.data());
          EXPECT_GE(scratch.size(), static_cast<size_t>(want));
        }
      }
      // Neither form of data() may move the cursor.
      EXPECT_EQ(ac->tell(), pos);
      // A move forward or back within the buffer.
      const int target = pick(size + 1);
      ac->incrOffset(target - pos);
      ASSERT_EQ(ac->tell(), target);
    }
  }

  std::mt19937 rng_;
  std::vector<Ptr<IOBuffer>> bufs_;
  std::vector<std::string> models_;
};

class IOBufferModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(IOBufferModelTest, RandomOperationsMatchAByteStringModel) {
  Model model(GetParam());
  for (int n = 0; n < 1500; ++n) {
    model.step(n);
    // Once a buffer and its model disagree, later steps would only report the same damage again.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Each seed is its own test with 1500 steps, so a failure names the seed that replays it.
INSTANTIATE_TEST_SUITE_P(Seeds, IOBufferModelTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
}  // namespace vorel
