// Encoding and decoding through the message engine: a message of many small fields and one with
// a large repeated text field, into and out of a string and a segmented buffer. Reports the
// time per field and the heap allocations per message.
//
// The two messages are written here in C++ as the generator writes a class (a descriptor, and an
// encoder and decoder made of the engine's field codec, here as loops over arrays of fields), so
// the figures do not depend on any one protocol's schema.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/vector.h"
#include "rpc/html_table.h"
#include "rpc/message_descriptor.h"
#include "rpc/protocol_message.h"

// The replaced global allocation functions below count every heap allocation. GCC pairs the
// inlined malloc of operator new with the free of operator delete and warns; they do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Times two hand-written messages through shared encode and decode templates, and counts
// allocations by replacing the global operator new. Each message class pairs its serialize and
// parse methods with a static descriptor, whose accessors give generic code such as the reset
// access to the fields. A benchmark fills a message, and its template reads this counter just
// before and after the timed loop and passes the difference to report(). The counter covers the
// whole process, so set-up work has to stay outside that span.
std::atomic<long> gAllocations{0};

}  // namespace

// The standard library's default array and nothrow forms call this one, so they are counted as
// well. A size of 0 asks for one byte, because malloc(0) may return null, which would be taken for
// exhausted memory. Relaxed order is enough for a plain count.
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced too, so that memory from malloc goes back through free whichever form
// the compiler picks.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vorel::net {
namespace {

// 32 small fields: 16 int32, 8 int64, 4 bool, 4 uint32; tags 1 to 32.
class WideMessage : public ProtocolMessage {
 public:
  static constexpr int kFields = 32;

  // The constructor is private, so an instance made here has been through reset() before anyone
  // sees it.
  static Ptr<WideMessage> newInstance() {
    Ptr<WideMessage> m(new WideMessage());
    m->reset();
    return m;
  }
  void reset() override { resetMessageFields(descriptor(), this); }
  Ptr<HtmlTable> toHtmlTable() const override { return messageFieldsToHtmlTable(descriptor(), this); }
  // Writes only the fields whose exists_ flag is set, in ascending tag order. The index into
  // exists_ is always the tag minus 1.
  void serializeMessageType(Ref<DataWriter> output) const override {
    BodyWriter body(*output);
    for (int i = 0; i < 16; ++i) {
      if (exists_[i]) body.field(uint16(i + 1), ints_[i]);
    }
    // The second group starts at slot 16: longs_[2] has its flag in exists_[18] and goes out with
    // tag 19.
    for (int i = 0; i < 8; ++i) {
      if (exists_[16 + i]) body.field(uint16(17 + i), longs_[i]);
    }
    for (int i = 0; i < 4; ++i) {
      if (exists_[24 + i]) body.field(uint16(25 + i), bools_[i]);
    }
    for (int i = 0; i < 4; ++i) {
      if (exists_[28 + i]) body.field(uint16(29 + i), words_[i]);
    }
    body.finish();
  }
  void parseMessageType(Ref<DataReader> input) override {
    // Called with a tag and the reader placed at its value; false means that the tag is not one of
    // this message's. The range check comes first because the tag is input and becomes an array
    // index. Tag 26 gives i = 25, which marks exists_[25] and reads into bools_[1].
    parseBody(*input, descriptor(), 0, [this](auto& in, uint16 tag, uint64&) -> bool {
      if (tag < 1 || tag > kFields) return false;
      int const i = tag - 1;
      exists_[i] = true;
      if (i < 16) {
        detail::readValue(in, &ints_[i]);
      } else if (i < 24) {
        detail::readValue(in, &longs_[i - 16]);
      } else if (i < 28) {
        detail::readValue(in, &bools_[i - 24]);
      } else {
        detail::readValue(in, &words_[i - 28]);
      }
      return true;
    });
  }

  // Sets all 32 flags, so that an encoded message really holds the kFields fields by which the
  // time is divided. The int values run from -7 to 14993 in steps of 1000, the int64 values start
  // at 2^40, and the uint32 values lie just below the top of their range.
  void fill() {
    for (int i = 0; i < 16; ++i) ints_[i] = i * 1000 - 7, exists_[i] = true;
    for (int i = 0; i < 8; ++i) longs_[i] = (int64(1) << 40) + i, exists_[16 + i] = true;
    for (int i = 0; i < 4; ++i) bools_[i] = i % 2, exists_[24 + i] = true;
    for (int i = 0; i < 4; ++i) words_[i] = 0xfffffff0u + i, exists_[28 + i] = true;
  }

  static MessageDescriptor const& descriptor();

  // One flag per field across the four arrays: slots 0 to 15 belong to ints_, 16 to 23 to longs_,
  // 24 to 27 to bools_ and 28 to 31 to words_. The encoder, the parser and the accessor templates
  // below all rely on this split.
  bool exists_[kFields] = {};
  int32 ints_[16] = {};
  int64 longs_[8] = {};
  bool bools_[4] = {};
  uint32 words_[4] = {};

 private:
  WideMessage() {}
  ~WideMessage() override {}
};

// A separate function for each I, because the descriptor stores plain function pointers, which
// cannot carry an index.
template <int I>
bool* wideExists(ProtocolMessage* m) {
  return &static_cast<WideMessage*>(m)->exists_[I];
}
template <int I>
void* wideValue(ProtocolMessage* m) {
  WideMessage* w = static_cast<WideMessage*>(m);
  if constexpr (I < 16) return &w->ints_[I];
  else if constexpr (I < 24) return &w->longs_[I - 16];
  else if constexpr (I < 28) return &w->bools_[I - 24];
  else return &w->words_[I - 28];
}
// The bounds must stay the same as in wideValue, since these operations are applied to the untyped
// address it returns.
template <int I>
FieldOps const* wideOps() {
  if constexpr (I < 16) return &kFieldOps<int32>;
  else if constexpr (I < 24) return &kFieldOps<int64>;
  else if constexpr (I < 28) return &kFieldOps<bool>;
  else return &kFieldOps<uint32>;
}

template <int... I>
std::vector<FieldDescriptor> wideFields(std::integer_sequence<int, I...>) {
  static char const* const kNames[] = {"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10", "f11",
                                       "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22",
                                       "f23", "f24", "f25", "f26", "f27", "f28", "f29", "f30", "f31", "f32"};
  return {FieldDescriptor{uint16(I + 1), kNames[I], FieldPresence::Optional, false, 0, nullptr,
                          wideOps<I>(), &wideExists<I>, &wideValue<I>}...};
}

MessageDescriptor const& WideMessage::descriptor() {
  // fields comes before d because d keeps the pointer from fields.data(). The vector is static and
  // const, so the pointer stays valid.
  static std::vector<FieldDescriptor> const fields = wideFields(std::make_integer_sequence<int, kFields>());
  static MessageDescriptor const d{"WideMessage", fields.data(), kFields, "Wide:1", "Wide:2", "Wide:3",
                                   "Wide:4",      nullptr};
  return d;
}

// One repeated text field, tag 1.
class RowsMessage : public ProtocolMessage {
 public:
  static Ptr<RowsMessage> newInstance() {
    Ptr<RowsMessage> m(new RowsMessage());
    m->reset();
    return m;
  }
  void reset() override { resetMessageFields(descriptor(), this); }
  Ptr<HtmlTable> toHtmlTable() const override { return messageFieldsToHtmlTable(descriptor(), this); }
  void serializeMessageType(Ref<DataWriter> output) const override {
    BodyWriter body(*output);
    body.repeated(1, *rows_, nullptr);
    body.finish();
  }
  void parseMessageType(Ref<DataReader> input) override {
    // A repeated field arrives as one tagged element after another, and each call reads one of
    // them into rows_.
    parseBody(*input, descriptor(), 0, [this](auto& in, uint16 tag, uint64&) -> bool {
      if (tag != 1) return false;
      detail::readElement(in, *rows_);
      return true;
    });
  }

  // A repeated field has no presence accessor, hence the nullptr before the lambda. The lambda
  // captures nothing and so converts to the function pointer that the descriptor stores.
  static MessageDescriptor const& descriptor() {
    static FieldDescriptor const fields[] = {
        {1, "rows", FieldPresence::Repeated, false, 0, nullptr, &kFieldOps<Ptr<Vector<String>>>,
         nullptr, [](ProtocolMessage* m) -> void* { return &static_cast<RowsMessage*>(m)->rows_; }},
    };
    static MessageDescriptor const d{"RowsMessage", fields, 1, "Rows:1", "Rows:2", "Rows:3", "Rows:4", nullptr};
    return d;
  }

  // Filled in by reset(); the encoder, the parser and filledRows dereference it without a check,
  // so an instance has to come from newInstance().
  Ptr<Vector<String>> rows_;

 private:
  RowsMessage() {}
  ~RowsMessage() override {}
};

constexpr int kRows = 1000;
// A short list, as a statement's parameters: the decoder's reset keeps its vector.
constexpr int kFewRows = 8;
constexpr int kRowBytes = 64;

// Each row is one letter repeated 64 times, and the letters start again after 26 rows.
Ptr<RowsMessage> filledRows(int rows = kRows) {
  Ptr<RowsMessage> m = RowsMessage::newInstance();
  for (int i = 0; i < rows; ++i) m->rows_->push_back(String(uint32(kRowBytes), char('a' + i % 26)));
  return m;
}

// kIsRate divides the field count by the elapsed time and kInvert turns that into time per field.
// With 1,000 messages of 32 fields in 3.2 ms, 32,000 / 0.0032 s is 10 million fields a second, or
// 100 ns each. 5,000 allocations in that run would show as 5 per message.
void report(benchmark::State& state, long allocations, int fieldsPerMessage) {
  double messages = double(state.iterations());
  state.counters["ns_per_field"] =
      benchmark::Counter(messages * fieldsPerMessage, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_msg"] = double(allocations) / messages;
}

// The output string is declared outside the loop and only cleared, so storage it keeps is used
// again, and the cost of its first growth is spread over all iterations.
template <class Message>
void encodeToString(benchmark::State& state, Ptr<Message> m, int fields) {
  String out;
  long before = gAllocations.load();
  for (auto _ : state) {
    out.clear();
    m->serialize(Ref<String>(out));
    benchmark::DoNotOptimize(out.data());
  }
  report(state, gAllocations.load() - before, fields);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// Every iteration makes a new buffer, so allocating the buffer itself belongs to the figure,
// unlike in encodeToString. The size is copied out because the buffer does not live past its
// iteration.
template <class Message>
void encodeToBuffer(benchmark::State& state, Ptr<Message> m, int fields) {
  long before = gAllocations.load();
  int32 size = 0;
  for (auto _ : state) {
    Ptr<IOBuffer> buf = IOBuffer::newInstance();
    m->serialize(buf);
    size = buf->size();
    benchmark::DoNotOptimize(size);
  }
  report(state, gAllocations.load() - before, fields);
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// The encoding and the target are made before the counter is read. All iterations decode into the
// same target, so the figures are those of a reused message, not of a new one.
template <class Message>
void decodeFromString(benchmark::State& state, Ptr<Message> m, int fields) {
  String wire;
  m->serialize(Ref<String>(wire));
  Ptr<Message> target = Message::newInstance();
  long before = gAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(target->deSerialize(wire, true));
  report(state, gAllocations.load() - before, fields);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}

template <class Message>
void decodeFromBuffer(benchmark::State& state, Ptr<Message> m, int fields) {
  Ptr<IOBuffer> buf = IOBuffer::newInstance();
  m->serialize(buf);
  // Converted once here, so that the loop does not pay for making the pointer to const.
  Ptr<IOBuffer const> input = buf;
  Ptr<Message> target = Message::newInstance();
  long before = gAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(target->deSerialize(input, true));
  report(state, gAllocations.load() - before, fields);
  state.SetBytesProcessed(int64_t(state.iterations()) * buf->size());
}

Ptr<WideMessage> filledWide() {
  Ptr<WideMessage> m = WideMessage::newInstance();
  m->fill();
  return m;
}

// The last argument has to equal the number of fields that the message carries, because report()
// divides the time by it.
void BM_SmallFieldsEncodeString(benchmark::State& s) { encodeToString(s, filledWide(), WideMessage::kFields); }
void BM_SmallFieldsEncodeIOBuffer(benchmark::State& s) { encodeToBuffer(s, filledWide(), WideMessage::kFields); }
void BM_SmallFieldsDecodeString(benchmark::State& s) { decodeFromString(s, filledWide(), WideMessage::kFields); }
void BM_SmallFieldsDecodeIOBuffer(benchmark::State& s) { decodeFromBuffer(s, filledWide(), WideMessage::kFields); }
void BM_RepeatedTextEncodeString(benchmark::State& s) { encodeToString(s, filledRows(), kRows); }
void BM_RepeatedTextEncodeIOBuffer(benchmark::State& s) { encodeToBuffer(s, filledRows(), kRows); }
void BM_RepeatedTextDecodeString(benchmark::State& s) { decodeFromString(s, filledRows(), kRows); }
void BM_RepeatedTextDecodeIOBuffer(benchmark::State& s) { decodeFromBuffer(s, filledRows(), kRows); }
// The count is passed twice, to fill the message and to scale the time; the default of 1,000 rows
// would not match kFewRows.
void BM_FewRepeatedTextsDecodeString(benchmark::State& s) { decodeFromString(s, filledRows(kFewRows), kFewRows); }

BENCHMARK(BM_SmallFieldsEncodeString);
BENCHMARK(BM_SmallFieldsEncodeIOBuffer);
BENCHMARK(BM_SmallFieldsDecodeString);
BENCHMARK(BM_SmallFieldsDecodeIOBuffer);
BENCHMARK(BM_RepeatedTextEncodeString);
BENCHMARK(BM_RepeatedTextEncodeIOBuffer);
BENCHMARK(BM_RepeatedTextDecodeString);
BENCHMARK(BM_RepeatedTextDecodeIOBuffer);
BENCHMARK(BM_FewRepeatedTextsDecodeString);

}  // namespace
}  // namespace vorel::net
