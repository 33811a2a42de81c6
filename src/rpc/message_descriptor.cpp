#include "rpc/message_descriptor.h"

namespace vorel::net {

namespace detail {

void appendTag(uint16 tag, Ref<ProtocolMessage::DataWriter> output) {
  ProtocolMessage::serializeBasicType<uint16>(tag, false, output);
}

void failNullElement(FieldDescriptor const& field) {
  ::vorel::detail::AssertionDumper dumper(false, field.nullElementText, "serializeMessageType", __FILE__, __LINE__,
                                          &::vorel::detail::onAssertionFailure);
  dumper.done();
}

Ptr<HtmlTable> newRepeatedFieldTable(HtmlTable& table, int32 row) {
  Ptr<HtmlTable> sub = ProtocolMessage::newFormattedHtmlTable();
  // Placed first and filled afterwards: the cell holds the table by reference.
  table.cellContentIs(row, 1, Ptr<HtmlTable const>(sub));
  sub->headerRowIs(0);
  sub->cellContentIs(0, 0, "index");
  sub->cellContentIs(0, 1, "value");
  return sub;
}

}  // namespace detail

String maskedSecretText() { return String("********"); }

namespace {

// Wipes the field's value when it is a text or a list of texts.
void wipeTextField(FieldDescriptor const& field, ProtocolMessage* message) {
  if (field.ops == &kFieldOps<String>) {
    wipeString(*static_cast<String*>(field.value(message)));
  } else if (field.ops == &kFieldOps<Ptr<Vector<String>>>) {
    Ptr<Vector<String>> const& values = *static_cast<Ptr<Vector<String>>*>(field.value(message));
    if (values) {
      for (String& value : *values) wipeString(value);
    }
  }
}

}  // namespace

void wipeSecretFields(MessageDescriptor const& descriptor, ProtocolMessage* message) {
  for (int32 i = 0; i < descriptor.fieldCount; ++i) {
    if (descriptor.fields[i].secret) wipeTextField(descriptor.fields[i], message);
  }
}

void wipeTextFields(MessageDescriptor const& descriptor, ProtocolMessage* message) {
  for (int32 i = 0; i < descriptor.fieldCount; ++i) wipeTextField(descriptor.fields[i], message);
}

void resetMessageFields(MessageDescriptor const& descriptor, ProtocolMessage* message) {
  for (int32 i = 0; i < descriptor.fieldCount; ++i) {
    FieldDescriptor const& field = descriptor.fields[i];
    if (field.secret) wipeTextField(field, message);
    if (field.exists) *field.exists(message) = false;
    field.ops->reset(field.value(message), field);
  }
}

void serializeMessageFields(MessageDescriptor const& descriptor, ProtocolMessage const* message,
                            Ref<ProtocolMessage::DataWriter> output) {
  // The fields' accessors serve reading and writing; encoding only reads through them.
  ProtocolMessage* m = const_cast<ProtocolMessage*>(message);
  int32 start = output->size();
  ProtocolMessage::serializeBasicType<int32>(0, false, output);
  for (int32 i = 0; i < descriptor.fieldCount; ++i) {
    FieldDescriptor const& field = descriptor.fields[i];
    if (field.exists && !*field.exists(m)) {
      if (field.presence == FieldPresence::Required) throw InvalidInput(field.encodeMissingText);
      continue;
    }
    field.ops->encode(field.value(m), field, output);
  }
  char length[4];
  detail::storeLittleEndian<int32>(output->size() - start - 4, length);
  output->replace(start, length, 4);
}

void parseMessageFields(MessageDescriptor const& descriptor, ProtocolMessage* message,
                        Ref<ProtocolMessage::DataReader> input) {
  // Required fields seen, by field index (the generator allows at most 64), and their count.
  uint64 requiredSeen = 0;
  int32 requiredSeenCount = 0;
  int32 msgLen = 0;
  ProtocolMessage::parseBasicType<int32>(input, &msgLen, false);
  if (msgLen > input->available()) throw InvalidInput(descriptor.bodyBeyondText);
  while (msgLen > 0) {
    uint16 tag = 0;
    ProtocolMessage::parseBasicType<uint16>(input, &tag, false);
    msgLen -= 2;
    int32 savedDataSize = input->available();
    // A message without fields has no tag index at all: every tag, 0 included, is unknown.
    int32 index = descriptor.tagIndex && tag <= descriptor.maxTag ? descriptor.tagIndex[tag] : -1;
    if (index >= 0) {
      FieldDescriptor const& field = descriptor.fields[index];
      if (field.exists) *field.exists(message) = true;
      if (field.presence == FieldPresence::Required && (requiredSeen & (uint64(1) << index)) == 0) {
        requiredSeen |= uint64(1) << index;
        ++requiredSeenCount;
      }
      field.ops->decode(field.value(message), input);
    } else {
      int32 fieldLen = 0;
      ProtocolMessage::parseBasicType<int32>(input, &fieldLen, false);
      if (fieldLen < 0) throw InvalidInput(descriptor.skipNegativeText);
      // Skipping past the input would read the field's bytes as tags: refuse at once.
      if (fieldLen > input->available()) throw InvalidInput(descriptor.skipBeyondText);
      input->consume(fieldLen);
    }
    msgLen -= savedDataSize - input->available();
  }
  if (msgLen != 0) throw InvalidInput(descriptor.overrunText);
  if (requiredSeenCount < descriptor.requiredCount) throw InvalidInput(descriptor.requiredMissingText);
}

Ptr<HtmlTable> messageFieldsToHtmlTable(MessageDescriptor const& descriptor, ProtocolMessage const* message) {
  ProtocolMessage* m = const_cast<ProtocolMessage*>(message);
  Ptr<HtmlTable> table = ProtocolMessage::newFormattedHtmlTable();
  for (int32 row = 0; row < descriptor.fieldCount; ++row) {
    FieldDescriptor const& field = descriptor.fields[row];
    table->cellContentIs(row, 0, field.name);
    if (field.exists && !*field.exists(m)) {
      table->cellContentIs(row, 1,
                           field.presence == FieldPresence::Required ? ProtocolMessage::gRequiredMissingValueMsg
                                                                     : ProtocolMessage::gOptionalMissingValueMsg);
    } else {
      field.ops->html(field.value(m), field, *table, row);
    }
  }
  return table;
}

}  // namespace vorel::net
