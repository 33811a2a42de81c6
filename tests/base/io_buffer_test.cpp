#include "base/io_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/exception.h"
#include "base/fixed_buffer.h"

// Array allocations can be made to fail on demand, to show that an insert that cannot allocate
// its chunk leaves the buffer as it was. Every form of the global operators is replaced so that
// they stay paired.
namespace {
bool gFailLargeArrays = false;

void* plainAlloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* arrayAlloc(std::size_t n) {
  if (gFailLargeArrays && n >= 4096) throw std::bad_alloc();
  return plainAlloc(n);
}
void* alignedAlloc(std::size_t n, std::align_val_t al) {
  std::size_t const a = static_cast<std::size_t>(al);
  void* p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return plainAlloc(n); }
void* operator new[](std::size_t n) { return arrayAlloc(n); }
void* operator new(std::size_t n, std::nothrow_t const&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept {
  try {
    return arrayAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t al) { return alignedAlloc(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return alignedAlloc(n, al); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace vorel {
namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// What a failing assertion handed to the hook; the test hook throws it so that one process can
// check many failures.
struct Failure {
  std::string message;
};

void throwingHook(String const& expr, char const*, char const*, int, String const&) { throw Failure{expr}; }

// The condition text of the assertion that body fails, or "" when it passes.
std::string assertionOf(std::function<void()> const& body) {
  try {
    body();
  } catch (Failure const& f) {
    return f.message;
  }
  return "";
}

Ptr<String> heapString(std::string const& text) { return Ptr<String>(new String(text)); }

std::string pattern(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

// The slots as the HTTP client walks a body: data(len) for the first, then peekNext until null.
struct Slot {
  const char* bytes;
  int len;
};

std::vector<Slot> slotsOf(Ptr<const IOBuffer> const& buf) {
  std::vector<Slot> slots;
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  int len = 0;
  const char* p = ac->data(Ref<int>(len));
  while (p) {
    slots.push_back(Slot{p, len});
    ac->peekNext(Ref<const char*>(p), Ref<int>(len));
  }
  return slots;
}

std::vector<int> slotLengths(Ptr<const IOBuffer> const& buf) {
  std::vector<int> lengths;
  for (Slot const& s : slotsOf(buf)) lengths.push_back(s.len);
  return lengths;
}

std::string contents(Ptr<const IOBuffer> const& buf) {
  buf->sanityCheck();
  std::string out;
  for (Slot const& s : slotsOf(buf)) out.append(s.bytes, static_cast<size_t>(s.len));
  EXPECT_EQ(out.size(), static_cast<size_t>(buf->size()));
  EXPECT_EQ(slotsOf(buf).size(), static_cast<size_t>(buf->numPhysicalBuffers()));
  return out;
}

void append(Ptr<IOBuffer> const& buf, std::string const& text) {
  buf->append(text.data(), static_cast<int32>(text.size()));
}
void insertAt(Ptr<IOBuffer> const& buf, int32 offset, std::string const& text) {
  buf->insert(offset, text.data(), static_cast<int32>(text.size()));
}

// A buffer of one slot whose holder another buffer shares (so the slot is not writable).
Ptr<IOBuffer> sharedSlotBuffer(std::string const& text, Ptr<IOBuffer>& keeper) {
  keeper = IOBuffer::newInstance();
  append(keeper, text);
  return keeper->clone();
}

// A buffer that is the given pieces, each its own slot on its own String holder.
Ptr<IOBuffer> piecesBuffer(std::vector<std::string> const& pieces) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  for (std::string const& piece : pieces) {
    Ptr<String> s = heapString(piece);
    buf->insert(buf->size(), Ref<Ptr<String>>(s), 0, Maybe<int>());
  }
  return buf;
}

// A window [offset, offset + len) of a fresh FixedBuffer of capacity bytes filled with fill.
void insertFixedWindow(Ptr<IOBuffer> const& buf, int32 at, int capacity, int32 offset, int len, char fill) {
  Ptr<FixedBuffer> fixed = FixedBuffer::newInstance(static_cast<sizeb>(capacity));
  std::memset(fixed->bytes(), fill, static_cast<size_t>(capacity));
  Ptr<ContiguousBuffer> holder(fixed);
  fixed = nullptr;
  buf->insert(at, Ref<Ptr<ContiguousBuffer>>(holder), offset, Maybe<int>(len));
}

// A ContiguousBuffer that claims a capacity far beyond the one byte it really has. Only the
// size checks may look at it; nothing reads its bytes.
class ClaimingBuffer : public ContiguousBuffer {
 public:
  static Ptr<ContiguousBuffer> newInstance(sizeb claimedSize) {
    return Ptr<ContiguousBuffer>(new ClaimingBuffer(claimedSize));
  }

 protected:
  explicit ClaimingBuffer(sizeb claimedSize) : ContiguousBuffer(&byte_, claimedSize, unlimitedSize) {}
  void handleExternalGrowOrShrink(sizeb) override {}

 private:
  static uint8_t byte_;
};
uint8_t ClaimingBuffer::byte_ = 0;

class IOBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::testAssertionFailureHookIs(&throwingHook); }
  void TearDown() override {
    detail::testAssertionFailureHookIs(nullptr);
    gFailLargeArrays = false;
  }
};

// ---------------------------------------------------------------------------------------------
// Chunk sizing and placement

TEST_F(IOBufferTest, ChunkCapacityLeavesRoomAndNeverExceeds32Bits) {
  struct Case {
    int32 n;
    int32 capacity;
  };
  const Case cases[] = {
      {1, 4096},
      {2047, 4096},
      {2048, 8192},
      {6143, 8192},
      {6144, 12288},
      {10239, 12288},
      {10240, 16384},
      {2147477503, 2147479552},
      // Above this the formula passes 2147483647; the chunk is cut to the largest size.
      {2147477504, 2147483647},
      {INT32_MAX, INT32_MAX},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(IOBuffer::chunkCapacityFor(c.n), c.capacity) << "n = " << c.n;
  }
}

TEST_F(IOBufferTest, AppendsFillTheChunkInPlaceBeforeANewOneIsMade) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  const std::string first = pattern(100);
  append(buf, first);
  ASSERT_EQ(slotLengths(buf), (std::vector<int>{100}));
  const char* chunkStart = slotsOf(buf)[0].bytes;

  const std::string second = pattern(3000, 'A');
  append(buf, second);
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{3100}));
  EXPECT_EQ(slotsOf(buf)[0].bytes, chunkStart);

  const std::string third = pattern(1000, 'k');
  append(buf, third);
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{4096, 4}));
  EXPECT_EQ(contents(buf), first + second + third);
}

TEST_F(IOBufferTest, FirstInsertSizesItsChunk) {
  struct Case {
    int32 firstLen;
    int32 capacity;
  };
  for (Case const& c : {Case{1, 4096}, Case{2047, 4096}, Case{2048, 8192}, Case{6144, 12288}}) {
    SCOPED_TRACE(c.firstLen);
    Ptr<IOBuffer> buf = IOBuffer::newInstance();
    const std::string head = pattern(c.firstLen);
    append(buf, head);
    // The bytes sit at the chunk's start: the rest of the chunk takes appends in place.
    const std::string fill = pattern(c.capacity - c.firstLen, 'A');
    append(buf, fill);
    EXPECT_EQ(slotLengths(buf), (std::vector<int>{c.capacity}));
    append(buf, "z");
    EXPECT_EQ(slotLengths(buf), (std::vector<int>{c.capacity, 1}));
    EXPECT_EQ(contents(buf), head + fill + "z");
  }
}

TEST_F(IOBufferTest, PrependBeforeASharedSlotPutsTheBytesAtTheChunkEnd) {
  Ptr<IOBuffer> keeper;
  Ptr<IOBuffer> buf = sharedSlotBuffer("abc", keeper);
  insertAt(buf, 0, "0123456789");
  ASSERT_EQ(slotLengths(buf), (std::vector<int>{10, 3}));
  const char* firstChunkBytes = slotsOf(buf)[0].bytes;

  // The second prepend goes in place just before the first one.
  insertAt(buf, 0, "ABCDEFGHIJ");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{20, 3}));
  EXPECT_EQ(slotsOf(buf)[0].bytes, firstChunkBytes - 10);

  // 4086 bytes of front room in all: 4076 more fit, the next one does not.
  const std::string more = pattern(4076);
  buf->insert(0, more.data(), static_cast<int32>(more.size()));
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{4096, 3}));
  insertAt(buf, 0, "!");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{1, 4096, 3}));

  // Nothing is left behind the bytes: an insertion right after the chunk needs a new one.
  insertAt(buf, 4097, "#");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{1, 4096, 1, 3}));
  EXPECT_EQ(contents(buf), "!" + more + "ABCDEFGHIJ0123456789#abc");
  EXPECT_EQ(contents(keeper), "abc");
}

TEST_F(IOBufferTest, MiddleInsertBetweenSharedSlotsCentresTheBytesInTheChunk) {
  // The new chunk holds the 20 bytes at 2038 to 2057: 2038 bytes of room on each side.
  struct Case {
    const char* name;
    int32 offsetAfterFirstInsert;  // where the filling insertion goes
    std::vector<int> slotsAfterFill;
  };
  const Case cases[] = {
      {"front room", 4, {4, 2058, 4}},
      {"back room", 24, {4, 2058, 4}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<IOBuffer> left;
    Ptr<IOBuffer> right;
    Ptr<IOBuffer> buf = sharedSlotBuffer("LLLL", left);
    buf->appendIOBuffer(sharedSlotBuffer("RRRR", right));
    insertAt(buf, 4, pattern(20));
    ASSERT_EQ(slotLengths(buf), (std::vector<int>{4, 20, 4}));
    const char* chunkBytes = slotsOf(buf)[1].bytes;

    const std::string fill = pattern(2038, 'A');
    insertAt(buf, c.offsetAfterFirstInsert, fill);
    EXPECT_EQ(slotLengths(buf), c.slotsAfterFill);
    if (c.offsetAfterFirstInsert == 4) {
      EXPECT_EQ(slotsOf(buf)[1].bytes, chunkBytes - 2038);
      EXPECT_EQ(contents(buf), "LLLL" + fill + pattern(20) + "RRRR");
    } else {
      EXPECT_EQ(slotsOf(buf)[1].bytes, chunkBytes);
      EXPECT_EQ(contents(buf), "LLLL" + pattern(20) + fill + "RRRR");
    }
    // The room on that side is used up.
    insertAt(buf, c.offsetAfterFirstInsert == 4 ? 4 : 2062, "#");
    EXPECT_EQ(slotLengths(buf).size(), 4u);
    EXPECT_EQ(contents(left), "LLLL");
    EXPECT_EQ(contents(right), "RRRR");
  }
}

TEST_F(IOBufferTest, InsertAtASlotBoundaryUsesBothNeighboursRoomFirst) {
  // Left: bytes 0..3 of a 10-byte holder (6 bytes of back room); right: bytes 6..9 of another
  // (6 bytes of front room). The tail goes to the right's front, the head to the left's back,
  // and only the middle into a new chunk.
  struct Case {
    int32 len;
    std::vector<int> slots;
  };
  const Case cases[] = {
      {0, {4, 4}}, {5, {4, 9}}, {6, {4, 10}}, {8, {6, 10}}, {12, {10, 10}}, {15, {10, 3, 10}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.len);
    Ptr<IOBuffer> buf = IOBuffer::newInstance();
    insertFixedWindow(buf, 0, 10, 0, 4, 'L');
    insertFixedWindow(buf, 4, 10, 6, 4, 'R');
    const std::string data = pattern(c.len, 'a');
    insertAt(buf, 4, data);
    EXPECT_EQ(slotLengths(buf), c.slots);
    EXPECT_EQ(contents(buf), "LLLL" + data + "RRRR");
  }
}

TEST_F(IOBufferTest, InsertInsideASlotSplitsItEvenForZeroBytes) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  append(buf, "0123456789");
  buf->insert(5, "", 0);
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{5, 5}));
  EXPECT_EQ(contents(buf), "0123456789");

  // The halves share their holder, so neither offers room: a new chunk goes between them.
  insertAt(buf, 5, "xy");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{5, 2, 5}));
  insertAt(buf, 10, "+");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{5, 2, 3, 1, 2}));
  EXPECT_EQ(contents(buf), "01234xy567+89");
}

TEST_F(IOBufferTest, InsertsAtEveryPositionKeepTheBytesInOrder) {
  // Against a plain string as the oracle: inserts at the front, the back, boundaries and inside
  // slots, of sizes from 0 to beyond one chunk.
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  std::string oracle;
  unsigned seed = 12345;
  auto next = [&seed](unsigned bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 300; ++round) {
    const int32 offset = static_cast<int32>(next(static_cast<unsigned>(oracle.size()) + 1));
    const int len = static_cast<int>(next(round % 50 == 0 ? 9000 : 40));
    const std::string data = pattern(len, static_cast<char>('a' + round % 20));
    insertAt(buf, offset, data);
    oracle.insert(static_cast<size_t>(offset), data);
  }
  EXPECT_EQ(contents(buf), oracle);
}

// ---------------------------------------------------------------------------------------------
// Zero-copy insert

TEST_F(IOBufferTest, ZeroCopyInsertTakesOverTheHolder) {
  Ptr<String> whole = heapString("hello world");
  const char* wholeBytes = whole->data();
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  buf->insert(0, Ref<Ptr<String>>(whole), 0, Maybe<int>());
  EXPECT_FALSE(whole);
  EXPECT_EQ(contents(buf), "hello world");
  EXPECT_EQ(slotsOf(buf)[0].bytes, wholeBytes);

  Ptr<String> window = heapString("0123456789");
  buf->insert(5, Ref<Ptr<String>>(window), 2, Maybe<int>(3));
  EXPECT_FALSE(window);
  EXPECT_EQ(contents(buf), "hello234 world");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{5, 3, 6}));

  // To the holder's end from bufOffset.
  Ptr<String> tail = heapString("abcdef");
  buf->insert(buf->size(), Ref<Ptr<String>>(tail), 4, Maybe<int>());
  EXPECT_EQ(contents(buf), "hello234 worldef");
}

TEST_F(IOBufferTest, ZeroCopyHolderIsWritableRoomForLaterInserts) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  insertFixedWindow(buf, 0, 100, 10, 10, 'x');
  append(buf, "12345");
  insertAt(buf, 0, "ab");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{17}));
  EXPECT_EQ(contents(buf), "abxxxxxxxxxx12345");

  // A writable String holder offers its bytes outside the window as room too.
  Ptr<String> s = heapString("....middle....");
  Ptr<IOBuffer> other = IOBuffer::newInstance();
  other->insert(0, Ref<Ptr<String>>(s), 4, Maybe<int>(6));
  insertAt(other, 0, "[[");
  append(other, "]]");
  EXPECT_EQ(slotLengths(other), (std::vector<int>{10}));
  EXPECT_EQ(contents(other), "[[middle]]");
}

TEST_F(IOBufferTest, ZeroCopyInsertOfAnEmptyWindowAddsNoSlot) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  Ptr<String> empty = heapString("");
  buf->insert(0, Ref<Ptr<String>>(empty), 0, Maybe<int>());
  EXPECT_FALSE(empty);
  EXPECT_EQ(buf->numPhysicalBuffers(), 0);
  EXPECT_EQ(buf->size(), 0);

  Ptr<ContiguousBuffer> none(FixedBuffer::newInstance(0));
  buf->insert(0, Ref<Ptr<ContiguousBuffer>>(none), 0, Maybe<int>());
  EXPECT_FALSE(none);
  Ptr<String> s = heapString("abc");
  buf->insert(0, Ref<Ptr<String>>(s), 1, Maybe<int>(0));
  EXPECT_EQ(buf->numPhysicalBuffers(), 0);
  EXPECT_EQ(contents(buf), "");
}

TEST_F(IOBufferTest, ZeroCopyInsertRefusesBadHolders) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  append(buf, "abc");

  Ptr<String> s = heapString("0123456789");
  Ptr<String> secondHandle = s;
  EXPECT_EQ(assertionOf([&] { buf->insert(0, Ref<Ptr<String>>(s), 0, Maybe<int>()); }),
            "(*buf)->references() == 1U");
  secondHandle = nullptr;

  struct Case {
    int32 bufOffset;
    Maybe<int> bufLen;
    const char* assertion;
  };
  const Case cases[] = {
      {-1, Maybe<int>(), "bufOffset >= 0"},
      {11, Maybe<int>(), "bufOffset <= holderLen"},
      {4, Maybe<int>(7), "len <= holderLen - bufOffset"},
      {0, Maybe<int>(-1), "len >= 0"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(assertionOf([&] { buf->insert(0, Ref<Ptr<String>>(s), c.bufOffset, c.bufLen); }), c.assertion);
    EXPECT_TRUE(s);
  }
  EXPECT_EQ(assertionOf([&] { buf->insert(4, Ref<Ptr<String>>(s), 0, Maybe<int>()); }), "startOffset <= size_");
  EXPECT_EQ(contents(buf), "abc");
}

TEST_F(IOBufferTest, HolderAbove32BitsIsRefusedWithAnException) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  Ptr<ContiguousBuffer> huge = ClaimingBuffer::newInstance(static_cast<sizeb>(INT32_MAX) + 1);
  EXPECT_THROW(buf->insert(0, Ref<Ptr<ContiguousBuffer>>(huge), 0, Maybe<int>(1)), OutOfRange);
  EXPECT_TRUE(huge);
  EXPECT_EQ(buf->numPhysicalBuffers(), 0);
}

TEST_F(IOBufferTest, GrowingPast32BitsIsRefusedAndLeavesTheBufferAsItWas) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  Ptr<ContiguousBuffer> full = ClaimingBuffer::newInstance(static_cast<sizeb>(INT32_MAX));
  buf->insert(0, Ref<Ptr<ContiguousBuffer>>(full), 0, Maybe<int>());
  ASSERT_EQ(buf->size(), INT32_MAX);

  EXPECT_THROW(buf->append("x", 1), ResourceException);
  EXPECT_THROW(buf->insert(0, "x", 1), ResourceException);
  EXPECT_THROW(buf->appendIOBuffer(buf), ResourceException);
  Ptr<String> s = heapString("x");
  EXPECT_THROW(buf->insert(0, Ref<Ptr<String>>(s), 0, Maybe<int>()), ResourceException);
  EXPECT_TRUE(s);
  EXPECT_EQ(buf->size(), INT32_MAX);
  EXPECT_EQ(buf->numPhysicalBuffers(), 1);
  buf->append("", 0);

  // Just below the limit an insert still fits.
  buf->erase(0, 1);
  buf->append("y", 1);
  EXPECT_EQ(buf->size(), INT32_MAX);
  EXPECT_EQ(buf->numPhysicalBuffers(), 2);
}

// ---------------------------------------------------------------------------------------------
// A failed allocation leaves the buffer as it was

TEST_F(IOBufferTest, InsertThatCannotAllocateLeavesTheBufferAsItWas) {
  struct Case {
    const char* name;
    int32 offset;
    int len;
  };
  // The buffer: [10 bytes with 4086 bytes of front room][5 bytes of a shared holder]
  // [10 bytes with back room]. Each insert below needs a new chunk beyond the room it finds.
  const Case cases[] = {
      {"front, partly into room", 0, 5000},
      {"back, partly into room", 25, 5000},
      {"middle boundary", 10, 100},
      {"inside a slot", 12, 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<IOBuffer> keeper;
    Ptr<IOBuffer> buf = sharedSlotBuffer("SSSSS", keeper);
    insertAt(buf, 0, "ffffffffff");
    Ptr<IOBuffer> tail = IOBuffer::newInstance();
    append(tail, "bbbbbbbbbb");
    buf->appendIOBuffer(tail);
    tail = nullptr;
    // The shared tail holder is back to one reference: writable again.
    const std::string before = contents(buf);
    const std::vector<int> slotsBefore = slotLengths(buf);

    const std::string data = pattern(c.len);
    gFailLargeArrays = true;
    EXPECT_THROW(insertAt(buf, c.offset, data), std::bad_alloc);
    gFailLargeArrays = false;
    EXPECT_EQ(contents(buf), before);
    EXPECT_EQ(slotLengths(buf), slotsBefore);

    // The same insert then succeeds, with the room still where it was.
    insertAt(buf, c.offset, data);
    std::string expected = before;
    expected.insert(static_cast<size_t>(c.offset), data);
    EXPECT_EQ(contents(buf), expected);
  }
}

TEST_F(IOBufferTest, ReplaceThatCannotCopyASharedHolderLeavesTheBytes) {
  Ptr<IOBuffer> keeper;
  Ptr<IOBuffer> buf = sharedSlotBuffer("0123456789", keeper);
  gFailLargeArrays = true;
  EXPECT_THROW(buf->replace(2, "abcd", 4), std::bad_alloc);
  gFailLargeArrays = false;
  EXPECT_EQ(contents(buf), "0123456789");
  EXPECT_EQ(contents(keeper), "0123456789");
}

// ---------------------------------------------------------------------------------------------
// Sharing: subBuffer, clone and appendIOBuffer never see later writes of the other buffer

enum class Derivation { kSubBufferWhole, kSubBufferPart, kClone, kAppendIOBuffer };

struct Derived {
  Ptr<IOBuffer> buf;
  std::string text;
};

Derived derive(Ptr<IOBuffer> const& original, Derivation how) {
  switch (how) {
    case Derivation::kSubBufferWhole:
      return {original->subBuffer(0, original->size()), "AAAABBBB"};
    case Derivation::kSubBufferPart:
      return {original->subBuffer(2, 4), "AABB"};
    case Derivation::kClone:
      return {original->clone(), "AAAABBBB"};
    case Derivation::kAppendIOBuffer: {
      Ptr<IOBuffer> other = IOBuffer::newInstance();
      other->appendIOBuffer(original);
      return {other, "AAAABBBB"};
    }
  }
  return {};
}

// [AAAA][BBBB]: the first slot has front room, the second back room.
Ptr<IOBuffer> roomyOriginal() {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  append(buf, "BBBB");
  insertAt(buf, 0, "AAAA");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{4, 4}));
  return buf;
}

TEST_F(IOBufferTest, SharedChunksAreNeverWrittenInPlace) {
  struct Change {
    const char* name;
    std::function<void(Ptr<IOBuffer> const&)> apply;
  };
  const Change changes[] = {
      {"prepend", [](Ptr<IOBuffer> const& b) { insertAt(b, 0, "xy"); }},
      {"append", [](Ptr<IOBuffer> const& b) { append(b, "xy"); }},
      {"insert at a boundary", [](Ptr<IOBuffer> const& b) { insertAt(b, 2, "xy"); }},
      {"insert inside a slot", [](Ptr<IOBuffer> const& b) { insertAt(b, 1, "xy"); }},
      {"replace", [](Ptr<IOBuffer> const& b) { b->replace(1, "xy", 2); }},
      {"erase", [](Ptr<IOBuffer> const& b) { b->erase(1, 2); }},
  };
  const Derivation derivations[] = {Derivation::kSubBufferWhole, Derivation::kSubBufferPart, Derivation::kClone,
                                    Derivation::kAppendIOBuffer};
  for (Derivation how : derivations) {
    for (Change const& change : changes) {
      SCOPED_TRACE(std::string(change.name) + ", derivation " + std::to_string(static_cast<int>(how)));
      Ptr<IOBuffer> original = roomyOriginal();
      Derived derived = derive(original, how);

      // Each side changes in turn; the other keeps its bytes. The same change on both sides
      // would meet in any room the two wrongly shared.
      std::string expectOriginal = contents(original);
      std::string expectDerived = derived.text;
      Ptr<IOBuffer> plainOriginal = IOBuffer::newInstance();
      append(plainOriginal, expectOriginal);
      Ptr<IOBuffer> plainDerived = IOBuffer::newInstance();
      append(plainDerived, expectDerived);

      change.apply(original);
      change.apply(plainOriginal);
      EXPECT_EQ(contents(derived.buf), expectDerived);
      change.apply(derived.buf);
      change.apply(plainDerived);
      EXPECT_EQ(contents(original), contents(plainOriginal));
      EXPECT_EQ(contents(derived.buf), contents(plainDerived));

      // Once the other side is gone the chunks are writable again.
      derived.buf = nullptr;
      append(original, "!");
      EXPECT_EQ(contents(original), contents(plainOriginal) + "!");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// replace, erase, subBuffer, appendIOBuffer, clear

TEST_F(IOBufferTest, ReplaceAcrossThreeSlotsWritesEachPartInItsOwnSlot) {
  // A String holder shared with another buffer, a chunk shared with another buffer, and a
  // writable chunk.
  Ptr<IOBuffer> stringKeeper = piecesBuffer({"0123"});
  Ptr<IOBuffer> chunkKeeper = IOBuffer::newInstance();
  append(chunkKeeper, "4567");
  Ptr<IOBuffer> buf = stringKeeper->clone();
  buf->appendIOBuffer(chunkKeeper);
  Ptr<IOBuffer> last = IOBuffer::newInstance();
  append(last, "89ab");
  buf->appendIOBuffer(last);
  last = nullptr;
  ASSERT_EQ(slotLengths(buf), (std::vector<int>{4, 4, 4}));
  const char* lastSlotBytes = slotsOf(buf)[2].bytes;

  buf->replace(2, "ABCDEFGH", 8);
  EXPECT_EQ(contents(buf), "01ABCDEFGHab");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{4, 4, 4}));
  EXPECT_EQ(buf->size(), 12);
  // The writable chunk was written in place; the shared ones were copied first.
  EXPECT_EQ(slotsOf(buf)[2].bytes, lastSlotBytes);
  EXPECT_EQ(contents(stringKeeper), "0123");
  EXPECT_EQ(contents(chunkKeeper), "4567");
}

TEST_F(IOBufferTest, ReplaceOverTheHalvesOfASplitSlot) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  append(buf, "0123456789");
  buf->insert(5, "", 0);
  Ptr<IOBuffer> view = buf->subBuffer(3, 4);
  buf->replace(3, "abcd", 4);
  EXPECT_EQ(contents(buf), "012abcd789");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{5, 5}));
  EXPECT_EQ(contents(view), "3456");
}

TEST_F(IOBufferTest, ReplaceOfNothingIsAllowedEverywhere) {
  Ptr<IOBuffer> empty = IOBuffer::newInstance();
  empty->replace(0, "", 0);
  EXPECT_EQ(contents(empty), "");
  Ptr<IOBuffer> buf = piecesBuffer({"abc"});
  buf->replace(3, "", 0);
  EXPECT_EQ(contents(buf), "abc");
  EXPECT_EQ(assertionOf([&] { buf->replace(2, "xy", 2); }), "startOffset+dataLen <= size_");
  EXPECT_EQ(assertionOf([&] { buf->replace(2, "xy", INT32_MAX); }), "startOffset+dataLen <= size_");
}

TEST_F(IOBufferTest, Erase) {
  struct Case {
    const char* name;
    int32 offset;
    int32 length;
    std::string result;
    std::vector<int> slots;
  };
  // Slots: [0123][456789][ab]
  const Case cases[] = {
      {"inside one slot", 5, 3, "0123489ab", {4, 1, 2, 2}},
      {"exactly one slot", 4, 6, "0123ab", {4, 2}},
      {"head of a slot", 4, 2, "01236789ab", {4, 4, 2}},
      {"tail of a slot", 2, 2, "01456789ab", {2, 6, 2}},
      {"across three slots", 2, 9, "01b", {2, 1}},
      {"everything", 0, 12, "", {}},
      {"nothing at the end", 12, 0, "0123456789ab", {4, 6, 2}},
      {"nothing inside", 5, 0, "0123456789ab", {4, 6, 2}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Ptr<IOBuffer> buf = piecesBuffer({"0123", "456789", "ab"});
    buf->erase(c.offset, c.length);
    EXPECT_EQ(contents(buf), c.result);
    EXPECT_EQ(slotLengths(buf), c.slots);
  }
  Ptr<IOBuffer> buf = piecesBuffer({"0123"});
  EXPECT_EQ(assertionOf([&] { buf->erase(2, 3); }), "startOffset+length <= size_");
  EXPECT_EQ(assertionOf([&] { buf->erase(1, INT32_MAX); }), "startOffset+length <= size_");
  EXPECT_EQ(assertionOf([&] { buf->erase(-1, 1); }), "startOffset >= 0");
}

TEST_F(IOBufferTest, EraseInsideASlotLeavesTwoSlotsSharingTheHolder) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  append(buf, "0123456789");
  buf->erase(3, 4);
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{3, 3}));
  // Shared: an append cannot use the holder's back room.
  append(buf, "x");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{3, 3, 1}));
  EXPECT_EQ(contents(buf), "012789x");
}

TEST_F(IOBufferTest, SubBuffer) {
  struct Case {
    int32 offset;
    int32 length;
    std::string result;
    std::vector<int> slots;
  };
  // Slots: [0123][456789][ab]
  const Case cases[] = {
      {0, 0, "", {}},          {12, 0, "", {}},         {5, 3, "567", {3}},
      {4, 6, "456789", {6}},   {3, 2, "34", {1, 1}},    {2, 9, "23456789a", {2, 6, 1}},
      {0, 12, "0123456789ab", {4, 6, 2}},
  };
  Ptr<IOBuffer> buf = piecesBuffer({"0123", "456789", "ab"});
  // rangeOf makes the same range in a buffer that already holds slots of its own, one after the
  // other as a reused buffer is filled.
  Ptr<IOBuffer> reused = piecesBuffer({"xy", "z"});
  for (Case const& c : cases) {
    SCOPED_TRACE(c.offset * 100 + c.length);
    Ptr<IOBuffer> sub = buf->subBuffer(c.offset, c.length);
    EXPECT_EQ(contents(sub), c.result);
    EXPECT_EQ(slotLengths(sub), c.slots);
    reused->rangeOf(*buf, c.offset, c.length);
    EXPECT_EQ(contents(reused), c.result);
    EXPECT_EQ(slotLengths(reused), c.slots);
  }
  EXPECT_EQ(assertionOf([&] { buf->subBuffer(10, 3); }), "startOffset+length <= size_");
  EXPECT_EQ(assertionOf([&] { buf->subBuffer(1, INT32_MAX); }), "startOffset+length <= size_");
  EXPECT_EQ(assertionOf([&] { buf->subBuffer(0, -1); }), "length >= 0");
  EXPECT_EQ(assertionOf([&] { reused->rangeOf(*buf, 10, 3); }), "startOffset+length <= size_");
  EXPECT_EQ(assertionOf([&] { buf->rangeOf(*buf, 0, 1); }), "&source != this");
  EXPECT_EQ(contents(buf), "0123456789ab");
}

// A buffer refilled by rangeOf lets go of its earlier holders, and takes the wipe mark of its
// source, as a new subBuffer would have it.
TEST_F(IOBufferTest, RangeOfReleasesTheEarlierSlotsAndTakesTheSourcesWipeMark) {
  Ptr<IOBuffer> keeper;
  Ptr<IOBuffer> reused = sharedSlotBuffer("abc", keeper);
  reused->wipeOnReleaseIs(true);
  Ptr<IOBuffer> source = piecesBuffer({"0123"});
  reused->rangeOf(*source, 1, 2);
  EXPECT_EQ(contents(reused), "12");
  EXPECT_FALSE(reused->wipeOnRelease());
  // keeper's chunk is its own again: appends go in place.
  append(keeper, "def");
  EXPECT_EQ(slotLengths(keeper), (std::vector<int>{6}));
  source->wipeOnReleaseIs(true);
  reused->rangeOf(*source, 0, 0);
  EXPECT_EQ(reused->size(), 0);
  EXPECT_TRUE(reused->wipeOnRelease());
}

TEST_F(IOBufferTest, AppendIOBufferToItselfDoublesIt) {
  Ptr<IOBuffer> buf = piecesBuffer({"ab", "cde"});
  buf->appendIOBuffer(buf);
  EXPECT_EQ(contents(buf), "abcdeabcde");
  EXPECT_EQ(slotLengths(buf), (std::vector<int>{2, 3, 2, 3}));
}

TEST_F(IOBufferTest, ClearDropsEverySlotAndReleasesTheHolders) {
  Ptr<IOBuffer> keeper;
  Ptr<IOBuffer> buf = sharedSlotBuffer("abc", keeper);
  buf->clear();
  EXPECT_EQ(buf->size(), 0);
  EXPECT_EQ(buf->numPhysicalBuffers(), 0);
  // keeper's chunk is its own again: appends go in place.
  append(keeper, "def");
  EXPECT_EQ(slotLengths(keeper), (std::vector<int>{6}));
}

TEST_F(IOBufferTest, CopyingInsertRefusesANegativeLength) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  EXPECT_EQ(assertionOf([&] { buf->insert(0, "abc", -1); }), "dataLen >= 0");
  EXPECT_EQ(assertionOf([&] { buf->insert(1, "abc", 3); }), "offset < size_");
}

// ---------------------------------------------------------------------------------------------
// Accessor

class AccessorTest : public IOBufferTest {
 protected:
  // Slots of 2, 100 and 3 bytes.
  void SetUp() override {
    IOBufferTest::SetUp();
    text_ = pattern(2, 'A') + pattern(100, 'a') + pattern(3, '0');
    buf_ = piecesBuffer({text_.substr(0, 2), text_.substr(2, 100), text_.substr(102)});
  }

  // Where the cursor stands: its offset, the byte there and the bytes left in its slot.
  void expectAt(Ptr<IOBuffer::Accessor> const& ac, int32 offset) {
    EXPECT_EQ(ac->tell(), offset);
    int len = -1;
    const char* p = ac->data(Ref<int>(len));
    if (offset == static_cast<int32>(text_.size())) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(len, 0);
      return;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, text_[static_cast<size_t>(offset)]);
    const int32 slotEnd = offset < 2 ? 2 : offset < 102 ? 102 : 105;
    EXPECT_EQ(len, slotEnd - offset);
  }

  std::string text_;
  Ptr<IOBuffer> buf_;
};

TEST_F(AccessorTest, ByteByByteForwardAndBack) {
  Ptr<IOBuffer::Accessor> ac = buf_->accessor();
  for (int32 i = 0; i <= 105; ++i) {
    SCOPED_TRACE(i);
    expectAt(ac, i);
    if (i < 105) ac->incrOffset(1);
  }
  for (int32 i = 105; i >= 0; --i) {
    SCOPED_TRACE(i);
    expectAt(ac, i);
    if (i > 0) ac->incrOffset(-1);
  }
}

TEST_F(AccessorTest, MovesAcrossSlotBoundariesInBothDirections) {
  struct Case {
    int32 from;
    int32 by;
  };
  const Case cases[] = {
      {0, 2},     // exactly to the next slot's start
      {1, 1},     // the same, from inside the slot
      {0, 102},   // over a whole slot to the third one's start
      {1, 103},   // into the last slot
      {0, 105},   // to the end
      {50, 55},   // from the middle to the end
      {2, -1},    // from a slot's first byte to the previous slot's last byte
      {102, -1},  // the same at the second boundary
      {105, -1},  // from the end to the last byte
      {105, -105},
      {104, -103},  // across a whole slot backwards
      {102, -100},  // exactly to the start of the slot before
      {60, -59},
      {3, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.by));
    Ptr<IOBuffer::Accessor> ac = buf_->accessor();
    ac->seekTo(c.from);
    expectAt(ac, c.from);
    ac->incrOffset(c.by);
    expectAt(ac, c.from + c.by);
    // And the cursor keeps working from there, byte by byte to the end.
    for (int32 i = c.from + c.by; i < 105; ++i) ac->incrOffset(1);
    expectAt(ac, 105);
  }
}

TEST_F(AccessorTest, SeekToEveryOffset) {
  Ptr<IOBuffer::Accessor> ac = buf_->accessor();
  for (int32 i : {104, 0, 2, 101, 102, 105, 1, 50}) {
    SCOPED_TRACE(i);
    ac->seekTo(i);
    expectAt(ac, i);
  }
}

TEST_F(AccessorTest, CopyingDataAcrossASlotBoundaryGathersIntoScratch) {
  Ptr<IOBuffer::Accessor> ac = buf_->accessor();
  String scratch("left over");
  const char* p = ac->data(4, Ref<String>(scratch));
  // The rest of the first slot and the whole second one.
  EXPECT_EQ(p, scratch.data());
  EXPECT_EQ(scratch.size(), 102u);
  EXPECT_EQ(std::string(p, 4), text_.substr(0, 4));
  EXPECT_EQ(ac->tell(), 0);

  // Over two boundaries: the last slot touched is gathered to its end.
  ac->seekTo(1);
  p = ac->data(103, Ref<String>(scratch));
  EXPECT_EQ(std::string(p, 103), text_.substr(1, 103));
  EXPECT_EQ(scratch.size(), 104u);
}

TEST_F(AccessorTest, CopyingDataWithinASlotPointsIntoIt) {
  Ptr<IOBuffer::Accessor> ac = buf_->accessor();
  ac->seekTo(10);
  String scratch("left over");
  int len = 0;
  const char* direct = ac->data(Ref<int>(len));
  EXPECT_EQ(ac->data(92, Ref<String>(scratch)), direct);
  EXPECT_TRUE(scratch.empty());
  EXPECT_EQ(ac->data(0, Ref<String>(scratch)), nullptr);
  ac->seekTo(105);
  EXPECT_EQ(ac->data(0, Ref<String>(scratch)), nullptr);
}

TEST_F(AccessorTest, PeekNextWalksTheSlots) {
  Ptr<IOBuffer::Accessor> ac = buf_->accessor();
  ac->seekTo(1);
  const char* p = nullptr;
  int len = 0;
  // The rest of the current slot is skipped.
  ac->peekNext(Ref<const char*>(p), Ref<int>(len));
  EXPECT_EQ(len, 100);
  EXPECT_EQ(std::string(p, 100), text_.substr(2, 100));
  EXPECT_EQ(ac->tell(), 2);
  ac->peekNext(Ref<const char*>(p), Ref<int>(len));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(ac->tell(), 102);
  // From the last slot to the end, then nothing moves.
  for (int round = 0; round < 2; ++round) {
    ac->peekNext(Ref<const char*>(p), Ref<int>(len));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ac->tell(), 105);
  }
  expectAt(ac, 105);
  ac->incrOffset(-3);
  expectAt(ac, 102);
}

TEST_F(AccessorTest, AtTheEnd) {
  Ptr<IOBuffer::Accessor> ac = buf_->accessor();
  ac->seekTo(105);
  ac->incrOffset(0);
  expectAt(ac, 105);
  EXPECT_EQ(ac->size() - ac->tell(), 0);
  EXPECT_EQ(assertionOf([&] { ac->incrOffset(1); }), "offset_ + val <= size()");
}

TEST_F(AccessorTest, OnAnEmptyBuffer) {
  Ptr<IOBuffer> empty = IOBuffer::newInstance();
  Ptr<IOBuffer::Accessor> ac = IOBuffer::Accessor::newInstance(empty);
  int len = -1;
  EXPECT_EQ(ac->data(Ref<int>(len)), nullptr);
  EXPECT_EQ(len, 0);
  const char* p = "x";
  ac->peekNext(Ref<const char*>(p), Ref<int>(len));
  EXPECT_EQ(p, nullptr);
  ac->seekTo(0);
  ac->incrOffset(0);
  EXPECT_EQ(ac->tell(), 0);
  EXPECT_EQ(assertionOf([&] { ac->seekTo(1); }), "offset == 0");
}

TEST_F(AccessorTest, ReadsBeyondTheEndFailWithoutWrapping) {
  // Lengths as a hostile peer might send them: the checks are made in a wider type, so a huge
  // length cannot wrap past them into an over-read.
  Ptr<IOBuffer::Accessor> ac = buf_->accessor();
  ac->seekTo(100);
  String scratch;
  struct Case {
    std::function<void()> read;
    const char* assertion;
  };
  const Case cases[] = {
      {[&] { ac->data(6, Ref<String>(scratch)); }, "offset_+len <= size()"},
      {[&] { ac->data(INT32_MAX, Ref<String>(scratch)); }, "offset_+len <= size()"},
      {[&] { ac->incrOffset(6); }, "offset_ + val <= size()"},
      {[&] { ac->incrOffset(INT32_MAX); }, "offset_ + val <= size()"},
      {[&] { ac->incrOffset(-101); }, "offset_ - val >= 0"},
      {[&] { ac->incrOffset(INT32_MIN); }, "offset_ - val >= 0"},
      {[&] { ac->seekTo(106); }, "offset < size_"},
      {[&] { ac->seekTo(-1); }, "offset >= 0"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(assertionOf(c.read), c.assertion);
    expectAt(ac, 100);
  }
  // Exactly the bytes left is fine.
  EXPECT_EQ(std::string(ac->data(5, Ref<String>(scratch)), 5), text_.substr(100, 5));
}

TEST(AccessorDeathTest, ReadingPastTheEndEndsTheProcess) {
  EXPECT_DEATH(
      {
        detail::testAssertionFailureHookIs(&detail::stderrAssertionFailureHook);
        Ptr<IOBuffer> buf = piecesBuffer({"abc"});
        Ptr<IOBuffer::Accessor> ac = buf->accessor();
        String scratch;
        ac->data(4, Ref<String>(scratch));
      },
      "Assertion failed: offset_\\+len <= size\\(\\) \\[\\] in data");
}

TEST_F(IOBufferTest, AccessorKeepsItsBufferAlive) {
  Ptr<IOBuffer::Accessor> ac = piecesBuffer({"abc", "def"})->accessor();
  String scratch;
  EXPECT_EQ(std::string(ac->data(6, Ref<String>(scratch)), 6), "abcdef");
}

}  // namespace
}  // namespace vorel
