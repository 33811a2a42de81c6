// The message engine: one table-driven implementation of reset, encoding, decoding and the HTML
// table for every generated message class.
//
// Each generated class (rpc/msggen.py) describes itself by a MessageDescriptor: its fields in
// ascending tag order, each with its tag, name, presence, reset value, failure texts, the value
// operations of its C++ member type (kFieldOps<T>) and two accessors that find the field's flag
// and value in an object. The generated overrides of serializeMessageType, parseMessageType and
// toHtmlTable only call the functions at the end of this header; the generated reset, which runs
// for every message made and decoded, applies detail::resetValue to each member directly, the
// rule by which resetMessageFields resets through the table.
#ifndef VOREL_RPC_MESSAGE_DESCRIPTOR_H
#define VOREL_RPC_MESSAGE_DESCRIPTOR_H

#include <type_traits>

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

// What the engine does with one field value, chosen by the field's C++ member type. For a
// repeated field the value is the vector handle and the operations work per element.
struct FieldOps {
  // Stores the reset value.
  void (*reset)(void* value, FieldDescriptor const& field);
  // Non-repeated: appends the tag and the value. Repeated: one tag and value per element.
  void (*encode)(void const* value, FieldDescriptor const& field, Ref<ProtocolMessage::DataWriter> output);
  // Reads one value after its tag (repeated: one element, appended when it decoded).
  void (*decode)(void* value, Ref<ProtocolMessage::DataReader> input);
  // Fills cell (row, 1) for a present (or repeated) field.
  void (*html)(void const* value, FieldDescriptor const& field, HtmlTable& table, int32 row);
};

struct FieldDescriptor {
  uint16 tag;
  char const* name;
  FieldPresence presence;
  // Shown in HTML as a fixed mask; wiped before it is replaced, reset or destroyed.
  bool secret;
  // The encoder's InvalidInput text for a required field whose flag is clear.
  char const* encodeMissingText;
  // The assertion text for a null element of a repeated message field.
  char const* nullElementText;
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
  // tagIndex[tag] is the field's index, -1 for a tag the message does not have (tags above
  // maxTag are unknown too).
  int16 const* tagIndex;
  int32 maxTag;
  int32 requiredCount;
  // The decoder's InvalidInput texts.
  char const* bodyBeyondText;
  char const* skipNegativeText;
  char const* skipBeyondText;
  char const* overrunText;
  char const* requiredMissingText;
};

// The engine.
void resetMessageFields(MessageDescriptor const& descriptor, ProtocolMessage* message);
void serializeMessageFields(MessageDescriptor const& descriptor, ProtocolMessage const* message,
                            Ref<ProtocolMessage::DataWriter> output);
void parseMessageFields(MessageDescriptor const& descriptor, ProtocolMessage* message,
                        Ref<ProtocolMessage::DataReader> input);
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
// reset one and an optional one null; a repeated field gets a new empty vector, unless its vector
// is empty and nothing else holds it (a reset right after construction, or before a decode, would
// only trade it for another empty one).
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

template <class T>
inline void resetValue(Ptr<Vector<T>>& v, FieldPresence, uint64, char const*) {
  if (v && v->empty() && v->references() == 1) return;
  v = Vector<T>::newInstance();
}

void appendTag(uint16 tag, Ref<ProtocolMessage::DataWriter> output);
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

// One value of type T on the wire, and in an HTML cell.
template <class T>
struct ValueCodec {
  static void encode(T const& value, Ref<ProtocolMessage::DataWriter> output) {
    if constexpr (std::is_enum_v<T>) {
      ProtocolMessage::serializeBasicType(static_cast<int32>(value), true, output);
    } else {
      ProtocolMessage::serializeBasicType(value, true, output);
    }
  }
  static void decode(T* value, Ref<ProtocolMessage::DataReader> input) {
    if constexpr (std::is_enum_v<T>) {
      // Any int32 is stored, in the enumeration's range or not.
      int32 number = 0;
      ProtocolMessage::parseBasicType(input, &number, true);
      *value = static_cast<T>(number);
    } else {
      ProtocolMessage::parseBasicType(input, value, true);
    }
  }
  static void html(T const& value, FieldDescriptor const& field, HtmlTable& table, int32 row, int32 col) {
    if constexpr (std::is_same_v<T, String>) {
      table.cellContentIs(row, col, field.secret ? maskedSecretText() : value);
    } else {
      table.cellContentIs(row, col, htmlValueText(value));
    }
  }
};

// A nested message: encoded as its body right after the tag.
template <class Y>
struct ValueCodec<Ptr<Y>> {
  static void encode(Ptr<Y> const& value, Ref<ProtocolMessage::DataWriter> output) {
    value->serializeMessageType(output);
  }
  static void decode(Ptr<Y>* value, Ref<ProtocolMessage::DataReader> input) {
    if (!*value) *value = Y::newInstance();
    (*value)->parseMessageType(input);
  }
  static void html(Ptr<Y> const& value, FieldDescriptor const&, HtmlTable& table, int32 row, int32 col) {
    table.cellContentIs(row, col, Ptr<HtmlTable const>(value->toHtmlTable()));
  }
};

// A tag and a value that is a number, a bool, an enumeration or a text: the bytes of appendTag and
// ValueCodec<T>::encode, written with one append (a text's bytes with a second one).
template <class T>
void encodeTagged(uint16 tag, T const& value, Ref<ProtocolMessage::DataWriter> output) {
  if constexpr (std::is_same_v<T, String>) {
    char head[2 + 4];
    storeLittleEndian<uint16>(tag, head);
    storeLittleEndian<int32>(static_cast<int32>(value.length()), head + 2);
    output->append(head, sizeof head);
    output->append(value.data(), static_cast<int32>(value.length()));
  } else {
    // On the wire: a bool as one byte, an enumeration as its int32.
    using Wire = std::conditional_t<std::is_same_v<T, bool>, int8, std::conditional_t<std::is_enum_v<T>, int32, T>>;
    char bytes[2 + 4 + sizeof(Wire)];
    storeLittleEndian<uint16>(tag, bytes);
    storeLittleEndian<int32>(static_cast<int32>(sizeof(Wire)), bytes + 2);
    if constexpr (std::is_same_v<T, bool>) {
      storeLittleEndian<Wire>(static_cast<Wire>(value ? 1 : 0), bytes + 6);
    } else {
      storeLittleEndian<Wire>(static_cast<Wire>(value), bytes + 6);
    }
    output->append(bytes, static_cast<int32>(sizeof bytes));
  }
}

template <class T>
struct FieldCodec {
  static void reset(void* value, FieldDescriptor const& field) {
    resetValue(*static_cast<T*>(value), field.presence, field.defaultNumber, field.defaultText);
  }
  static void encode(void const* value, FieldDescriptor const& field, Ref<ProtocolMessage::DataWriter> output) {
    encodeTagged(field.tag, *static_cast<T const*>(value), output);
  }
  static void decode(void* value, Ref<ProtocolMessage::DataReader> input) {
    ValueCodec<T>::decode(static_cast<T*>(value), input);
  }
  static void html(void const* value, FieldDescriptor const& field, HtmlTable& table, int32 row) {
    ValueCodec<T>::html(*static_cast<T const*>(value), field, table, row, 1);
  }
};

template <class Y>
struct FieldCodec<Ptr<Y>> {
  // A required nested message always exists (flag clear); an optional one is null.
  static void reset(void* value, FieldDescriptor const& field) {
    resetValue(*static_cast<Ptr<Y>*>(value), field.presence, field.defaultNumber, field.defaultText);
  }
  static void encode(void const* value, FieldDescriptor const& field, Ref<ProtocolMessage::DataWriter> output) {
    appendTag(field.tag, output);
    ValueCodec<Ptr<Y>>::encode(*static_cast<Ptr<Y> const*>(value), output);
  }
  static void decode(void* value, Ref<ProtocolMessage::DataReader> input) {
    ValueCodec<Ptr<Y>>::decode(static_cast<Ptr<Y>*>(value), input);
  }
  static void html(void const* value, FieldDescriptor const& field, HtmlTable& table, int32 row) {
    ValueCodec<Ptr<Y>>::html(*static_cast<Ptr<Y> const*>(value), field, table, row, 1);
  }
};

void failNullElement(FieldDescriptor const& field);
Ptr<HtmlTable> newRepeatedFieldTable(HtmlTable& table, int32 row);

template <class T>
struct FieldCodec<Ptr<Vector<T>>> {
  using Handle = Ptr<Vector<T>>;
  static void reset(void* value, FieldDescriptor const& field) {
    resetValue(*static_cast<Handle*>(value), field.presence, field.defaultNumber, field.defaultText);
  }
  static void encode(void const* value, FieldDescriptor const& field, Ref<ProtocolMessage::DataWriter> output) {
    Vector<T> const& elements = **static_cast<Handle const*>(value);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if constexpr (!std::is_same_v<T, String> && !std::is_integral_v<T> && !std::is_enum_v<T>) {
        appendTag(field.tag, output);
        if (!elements[i]) failNullElement(field);
        ValueCodec<T>::encode(elements[i], output);
      } else {
        encodeTagged(field.tag, elements[i], output);
      }
    }
  }
  // An element whose decoding fails is not appended.
  static void decode(void* value, Ref<ProtocolMessage::DataReader> input) {
    T element{};
    ValueCodec<T>::decode(&element, input);
    (*static_cast<Handle*>(value))->push_back(std::move(element));
  }
  static void html(void const* value, FieldDescriptor const& field, HtmlTable& table, int32 row) {
    Vector<T> const& elements = **static_cast<Handle const*>(value);
    Ptr<HtmlTable> sub = newRepeatedFieldTable(table, row);
    std::size_t n = elements.size();
    for (std::size_t k = 0; k < n; ++k) {
      int32 subRow = static_cast<int32>(k) + 1;
      sub->cellContentIs(subRow, 0, toString(static_cast<uint64>(k)));
      ValueCodec<T>::html(elements[k], field, *sub, subRow, 1);
    }
  }
};

}  // namespace detail

template <class T>
inline constexpr FieldOps kFieldOps = {
    &detail::FieldCodec<T>::reset,
    &detail::FieldCodec<T>::encode,
    &detail::FieldCodec<T>::decode,
    &detail::FieldCodec<T>::html,
};

}  // namespace vorel::net

#endif  // VOREL_RPC_MESSAGE_DESCRIPTOR_H
