#include "rpc/html_table.h"

namespace vorel::net {

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The number at the start of text (leading blanks, a sign, digits), if there is one.
Maybe<int> leadingNumber(String const& text) {
  try {
    return Maybe<int>(fromString<int>(text));
  } catch (String::ConversionException const&) {
    return Maybe<int>();
  }
}

}  // namespace

uint64 HtmlTable::AttributeHasher::operator()(String str) const {
  for (char& c : str) c = asciiLower(c);
  return Hash64<String>()(str);
}

bool HtmlTable::AttributeComparator::operator()(String const& s1, String const& s2) const {
  if (s1.size() != s2.size()) return false;
  for (std::size_t i = 0; i < s1.size(); ++i) {
    if (asciiUpper(s1[i]) != asciiUpper(s2[i])) return false;
  }
  return true;
}

uint64 HtmlTable::RowColKeyHasher::operator()(int64 key) const {
  uint32 row = static_cast<uint32>(static_cast<uint64>(key) >> 32);
  uint32 col = static_cast<uint32>(static_cast<uint64>(key));
  return static_cast<uint64>(static_cast<int64>(static_cast<int32>((row * 16u) | col)));
}

Ptr<HtmlTable> HtmlTable::newInstance() { return Ptr<HtmlTable>(new HtmlTable()); }

HtmlTable::HtmlTable()
    : tableAttrs_(AttributeMap::newInstance()),
      headerRowAttrs_(AttributeMap::newInstance()),
      dataRowAttrs_(AttributeMap::newInstance()),
      colAttrs_(HashMap<int32, Ptr<AttributeMap>>::newInstance()),
      cellAttrs_(HashMap<int64, Ptr<AttributeMap>, RowColKeyHasher>::newInstance()),
      cellContent_(HashMap<int64, CellContent, RowColKeyHasher>::newInstance()),
      numRows_(0),
      numCols_(0) {
  tableAttributeIs("frame", "border");
  tableAttributeIs("cellpadding", "2");
  tableAttributeIs("rules", "all");
  tableAttributeIs("bgcolor", "#eeeeee");
  headerRowAttributeIs("bgcolor", "#cccccc");
  headerRowAttributeIs("align", "center");
  dataRowAttributeIs("align", "center");
}

int64 HtmlTable::makeRowColKey(int32 row, int32 col) {
  return static_cast<int64>((static_cast<uint64>(static_cast<uint32>(row)) << 32) | static_cast<uint32>(col));
}

void HtmlTable::fetchRowColFromKey(int64 key, Ref<int32> row, Ref<int32> col) {
  *row = static_cast<int32>(static_cast<uint32>(static_cast<uint64>(key) >> 32));
  *col = static_cast<int32>(static_cast<uint32>(static_cast<uint64>(key)));
}

void HtmlTable::headerRowIs(int32 row) { headerRows_.insert(row); }

void HtmlTable::tableAttributeIs(String const& attr, String const& value) { (*tableAttrs_)[attr] = value; }

void HtmlTable::headerRowAttributeIs(String const& attr, String const& value) { (*headerRowAttrs_)[attr] = value; }

void HtmlTable::dataRowAttributeIs(String const& attr, String const& value) { (*dataRowAttrs_)[attr] = value; }

void HtmlTable::eraseDataRowAttribute(String const& attr) { dataRowAttrs_->erase(attr); }

void HtmlTable::colAttributeIs(int32 col, String const& attr, String const& value) {
  Ptr<AttributeMap>& map = (*colAttrs_)[col];
  if (!map) map = AttributeMap::newInstance();
  (*map)[attr] = value;
}

void HtmlTable::cellAttributeIs(int32 row, int32 col, String const& attr, String const& value) {
  Ptr<AttributeMap>& map = (*cellAttrs_)[makeRowColKey(row, col)];
  if (!map) map = AttributeMap::newInstance();
  (*map)[attr] = value;
}

void HtmlTable::coverCell(int32 row, int32 col) {
  if (numRows_ < row + 1) numRows_ = row + 1;
  if (numCols_ < col + 1) numCols_ = col + 1;
}

void HtmlTable::cellContentIs(int32 row, int32 col, String const& text) {
  coverCell(row, col);
  CellContent content;
  content.maybeString = text;
  (*cellContent_)[makeRowColKey(row, col)] = content;
}

void HtmlTable::cellContentIs(int32 row, int32 col, Ptr<HtmlTable const> table) {
  coverCell(row, col);
  CellContent content;
  content.maybeTable = std::move(table);
  (*cellContent_)[makeRowColKey(row, col)] = content;
}

void HtmlTable::emitAttributes(Ref<String> outputStr, Ptr<AttributeMap const> attrMap) const {
  String& out = *outputStr;
  for (AttributeMap::Entry const& entry : *attrMap) {
    out += entry.first;
    out += "=\"";
    out += entry.second;
    out += "\" ";
  }
}

void HtmlTable::emitHtml(Ref<String> outputStr) const {
  *outputStr += "<p><table ";
  emitAttributes(outputStr, tableAttrs_);
  *outputStr += ">\n";
  CellSet skipCells;
  for (int32 row = 0; row < numRows_; ++row) {
    *outputStr += "<tr ";
    emitAttributes(outputStr, headerRows_.count(row) ? headerRowAttrs_ : dataRowAttrs_);
    *outputStr += ">\n";
    emitRowCols(outputStr, row, Ref<CellSet>(skipCells));
    *outputStr += "</tr>\n";
  }
  *outputStr += "</table></p>\n";
}

void HtmlTable::emitRowCols(Ref<String> outputStr, int32 row, Ref<CellSet> skipCells) const {
  if (numCols_ < 1) return;
  String& out = *outputStr;
  bool header = headerRows_.count(row) != 0;
  for (int32 col = 0; col < numCols_; ++col) {
    int64 key = makeRowColKey(row, col);
    if (skipCells->count(key)) continue;
    out += header ? "<th" : "<td";

    Ptr<AttributeMap const> attrs;
    auto colIt = colAttrs_->find(col);
    auto cellIt = cellAttrs_->find(key);
    Ptr<AttributeMap const> colMap = colIt != colAttrs_->end() ? Ptr<AttributeMap const>(colIt->second) : nullptr;
    Ptr<AttributeMap const> cellMap = cellIt != cellAttrs_->end() ? Ptr<AttributeMap const>(cellIt->second) : nullptr;
    if (colMap && cellMap) {
      // The cell's attributes override the column's of the same name, which keeps its place.
      Ptr<AttributeMap> merged = AttributeMap::newInstance();
      for (AttributeMap::Entry const& entry : *colMap) (*merged)[entry.first] = entry.second;
      for (AttributeMap::Entry const& entry : *cellMap) (*merged)[entry.first] = entry.second;
      attrs = merged;
    } else {
      attrs = colMap ? colMap : cellMap;
    }
    if (attrs && !attrs->empty()) {
      out += " ";
      emitAttributes(outputStr, attrs);
    }
    out += ">";

    auto contentIt = cellContent_->find(key);
    if (contentIt != cellContent_->end()) {
      CellContent const& content = contentIt->second;
      if (content.maybeString.hasValue()) {
        out += content.maybeString.value();
      } else if (content.maybeTable.hasValue()) {
        content.maybeTable.value()->emitHtml(outputStr);
      }
    }
    out += header ? "</th>" : "</td>";

    if (attrs) {
      int32 lastCol = col;
      auto colspan = attrs->find("colspan");
      if (colspan != attrs->end()) {
        Maybe<int> n = leadingNumber(colspan->second);
        if (n.hasValue() && n.value() >= 2) {
          // The covered columns are not emitted; clamp so the loop index cannot overflow.
          int64 last = static_cast<int64>(col) + n.value() - 1;
          lastCol = last > numCols_ ? numCols_ : static_cast<int32>(last);
        }
      }
      auto rowspan = attrs->find("rowspan");
      if (rowspan != attrs->end()) {
        Maybe<int> m = leadingNumber(rowspan->second);
        if (m.hasValue() && m.value() > 1) {
          int64 lastRow = static_cast<int64>(row) + m.value() - 1;
          if (lastRow > numRows_) lastRow = numRows_;
          for (int64 r = row + 1; r <= lastRow; ++r) {
            for (int32 c = col; c <= lastCol && c < numCols_; ++c) {
              skipCells->insert(makeRowColKey(static_cast<int32>(r), c));
            }
          }
        }
      }
      col = lastCol;
    }
  }
}

}  // namespace vorel::net
