#include "rpc/message_descriptor.h"

namespace vorel::net {

namespace detail {

void failNullElement(char const* text) {
  ::vorel::detail::AssertionDumper dumper(false, text, "serializeMessageType", __FILE__, __LINE__,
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
