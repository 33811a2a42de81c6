// HtmlTable: a grid of cells with attributes, column and row spans and nested tables, emitted
// as an HTML table. Cells are addressed by row and column from 0; the table covers one more row
// and column than the highest cell that received content.
//
// Attribute names are matched without regard to ASCII case; an attribute set again under
// another spelling keeps its first spelling and place. Attributes are written in the order of
// their map: buckets in increasing index (hash of the lower-cased name modulo the bucket count),
// within a bucket the most recently inserted name first.
#ifndef VOREL_RPC_HTML_TABLE_H
#define VOREL_RPC_HTML_TABLE_H

#include <unordered_set>

#include "base/hash.h"
#include "base/hash_map.h"
#include "base/maybe.h"
#include "base/ptr.h"
#include "base/string.h"
#include "base/types.h"
#include "rpc/html_page.h"

namespace vorel::net {

class HtmlTable : public HtmlPage::Component {
 public:
  // The content of one cell: a text or a nested table (held by reference, so a table filled
  // after it was placed shows its later content).
  struct CellContent {
    Maybe<String> maybeString;
    Maybe<Ptr<HtmlTable const>> maybeTable;
  };

  // Hash of an attribute name: the string hash of the name folded to lower case.
  struct AttributeHasher {
    uint64 operator()(String str) const;
  };
  // Names are equal when they have the same length and the same bytes folded to upper case.
  struct AttributeComparator {
    bool operator()(String const& s1, String const& s2) const;
  };
  struct RowColKeyHasher {
    uint64 operator()(int64 key) const;
  };

  using AttributeMap = HashMap<String, String, AttributeHasher, AttributeComparator>;

  static Ptr<HtmlTable> newInstance();

  static int64 makeRowColKey(int32 row, int32 col);
  static void fetchRowColFromKey(int64 key, Ref<int32> row, Ref<int32> col);

  // Marks row as a header row (drawn with <th> cells and the header-row attributes).
  void headerRowIs(int32 row);
  void tableAttributeIs(String const& attr, String const& value);
  void headerRowAttributeIs(String const& attr, String const& value);
  void dataRowAttributeIs(String const& attr, String const& value);
  void eraseDataRowAttribute(String const& attr);
  void colAttributeIs(int32 col, String const& attr, String const& value);
  void cellAttributeIs(int32 row, int32 col, String const& attr, String const& value);
  // The cell's content becomes exactly this text or table; the table grows to cover the cell.
  void cellContentIs(int32 row, int32 col, String const& text);
  void cellContentIs(int32 row, int32 col, Ptr<HtmlTable const> table);

  int32 numRows() const { return numRows_; }
  int32 numCols() const { return numCols_; }

  // Appends the table to outputStr; the table is not changed.
  void emitHtml(Ref<String> outputStr) const override;

 private:
  using CellSet = std::unordered_set<int64>;

  HtmlTable();
  ~HtmlTable() override {}

  void emitAttributes(Ref<String> outputStr, Ptr<AttributeMap const> attrMap) const;
  void emitRowCols(Ref<String> outputStr, int32 row, Ref<CellSet> skipCells) const;
  void coverCell(int32 row, int32 col);

  std::unordered_set<int32> headerRows_;
  Ptr<AttributeMap> tableAttrs_;
  Ptr<AttributeMap> headerRowAttrs_;
  Ptr<AttributeMap> dataRowAttrs_;
  Ptr<HashMap<int32, Ptr<AttributeMap>>> colAttrs_;
  Ptr<HashMap<int64, Ptr<AttributeMap>, RowColKeyHasher>> cellAttrs_;
  Ptr<HashMap<int64, CellContent, RowColKeyHasher>> cellContent_;
  int32 numRows_;
  int32 numCols_;
};

}  // namespace vorel::net

#endif  // VOREL_RPC_HTML_TABLE_H
