// Exact-length socket I/O of the COPY stream: a program taken from the input peeks, reads frame
// headers (the 'E' notice's length), reads exact counts and writes (which look for a pending
// error frame) over an in-memory socket that delivers the rest of the input in pieces. A model of
// the stream says what each call must return or throw. With the connection core in the build the
// COPY start frames ('G', 'H', 'E') are read through CopyMsgUtil as well: each frame whole (an
// 'E' frame's body too), and the model follows where each reading leaves the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "base/ptr.h"
#include "base/string.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"
#include "net/sync_connection.h"
#include "platform/socket.h"
#ifdef TOVO_FUZZ_HAVE_CORE
#include "core/copy_msg_util.h"
#endif

namespace {

using namespace vorel;
using namespace vorel::fuzz;

constexpr std::size_t kMaxProgram = 32;

// The bytes the peer sent that nobody has consumed yet.
struct Model {
  std::string rest;
  std::size_t at = 0;
  std::size_t left() const { return rest.size() - at; }
  char peek() const { return rest[at]; }
};

// What writeExact must do: true when it completes, false when it stops at a pending error frame
// or at the end of the stream.
bool writeCompletes(Model const& model) {
  if (model.left() == 0) return false;
  if (model.peek() != 'E') return true;
  if (model.left() < 5) return false;
  return bigEndian32(model.rest.data() + model.at + 1) - 4u == 0;
}

#ifdef TOVO_FUZZ_HAVE_CORE
// What recvCopy{In,Out}Response must do. Every frame is read whole (its length counts itself and
// says how long the body is), whatever its type.
struct CopyOutcome {
  enum Kind { Goes, Refused, Framing, Closed } kind;
  // The bytes the call consumed: for Goes and Refused the whole frame, for Framing what was read
  // before the failure was seen.
  std::size_t consumed;
};

CopyOutcome copyResponseOutcome(Model const& model, char expected) {
  std::size_t const left = model.left();
  if (left == 0) return {CopyOutcome::Closed, 0};
  char const type = model.peek();
  // Another type byte is refused before anything is consumed.
  if (type != 'E' && type != expected) return {CopyOutcome::Framing, 0};
  if (left < 5) return {CopyOutcome::Closed, 0};
  uint32 const length = bigEndian32(model.rest.data() + model.at + 1);
  // A length that does not count its own 4 bytes.
  if (length < 4) return {CopyOutcome::Framing, 5};
  if (type == 'E') {
    // The error frame's body is read and dropped.
    if (left - 1 < length) return {CopyOutcome::Closed, 0};
    return {CopyOutcome::Refused, 1 + static_cast<std::size_t>(length)};
  }
  // 'G' / 'H': the length must be 7 (length, format, count) plus two bytes per column.
  if (length < 7) return {CopyOutcome::Framing, 5};
  if (left < 8) return {CopyOutcome::Closed, 0};
  uint32 const columns = bigEndian16(model.rest.data() + model.at + 6);
  if (length != 7 + 2 * columns) return {CopyOutcome::Framing, 8};
  if (left - 1 < length) return {CopyOutcome::Closed, 0};
  return {CopyOutcome::Goes, 1 + static_cast<std::size_t>(length)};
}

// Runs the call and checks it against the model; true when the stream is still in a known
// place (the model then stands after what the call consumed), false when it ended.
bool copyResponse(Ptr<SyncConnection> const& connection, Model& model, bool copyIn) {
  char const expected = copyIn ? 'G' : 'H';
  CopyOutcome const outcome = copyResponseOutcome(model, expected);
  Ptr<tovo::CopyMsgUtil> util = tovo::CopyMsgUtil::newInstance(connection);
  try {
    bool const goesOn = copyIn ? util->recvCopyInResponse() : util->recvCopyOutResponse();
    FUZZ_CHECK(outcome.kind == (goesOn ? CopyOutcome::Goes : CopyOutcome::Refused));
    FUZZ_CHECK(!util->streamOutOfStep());
  } catch (tovo::TovoCopyException const& e) {
    FUZZ_CHECK(outcome.kind == CopyOutcome::Framing);
    FUZZ_CHECK(e.message() == (copyIn ? "Error in recieving COPY In response" : "Error in recieving COPY Out response"));
    FUZZ_CHECK(util->streamOutOfStep());
  } catch (ConnectionClosed const&) {
    FUZZ_CHECK(outcome.kind == CopyOutcome::Closed);
    FUZZ_CHECK(util->streamOutOfStep());
    return false;
  }
  model.at += outcome.consumed;
  return true;
}
#endif

void run(uint8 const* program, std::size_t programSize, char const* data, std::size_t size, uint8 control) {
  Model model;
  model.rest.assign(data, size);
  ScriptedSocketOps ops(model.rest, chunkLimitFor(control), (control & 0x40) ? 3 : 0);
  Ptr<platform::Socket> socket = platform::Socket::newInstance(ScriptedSocketOps::kFakeFd, ops);
  Ptr<SyncConnection> connection = SyncConnection::getInstance(socket);
  static char const kOutgoing[] =
      "d\x00\x00\x00\x0c"
      "row data\n";
  std::string const outgoing(kOutgoing, sizeof kOutgoing - 1);

  for (std::size_t pc = 0; pc < programSize; ++pc) {
    uint8 const op = program[pc];
    switch (op % 6) {
      case 0: {
        try {
          char c = connection->peekChar();
          FUZZ_CHECK(model.left() > 0 && c == model.peek());
        } catch (ConnectionClosed const&) {
          FUZZ_CHECK(model.left() == 0);
        }
        break;
      }
      case 1: {
        try {
          uint32 len = connection->getErrMsgLen();
          FUZZ_CHECK(model.left() >= 5);
          FUZZ_CHECK(len == bigEndian32(model.rest.data() + model.at + 1) - 4u);
        } catch (ConnectionClosed const&) {
          FUZZ_CHECK(model.left() < 5);
        }
        break;
      }
      case 2:
      case 3: {
        // A count from the program, or the frame at the head of the stream (header and body,
        // when the length is sane and fits what is left).
        std::size_t count = op >> 3;
        if (op % 6 == 3 && model.left() >= 5) {
          uint32 const frame = bigEndian32(model.rest.data() + model.at + 1);
          if (frame >= 4 && frame - 4 <= model.left() - 5) count = 5 + (frame - 4);
        }
        std::string buf(count, '\0');
        try {
          connection->readExact(buf.data(), count);
          FUZZ_CHECK(count <= model.left());
          FUZZ_CHECK(std::memcmp(buf.data(), model.rest.data() + model.at, count) == 0);
          model.at += count;
        } catch (ConnectionClosed const&) {
          // What there was has been read; the stream is over.
          FUZZ_CHECK(count > model.left());
          FUZZ_CHECK(std::memcmp(buf.data(), model.rest.data() + model.at, model.left()) == 0);
          return;
        }
        break;
      }
      case 4: {
        bool const completes = writeCompletes(model);
        std::size_t const sentBefore = ops.sent().size();
        try {
          connection->writeExact(outgoing.data(), outgoing.size());
          FUZZ_CHECK(completes);
          FUZZ_CHECK(ops.sent().size() == sentBefore + outgoing.size());
        } catch (ConnectionClosed const&) {
          FUZZ_CHECK(!completes);
          return;
        }
        break;
      }
      case 5: {
#ifdef TOVO_FUZZ_HAVE_CORE
        // The frame is read whole, or the failure says how far the reading got: the program
        // goes on after it, on the rest of the stream.
        if (!copyResponse(connection, model, (op & 0x80) != 0)) return;
        break;
#else
        break;
#endif
      }
    }
  }
}

}  // namespace

// Input: a control byte (piece sizes of the incoming bytes, bit 0x40: writes taken 3 bytes at a
// time), the program length (at most 32), the program, the bytes the peer sends.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  std::size_t const programSize = std::min<std::size_t>({data[1], kMaxProgram, size - 2});
  char const* stream = reinterpret_cast<char const*>(data) + 2 + programSize;
  return runGuarded([&] { run(data + 2, programSize, stream, size - 2 - programSize, data[0]); });
}
