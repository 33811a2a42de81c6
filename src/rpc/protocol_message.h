// ProtocolMessage: the base of every message exchanged with the sovan, with the tagged binary
// form that all messages share.
//
// A top-level message is the format byte 0x01, then the body: an int32 body length L counting
// the bytes after it, then the fields. A field is a uint16 tag and a value that begins with an
// int32 byte count (numbers: their width; texts: their length); a nested message field is its
// tag followed by the nested body. All integers are little-endian. Fields are written in
// ascending tag order and may be read in any order; unknown tags are stepped over.
//
// The message classes themselves are generated from a definition file (rpc/msggen.py); their
// reset, encoder, decoder and HTML table are the engine of rpc/message_descriptor.h.
//
// Decoding never trusts a length from the input: every length is compared with the bytes left
// before anything is read or skipped, and malformed input throws InvalidInput.
#ifndef VOREL_RPC_PROTOCOL_MESSAGE_H
#define VOREL_RPC_PROTOCOL_MESSAGE_H

#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>

#include "base/assert.h"
#include "base/exception.h"
#include "base/io_buffer.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"

namespace vorel::net {

class HtmlTable;

class ProtocolMessage : public PtrInterface<ProtocolMessage> {
 public:
  // Texts of the HTML tables for a field without a value.
  static char const* const gRequiredMissingValueMsg;
  static char const* const gOptionalMissingValueMsg;
  // The style sheet of toHtmlPage.
  static char const* const gCss;

  // The output of an encoder: a segmented buffer, or (when iobuf_ is null) a string.
  //
  // A string target is appended to, and is exact (holds just the bytes written) whenever an
  // encoder returns. Inside a message body the bytes go into room made past the bytes written
  // (room()), which may leave the string longer for a while; the outermost body writer cuts it
  // when it ends (BodyWriter), so a message with many nested ones grows the string a few times,
  // not once per nested message. A writer made by reusing() writes instead from the string's
  // start over what it holds, using those bytes as room (they are never read), and leaves the
  // string as long as it is when the writer ends: the bytes past size() are left from earlier
  // messages, room for the next one, so a kept buffer is neither cut nor grown (and zero-filled)
  // again for every message. Its owner keeps the length written.
  struct DataWriter {
    explicit DataWriter(Ptr<IOBuffer> iobuf) : iobuf_(std::move(iobuf)), str_(nullptr), strEnd_(0), exact_(true) {}
    explicit DataWriter(String* str) : iobuf_(), str_(str), strEnd_(str->size()), exact_(true) {}
    static DataWriter reusing(String* str) { return DataWriter(str, false); }
    DataWriter(DataWriter const&) = delete;
    DataWriter& operator=(DataWriter const&) = delete;

    // Adds the bytes at the end of the target.
    void append(char const* data, int32 dataSize) {
      if (iobuf_) {
        iobuf_->insert(iobuf_->size(), data, dataSize);
      } else if (exact_ && bodies_ == 0) {
        // Outside any body the string is exact: appended to as it is.
        str_->append(data, static_cast<std::size_t>(dataSize));
        strEnd_ += static_cast<std::size_t>(dataSize);
      } else {
        std::memcpy(room(static_cast<std::size_t>(dataSize)), data, static_cast<std::size_t>(dataSize));
      }
    }
    // Overwrites count bytes at offset (the 4-byte back-patch of a body length).
    void replace(int32 offset, char const* data, int32 count) {
      if (iobuf_) {
        iobuf_->replace(offset, data, count);
      } else {
        VOREL_ASSERT(static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) <= strEnd_);
        std::memcpy(str_->data() + offset, data, static_cast<std::size_t>(count));
      }
    }
    // The bytes written to the target (a string: up to its end, or from its start when reusing).
    int32 size() const { return iobuf_ ? iobuf_->size() : static_cast<int32>(strEnd_); }

    // String targets: the next size bytes after the bytes written, for the caller to fill. The
    // string may then be longer than what was written until trim() (for ever, when reusing).
    [[gnu::always_inline]] char* room(std::size_t size) {
      if (str_->size() - strEnd_ < size) [[unlikely]] grow(size);
      char* p = str_->data() + strEnd_;
      strEnd_ += size;
      return p;
    }
    // Cuts a string target to the bytes written.
    void trim() { str_->erase(strEnd_); }

    Ptr<IOBuffer> iobuf_;
    String* str_;
    // The end of the bytes written to a string target.
    std::size_t strEnd_;
    // False for a writer made by reusing().
    bool exact_;
    // How many message bodies are being written (BodyWriter): an exact string is cut when the
    // outermost ends.
    int32 bodies_ = 0;

   private:
    DataWriter(String* str, bool exact) : iobuf_(), str_(str), strEnd_(0), exact_(exact) {}
    // Makes room for at least size bytes past strEnd_, and in any case for as many as are written
    // so far (or 256): the string is grown a few times per message, not per field.
    void grow(std::size_t size);
  };

  // The input of a decoder: a cursor over a segmented buffer, or (when ac_ is null) a byte
  // range. data() and consume() do not check their count: callers test available() first.
  struct DataReader {
    explicit DataReader(Ptr<IOBuffer const> const& iobuf)
        : ac_(iobuf->accessor()), data_(nullptr), dataSize_(0) {}
    DataReader(char const* data, int32 dataSize) : ac_(), data_(data), dataSize_(dataSize) {}

    int32 available() const { return ac_ ? ac_->size() - ac_->tell() : dataSize_; }
    // The next len bytes, in place when they lie in one piece, else copied into scratch_.
    char const* data(int32 len) {
      if (ac_) {
        if (!scratch_) scratch_.emplace();
        return ac_->data(len, Ref<String>(*scratch_));
      }
      return data_;
    }
    void consume(int32 len) {
      if (ac_) {
        ac_->incrOffset(len);
      } else {
        data_ += len;
        dataSize_ -= len;
      }
    }

    Ptr<IOBuffer::Accessor> ac_;
    // Made on first use: a reader of a byte range never needs it.
    std::optional<String> scratch_;
    char const* data_;
    int32 dataSize_;
  };

  virtual void reset() = 0;
  virtual Ptr<HtmlTable> toHtmlTable() const = 0;
  // Appends the body (length and fields) to output.
  virtual void serializeMessageType(Ref<DataWriter> output) const = 0;
  // Reads one body from input into this message; does not reset first.
  virtual void parseMessageType(Ref<DataReader> input) = 0;

  // One basic value: with hasLength an int32 length word equal to the width first, then the
  // value's little-endian bytes.
  template <class T>
  static void serializeBasicType(T const& val, bool hasLength, Ref<DataWriter> output);
  // A text: its int32 byte count, then its bytes. hasLength must be true.
  static void serializeBasicType(String const& val, bool hasLength, Ref<DataWriter> output);
  // A bool: (int32 1), then one byte 1 or 0.
  static void serializeBasicType(bool const& val, bool hasLength, Ref<DataWriter> output);

  // Reads one basic value. With hasLength a length word different from the width or beyond the
  // bytes left throws "ProtocolMessage:426"; too few bytes for a word or value throw
  // "ProtocolMessage:430".
  template <class T>
  static void parseBasicType(Ref<DataReader> input, T* val, bool hasLength);
  // A text; a negative length or one beyond the bytes left throws "ProtocolMessage:523" and
  // leaves *val unchanged. hasLength must be true.
  static void parseBasicType(Ref<DataReader> input, String* val, bool hasLength);
  // A bool through its one-byte form; any non-zero byte is true.
  static void parseBasicType(Ref<DataReader> input, bool* val, bool hasLength);

  // Appends the top-level form (0x01 and the body) to out.
  void serialize(Ref<String> out) const;
  void serialize(Ptr<IOBuffer> out) const;
  void serializeInternal(Ref<DataWriter> output) const;

  // Resets this message and decodes a top-level message from the bytes; returns the bytes
  // consumed. With consumeAll, bytes left over throw "ProtocolMessage:624".
  int32 deSerialize(char const* data, int32 len, bool consumeAll);
  int32 deSerialize(String const& s, bool consumeAll);
  int32 deSerialize(Ptr<IOBuffer const> iobuf, bool consumeAll);
  int32 deSerializeInternal(Ref<DataReader> input, bool consumeAll);

  // Makes this message a deep copy of src (of the same class) through the wire form.
  void cloneFrom(Ptr<ProtocolMessage const> src);

  // A new table with the attributes every message table carries.
  static Ptr<HtmlTable> newFormattedHtmlTable();
  // Replaces outStr with an HTML page holding the style sheet and msg's table; returns outStr.
  static String const& toHtmlPage(Ptr<ProtocolMessage const> msg, Ref<String> outStr);

 protected:
  ProtocolMessage() {}
  ~ProtocolMessage() override {}
};

namespace detail {

// The failure texts of the basic-value readers.
inline constexpr char const kBadLengthText[] = "ProtocolMessage:426";
inline constexpr char const kShortInputText[] = "ProtocolMessage:430";
inline constexpr char const kBadStringLengthText[] = "ProtocolMessage:523";
inline constexpr char const kLeftoverText[] = "ProtocolMessage:624";

// On a little-endian host the wire form is the memory form: one copy of the value's bytes (which
// the compiler makes a single load or store; the loop over the bytes it does not fold).
template <class T>
inline void storeLittleEndian(T value, char* out) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &u, sizeof u);
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      out[i] = static_cast<char>(static_cast<unsigned char>(u >> (8 * i)));
    }
  }
}

template <class T>
inline T loadLittleEndian(char const* in) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&u, in, sizeof u);
  } else {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      u = static_cast<U>(u | (static_cast<U>(static_cast<unsigned char>(in[i])) << (8 * i)));
    }
  }
  return static_cast<T>(u);
}

}  // namespace detail

template <class T>
void ProtocolMessage::serializeBasicType(T const& val, bool hasLength, Ref<DataWriter> output) {
  static_assert(std::is_integral_v<T>, "basic values are integers");
  char bytes[4 + sizeof(T)];
  int32 n = 0;
  if (hasLength) {
    detail::storeLittleEndian<int32>(static_cast<int32>(sizeof(T)), bytes);
    n = 4;
  }
  detail::storeLittleEndian<T>(val, bytes + n);
  output->append(bytes, n + static_cast<int32>(sizeof(T)));
}

namespace detail {
// Throws InvalidInput with the text; out of line, so that the readers stay small enough to inline.
[[noreturn]] void throwInvalidInput(char const* text);

// The decoders read through a cursor: available(), data(len) (the next len bytes in one piece;
// the caller has checked available() first) and consume(len). Two kinds serve every DataReader.

// The bytes of a DataReader without a segmented buffer, read by pointer; the reader's position
// is written back when the cursor ends, and around every call that reads through the reader
// itself (a nested message: toReader(), then fromReader()).
class RangeCursor {
 public:
  explicit RangeCursor(ProtocolMessage::DataReader& in) : in_(in), p_(in.data_), end_(in.data_ + in.dataSize_) {}
  RangeCursor(RangeCursor const&) = delete;
  RangeCursor& operator=(RangeCursor const&) = delete;
  ~RangeCursor() { toReader(); }

  int32 available() const { return static_cast<int32>(end_ - p_); }
  char const* data(int32) const { return p_; }
  void consume(int32 len) { p_ += len; }

  ProtocolMessage::DataReader& toReader() {
    in_.data_ = p_;
    in_.dataSize_ = available();
    return in_;
  }
  void fromReader() { p_ = in_.data_; }

 private:
  ProtocolMessage::DataReader& in_;
  char const* p_;
  char const* const end_;
};

// Any DataReader, through its own operations (a segmented buffer's bytes come through its
// accessor, copied when a value spans pieces).
class ReaderCursor {
 public:
  explicit ReaderCursor(ProtocolMessage::DataReader& in) : in_(in) {}

  int32 available() const { return in_.available(); }
  char const* data(int32 len) { return in_.data(len); }
  void consume(int32 len) { in_.consume(len); }

  ProtocolMessage::DataReader& toReader() { return in_; }
  void fromReader() {}

 private:
  ProtocolMessage::DataReader& in_;
};

// A value of T's width, without a length word; too few bytes throw "ProtocolMessage:430".
template <class T, class Cursor>
[[gnu::always_inline]] inline T readRaw(Cursor& in) {
  static_assert(std::is_integral_v<T>, "basic values are integers");
  constexpr int32 kWidth = static_cast<int32>(sizeof(T));
  if (in.available() < kWidth) throwInvalidInput(kShortInputText);
  T const value = loadLittleEndian<T>(in.data(kWidth));
  in.consume(kWidth);
  return value;
}

// A length word equal to T's width, then the value; a length word that differs or reaches beyond
// the bytes left throws "ProtocolMessage:426".
template <class T, class Cursor>
[[gnu::always_inline]] inline T readSized(Cursor& in) {
  constexpr int32 kWidth = static_cast<int32>(sizeof(T));
  // The usual case with one look at the bytes left: the length word and the value are there and
  // the word is the width. Anything else takes the checks one by one, from the same place.
  if (in.available() >= 4 + kWidth) {
    char const* const bytes = in.data(4 + kWidth);
    if (loadLittleEndian<int32>(bytes) == kWidth) {
      T const value = loadLittleEndian<T>(bytes + 4);
      in.consume(4 + kWidth);
      return value;
    }
  }
  int32 const len = readRaw<int32>(in);
  if (len > in.available() || len != kWidth) throwInvalidInput(kBadLengthText);
  return readRaw<T>(in);
}

// A text: its int32 byte count, then its bytes; a negative count or one beyond the bytes left
// throws "ProtocolMessage:523" and leaves *val unchanged.
template <class Cursor>
inline void readText(Cursor& in, String* val) {
  int32 const len = readRaw<int32>(in);
  if (len > in.available() || len < 0) throwInvalidInput(kBadStringLengthText);
  if (len > 0) {
    val->assign(in.data(len), static_cast<std::size_t>(len));
    in.consume(len);
  } else {
    val->clear();
  }
}

}  // namespace detail

template <class T>
[[gnu::always_inline]] inline void ProtocolMessage::parseBasicType(Ref<DataReader> input, T* val, bool hasLength) {
  detail::ReaderCursor in(*input);
  *val = hasLength ? detail::readSized<T>(in) : detail::readRaw<T>(in);
}

}  // namespace vorel::net

#endif  // VOREL_RPC_PROTOCOL_MESSAGE_H
