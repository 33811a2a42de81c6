#include "rpc/protocol_message.h"

#include <algorithm>

#include "rpc/html_page.h"
#include "rpc/html_table.h"

namespace vorel::net {

char const* const ProtocolMessage::gRequiredMissingValueMsg = "--Required value not present!--";
char const* const ProtocolMessage::gOptionalMissingValueMsg = "--Optional value not present--";
char const* const ProtocolMessage::gCss =
    "#protomsg{   font-family:'Lucida Sans Unicode', 'Lucida Grande', Sans-Serif;   font-size:12px;   "
    "text-align:left;   border-collapse:collapse;   margin:5px;}#protomsg th{  font-size:12px;  "
    "font-weight:normal;  background:#b9c9fe;  color:#039;  border-top:1px solid #b9c9fe;  "
    "border-left:1px solid #b9c9fe;  border-right:1px solid #b9c9fe;  padding:8px;}#protomsg td{  "
    "background:#e8edff;  color:#669;  border-right:1px solid #b9b9fe;  border-left:1px solid #b9c9fe;  "
    "border-bottom:1px solid #b9c9fe;  border-top:1px solid #b9c9fe;  padding:8px;}";

namespace {

// The first byte of every top-level message.
constexpr char kFormatByte = 0x01;

}  // namespace

namespace detail {
void throwInvalidInput(char const* text) { throw InvalidInput(text); }
}  // namespace detail

void ProtocolMessage::DataWriter::grow(std::size_t size) {
  str_->resize(strEnd_ + std::max({size, strEnd_, std::size_t{256}}));
}

void ProtocolMessage::serializeBasicType(String const& val, bool hasLength, Ref<DataWriter> output) {
  VOREL_ASSERT(hasLength);
  serializeBasicType<int32>(static_cast<int32>(val.length()), false, output);
  output->append(val.data(), static_cast<int32>(val.length()));
}

void ProtocolMessage::serializeBasicType(bool const& val, bool hasLength, Ref<DataWriter> output) {
  serializeBasicType<int8>(static_cast<int8>(val ? 1 : 0), hasLength, output);
}

void ProtocolMessage::parseBasicType(Ref<DataReader> input, String* val, bool hasLength) {
  VOREL_ASSERT(hasLength);
  detail::ReaderCursor in(*input);
  detail::readText(in, val);
}

void ProtocolMessage::parseBasicType(Ref<DataReader> input, bool* val, bool hasLength) {
  int8 byte = 0;
  parseBasicType<int8>(input, &byte, hasLength);
  *val = byte != 0;
}

void ProtocolMessage::serialize(Ref<String> out) const {
  DataWriter writer(&*out);
  serializeInternal(Ref<DataWriter>(writer));
}

void ProtocolMessage::serialize(Ptr<IOBuffer> out) const {
  DataWriter writer(std::move(out));
  serializeInternal(Ref<DataWriter>(writer));
}

void ProtocolMessage::serializeInternal(Ref<DataWriter> output) const {
  output->append(&kFormatByte, 1);
  serializeMessageType(output);
}

int32 ProtocolMessage::deSerialize(char const* data, int32 len, bool consumeAll) {
  DataReader reader(data, len);
  return deSerializeInternal(Ref<DataReader>(reader), consumeAll);
}

int32 ProtocolMessage::deSerialize(String const& s, bool consumeAll) {
  return deSerialize(s.data(), static_cast<int32>(s.length()), consumeAll);
}

int32 ProtocolMessage::deSerialize(Ptr<IOBuffer const> iobuf, bool consumeAll) {
  DataReader reader(iobuf);
  return deSerializeInternal(Ref<DataReader>(reader), consumeAll);
}

int32 ProtocolMessage::deSerializeInternal(Ref<DataReader> input, bool consumeAll) {
  reset();
  int32 initial = input->available();
  if (initial <= 0) throw InvalidInput(detail::kShortInputText);
  // The format byte is read and not checked.
  input->consume(1);
  parseMessageType(input);
  VOREL_ASSERT_GE(input->available(), 0);
  int32 left = input->available();
  if (consumeAll && left > 0) throw InvalidInput(detail::kLeftoverText);
  return initial - left;
}

void ProtocolMessage::cloneFrom(Ptr<ProtocolMessage const> src) {
  String wire;
  DataWriter writer(&wire);
  src->serializeInternal(Ref<DataWriter>(writer));
  deSerialize(wire, true);
}

Ptr<HtmlTable> ProtocolMessage::newFormattedHtmlTable() {
  Ptr<HtmlTable> table = HtmlTable::newInstance();
  table->tableAttributeIs("id", "protomsg");
  table->tableAttributeIs("border", "1");
  table->tableAttributeIs("cellspacing", "0");
  table->tableAttributeIs("cellpadding", "4");
  table->eraseDataRowAttribute("align");
  return table;
}

String const& ProtocolMessage::toHtmlPage(Ptr<ProtocolMessage const> msg, Ref<String> outStr) {
  Ptr<HtmlPage> page = HtmlPage::newInstance();
  page->addText("<style>");
  page->addText(gCss);
  page->addText("</style>");
  page->addComponent(msg->toHtmlTable());
  page->emitHtml(outStr);
  return *outStr;
}

}  // namespace vorel::net
