// The message engine: the pieces from which every generated message class (rpc/msggen.py) is
// made, and its table.
//
// Encoding and decoding are straight-line code that the generator writes per class out of the
// engine's field codec: a BodyWriter that the generated serializeMessageType hands each present
// field to in ascending tag order, and parseBody, the decoder's loop over a body, to which the
// generated parseMessageType gives a switch from tag to member. Every byte layout and every check
// of the wire is here, once; the generated code only names members, tags and texts.
//
// Each class also describes itself by a MessageDescriptor: its fields in ascending tag order,
// each with its tag, name, presence, reset value, failure texts, the value operations of its C++
// member type (kFieldOps<T>) and two accessors that find the field's flag and value in an
// object. The decoder takes its texts from it; the HTML table, the wiping of texts and
// resetMessageFields work from the table. The generated reset, which runs for every message made
// and decoded, applies detail::resetValue to each member directly, the rule by which
// resetMessageFields resets through the table.
#ifndef VOREL_RPC_MESSAGE_DESCRIPTOR_H
#define VOREL_RPC_MESSAGE_DESCRIPTOR_H

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/assert.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "base/vector.h"
#include "base/wipe.h"
#include "rpc/html_table.h"
#include "rpc/protocol_message.h"

namespace vorel::net {

enum class FieldPresence : uint8 { Required, Optional, Repeated };

struct FieldDescriptor;

// What the table-driven operations do with one field value, chosen by the field's C++ member
// type. For a repeated field the value is the vector handle and the operations work per element.
struct FieldOps {
  // Stores the reset value.
  void (*reset)(void* value, FieldDescriptor const& field);
  // Fills cell (row, 1) for a present (or repeated) field.
  void (*html)(void const* value, FieldDescriptor const& field, HtmlTable& table, int32 row);
};

struct FieldDescriptor {
  uint16 tag;
  char const* name;
  FieldPresence presence;
  // Shown in HTML as a fixed mask; wiped before it is replaced, reset or destroyed.
  bool secret;
  // Reset value: numbers (two's complement bits), or a text (null: empty).
  uint64 defaultNumber;
  char const* defaultText;
  FieldOps const* ops;
  // The presence flag (null for repeated fields) and the value of this field in a message.
  bool* (*exists)(ProtocolMessage* message);
  void* (*value)(ProtocolMessage* message);
};

struct MessageDescriptor {
  char const* name;
  FieldDescriptor const* fields;
  int32 fieldCount;
  // The decoder's InvalidInput texts.
  char const* bodyBeyondText;
  char const* skipNegativeText;
  char const* skipBeyondText;
  char const* overrunText;
  char const* requiredMissingText;
};

// The table-driven operations.
void resetMessageFields(MessageDescriptor const& descriptor, ProtocolMessage* message);
Ptr<HtmlTable> messageFieldsToHtmlTable(MessageDescriptor const& descriptor, ProtocolMessage const* message);

// Wipes the value of every secret field of the message (wipeString), so that no copy of a
// secret is left in the memory of a message that is reset or destroyed.
void wipeSecretFields(MessageDescriptor const& descriptor, ProtocolMessage* message);
// Wipes every text field of the message itself (not of nested messages), secret or not: for a
// message that carried a secret inside an ordinary text (a statement with a resolved password).
void wipeTextFields(MessageDescriptor const& descriptor, ProtocolMessage* message);

// The text a present secret field shows, whatever its value: "********" (its length would tell
// part of the secret).
String maskedSecretText();

namespace detail {

// The reset value of one field's member: numbers, bools and enumerations from defaultNumber (two's
// complement bits), texts from defaultText (null: empty); a required nested message becomes a new
// reset one and an optional one null; a repeated field gets a new empty vector, unless nothing
// else holds its vector: that one is emptied (its elements destroyed in order, as a destroyed
// vector's are) and kept with its memory, which then serves the next elements, when it has room
// for at most kKeptRepeatedElements (a vector grown large is given back instead). A holder of the
// old vector always keeps seeing its elements.
template <class T>
inline void resetValue(T& v, FieldPresence, uint64 defaultNumber, char const* defaultText) {
  if constexpr (std::is_same_v<T, String>) {
    if (defaultText) {
      v = defaultText;
    } else {
      v.clear();
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    v = defaultNumber != 0;
  } else if constexpr (std::is_enum_v<T>) {
    v = static_cast<T>(static_cast<int32>(defaultNumber));
  } else {
    v = static_cast<T>(defaultNumber);
  }
}

template <class Y>
inline void resetValue(Ptr<Y>& v, FieldPresence presence, uint64, char const*) {
  if (presence == FieldPresence::Required) {
    v = Y::newInstance();
  } else {
    v = nullptr;
  }
}

inline constexpr std::size_t kKeptRepeatedElements = 64;

template <class T>
inline void resetValue(Ptr<Vector<T>>& v, FieldPresence, uint64, char const*) {
  if (v && v->references() == 1) {
    if (v->empty()) return;
    if (v->capacity() <= kKeptRepeatedElements) {
      v->clear();
      return;
    }
  }
  v = Vector<T>::newInstance();
}

// The cell text of a present value.
template <class T>
String htmlValueText(T const& value) {
  if constexpr (std::is_enum_v<T>) {
    // Enumerations show their number read as unsigned 32-bit.
    return toString(static_cast<uint32>(static_cast<int32>(value)));
  } else if constexpr (std::is_same_v<T, String>) {
    return value;
  } else {
    return toString(value);
  }
}

// One value of type T in an HTML cell.
template <class T>
struct ValueHtml {
  static void html(T const& value, FieldDescriptor const& field, HtmlTable& table, int32 row, int32 col) {
    if constexpr (std::is_same_v<T, String>) {
      table.cellContentIs(row, col, field.secret ? maskedSecretText() : value);
    } else {
      table.cellContentIs(row, col, htmlValueText(value));
    }
  }
};

template <class Y>
struct ValueHtml<Ptr<Y>> {
  static void html(Ptr<Y> const& value, FieldDescriptor const&, HtmlTable& table, int32 row, int32 col) {
    table.cellContentIs(row, col, Ptr<HtmlTable const>(value->toHtmlTable()));
  }
};

template <class T>
struct FieldCodec {
  static void reset(void* value, FieldDescriptor const& field) {
    resetValue(*static_cast<T*>(value), field.presence, field.defaultNumber, field.defaultText);
  }
  static void html(void const* value, FieldDescriptor const& field, HtmlTable& table, int32 row) {
    ValueHtml<T>::html(*static_cast<T const*>(value), field, table, row, 1);
  }
};

Ptr<HtmlTable> newRepeatedFieldTable(HtmlTable& table, int32 row);

template <class T>
struct FieldCodec<Ptr<Vector<T>>> {
  using Handle = Ptr<Vector<T>>;
  static void reset(void* value, FieldDescriptor const& field) {
    resetValue(*static_cast<Handle*>(value), field.presence, field.defaultNumber, field.defaultText);
  }
  static void html(void const* value, FieldDescriptor const& field, HtmlTable& table, int32 row) {
    Vector<T> const& elements = **static_cast<Handle const*>(value);
    Ptr<HtmlTable> sub = newRepeatedFieldTable(table, row);
    std::size_t n = elements.size();
    for (std::size_t k = 0; k < n; ++k) {
      int32 subRow = static_cast<int32>(k) + 1;
      sub->cellContentIs(subRow, 0, toString(static_cast<uint64>(k)));
      ValueHtml<T>::html(elements[k], field, *sub, subRow, 1);
    }
  }
};

// The assertion of the encoder for a null element of a repeated message field.
void failNullElement(char const* text);

// The wire form of a value of type T that is a number, a bool or an enumeration: a bool as one
// byte 1 or 0, an enumeration as its int32.
template <class T>
using WireType = std::conditional_t<std::is_same_v<T, bool>, int8, std::conditional_t<std::is_enum_v<T>, int32, T>>;

// One value after its tag, of any field type (repeated fields: one element).
template <class T, class Cursor>
[[gnu::always_inline]] inline void readValue(Cursor& in, T* value) {
  if constexpr (std::is_same_v<T, String>) {
    readText(in, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Any non-zero byte is true.
    *value = readSized<int8>(in) != 0;
  } else {
    // Any int32 is stored in an enumeration, in its range or not.
    *value = static_cast<T>(readSized<WireType<T>>(in));
  }
}

// A nested message: its body right after the tag, decoded by its own class into the message the
// field holds (a new one when it holds none; a field sent twice merges into one message).
template <class Y, class Cursor>
inline void readValue(Cursor& in, Ptr<Y>* value) {
  if (!*value) *value = Y::newInstance();
  ProtocolMessage::DataReader& reader = in.toReader();
  (*value)->parseMessageType(Ref<ProtocolMessage::DataReader>(reader));
  in.fromReader();
}

// One element of a repeated field, appended when it decoded.
template <class T, class Cursor>
inline void readElement(Cursor& in, Vector<T>& elements) {
  T element{};
  readValue(in, &element);
  elements.push_back(std::move(element));
}

// Steps over a field of a tag the message does not have: its int32 length, then that many bytes.
template <class Cursor>
inline void skipUnknownField(Cursor& in, MessageDescriptor const& descriptor) {
  int32 const fieldLen = readRaw<int32>(in);
  if (fieldLen < 0) throwInvalidInput(descriptor.skipNegativeText);
  // Skipping past the input would read the field's bytes as tags: refuse at once.
  if (fieldLen > in.available()) throwInvalidInput(descriptor.skipBeyondText);
  in.consume(fieldLen);
}

template <class Cursor, class Fields>
inline void parseBodyWith(Cursor& in, MessageDescriptor const& descriptor, uint64 requiredMask, Fields& fields) {
  int32 const msgLen = readRaw<int32>(in);
  if (msgLen > in.available()) throwInvalidInput(descriptor.bodyBeyondText);
  // The body ends where this many bytes are left. Every read is checked against the input, not
  // the body: a field that runs past the body's end (or a negative body length) shows at the end.
  int64 const stop = static_cast<int64>(in.available()) - msgLen;
  uint64 requiredSeen = 0;
  while (in.available() > stop) {
    uint16 const tag = readRaw<uint16>(in);
    if (!fields(in, tag, requiredSeen)) skipUnknownField(in, descriptor);
  }
  if (in.available() != stop) throwInvalidInput(descriptor.overrunText);
  if (requiredSeen != requiredMask) throwInvalidInput(descriptor.requiredMissingText);
}

}  // namespace detail

// Writes one message body to a DataWriter: the int32 length word, the fields the caller hands it
// in ascending tag order, and at finish() the length. Into a string the bytes are written in
// place (DataWriter::room), and an exact writer's string is cut to the bytes written when the
// outermost body writer ends (also when an encoder throws); into a segmented buffer each piece is
// appended.
class BodyWriter {
 public:
  [[gnu::always_inline]] explicit BodyWriter(ProtocolMessage::DataWriter& out)
      : out_(out), str_(out.iobuf_ == nullptr), start_(out.size()) {
    char const zeros[4] = {0, 0, 0, 0};
    put(zeros, 4);
    ++out_.bodies_;
  }
  BodyWriter(BodyWriter const&) = delete;
  BodyWriter& operator=(BodyWriter const&) = delete;
  ~BodyWriter() {
    if (--out_.bodies_ == 0 && str_ && out_.exact_) out_.trim();
  }

  // A tag and a value that is a number, a bool, an enumeration or a text: the tag, the int32
  // width (a text: its byte count), the little-endian value (a text: its bytes).
  template <class T>
  [[gnu::always_inline]] void field(uint16 tag, T const& value) {
    if constexpr (std::is_same_v<T, String>) {
      int32 const len = static_cast<int32>(value.length());
      char head[2 + 4];
      detail::storeLittleEndian<uint16>(tag, head);
      detail::storeLittleEndian<int32>(len, head + 2);
      if (str_) {
        char* p = out_.room(sizeof head + static_cast<std::size_t>(len));
        std::memcpy(p, head, sizeof head);
        std::memcpy(p + sizeof head, value.data(), static_cast<std::size_t>(len));
      } else {
        out_.append(head, sizeof head);
        out_.append(value.data(), len);
      }
    } else {
      using Wire = detail::WireType<T>;
      char bytes[2 + 4 + sizeof(Wire)];
      detail::storeLittleEndian<uint16>(tag, bytes);
      detail::storeLittleEndian<int32>(static_cast<int32>(sizeof(Wire)), bytes + 2);
      if constexpr (std::is_same_v<T, bool>) {
        detail::storeLittleEndian<Wire>(static_cast<Wire>(value ? 1 : 0), bytes + 6);
      } else {
        detail::storeLittleEndian<Wire>(static_cast<Wire>(value), bytes + 6);
      }
      put(bytes, sizeof bytes);
    }
  }

  // A nested message: the tag, then the message's body by its own encoder.
  template <class Y>
  void field(uint16 tag, Ptr<Y> const& value) {
    char bytes[2];
    detail::storeLittleEndian<uint16>(tag, bytes);
    put(bytes, sizeof bytes);
    value->serializeMessageType(Ref<ProtocolMessage::DataWriter>(out_));
  }

  // A repeated field: one tag and value per element, in order. A null element of a repeated
  // message field is a fatal assertion with nullElementText.
  template <class T>
  void repeated(uint16 tag, Vector<T> const& elements, char const* nullElementText) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if constexpr (!std::is_same_v<T, String> && !std::is_integral_v<T> && !std::is_enum_v<T>) {
        if (!elements[i]) {
          // The tag is written before the element is looked at.
          char bytes[2];
          detail::storeLittleEndian<uint16>(tag, bytes);
          put(bytes, sizeof bytes);
          detail::failNullElement(nullElementText);
        }
      }
      field(tag, elements[i]);
    }
  }

  // Writes the body length into the length word.
  [[gnu::always_inline]] void finish() {
    char length[4];
    detail::storeLittleEndian<int32>(out_.size() - start_ - 4, length);
    if (str_) {
      std::memcpy(out_.str_->data() + start_, length, 4);
    } else {
      out_.replace(start_, length, 4);
    }
  }

 private:
  [[gnu::always_inline]] void put(char const* data, std::size_t size) {
    if (str_) {
      std::memcpy(out_.room(size), data, size);
    } else {
      out_.append(data, static_cast<int32>(size));
    }
  }

  ProtocolMessage::DataWriter& out_;
  // The target is a string.
  bool const str_;
  int32 const start_;
};

// Decodes one message body from the reader: the body length, then every field. fields(cursor,
// tag, requiredSeen) decodes the value of a tag the message has into its member (setting the
// member's flag and, for a required field, its bit in requiredSeen, before the value is read) and
// answers true, or answers false for a tag the message does not have, which is stepped over.
// Malformed input throws InvalidInput with the texts of the descriptor and of the value readers:
// a body length beyond the input, an unknown field of negative length or beyond the input, fields
// that do not end at the body's end, fewer required fields seen than requiredMask names.
template <class Fields>
void parseBody(ProtocolMessage::DataReader& input, MessageDescriptor const& descriptor, uint64 requiredMask,
               Fields&& fields) {
  if (input.ac_) {
    detail::ReaderCursor in(input);
    detail::parseBodyWith(in, descriptor, requiredMask, fields);
  } else {
    detail::RangeCursor in(input);
    detail::parseBodyWith(in, descriptor, requiredMask, fields);
  }
}

template <class T>
inline constexpr FieldOps kFieldOps = {
    &detail::FieldCodec<T>::reset,
    &detail::FieldCodec<T>::html,
};

}  // namespace vorel::net

#endif  // VOREL_RPC_MESSAGE_DESCRIPTOR_H
