/*
 * Checks the Serializable interface with a small class, the meta::Identity tag that picks an
 * overload, and the widths of the integer names. One Point writes its two bytes into a stream and
 * another reads them back, both through references to the interface, so the virtual calls are
 * tested in both directions. Writer and reader must keep the same order, x before y.
 */
#include "base/serializable.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <sstream>
#include <type_traits>

#include "base/types.h"

namespace vorel {
namespace {

static_assert(std::is_same_v<BinOutStream, std::ostream> && std::is_same_v<TxtOutStream, std::ostream>,
              "the output stream names are the standard output stream");
static_assert(std::is_same_v<BinInStream, std::istream> && std::is_same_v<TxtInStream, std::istream>,
              "the input stream names are the standard input stream");
static_assert(std::is_empty_v<meta::Identity<int>>, "the tag carries nothing");
static_assert(std::is_abstract_v<Serializable<int>>, "the interface has pure operations");
static_assert(std::has_virtual_destructor_v<Serializable<int>>, "implementations are destroyed through it");

// A small implementation: a point written as "x,y" and as two raw bytes.
class Point : public Serializable<Point> {
 public:
  Point(uint8 x, uint8 y) : x_(x), y_(y) {}
  // Without the casts the stream would print the 8-bit values as characters, not as digits.
  void outputForTxtRepIs(TxtOutStream& os) const override { os << int(x_) << ',' << int(y_); }
  void outputForBinRepIs(BinOutStream& os) const override {
    os.put(static_cast<char>(x_));
    os.put(static_cast<char>(y_));
  }
  void fromBinRep(BinInStream& is) override {
    x_ = static_cast<uint8>(is.get());
    y_ = static_cast<uint8>(is.get());
  }
  uint8 x_, y_;
};

// Overloads chosen by the tag's type alone.
int parse(meta::Identity<int>) { return 1; }
char const* parse(meta::Identity<char const*>) { return "text"; }

TEST(SerializableTest, ImplementationsAreUsedThroughTheInterface) {
  Point p(3, 200);
  Serializable<Point> const& out = p;
  std::stringstream bin;
  out.outputForBinRepIs(bin);
  // 200 is 0xc8. The length is given explicitly, so exactly two bytes are compared.
  EXPECT_EQ(bin.str(), std::string("\x03\xc8", 2));
  std::ostringstream txt;
  out.outputForTxtRepIs(txt);
  EXPECT_EQ(txt.str(), "3,200");

  Point q(0, 0);
  Serializable<Point>& in = q;
  in.fromBinRep(bin);
  EXPECT_EQ(q.x_, 3);
  EXPECT_EQ(q.y_, 200);
}

TEST(SerializableTest, IdentitySelectsAnOverloadByResultType) {
  // C++ cannot overload on the return type alone, so the tag's type stands in for the wanted
  // result.
  EXPECT_EQ(parse(meta::Identity<int>()), 1);
  EXPECT_STREQ(parse(meta::Identity<char const*>()), "text");
}

TEST(TypesTest, FixedWidths) {
  EXPECT_EQ(sizeof(int8), 1u);
  EXPECT_EQ(sizeof(uint16), 2u);
  EXPECT_EQ(sizeof(int32), 4u);
  EXPECT_EQ(sizeof(uint64), 8u);
  // Holds only where sizes are 64 bits wide.
  EXPECT_EQ(sizeof(sizeb), 8u);
  EXPECT_TRUE(std::is_signed_v<int64>);
  EXPECT_TRUE(std::is_unsigned_v<sizeb>);
}

}  // namespace
}  // namespace vorel
