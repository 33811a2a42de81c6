// The exception family of the library, rooted in vorel::Exception (deliberately not derived from
// std::exception), and the location text used by throw sites that compose no message.
#ifndef VOREL_BASE_EXCEPTION_H
#define VOREL_BASE_EXCEPTION_H

#include "base/string.h"

namespace vorel {

class Exception {
 public:
  // A failure while copying the message ends the process.
  Exception(String const& msg) noexcept : message_(msg) {}
  virtual ~Exception() {}

  String const& message() const { return message_; }
  String const& what() const { return message_; }

 protected:
  String message_;
};

#define VOREL_DECLARE_EXCEPTION(Name, Base)           \
  class Name : public Base {                          \
   public:                                            \
    Name(String const& msg) noexcept : Base(msg) {}   \
    ~Name() override {}                               \
  }

VOREL_DECLARE_EXCEPTION(InternalException, Exception);
VOREL_DECLARE_EXCEPTION(LogicException, InternalException);
VOREL_DECLARE_EXCEPTION(NotImplemented, LogicException);
VOREL_DECLARE_EXCEPTION(ResourceException, Exception);
VOREL_DECLARE_EXCEPTION(IoException, Exception);
VOREL_DECLARE_EXCEPTION(NetworkException, IoException);
VOREL_DECLARE_EXCEPTION(ConnectionClosed, NetworkException);
VOREL_DECLARE_EXCEPTION(InvalidArgument, Exception);
VOREL_DECLARE_EXCEPTION(OutOfRange, InvalidArgument);
VOREL_DECLARE_EXCEPTION(NotPresent, InvalidArgument);
VOREL_DECLARE_EXCEPTION(Duplicate, InvalidArgument);
VOREL_DECLARE_EXCEPTION(InvalidInput, Exception);

#undef VOREL_DECLARE_EXCEPTION

namespace detail {

// The base name of path (the text after its last "/", or all of it) without its extension,
// then ":" and line, e.g. "src/base/serializable.cpp", 29 -> "serializable:29".
String locationText(char const* path, int64 line);

}  // namespace detail

}  // namespace vorel

// The location text of the current source line.
#define VOREL_LOCATION_TEXT() (::vorel::detail::locationText(__FILE__, __LINE__))

// Throws ExceptionClass with the location text of the throw site. Sites whose text is a fixed
// text of the system throw ExceptionClass("Name:NN") instead.
#define VOREL_THROW(ExceptionClass) throw ExceptionClass(VOREL_LOCATION_TEXT())

#endif  // VOREL_BASE_EXCEPTION_H
