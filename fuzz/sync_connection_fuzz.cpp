// Exact-length socket I/O of the COPY stream: a program taken from the input peeks, reads frame
// headers (the 'E' notice's length), reads exact counts and writes (which look for a pending
// error frame) over an in-memory socket that delivers the rest of the input in pieces. A model of
// the stream says what each call must return or throw. With the connection core in the build the
// COPY start frames ('G', 'H', 'E') are read through CopyMsgUtil as well.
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
// What recvCopy{In,Out}Response must do: 1 true, 0 false, -1 TovoCopyException (an unexpected
// frame, or a length that disagrees with the column count), -2 ConnectionClosed.
int copyResponseOutcome(Model const& model, char expected) {
  if (model.left() == 0) return -2;
  char const type = model.peek();
  if (type != 'E' && type != expected) return -1;
  if (model.left() < 5) return -2;
  if (type == 'E') return 0;
  // The frame's length must be 7 (length, format, count) plus two bytes per column.
  uint32 const length = bigEndian32(model.rest.data() + model.at + 1);
  if (length < 7) return -1;
  if (model.left() < 8) return -2;
  uint32 const columns = bigEndian16(model.rest.data() + model.at + 6);
  if (length != 7 + 2 * columns) return -1;
  if (model.left() < 8 + 2 * static_cast<std::size_t>(columns)) return -2;
  return 1;
}

void copyResponse(Ptr<SyncConnection> const& connection, Model const& model, bool copyIn) {
  char const expected = copyIn ? 'G' : 'H';
  int const outcome = copyResponseOutcome(model, expected);
  Ptr<tovo::CopyMsgUtil> util = tovo::CopyMsgUtil::newInstance(connection);
  try {
    bool const goesOn = copyIn ? util->recvCopyInResponse() : util->recvCopyOutResponse();
    FUZZ_CHECK(outcome == (goesOn ? 1 : 0));
  } catch (tovo::TovoCopyException const&) {
    FUZZ_CHECK(outcome == -1);
  } catch (ConnectionClosed const&) {
    FUZZ_CHECK(outcome == -2);
  }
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
        // The reader's position after a COPY start frame is not modelled: the program ends here.
        copyResponse(connection, model, (op & 0x80) != 0);
        return;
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
