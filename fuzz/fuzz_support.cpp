/*
 * Gives the fuzz targets failure reports that abort, optional tracing, input copies and buffers
 * cut at chosen places, and a scripted socket. One control byte decides where a payload is cut or
 * how large the received pieces are, so a given input takes the same course on every run. The
 * socket keeps a read position in a fixed string and collects what is sent; once closed, its calls
 * on the descriptor fail. The big-endian readers at the end also serve the row splitter.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/contiguous_buffer.h"
#include "base/fixed_buffer.h"
#include "base/maybe.h"

// Under the sanitizers an allocation that cannot be served returns null, as the C library's
// allocator does, instead of ending the process: some inputs announce counts that no memory can
// hold, and the code must refuse them. (libFuzzer still reports any allocation above its
// -malloc_limit_mb as out-of-memory.)
extern "C" __attribute__((visibility("default"))) char const* __asan_default_options() {
  return "allocator_may_return_null=1";
}
// ThreadSanitizer's runtime looks for its own function name, so the option is given once for each
// sanitizer.
extern "C" __attribute__((visibility("default"))) char const* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace vorel::fuzz {

void fail(char const* what, char const* file, int line) {
  // The condition's text is an argument and not the format, because a checked expression may
  // itself contain a percent sign.
  std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

void failWith(char const* what, std::string const& detail, char const* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s) at %s:%d\n", what, detail.c_str(), file, line);
  std::fflush(stderr);
  std::abort();
}

bool tracing() {
  // The environment is read once, at the first call, and a later change goes unnoticed. The
  // variable only has to exist; an empty value turns tracing on too.
  static bool const on = std::getenv("TOVO_FUZZ_TRACE") != nullptr;
  return on;
}

void trace(char const* format, ...) {
  if (!tracing()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// Size 0 still allocates one byte, so data() is never null, and the copy is skipped because data
// may be null then.
ExactCopy::ExactCopy(char const* data, std::size_t size) : bytes_(new char[size == 0 ? 1 : size]), size_(size) {
  if (size > 0) std::memcpy(bytes_.get(), data, size);
}

namespace {

void appendSlot(Ptr<IOBuffer> const& buf, char const* data, std::size_t len) {
  // Empty pieces add no slot, so cuts that coincide or fall at either end simply give fewer slots.
  if (len == 0) return;
  Ptr<FixedBuffer> fixed = FixedBuffer::newInstance(static_cast<sizeb>(len));
  std::memcpy(fixed->bytes(), data, len);
  Ptr<ContiguousBuffer> holder = fixed;
  // Drops the first reference, which leaves holder as the only one this function has when insert
  // is called.
  fixed = nullptr;
  buf->insert(buf->size(), Ref<Ptr<ContiguousBuffer>>(holder), 0, Maybe<int>());
}

}  // namespace

Ptr<IOBuffer> segmentedBuffer(char const* data, std::size_t size, uint8 control) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  if (control & 0x80) {
    // The second operand is size / kMaxSlots rounded up. With control 0x83 and 1000 bytes, the
    // wanted step of 4 becomes (1000 + 63) / 64 = 16, which makes 63 slots, the last of 8 bytes.
    std::size_t const step = std::max<std::size_t>((control & 15u) + 1, (size + kMaxSlots - 1) / kMaxSlots);
    for (std::size_t at = 0; at < size; at += step) appendSlot(buf, data + at, std::min(step, size - at));
  } else {
    std::size_t cutA = size * (control & 15u) / 16;
    std::size_t cutB = size * ((control >> 4) & 7u) / 8;
    // The two cuts come from separate bits and can be in either order; unswapped, cutB - cutA
    // would wrap around. For 160 bytes, control 0x1C gives 120 and 20, hence slots of 20, 100 and
    // 40 bytes.
    if (cutA > cutB) std::swap(cutA, cutB);
    appendSlot(buf, data, cutA);
    appendSlot(buf, data + cutA, cutB - cutA);
    appendSlot(buf, data + cutB, size - cutB);
  }
  FUZZ_CHECK(static_cast<std::size_t>(buf->size()) == size);
  return buf;
}

Ptr<IOBuffer> onePieceBuffer(char const* data, std::size_t size) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  appendSlot(buf, data, size);
  return buf;
}

std::string flatten(Ptr<IOBuffer const> const& buf) {
  std::string out;
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  int len = 0;
  char const* piece = ac->data(Ref<int>(len));
  while (piece != nullptr) {
    out.append(piece, static_cast<std::size_t>(len));
    // Replaces piece and len together; the loop ends when piece comes back null.
    ac->peekNext(Ref<char const*>(piece), Ref<int>(len));
  }
  return out;
}

ScriptedSocketOps::ScriptedSocketOps(std::string incoming, std::size_t maxChunk, std::size_t maxSendChunk)
    : incoming_(std::move(incoming)), maxChunk_(maxChunk), maxSendChunk_(maxSendChunk) {}

bool ScriptedSocketOps::usable(int fd) const {
  if (fd != kFakeFd || closed_) {
    errno = EBADF;
    return false;
  }
  return true;
}

// Opening, binding and connecting always fail, so code under test can only work on kFakeFd.
int ScriptedSocketOps::tcpSocket() {
  errno = EMFILE;
  return -1;
}

int ScriptedSocketOps::bind(int, platform::Ipv4SocketAddress const&) {
  errno = EADDRNOTAVAIL;
  return -1;
}

int ScriptedSocketOps::connect(int, platform::Ipv4SocketAddress const&) {
  errno = ECONNREFUSED;
  return -1;
}

ssize_t ScriptedSocketOps::send(int fd, void const* data, std::size_t len) {
  if (!usable(fd)) return -1;
  // A short count is a normal result and the caller has to send the rest: with a limit of 4, ten
  // bytes take three calls (4, 4, 2).
  std::size_t n = maxSendChunk_ == 0 ? len : std::min(len, maxSendChunk_);
  sent_.append(static_cast<char const*>(data), n);
  return static_cast<ssize_t>(n);
}

ssize_t ScriptedSocketOps::recv(int fd, void* buf, std::size_t len, int recvFlags) {
  if (!usable(fd)) return -1;
  std::size_t left = remaining();
  // The peer has closed after its bytes: the end of the stream reads as 0, waiting or not.
  if (left == 0 || len == 0) return 0;
  std::size_t n = std::min(len, left);
  // With maxChunk_ 5 and limitedReceives_ 2, three requests for 20 bytes from a long stream return
  // 5, 5 and 20.
  if (maxChunk_ != 0 && !(recvFlags & platform::RecvWaitAll) && receives_ < limitedReceives_) n = std::min(n, maxChunk_);
  // Peeks and wait-for-all receives use up the limited count too, but reads at the end of the
  // stream do not.
  ++receives_;
  std::memcpy(buf, incoming_.data() + pos_, n);
  if (!(recvFlags & platform::RecvPeek)) pos_ += n;
  return static_cast<ssize_t>(n);
}

// Leaves the state alone: sends and receives still work afterwards, until close.
int ScriptedSocketOps::shutdown(int fd, platform::ShutdownHow) { return usable(fd) ? 0 : -1; }

int ScriptedSocketOps::close(int fd) {
  if (!usable(fd)) return -1;
  closed_ = true;
  return 0;
}

int ScriptedSocketOps::setKeepAlive(int fd, int) { return usable(fd) ? 0 : -1; }

int ScriptedSocketOps::setNoDelay(int fd, int) { return usable(fd) ? 0 : -1; }

int ScriptedSocketOps::localAddress(int fd, platform::Ipv4SocketAddress& address) {
  if (!usable(fd)) return -1;
  // The address is stored in network byte order, the port below in host order.
  address.addressNet = platform::hostToNet32(0x7F000001u);
  address.portHost = 40000;
  return 0;
}

int ScriptedSocketOps::peerAddress(int fd, platform::Ipv4SocketAddress& address) {
  if (!usable(fd)) return -1;
  address.addressNet = platform::hostToNet32(0x7F000001u);
  address.portHost = 5433;
  return 0;
}

// The peer sent everything at once and shut its side down: that shows at once, as POLLRDHUP does.
bool ScriptedSocketOps::peerHasClosed(int) { return true; }

// Results lie between 1 and 64 when there is a limit: 1 gives 2, 63 gives 64, and 64 wraps round
// to 1.
std::size_t chunkLimitFor(uint8 control) {
  if (control == 0 || control >= 0xC0) return 0;
  return static_cast<std::size_t>(control % 64) + 1;
}

// Rows are appended without clearing the vector, and those found before a bad record stay there
// when the result is false. An empty block is valid and adds none.
bool splitRowRecords(std::string const& block, std::vector<std::string>* rows) {
  std::size_t at = 0;
  while (at < block.size()) {
    if (block.size() - at < 4) return false;
    int32 const len = static_cast<int32>(bigEndian32(block.data() + at));
    at += 4;
    // The length is compared with what is left, not added to at, so a huge value cannot overflow.
    // A length field of FF FF FF FF reads as -1 and is refused.
    if (len < 0 || static_cast<std::size_t>(len) > block.size() - at) return false;
    rows->emplace_back(block.substr(at, static_cast<std::size_t>(len)));
    at += static_cast<std::size_t>(len);
  }
  return true;
}

uint32 bigEndian32(char const* p) {
  // Through plain char, a byte of 0x80 or more could be negative and its sign bits would spoil the
  // OR.
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  return (uint32(u[0]) << 24) | (uint32(u[1]) << 16) | (uint32(u[2]) << 8) | uint32(u[3]);
}

uint16 bigEndian16(char const* p) {
  auto const* u = reinterpret_cast<unsigned char const*>(p);
  return static_cast<uint16>((u[0] << 8) | u[1]);
}

}  // namespace vorel::fuzz
