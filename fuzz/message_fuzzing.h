// The checks every fuzz target of a tagged message runs: decode a top-level message from the
// payload as one piece and as a segmented buffer, require the two to agree, and re-encode what
// decoded to see that it decodes again to the same encoding.
#ifndef VOREL_FUZZ_MESSAGE_FUZZING_H
#define VOREL_FUZZ_MESSAGE_FUZZING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "fuzz_support.h"
#include "rpc/protocol_message.h"

namespace vorel::fuzz {

// Runs body; an exception that leaves it is a failure of the code under test (the documented
// InvalidInput of malformed input is caught inside the targets, where it is expected).
template <class Body>
int runGuarded(Body&& body) {
  try {
    body();
  } catch (Exception const& e) {
    failWith("unexpected exception", std::string(e.message()), __FILE__, __LINE__);
  } catch (String::ConversionException const& e) {
    failWith("unexpected conversion exception", e.message(), __FILE__, __LINE__);
  } catch (std::exception const& e) {
    failWith("unexpected standard exception", e.what(), __FILE__, __LINE__);
  } catch (...) {
    fail("unexpected exception of unknown type", __FILE__, __LINE__);
  }
  return 0;
}

// The top-level encoding of a message.
template <class M>
std::string encodingOf(M const& message) {
  String out;
  message.serialize(Ref<String>(out));
  return std::string(out);
}

struct DecodeOutcome {
  bool ok = false;
  int32 consumed = 0;
  std::string encoding;  // of the decoded message, when ok
  std::string error;     // the InvalidInput text, when not
};

// kept, when given, receives the decoded message.
template <class M>
DecodeOutcome decodeFlat(char const* data, std::size_t size, bool consumeAll, Ptr<M>* kept = nullptr) {
  DecodeOutcome outcome;
  Ptr<M> message = M::newInstance();
  try {
    outcome.consumed = message->deSerialize(data, static_cast<int32>(size), consumeAll);
    outcome.ok = true;
  } catch (InvalidInput const& e) {
    outcome.error = e.message();
    return outcome;
  }
  outcome.encoding = encodingOf(*message);
  if (kept != nullptr) *kept = message;
  return outcome;
}

template <class M>
DecodeOutcome decodeSegmented(Ptr<IOBuffer const> const& buf, bool consumeAll) {
  DecodeOutcome outcome;
  Ptr<M> message = M::newInstance();
  try {
    outcome.consumed = message->deSerialize(buf, consumeAll);
    outcome.ok = true;
  } catch (InvalidInput const& e) {
    outcome.error = e.message();
    return outcome;
  }
  outcome.encoding = encodingOf(*message);
  return outcome;
}

inline void requireSameOutcome(DecodeOutcome const& a, DecodeOutcome const& b) {
  FUZZ_CHECK(a.ok == b.ok);
  FUZZ_CHECK(a.error == b.error);
  FUZZ_CHECK(a.consumed == b.consumed);
  FUZZ_CHECK(a.encoding == b.encoding);
}

inline int32 littleEndian32(char const* p) {
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  return static_cast<int32>(uint32(u[0]) | (uint32(u[1]) << 8) | (uint32(u[2]) << 16) | (uint32(u[3]) << 24));
}

// Messages up to this size are also rendered as an HTML page: rendering costs more than
// decoding, and a few fields of each kind show what many do.
inline constexpr std::size_t kMaxHtmlInput = 512;

// The whole check for one message class. control chooses the cuts of the segmented form.
template <class M>
void fuzzTopLevelMessage(char const* data, std::size_t size, uint8 control) {
  if (size > kMaxInput) return;
  ExactCopy flat(data, size);

  Ptr<M> decoded;
  DecodeOutcome prefix = decodeFlat<M>(flat.data(), flat.size(), false, &decoded);
  Ptr<IOBuffer> pieces = segmentedBuffer(flat.data(), flat.size(), control);
  requireSameOutcome(prefix, decodeSegmented<M>(pieces, false));

  if (!prefix.ok) {
    // A decode that must take every byte parses the same way and only then looks for bytes
    // left over: an input refused as a prefix is not decoded again that way (two more refusals,
    // each an exception, would cost half the time of such an input).
    trace("refused: %s", prefix.error.c_str());
    return;
  }
  DecodeOutcome whole = decodeFlat<M>(flat.data(), flat.size(), true);
  requireSameOutcome(whole, decodeSegmented<M>(pieces, true));
  trace("decoded %d bytes%s", prefix.consumed, whole.ok ? "" : " (more bytes follow)");
  // A decoded message took the format byte, the body length and exactly the body.
  FUZZ_CHECK(size >= 5);
  int32 const bodyLength = littleEndian32(flat.data() + 1);
  FUZZ_CHECK(bodyLength >= 0);
  FUZZ_CHECK(prefix.consumed == 5 + bodyLength);
  FUZZ_CHECK(static_cast<std::size_t>(prefix.consumed) <= size);
  FUZZ_CHECK(whole.ok == (static_cast<std::size_t>(prefix.consumed) == size));
  if (whole.ok) FUZZ_CHECK(whole.encoding == prefix.encoding);

  // The encoding is a message of its own that decodes to itself.
  std::string const& encoding = prefix.encoding;
  ExactCopy again(encoding.data(), encoding.size());
  DecodeOutcome round = decodeFlat<M>(again.data(), again.size(), true);
  if (!round.ok) failWith("re-encoding does not decode", round.error, __FILE__, __LINE__);
  FUZZ_CHECK(static_cast<std::size_t>(round.consumed) == encoding.size());
  FUZZ_CHECK(round.encoding == encoding);
  // An encoding that is the input itself has been decoded in pieces above already.
  if (encoding.size() != size || std::memcmp(encoding.data(), flat.data(), size) != 0) {
    requireSameOutcome(round, decodeSegmented<M>(segmentedBuffer(again.data(), again.size(), control), true));
  }

  // Copies and the HTML form (kept to small messages: the page grows with every field).
  Ptr<M> copy = M::newInstance();
  copy->cloneFrom(decoded);
  FUZZ_CHECK(encodingOf(*copy) == encoding);
  if (size <= kMaxHtmlInput) {
    String page;
    net::ProtocolMessage::toHtmlPage(decoded, Ref<String>(page));
    FUZZ_CHECK(!page.empty());
  }
}

using MessageFuzzFunction = void (*)(char const*, std::size_t, uint8);

// Input layout of the message targets: a selector byte (which class), a cut-control byte, the
// bytes of the message.
inline void dispatchMessage(uint8_t const* data, std::size_t size, MessageFuzzFunction const* table,
                            std::size_t count) {
  if (size < 2) return;
  MessageFuzzFunction fn = table[data[0] % count];
  runGuarded([&] { fn(reinterpret_cast<char const*>(data) + 2, size - 2, data[1]); });
}

}  // namespace vorel::fuzz

#endif  // VOREL_FUZZ_MESSAGE_FUZZING_H
