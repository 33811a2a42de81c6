// A buffer marked as holding a secret wipes each holder that it lets go of as the last user, and
// never a holder that another buffer still reads. The holders here are arrays of the test, so
// what happens to their bytes can be seen after the buffers are gone.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/contiguous_buffer.h"
#include "base/io_buffer.h"

namespace vorel {
namespace {

// A holder over an array that the test owns.
class Borrowed : public ContiguousBuffer {
 public:
  static Ptr<ContiguousBuffer> over(std::array<uint8_t, 32>& bytes) {
    return Ptr<ContiguousBuffer>(new Borrowed(bytes));
  }

 protected:
  explicit Borrowed(std::array<uint8_t, 32>& bytes) : ContiguousBuffer(bytes.data(), bytes.size(), bytes.size()) {}
  void handleExternalGrowOrShrink(sizeb) override {}
};

struct Secret {
  std::array<uint8_t, 32> bytes;
  Secret() { bytes.fill('s'); }
  bool wiped() const {
    for (uint8_t b : bytes)
      if (b != 0) return false;
    return true;
  }
  bool intact() const {
    for (uint8_t b : bytes)
      if (b != 's') return false;
    return true;
  }
};

// A buffer whose one slot is the secret's array (its middle 16 bytes as the window).
Ptr<IOBuffer> bufferOver(Secret& secret, bool marked) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  buf->wipeOnReleaseIs(marked);
  Ptr<ContiguousBuffer> holder = Borrowed::over(secret.bytes);
  buf->insert(0, Ref<Ptr<ContiguousBuffer>>(holder), 8, Maybe<int>(16));
  return buf;
}

std::string contents(Ptr<IOBuffer const> const& buf) {
  String scratch;
  char const* data = buf->accessor()->data(buf->size(), Ref<String>(scratch));
  return std::string(data, static_cast<size_t>(buf->size()));
}

TEST(IOBufferWipeTest, AMarkedBufferWipesTheWholeHolderItLetsGoOf) {
  struct Way {
    char const* name;
    void (*letGo)(Ptr<IOBuffer>& buf);
  };
  Way const ways[] = {
      {"destroyed", [](Ptr<IOBuffer>& buf) { buf = nullptr; }},
      {"cleared", [](Ptr<IOBuffer>& buf) { buf->clear(); }},
      {"erased", [](Ptr<IOBuffer>& buf) { buf->erase(0, buf->size()); }},
  };
  for (Way const& way : ways) {
    SCOPED_TRACE(way.name);
    Secret marked;
    Ptr<IOBuffer> buf = bufferOver(marked, true);
    way.letGo(buf);
    EXPECT_TRUE(marked.wiped());  // the bytes outside the window too

    Secret unmarked;
    Ptr<IOBuffer> plain = bufferOver(unmarked, false);
    way.letGo(plain);
    EXPECT_TRUE(unmarked.intact());
  }
}

TEST(IOBufferWipeTest, AHolderStillReadElsewhereIsLeftToItsLastUser) {
  struct Share {
    char const* name;
    Ptr<IOBuffer> (*make)(Ptr<IOBuffer> const& marked);
  };
  Share const shares[] = {
      {"sub-buffer", [](Ptr<IOBuffer> const& marked) { return marked->subBuffer(4, 8); }},
      {"clone", [](Ptr<IOBuffer> const& marked) { return marked->clone(); }},
      {"appended to an unmarked buffer",
       [](Ptr<IOBuffer> const& marked) {
         Ptr<IOBuffer> other = IOBuffer::newInstance();
         other->append("head", 4);
         other->appendIOBuffer(marked);
         return other;
       }},
  };
  for (Share const& share : shares) {
    SCOPED_TRACE(share.name);
    Secret secret;
    Ptr<IOBuffer> first = bufferOver(secret, true);
    Ptr<IOBuffer> second = share.make(first);
    std::string const before = contents(second);
    first = nullptr;
    EXPECT_TRUE(secret.intact());
    EXPECT_EQ(contents(second), before);
    // The buffer that got the holder from a marked one is marked too.
    EXPECT_TRUE(second->wipeOnRelease());
    second = nullptr;
    EXPECT_TRUE(secret.wiped());
  }
}

TEST(IOBufferWipeTest, TwoSlotsOnOneHolderWipeItOnceBothAreGone) {
  Secret secret;
  Ptr<IOBuffer> buf = bufferOver(secret, true);
  // A write into the middle splits the slot: both halves share the holder.
  buf->insert(8, "xx", 2);
  ASSERT_GE(buf->numPhysicalBuffers(), 2);
  buf->erase(0, 8);
  EXPECT_TRUE(secret.intact());
  buf = nullptr;
  EXPECT_TRUE(secret.wiped());
}

}  // namespace
}  // namespace vorel
