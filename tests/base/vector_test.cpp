#include "base/vector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/ptr.h"
#include "base/string.h"

namespace vorel {
namespace {

using ::testing::ElementsAre;

TEST(VectorTest, NewInstanceIsEmptyAndHeldOnce) {
  Ptr<Vector<String>> v = Vector<String>::newInstance();
  EXPECT_TRUE(v->empty());
  EXPECT_EQ(v->references(), 1u);
  Ptr<Vector<String>> shared = v;
  shared->push_back("a");
  EXPECT_EQ(v->size(), 1u);
  EXPECT_EQ(v->references(), 2u);
}

TEST(VectorTest, StandardOperationsWorkBehindTheHandle) {
  Ptr<Vector<uint32>> words = Vector<uint32>::newInstance();
  words->push_back(0x7F);
  words->push_back(3);
  EXPECT_EQ(words->at(0), 0x7Fu);
  EXPECT_EQ((*words)[1], 3u);
  try {
    (void)words->at(2);
    ADD_FAILURE() << "read past the end";
  } catch (std::out_of_range const& e) {
    EXPECT_EQ(std::string(e.what()).rfind("vector::_M_range_check", 0), 0u) << e.what();
  }
  uint32 sum = 0;
  for (uint32 w : *words) sum += w;
  EXPECT_EQ(sum, 130u);
  words->clear();
  EXPECT_TRUE(words->empty());
}

TEST(VectorTest, OfHoldsTheElementsInOrder) {
  EXPECT_TRUE(Vector<int>::of()->empty());
  EXPECT_THAT(*Vector<String>::of("x", String("y"), std::string("z")), ElementsAre("x", "y", "z"));
  EXPECT_THAT(*Vector<int>::of(1, 2, 3, 4, 5, 6, 7, 8, 9), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9));
}

struct Keyed {
  int key;
  char tag;
  bool operator<(Keyed const& other) const { return key < other.key; }
};

TEST(VectorTest, SortsAreStable) {
  Ptr<Vector<Keyed>> v = Vector<Keyed>::of(Keyed{2, 'a'}, Keyed{1, 'b'}, Keyed{2, 'c'}, Keyed{1, 'd'});
  v->sortAscending();
  std::string ascending;
  for (Keyed const& k : *v) ascending += k.tag;
  EXPECT_EQ(ascending, "bdac");
  v->sortDescending();
  std::string descending;
  for (Keyed const& k : *v) descending += k.tag;
  EXPECT_EQ(descending, "acbd");
}

class Counted : public PtrInterface<Counted> {
 public:
  static Ptr<Counted> newInstance() { return Ptr<Counted>(new Counted()); }

 private:
  Counted() = default;
};

TEST(VectorTest, ReleasingTheLastHandleReleasesEveryElement) {
  Ptr<Counted> a = Counted::newInstance();
  Ptr<Counted> b = Counted::newInstance();
  Ptr<Vector<Ptr<Counted>>> v = Vector<Ptr<Counted>>::of(a, b, a);
  EXPECT_EQ(a->references(), 3u);
  EXPECT_EQ(b->references(), 2u);
  v = nullptr;
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(b->references(), 1u);
}

std::vector<int>* gDestroyed = nullptr;

struct Noisy {
  explicit Noisy(int id) : id(id) {}
  Noisy(Noisy const&) = default;
  ~Noisy() {
    if (gDestroyed) gDestroyed->push_back(id);
  }
  int id;
};

TEST(VectorTest, DestructionGoesFromTheFirstElementToTheLast) {
  Ptr<Vector<Noisy>> v = Vector<Noisy>::newInstance();
  v->reserve(3);
  for (int id : {1, 2, 3}) v->emplace_back(id);
  std::vector<int> destroyed;
  gDestroyed = &destroyed;
  v = nullptr;
  gDestroyed = nullptr;
  EXPECT_THAT(destroyed, ElementsAre(1, 2, 3));
}

}  // namespace
}  // namespace vorel
