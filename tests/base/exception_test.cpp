#include "base/exception.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

namespace vorel {
namespace {

static_assert(!std::is_base_of_v<std::exception, Exception>, "the family is not a std::exception");
static_assert(!std::is_default_constructible_v<Exception>, "every exception carries a message");
static_assert(std::is_nothrow_constructible_v<InvalidInput, String const&>, "constructors throw nothing");
static_assert(std::is_copy_constructible_v<ConnectionClosed>, "exceptions are thrown by value");

// Which handlers catch an exception of one class.
struct Catches {
  bool internal;
  bool logic;
  bool io;
  bool network;
  bool invalidArgument;
};

template <class E>
Catches catchesOf() {
  auto caughtAs = [](auto tag) {
    using Handler = typename decltype(tag)::type;
    try {
      throw E("m");
    } catch (Handler const&) {
      return true;
    } catch (Exception const&) {
      return false;
    }
  };
  return {caughtAs(std::type_identity<InternalException>()), caughtAs(std::type_identity<LogicException>()),
          caughtAs(std::type_identity<IoException>()), caughtAs(std::type_identity<NetworkException>()),
          caughtAs(std::type_identity<InvalidArgument>())};
}

struct HierarchyCase {
  char const* name;
  std::function<Catches()> probe;
  Catches expected;
};

TEST(ExceptionTest, HandlersCatchTheirSubtree) {
  //                                                          internal logic  io     network invalidArg
  std::vector<HierarchyCase> const cases = {
      {"InternalException", catchesOf<InternalException>, {true, false, false, false, false}},
      {"LogicException", catchesOf<LogicException>, {true, true, false, false, false}},
      {"NotImplemented", catchesOf<NotImplemented>, {true, true, false, false, false}},
      {"ResourceException", catchesOf<ResourceException>, {false, false, false, false, false}},
      {"IoException", catchesOf<IoException>, {false, false, true, false, false}},
      {"NetworkException", catchesOf<NetworkException>, {false, false, true, true, false}},
      {"ConnectionClosed", catchesOf<ConnectionClosed>, {false, false, true, true, false}},
      {"InvalidArgument", catchesOf<InvalidArgument>, {false, false, false, false, true}},
      {"OutOfRange", catchesOf<OutOfRange>, {false, false, false, false, true}},
      {"NotPresent", catchesOf<NotPresent>, {false, false, false, false, true}},
      {"Duplicate", catchesOf<Duplicate>, {false, false, false, false, true}},
      {"InvalidInput", catchesOf<InvalidInput>, {false, false, false, false, false}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Catches got = c.probe();
    EXPECT_EQ(got.internal, c.expected.internal);
    EXPECT_EQ(got.logic, c.expected.logic);
    EXPECT_EQ(got.io, c.expected.io);
    EXPECT_EQ(got.network, c.expected.network);
    EXPECT_EQ(got.invalidArgument, c.expected.invalidArgument);
  }
}

TEST(ExceptionTest, StandardHandlerCatchesNone) {
  bool caughtByStd = false;
  bool caughtByRoot = false;
  try {
    try {
      throw ConnectionClosed("Connection Closed Unexpectedly");
    } catch (std::exception const&) {
      caughtByStd = true;
    }
  } catch (Exception const& e) {
    caughtByRoot = true;
    EXPECT_EQ(e.message(), "Connection Closed Unexpectedly");
  }
  EXPECT_FALSE(caughtByStd);
  EXPECT_TRUE(caughtByRoot);
}

TEST(ExceptionTest, MessageAndWhatAgreeAndSurviveCopies) {
  OutOfRange original("Buffer:35");
  OutOfRange copy = original;
  EXPECT_EQ(copy.message(), "Buffer:35");
  EXPECT_EQ(&copy.what(), &copy.message());
  Exception const& asRoot = copy;
  EXPECT_EQ(asRoot.what(), "Buffer:35");
  // Messages are bytes, NUL included.
  InvalidInput binary(String("a\0b", 3));
  EXPECT_EQ(binary.message().length(), 3u);
}

TEST(LocationTextTest, BaseNameWithoutExtensionAndLine) {
  struct Case {
    char const* path;
    int64 line;
    char const* expected;
  };
  Case const cases[] = {
      {"src/base/serializable.cpp", 29, "serializable:29"},
      {"/abs/path/to/TcpEndpoint.cpp", 74, "TcpEndpoint:74"},
      {"string.cpp", 184, "string:184"},  // no "/": the whole file name
      {"Makefile", 1, "Makefile:1"},      // no extension
      {"dir.d/file", 7, "file:7"},        // a dot in a directory is no extension
      {"a/archive.tar.gz", 5, "archive.tar:5"},
      {"x/.hidden", 3, ".hidden:3"},
      {"trailing/", 12, ":12"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(detail::locationText(c.path, c.line), c.expected);
  }
}

TEST(LocationTextTest, ThrowMacroUsesTheThrowSite) {
  int line = 0;
  try {
    line = __LINE__ + 1;
    VOREL_THROW(NotImplemented);
  } catch (LogicException const& e) {
    EXPECT_EQ(e.message(), "exception_test:" + toString(line));
    return;
  }
  FAIL() << "nothing thrown";
}

// A subsystem may derive its own exception from the root.
class CopyException : public Exception {
 public:
  CopyException(String const& msg) noexcept : Exception(msg) {}
};

TEST(ExceptionTest, SubsystemsDeriveTheirOwn) {
  try {
    throw CopyException("copy failed");
  } catch (Exception const& e) {
    EXPECT_EQ(e.message(), "copy failed");
  }
}

}  // namespace
}  // namespace vorel
