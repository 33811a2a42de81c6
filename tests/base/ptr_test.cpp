/*
 * Checks the counted handle Ptr, the reference wrapper Ref and the count kept inside the objects.
 * The Tracked classes hold a pointer to an int on the test's stack and add one to it when
 * destroyed, so a test sees the moment of deletion by reading that int after a handle changes.
 * Compile-time checks fix which conversions exist; the tests then take objects through copy, move,
 * cast, reset and threads, comparing references() with the handles alive. One test flips a
 * process-wide switch and must turn it back, since other tests here expect new objects to start
 * with their flag off.
 */
#include "base/ptr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/string.h"

namespace vorel {
namespace {

// A counted class that reports its destruction.
class Tracked : public PtrInterface<Tracked> {
 public:
  // The raw pointer becomes a handle on return through Ptr's implicit conversion. The constructor
  // is protected, so a test cannot make an object that starts without a handle.
  static Ptr<Tracked> newInstance(int* destroyed) { return new Tracked(destroyed); }
  int value = 7;

 protected:
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  // Protected, so a test can neither put a Tracked on the stack nor delete one directly; it has to
  // go through the count. Adding one instead of setting a flag lets several objects share one int
  // and would show a double deletion as 2.
  ~Tracked() override { ++*destroyed_; }

 private:
  // Not owned, and written during destruction, so the int must outlive the object. The tests
  // declare it before their handles, because locals are destroyed in reverse order.
  int* destroyed_;
};

class DerivedTracked : public Tracked {
 public:
  static Ptr<DerivedTracked> newInstance(int* destroyed) { return new DerivedTracked(destroyed); }
  // Exists only in this class, so reading 11 through a downcast handle shows that the cast reached
  // the right object.
  int extra = 11;

 protected:
  explicit DerivedTracked(int* destroyed) : Tracked(destroyed) {}
};

// A sibling of DerivedTracked: same base, but neither derives from the other, which gives the
// checked downcast an object it must refuse.
class OtherTracked : public Tracked {
 public:
  static Ptr<OtherTracked> newInstance(int* destroyed) { return new OtherTracked(destroyed); }

 protected:
  explicit OtherTracked(int* destroyed) : Tracked(destroyed) {}
};

class Audited : public PtrInterface<Audited> {
 public:
  static Ptr<Audited> newInstance() { return new Audited; }
  // Adding 100 shows both that the hook ran and that it received the level: 5 gives 105.
  uint32 tacAuditErrors(uint32 level) const override { return level + 100; }
};

static_assert(sizeof(Ptr<Tracked>) == sizeof(void*), "a handle is one pointer wide");
static_assert(!std::is_copy_constructible_v<Tracked>, "counted objects are not copied by value");
static_assert(!std::is_copy_assignable_v<Tracked>, "counted objects are not assigned by value");
// This and the next two checks belong together: a handle can be tested for truth, yet it must not
// slip into arithmetic or a void* parameter. A plain operator bool would fail the int check,
// because bool converts on to int.
static_assert(std::is_constructible_v<bool, Ptr<Tracked>>, "a handle has a truth test");
static_assert(!std::is_convertible_v<Ptr<Tracked>, int>, "the truth test converts to no integer");
static_assert(!std::is_convertible_v<Ptr<Tracked>, void*>, "the truth test converts to no pointer");
static_assert(std::is_convertible_v<Ptr<DerivedTracked>, Ptr<Tracked>>, "derived to base");
static_assert(std::is_convertible_v<Ptr<Tracked>, Ptr<Tracked const>>, "to const");
static_assert(!std::is_convertible_v<Ptr<Tracked>, Ptr<DerivedTracked>>, "no implicit downcast");
static_assert(!std::is_convertible_v<Ptr<Tracked const>, Ptr<Tracked>>, "const is not dropped");
static_assert(!std::is_copy_assignable_v<Ref<int>>, "a Ref cannot be re-pointed");

TEST(PtrTest, FactoryHoldsTheFirstReference) {
  int destroyed = 0;
  {
    Ptr<Tracked> p = Tracked::newInstance(&destroyed);
    EXPECT_EQ(p->references(), 1u);
    // The second handle raises the count in the object itself, 1 to 2; both handles hold the same
    // address.
    Ptr<Tracked> q = p;
    EXPECT_EQ(p->references(), 2u);
    EXPECT_EQ(q.ptr(), p.ptr());
    EXPECT_EQ((*q).value, 7);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, SelfAssignmentKeepsTheObject) {
  int destroyed = 0;
  Ptr<Tracked> p = Tracked::newInstance(&destroyed);
  Ptr<Tracked>& alias = p;
  // Dropping the old reference before taking the new one would bring the count from 1 to 0 and
  // delete the object that is about to be kept.
  p = alias;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->references(), 1u);
  // Assigning the raw pointer of the same object is just as safe.
  p = p.ptr();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->references(), 1u);
  Ptr<Tracked> q = p;
  // Two different handles to one object: one reference is taken and one dropped, so the count
  // stays at 2.
  p = q;
  EXPECT_EQ(p->references(), 2u);
}

TEST(PtrTest, AssigningNullToTheOnlyHandleDeletesAtOnce) {
  int destroyed = 0;
  Ptr<Tracked> p = Tracked::newInstance(&destroyed);
  // The count goes from 1 to 0 inside the assignment, so the object is gone before the next line
  // and not at the end of the scope.
  p = nullptr;
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(p);
  EXPECT_EQ(p.ptr(), nullptr);

  Ptr<Tracked> r = Tracked::newInstance(&destroyed);
  // A null of type Tracked* instead of the nullptr literal must act the same way. The int is
  // shared with the first object, hence 2 below.
  r = static_cast<Tracked*>(nullptr);
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(r);
}

TEST(PtrTest, AssignmentDropsTheOldObject) {
  // Separate counters tell which of the two objects was destroyed.
  int destroyedA = 0, destroyedB = 0;
  Ptr<Tracked> a = Tracked::newInstance(&destroyedA);
  Ptr<Tracked> b = Tracked::newInstance(&destroyedB);
  a = b;
  EXPECT_EQ(destroyedA, 1);
  EXPECT_EQ(destroyedB, 0);
  EXPECT_EQ(b->references(), 2u);
}

TEST(PtrTest, EmptyHandles) {
  Ptr<Tracked> empty;
  EXPECT_FALSE(empty);
  EXPECT_TRUE(!empty);
  EXPECT_TRUE(empty == nullptr);
  // NULL and 0 are null pointer constants like nullptr, and comparing a handle with them must
  // compile without ambiguity.
  EXPECT_TRUE(empty == NULL);
  EXPECT_FALSE(empty != 0);
  // There is no object whose count could be raised, so copying, assigning and converting to const
  // must each cope with null.
  Ptr<Tracked> copy = empty;
  EXPECT_FALSE(copy);
  copy = empty;
  EXPECT_FALSE(copy);
  Ptr<Tracked const> asConst = empty;
  EXPECT_FALSE(asConst);

  int destroyed = 0;
  Ptr<Tracked> full = Tracked::newInstance(&destroyed);
  // Copy-initialization needs an implicit conversion; an explicit operator bool would not compile
  // here.
  bool truth = full;
  EXPECT_TRUE(truth);
  EXPECT_TRUE(full && !empty);
  EXPECT_TRUE(full != nullptr);
  EXPECT_FALSE(full == empty);
}

TEST(PtrTest, ConstConversionAddsAReference) {
  int destroyed = 0;
  Ptr<Tracked> p = Tracked::newInstance(&destroyed);
  // The count can be raised through a handle to const, so holding an object as const still keeps
  // it alive.
  Ptr<Tracked const> c = p;
  EXPECT_EQ(c->references(), 2u);
  EXPECT_TRUE(c == p);
  p = nullptr;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(c->value, 7);
  EXPECT_EQ(c->references(), 1u);
  // The last reference is a const one, and giving it up must still delete the object.
  c = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, DerivedToBaseSharesTheObject) {
  int destroyed = 0;
  Ptr<DerivedTracked> d = DerivedTracked::newInstance(&destroyed);
  Ptr<Tracked> b = d;
  EXPECT_EQ(b.ptr(), static_cast<Tracked*>(d.ptr()));
  EXPECT_EQ(d->references(), 2u);
  Ptr<Tracked> assigned;
  // Assignment from a derived handle into an existing empty one, where the line for b constructs
  // from it. With d, b and assigned the count is 3.
  assigned = d;
  EXPECT_EQ(d->references(), 3u);
  d = nullptr;
  assigned = nullptr;
  EXPECT_EQ(destroyed, 0);
  // The last handle knows only the base type, so the whole derived object is destroyed through the
  // virtual destructor.
  b = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, CheckedDowncast) {
  int destroyed = 0;
  Ptr<Tracked> base = DerivedTracked::newInstance(&destroyed);
  Ptr<DerivedTracked> down = dynamicPtrCast<DerivedTracked>(base);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->extra, 11);
  EXPECT_EQ(base->references(), 2u);

  // An object of another class gives an empty handle and no reference.
  Ptr<Tracked> other = OtherTracked::newInstance(&destroyed);
  EXPECT_FALSE(dynamicPtrCast<DerivedTracked>(other));
  // Still 1: the refused cast left no reference behind.
  EXPECT_EQ(other->references(), 1u);
  // So does an empty handle.
  EXPECT_FALSE(dynamicPtrCast<DerivedTracked>(Ptr<Tracked>()));
  // A const handle casts to a const handle.
  Ptr<Tracked const> constBase = base;
  Ptr<DerivedTracked const> constDown = dynamicPtrCast<DerivedTracked const>(constBase);
  EXPECT_TRUE(constDown);

  // The object is known to be a DerivedTracked, so the unchecked cast must arrive at the same
  // address as the checked one.
  Ptr<DerivedTracked> unchecked = staticPtrCast<DerivedTracked>(base);
  EXPECT_EQ(unchecked.ptr(), down.ptr());
}

TEST(PtrTest, MovesTransferTheReference) {
  int destroyed = 0;
  Ptr<Tracked> p = Tracked::newInstance(&destroyed);
  Ptr<Tracked> q = std::move(p);
  // Reading a moved-from handle is deliberate: being empty afterwards is part of what Ptr
  // promises. The count stays at 1 because the reference changed hands.
  EXPECT_FALSE(p);
  EXPECT_EQ(q->references(), 1u);
  Ptr<Tracked> r;
  r = std::move(q);
  EXPECT_EQ(r->references(), 1u);
  // A move that took the pointer and then cleared its source would empty r here and lose the
  // object.
  r = std::move(r);
  EXPECT_TRUE(r);
  EXPECT_EQ(r->references(), 1u);
  Ptr<DerivedTracked> d = DerivedTracked::newInstance(&destroyed);
  Ptr<Tracked> b = std::move(d);
  EXPECT_FALSE(d);
  EXPECT_EQ(b->references(), 1u);
  b = nullptr;
  r = nullptr;
  // r held the first object and b the second, and both count into the same int.
  EXPECT_EQ(destroyed, 2);
}

TEST(PtrTest, ExplicitReferences) {
  int destroyed = 0;
  Ptr<Tracked> p = Tracked::newInstance(&destroyed);
  // newRef adds a reference that no handle owns, so it must be matched by one deleteRef. After
  // that call raw no longer points to a live object.
  Tracked const* raw = p->newRef();
  EXPECT_EQ(raw, p.ptr());
  EXPECT_EQ(p->references(), 2u);
  p = nullptr;
  EXPECT_EQ(destroyed, 0);
  raw->deleteRef();
  EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, AuditHooks) {
  Ptr<Audited> a = Audited::newInstance();
  EXPECT_EQ(a->auditErrors(5), 105u);
  // A level that is negative as a signed number answers 0 without asking the hook.
  EXPECT_EQ(a->auditErrors(0x80000000u), 0u);
  int destroyed = 0;
  Ptr<Tracked> t = Tracked::newInstance(&destroyed);
  // Tracked does not override the hook, so the answer is the default 0 both ways.
  EXPECT_EQ(t->auditErrors(3), 0u);
  EXPECT_EQ(t->tacAuditErrors(3), 0u);
}

TEST(PtrTest, PerObjectSwitchIsForGood) {
  int destroyed = 0;
  Ptr<Tracked> p = Tracked::newInstance(&destroyed);
  EXPECT_FALSE(p->isPtrRefcountThreadSafe());
  p->makePtrRefcountThreadSafe();
  EXPECT_TRUE(p->isPtrRefcountThreadSafe());
  Ptr<Tracked> q = p;
  EXPECT_EQ(p->references(), 2u);
  // The count went 1, 2, 1 while the flag stayed set, so counting must not disturb the flag.
  q = nullptr;
  EXPECT_TRUE(p->isPtrRefcountThreadSafe());
  EXPECT_EQ(p->references(), 1u);
  // Other objects are not affected.
  EXPECT_FALSE(Tracked::newInstance(&destroyed)->isPtrRefcountThreadSafe());
}

TEST(PtrTest, ProcessWideSwitchAffectsOnlyLaterObjects) {
  int destroyed = 0;
  // The switch belongs to the whole process, so the test stops here if it is already on.
  ASSERT_FALSE(arePtrRefcountsThreadSafe());
  Ptr<Tracked> before = Tracked::newInstance(&destroyed);
  makePtrRefcountsThreadSafe();
  EXPECT_TRUE(arePtrRefcountsThreadSafe());
  Ptr<Tracked> after = Tracked::newInstance(&destroyed);
  String str;
  // Turns the switch off again for the tests that follow. The objects keep the flag they got when
  // they were made: off for before, on for after and str.
  testRevertPtrRefcountThreadSafety();
  EXPECT_FALSE(arePtrRefcountsThreadSafe());
  EXPECT_FALSE(before->isPtrRefcountThreadSafe());
  EXPECT_TRUE(after->isPtrRefcountThreadSafe());
  EXPECT_TRUE(str.isPtrRefcountThreadSafe());
  EXPECT_FALSE(Tracked::newInstance(&destroyed)->isPtrRefcountThreadSafe());
}

// Handles of an object whose flag was never switched are copied and dropped on two threads at
// once, as happens to the objects nested in a fetch answer. No update may be lost.
TEST(PtrTest, CountsStayExactAcrossThreads) {
  int destroyed = 0;
  Ptr<Tracked> shared = Tracked::newInstance(&destroyed);
  ASSERT_FALSE(shared->isPtrRefcountThreadSafe());
  constexpr int kIterations = 200000;
  // Each round raises the count twice and drops it twice. Three threads make 1,200,000 raises and
  // as many drops, so a lost drop would leave more than 1, and a lost raise could delete the
  // object early.
  auto churn = [&shared] {
    for (int i = 0; i < kIterations; ++i) {
      Ptr<Tracked> copy = shared;
      Ptr<Tracked const> constCopy = copy;
    }
  };
  std::thread t1(churn), t2(churn), t3(churn);
  // All threads must have ended before the count is read, and before shared goes away, since the
  // lambda holds it by reference.
  t1.join();
  t2.join();
  t3.join();
  EXPECT_EQ(shared->references(), 1u);
  EXPECT_EQ(destroyed, 0);
  shared = nullptr;
  EXPECT_EQ(destroyed, 1);
}

// A String counts through its second counted base; deleting it from there destroys all of it
// (the sanitizer build checks that the right block is freed).
TEST(PtrTest, StringHeldByHandleIsDeletedWhole) {
  Ptr<String> s = new String(std::string(1000, 'x'));
  EXPECT_EQ(s->references(), 1u);
  Ptr<String const> c = s;
  EXPECT_EQ(c->length(), 1000u);
  s = nullptr;
  EXPECT_EQ(c->references(), 1u);
  c = nullptr;
}

TEST(RefTest, WritesIntoTheCallersObject) {
  auto fill = [](Ref<String> out, Ref<int> count) {
    out->append("abc");
    *count = static_cast<int>(out->length());
  };
  // The call passes text and count plainly; each turns into a Ref by itself. "x" plus "abc" gives
  // length 4.
  String text("x");
  int count = 0;
  fill(text, count);
  EXPECT_EQ(text, "xabc");
  EXPECT_EQ(count, 4);

  Ref<int> r(count);
  // Copying a Ref makes a second name for the same int, so the 9 written through the copy shows up
  // in count.
  Ref<int> copy = r;
  *copy = 9;
  EXPECT_EQ(count, 9);
  EXPECT_EQ(&*r, &count);
}

// A Ref to a handle hands the object over: the callee keeps its own handle and empties the
// caller's.
TEST(RefTest, HandOverThroughARefToAHandle) {
  int destroyed = 0;
  Ptr<Tracked> kept;
  auto takeOver = [&kept](Ref<Ptr<Tracked>> in) {
    // For a moment both handles hold the object and the count is 2; emptying the caller's handle
    // brings it back to 1 without a deletion.
    kept = *in;
    *in = nullptr;
  };
  Ptr<Tracked> mine = Tracked::newInstance(&destroyed);
  takeOver(mine);
  EXPECT_FALSE(mine);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->references(), 1u);
  EXPECT_EQ(destroyed, 0);
}

TEST(PtrHashTest, HashesByAddress) {
  int destroyed = 0;
  Ptr<Tracked> p = Tracked::newInstance(&destroyed);
  Ptr<Tracked> q = p;
  // p and q are separate handles that compare equal, so their hashes must match, or an unordered
  // container could hold one object twice.
  EXPECT_EQ(std::hash<Ptr<Tracked>>()(p), std::hash<Ptr<Tracked>>()(q));
}

}  // namespace
}  // namespace vorel
