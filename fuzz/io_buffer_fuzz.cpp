// IOBuffer and its Accessor, against a flat model: the payload is cut into slots, then a program
// taken from the input reads across the slots (data, seekTo, incrOffset, peekNext) and changes
// the buffer (insert, erase, replace, subBuffer, clone, appendIOBuffer). Every read must give the
// model's bytes; the whole buffer must equal the model where the program checks it and at the
// end, and a clone must keep its bytes around a change of the original (or the original around a
// change of the clone).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "fuzz_support.h"
#include "message_fuzzing.h"

namespace {

using namespace vorel;
using namespace vorel::fuzz;

// Growth stops at these sizes: every read and check walks the slots, and sixteen slots over a
// few blocks show what thousands do (a run stays above 5,000 inputs a second; with 32 slots and
// 64 operations it made about 2,500).
constexpr std::size_t kMaxModel = 1 << 13;
constexpr std::size_t kMaxBufferSlots = 16;
// Only the first this many operations of a program run (the rest of its bytes are still read as
// program, so the layout of an input does not depend on it).
constexpr std::size_t kMaxOps = 32;

int32 scaled(uint8 arg, int32 limit) { return static_cast<int32>((static_cast<int64>(arg) * limit) / 255); }

// How many pieces a walk over buf gives: its slots.
std::size_t slotsOf(Ptr<IOBuffer const> const& buf) {
  std::size_t slots = 0;
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  int len = 0;
  char const* piece = ac->data(Ref<int>(len));
  while (piece != nullptr) {
    ++slots;
    ac->peekNext(Ref<char const*>(piece), Ref<int>(len));
  }
  return slots;
}

// At most how many slots segmentedBuffer makes of size bytes under control.
std::size_t slotsFor(std::size_t size, uint8 control) {
  if (!(control & 0x80)) return 3;
  std::size_t const step = (control & 15u) + 1;
  return (size + step - 1) / step;
}

void checkEqual(Ptr<IOBuffer> const& buf, std::string const& model) {
  buf->sanityCheck();
  FUZZ_CHECK(static_cast<std::size_t>(buf->size()) == model.size());
  FUZZ_CHECK(flatten(buf) == model);
  if (!model.empty()) {
    String scratch;
    char const* all = buf->accessor()->data(buf->size(), Ref<String>(scratch));
    FUZZ_CHECK(all != nullptr);
    FUZZ_CHECK(std::memcmp(all, model.data(), model.size()) == 0);
  }
}

// The size and the bytes of [from - kMargin, from + len + kMargin) of buf, read through a new
// accessor: what a change at from may have touched, without walking the whole buffer.
constexpr int32 kMargin = 8;
void checkAround(Ptr<IOBuffer> const& buf, std::string const& model, int32 from, int32 len) {
  FUZZ_CHECK(static_cast<std::size_t>(buf->size()) == model.size());
  int32 const size = buf->size();
  int32 const begin = std::max<int32>(0, from - kMargin);
  int32 const end = std::min<int32>(size, from + len + kMargin);
  if (begin >= end) return;
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  ac->seekTo(begin);
  String scratch;
  char const* p = ac->data(end - begin, Ref<String>(scratch));
  FUZZ_CHECK(p != nullptr);
  FUZZ_CHECK(std::memcmp(p, model.data() + begin, static_cast<std::size_t>(end - begin)) == 0);
}

void run(uint8 const* program, std::size_t programSize, char const* payload, std::size_t payloadSize, uint8 control) {
  // Slots of a few bytes each: only as much payload as kMaxBufferSlots of them hold.
  if (control & 0x80) payloadSize = std::min(payloadSize, kMaxBufferSlots * ((control & 15u) + 1));
  Ptr<IOBuffer> buf = segmentedBuffer(payload, payloadSize, control);
  std::string model(payload, payloadSize);
  Ptr<IOBuffer::Accessor> ac = buf->accessor();
  // An upper bound of the slots of buf, counted again only when a growth would pass kMaxBufferSlots.
  std::size_t slotBound = slotsFor(payloadSize, control);
  auto roomFor = [&](std::size_t extra) {
    if (slotBound + extra <= kMaxBufferSlots) return true;
    slotBound = slotsOf(buf);
    return slotBound + extra <= kMaxBufferSlots;
  };

  bool checked = false;
  std::size_t const end = std::min(programSize, 2 * kMaxOps);
  for (std::size_t pc = 0; pc + 1 < end; pc += 2) {
    uint8 const op = program[pc] % 12;
    uint8 const arg = program[pc + 1];
    int32 const size = buf->size();
    int32 const at = ac->tell();
    FUZZ_CHECK(at >= 0 && at <= size);
    switch (op) {
      case 0:
        ac->seekTo(scaled(arg, size));
        FUZZ_CHECK(ac->tell() == scaled(arg, size));
        break;
      case 1: {
        // Forward or back by up to the distance to the end or the start.
        int32 step = (arg & 0x80) ? -scaled(arg & 0x7F, at) : scaled(static_cast<uint8>((arg & 0x7F) << 1), size - at);
        ac->incrOffset(step);
        FUZZ_CHECK(ac->tell() == at + step);
        break;
      }
      case 2: {
        int len = -1;
        char const* p = ac->data(Ref<int>(len));
        if (at == size) {
          FUZZ_CHECK(p == nullptr && len == 0);
        } else {
          FUZZ_CHECK(p != nullptr && len > 0 && len <= size - at);
          FUZZ_CHECK(std::memcmp(p, model.data() + at, static_cast<std::size_t>(len)) == 0);
        }
        break;
      }
      case 3: {
        int32 len = scaled(arg, size - at);
        String scratch("stale");
        char const* p = ac->data(len, Ref<String>(scratch));
        if (len == 0) {
          FUZZ_CHECK(p == nullptr);
        } else {
          FUZZ_CHECK(p != nullptr);
          FUZZ_CHECK(std::memcmp(p, model.data() + at, static_cast<std::size_t>(len)) == 0);
        }
        FUZZ_CHECK(ac->tell() == at);
        break;
      }
      case 4: {
        char const* p = nullptr;
        int len = -1;
        ac->peekNext(Ref<char const*>(p), Ref<int>(len));
        int32 now = ac->tell();
        FUZZ_CHECK(now >= at && now <= size);
        if (p == nullptr) {
          FUZZ_CHECK(len == 0 && now == size);
        } else {
          FUZZ_CHECK(now > at || at == 0);
          FUZZ_CHECK(len > 0 && now + len <= size);
          FUZZ_CHECK(std::memcmp(p, model.data() + now, static_cast<std::size_t>(len)) == 0);
        }
        break;
      }
      case 5: {
        // Insert a copy of some payload bytes.
        if (model.size() + payloadSize > kMaxModel || !roomFor(2)) break;
        slotBound += 2;
        int32 where = scaled(arg, size);
        int32 len = static_cast<int32>(std::min<std::size_t>(payloadSize, (arg % 37) + 1));
        buf->insert(where, payload, len);
        model.insert(static_cast<std::size_t>(where), payload, static_cast<std::size_t>(len));
        ac = buf->accessor();
        break;
      }
      case 6: {
        int32 where = scaled(arg, size);
        int32 len = std::min<int32>(size - where, (arg % 53) + 1);
        buf->erase(where, len);
        ++slotBound;
        model.erase(static_cast<std::size_t>(where), static_cast<std::size_t>(len));
        ac = buf->accessor();
        break;
      }
      case 7: {
        // Overwrite; a clone taken first must keep the old bytes.
        int32 where = scaled(arg, size);
        int32 len = std::min<int32>({size - where, (arg % 29) + 1, static_cast<int32>(payloadSize)});
        Ptr<IOBuffer> before = buf->clone();
        std::string const old = model;
        buf->replace(where, payload, len);
        slotBound += 2;
        model.replace(static_cast<std::size_t>(where), static_cast<std::size_t>(len), payload,
                      static_cast<std::size_t>(len));
        checkAround(before, old, where, len);
        ac = buf->accessor();
        break;
      }
      case 8: {
        int32 from = scaled(arg, size);
        int32 len = scaled(static_cast<uint8>(arg * 7), size - from);
        buf = buf->subBuffer(from, len);
        model = model.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(len));
        ac = buf->accessor();
        break;
      }
      case 9: {
        if (model.size() * 2 > kMaxModel) break;
        if (arg & 1) {
          if (!roomFor(slotBound)) break;
          slotBound *= 2;
          buf->appendIOBuffer(buf);
          model += model;
        } else {
          std::size_t const added = slotsFor(payloadSize, arg);
          if (!roomFor(added)) break;
          slotBound += added;
          Ptr<IOBuffer> other = segmentedBuffer(payload, payloadSize, arg);
          buf->appendIOBuffer(other);
          model.append(payload, payloadSize);
        }
        ac = buf->accessor();
        break;
      }
      case 10: {
        // A clone changed by an insertion leaves the original alone.
        Ptr<IOBuffer> copy = buf->clone();
        std::string copyModel = model;
        int32 where = scaled(arg, size);
        copy->insert(where, "#", 1);
        copyModel.insert(static_cast<std::size_t>(where), "#", 1);
        checkAround(copy, copyModel, where, 1);
        break;
      }
      case 11:
        // Again only when something happened since the last check.
        if (checked) continue;
        checkEqual(buf, model);
        checked = true;
        continue;
    }
    checked = false;
  }
  if (!checked) checkEqual(buf, model);
}

}  // namespace

// Input: a cut-control byte, the length of the program (in bytes), the program, the payload.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  uint8 const control = data[0];
  std::size_t const programSize = std::min<std::size_t>(data[1], size - 2);
  uint8 const* program = data + 2;
  char const* payload = reinterpret_cast<char const*>(data) + 2 + programSize;
  std::size_t const payloadSize = size - 2 - programSize;
  return runGuarded([&] { run(program, programSize, payload, payloadSize, control); });
}
