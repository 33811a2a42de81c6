// Shared pieces of the fuzz targets: the failure check, exact-size copies of the input, the
// segmented buffers that a received answer arrives in, and an in-memory socket that serves a
// fixed byte stream to the transport code.
#ifndef VOREL_FUZZ_FUZZ_SUPPORT_H
#define VOREL_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "platform/socket.h"
#include "platform/socket_ops.h"

namespace vorel::fuzz {

// Prints what failed and aborts, so that the replay driver and libFuzzer both report it.
[[noreturn]] void fail(char const* what, char const* file, int line);
// The same with a text of the caller's (an exception's message).
[[noreturn]] void failWith(char const* what, std::string const& detail, char const* file, int line);

#define FUZZ_CHECK(cond)                                         \
  do {                                                           \
    if (!(cond)) ::vorel::fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)

// With TOVO_FUZZ_TRACE set in the environment, the targets say on stderr how each input was
// taken (decoded, refused and why), to see what a corpus reaches.
bool tracing();
void trace(char const* format, ...) __attribute__((format(printf, 1, 2)));

// Inputs longer than this are not looked at: one run stays fast and small.
inline constexpr std::size_t kMaxInput = 1 << 16;

// A heap copy of exactly size bytes, so that a read one byte past the end is an
// AddressSanitizer report rather than a read of whatever follows in the fuzzer's own buffer.
class ExactCopy {
 public:
  ExactCopy(char const* data, std::size_t size);
  char const* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// The payload split into slots, each its own holder of exactly its bytes. control chooses the
// cuts: with the top bit set, slots of (control & 15) + 1 bytes, longer where the payload would
// need more than kMaxSlots of them (every slot is an allocation, and a few dozen boundaries show
// what thousands do); otherwise up to three slots cut at ((control & 15) / 16) and
// (((control >> 4) & 7) / 8) of the length. The io_buffer target checks the buffers themselves.
inline constexpr std::size_t kMaxSlots = 64;
Ptr<IOBuffer> segmentedBuffer(char const* data, std::size_t size, uint8 control);
// The payload as one slot.
Ptr<IOBuffer> onePieceBuffer(char const* data, std::size_t size);
// All bytes of buf, in order.
std::string flatten(Ptr<IOBuffer const> const& buf);

// SocketOps over a fixed incoming byte stream, with no system call at all: the peer "sent"
// incoming and then closed its side. Receives hand out at most maxChunk bytes per call (0: no
// limit, except that a waiting-for-all receive always gets what it asks for while bytes
// remain); sends are accepted at most maxSendChunk bytes at a time (0: all) and kept. With
// limitedReceivesAre(n), only the first n receives are cut to maxChunk and the later ones get
// what they ask for: a reader that looks at everything received so far after each piece does
// a bounded amount of work per input.
class ScriptedSocketOps : public platform::SocketOps {
 public:
  // A descriptor number that no real socket of the process has.
  static constexpr int kFakeFd = 1 << 20;

  ScriptedSocketOps(std::string incoming, std::size_t maxChunk, std::size_t maxSendChunk = 0);

  void limitedReceivesAre(std::size_t count) { limitedReceives_ = count; }

  std::size_t consumed() const { return pos_; }
  std::size_t remaining() const { return incoming_.size() - pos_; }
  std::string const& sent() const { return sent_; }
  std::string const& incoming() const { return incoming_; }

  int tcpSocket() override;
  int bind(int fd, platform::Ipv4SocketAddress const& address) override;
  int connect(int fd, platform::Ipv4SocketAddress const& address) override;
  ssize_t send(int fd, void const* data, std::size_t len) override;
  ssize_t recv(int fd, void* buf, std::size_t len, int recvFlags) override;
  int shutdown(int fd, platform::ShutdownHow how) override;
  int close(int fd) override;
  int setKeepAlive(int fd, int value) override;
  int setNoDelay(int fd, int value) override;
  int localAddress(int fd, platform::Ipv4SocketAddress& address) override;
  int peerAddress(int fd, platform::Ipv4SocketAddress& address) override;
  bool peerHasClosed(int fd) override;

 private:
  bool usable(int fd) const;

  std::string incoming_;
  std::size_t pos_ = 0;
  std::size_t maxChunk_;
  std::size_t maxSendChunk_;
  std::size_t limitedReceives_ = SIZE_MAX;
  std::size_t receives_ = 0;
  std::string sent_;
  bool closed_ = false;
};

// The receive size limit a control byte stands for: none (0) for 0 and for 0xC0 and above, else
// (control % 64) + 1 bytes.
std::size_t chunkLimitFor(uint8 control);

// The rows of a block of row records (each a 4-byte big-endian length, at least 0, and that many
// bytes), or false when the block is not such a sequence.
bool splitRowRecords(std::string const& block, std::vector<std::string>* rows);

// Reads big-endian 16 and 32-bit numbers at p.
uint32 bigEndian32(char const* p);
uint16 bigEndian16(char const* p);

}  // namespace vorel::fuzz

#endif  // VOREL_FUZZ_FUZZ_SUPPORT_H
