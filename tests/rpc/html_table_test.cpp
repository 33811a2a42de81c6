// HtmlTable: the exact opening tags, attribute order and case rules, spans, nested tables and
// cell contents.
#include "rpc/html_table.h"

#include <gtest/gtest.h>

#include "rpc/protocol_message.h"

namespace vorel::net {
namespace {

// The opening of a table whose attributes were left alone. Message tables start differently, with
// cellpadding 4 and further attributes.
constexpr char kPlainOpening[] = "<p><table bgcolor=\"#eeeeee\" cellpadding=\"2\" rules=\"all\" frame=\"border\" >\n";

// emitHtml appends, so starting from an empty string makes the result exactly one table.
String html(Ptr<HtmlTable> const& table) {
  String out;
  table->emitHtml(Ref<String>(out));
  return out;
}

TEST(HtmlTableTest, NewTable) {
  EXPECT_EQ(html(HtmlTable::newInstance()), std::string(kPlainOpening) + "</table></p>\n");
}

TEST(HtmlTableTest, MessageTableOpening) {
  // The formatted table changes cellpadding in place, adds id, cellspacing and border, and has no
  // align on its data rows, hence the bare "<tr >".
  Ptr<HtmlTable> t = ProtocolMessage::newFormattedHtmlTable();
  t->cellContentIs(0, 0, "x");
  // Marking a row as header switches its cells from td to th and gives it the header attributes
  // instead of the data-row ones.
  t->headerRowIs(1);
  t->cellContentIs(1, 0, "h");
  EXPECT_EQ(html(t),
            "<p><table bgcolor=\"#eeeeee\" cellpadding=\"4\" rules=\"all\" id=\"protomsg\" cellspacing=\"0\" "
            "frame=\"border\" border=\"1\" >\n"
            "<tr >\n<td>x</td></tr>\n"
            "<tr bgcolor=\"#cccccc\" align=\"center\" >\n<th>h</th></tr>\n"
            "</table></p>\n");
}

TEST(HtmlTableTest, EmptyCellsFillTheGrid) {
  Ptr<HtmlTable> t = HtmlTable::newInstance();
  // Setting one cell stretches the grid to its position: row index 3 makes four rows, and the
  // three rows above are emitted with empty cells.
  t->cellContentIs(3, 0, "x");
  EXPECT_EQ(t->numRows(), 4);
  EXPECT_EQ(t->numCols(), 1);
  EXPECT_EQ(html(t), std::string(kPlainOpening) +
                         "<tr align=\"center\" >\n<td></td></tr>\n"
                         "<tr align=\"center\" >\n<td></td></tr>\n"
                         "<tr align=\"center\" >\n<td></td></tr>\n"
                         "<tr align=\"center\" >\n<td>x</td></tr>\n"
                         "</table></p>\n");
}

TEST(HtmlTableTest, HeaderRows) {
  Ptr<HtmlTable> t = HtmlTable::newInstance();
  t->headerRowIs(0);
  // Marking the same row twice has no further effect.
  t->headerRowIs(0);
  t->cellContentIs(1, 1, "v");
  // A header mark does not enlarge the grid. With the last cell at (1, 1) there are two rows, and
  // row 5 is not emitted.
  t->headerRowIs(5);
  EXPECT_EQ(t->numRows(), 2);
  EXPECT_EQ(html(t), std::string(kPlainOpening) +
                         "<tr bgcolor=\"#cccccc\" align=\"center\" >\n<th></th><th></th></tr>\n"
                         "<tr align=\"center\" >\n<td></td><td>v</td></tr>\n"
                         "</table></p>\n");
}

TEST(HtmlTableTest, AttributeNamesDifferingInCaseReplaceInPlace) {
  Ptr<HtmlTable> t = HtmlTable::newInstance();
  // The stored name keeps its first spelling and its place in the output; the value alone changes.
  t->tableAttributeIs("BGCOLOR", "red");
  EXPECT_EQ(html(t), "<p><table bgcolor=\"red\" cellpadding=\"2\" rules=\"all\" frame=\"border\" >\n</table></p>\n");
  t->dataRowAttributeIs("ALIGN", "left");
  t->cellContentIs(0, 0, "x");
  EXPECT_NE(html(t).find("<tr align=\"left\" >"), std::string::npos);
  // The last attribute of the data rows goes away here, which leaves "<tr >" with its blank.
  t->eraseDataRowAttribute("Align");
  EXPECT_NE(html(t).find("<tr >\n<td>x</td>"), std::string::npos);
  // Erasing a name that is not there must be harmless.
  t->eraseDataRowAttribute("nothing");
}

TEST(HtmlTableTest, AttributeFunctors) {
  HtmlTable::AttributeHasher hash;
  HtmlTable::AttributeComparator equal;
  // An empty name returns the start value unchanged.
  EXPECT_EQ(hash(""), 5381u);
  EXPECT_EQ(hash("BgColor"), hash("bgcolor"));
  // The remainder by 193 is the bucket, and buckets decide the order of attributes in the output:
  // bgcolor and cellpadding share 67 and come before border in 188. A change to the hash would
  // reorder the tags that these tests compare byte for byte.
  EXPECT_EQ(hash("bgcolor") % 193, 67u);
  EXPECT_EQ(hash("cellpadding") % 193, 67u);
  EXPECT_EQ(hash("border") % 193, 188u);
  EXPECT_TRUE(equal("Align", "aLIGN"));
  EXPECT_FALSE(equal("align", "alig"));
  EXPECT_FALSE(equal("a[", "a{"));  // '[' and '{' are not a letter pair
  EXPECT_TRUE(equal("", ""));
  EXPECT_FALSE(equal("", "a"));
}

TEST(HtmlTableTest, ColumnAndCellAttributes) {
  Ptr<HtmlTable> t = HtmlTable::newInstance();
  t->colAttributeIs(0, "class", "c");
  t->colAttributeIs(0, "width", "10");
  t->cellAttributeIs(0, 0, "WIDTH", "20");
  // Attributes count towards the grid as well, and column 1 has no column attributes, so this cell
  // shows its own id alone.
  t->cellAttributeIs(0, 1, "id", "k");
  t->cellContentIs(0, 1, "b");
  EXPECT_EQ(t->numCols(), 2);
  String out = html(t);
  // The cell's value replaces the column's, once, under the column's spelling; "width" sits in
  // bucket 125, "class" in 163.
  EXPECT_NE(out.find("<td width=\"20\" class=\"c\" ></td><td id=\"k\" >b</td>"), std::string::npos) << out;
}

// A colspan text for the first of four cells, and the cells that the row must then show.
struct SpanCase {
  char const* value;
  char const* row;
};

// A leading number counts, even after a blank or before other characters, so "2x" and " 2" hide
// one neighbour. Zero, negative, non-numeric and too large values cover just the cell itself. The
// attribute is written out as given in each case.
TEST(HtmlTableTest, Colspan) {
  SpanCase const cases[] = {
      {"3", "<td colspan=\"3\" >a</td><td>d</td>"},
      {"1", "<td colspan=\"1\" >a</td><td>b</td><td>c</td><td>d</td>"},
      {"0", "<td colspan=\"0\" >a</td><td>b</td><td>c</td><td>d</td>"},
      {"-2", "<td colspan=\"-2\" >a</td><td>b</td><td>c</td><td>d</td>"},
      {"abc", "<td colspan=\"abc\" >a</td><td>b</td><td>c</td><td>d</td>"},
      {"2x", "<td colspan=\"2x\" >a</td><td>c</td><td>d</td>"},
      {" 2", "<td colspan=\" 2\" >a</td><td>c</td><td>d</td>"},
      {"99999999999", "<td colspan=\"99999999999\" >a</td><td>b</td><td>c</td><td>d</td>"},
      {"2147483647", "<td colspan=\"2147483647\" >a</td>"},
  };
  for (SpanCase const& c : cases) {
    Ptr<HtmlTable> t = HtmlTable::newInstance();
    t->dataRowAttributeIs("align", "x");
    // Erasing the attribute set just before takes the default align with it, because both have the
    // same name.
    t->eraseDataRowAttribute("align");
    t->cellContentIs(0, 0, "a");
    t->cellContentIs(0, 1, "b");
    t->cellContentIs(0, 2, "c");
    t->cellContentIs(0, 3, "d");
    // Set after the neighbours have content: the span hides them when the table is emitted, and
    // their cells are not removed.
    t->cellAttributeIs(0, 0, "colspan", c.value);
    EXPECT_EQ(html(t), std::string(kPlainOpening) + "<tr >\n" + c.row + "</tr>\n</table></p>\n") << c.value;
  }
}

TEST(HtmlTableTest, ColspanAndRowspanTogether) {
  Ptr<HtmlTable> t = HtmlTable::newInstance();
  t->eraseDataRowAttribute("align");
  for (int32 r = 0; r < 3; ++r) {
    // The content is the cell's reading-order number, so the expected rows show directly which
    // cells were covered.
    for (int32 c = 0; c < 3; ++c) t->cellContentIs(r, c, String(toString(r * 3 + c)));
  }
  t->cellAttributeIs(0, 0, "colspan", "2");
  // The 2 by 2 block covers cells 0, 1, 3 and 4. Row 0 keeps 0 and 2, row 1 just 5, and row 2 is
  // untouched.
  t->cellAttributeIs(0, 0, "rowspan", "2");
  EXPECT_EQ(html(t), std::string(kPlainOpening) +
                         "<tr >\n<td colspan=\"2\" rowspan=\"2\" >0</td><td>2</td></tr>\n"
                         "<tr >\n<td>5</td></tr>\n"
                         "<tr >\n<td>6</td><td>7</td><td>8</td></tr>\n"
                         "</table></p>\n");
  // A huge rowspan covers only the rows that exist.
  Ptr<HtmlTable> tall = HtmlTable::newInstance();
  tall->eraseDataRowAttribute("align");
  tall->cellContentIs(0, 0, "a");
  tall->cellContentIs(1, 0, "b");
  tall->cellAttributeIs(0, 0, "rowspan", "2147483647");
  // A row whose cells are all covered is still emitted, with nothing between its tags.
  EXPECT_EQ(html(tall), std::string(kPlainOpening) + "<tr >\n<td rowspan=\"2147483647\" >a</td></tr>\n<tr >\n</tr>\n"
                                                     "</table></p>\n");
}

TEST(HtmlTableTest, NestedTablesAndContentReplacement) {
  Ptr<HtmlTable> inner = HtmlTable::newInstance();
  Ptr<HtmlTable> outer = HtmlTable::newInstance();
  outer->eraseDataRowAttribute("align");
  outer->cellContentIs(0, 0, Ptr<HtmlTable const>(inner));
  // Filled after it was placed: emitted with its content at emission time.
  inner->cellContentIs(0, 0, "in");
  EXPECT_EQ(html(outer), std::string(kPlainOpening) + "<tr >\n<td>" + kPlainOpening +
                             "<tr align=\"center\" >\n<td>in</td></tr>\n</table></p>\n</td></tr>\n</table></p>\n");
  // Compared relative to this count, so the check does not depend on how many holders there are in
  // total.
  uint32 refs = inner->references();
  outer->cellContentIs(0, 0, "text");
  EXPECT_EQ(inner->references(), refs - 1);
  EXPECT_EQ(html(outer), std::string(kPlainOpening) + "<tr >\n<td>text</td></tr>\n</table></p>\n");
  EXPECT_EQ(html(outer), html(outer));  // emission changes nothing
}

TEST(HtmlTableTest, EmitAppendsAndSharedTablesLiveAsLongAsACellHoldsThem) {
  Ptr<HtmlTable> shared = HtmlTable::newInstance();
  Ptr<HtmlTable> t = HtmlTable::newInstance();
  t->cellContentIs(0, 0, Ptr<HtmlTable const>(shared));
  t->cellContentIs(0, 1, Ptr<HtmlTable const>(shared));
  // One reference from the local variable and one from each of the two cells; replacing a cell's
  // content gives one back.
  EXPECT_EQ(shared->references(), 3u);
  t->cellContentIs(0, 0, "a");
  EXPECT_EQ(shared->references(), 2u);
  t->cellContentIs(0, 1, "b");
  EXPECT_EQ(shared->references(), 1u);
  // The earlier text must survive, since emission appends to the string.
  String out("before:");
  t->emitHtml(Ref<String>(out));
  EXPECT_EQ(out, std::string("before:") + kPlainOpening + "<tr align=\"center\" >\n<td>a</td><td>b</td></tr>\n</table></p>\n");
}

TEST(HtmlTableTest, CellContentAssignment) {
  HtmlTable::CellContent text;
  text.maybeString = String("t");
  HtmlTable::CellContent table;
  table.maybeTable = Ptr<HtmlTable const>(HtmlTable::newInstance());
  HtmlTable::CellContent target = text;
  // A cell holds a text or a table, so assigning a table over a text has to clear the text.
  target = table;
  EXPECT_FALSE(target.maybeString.hasValue());
  EXPECT_TRUE(target.maybeTable.hasValue());
  // Self-assignment must not drop the table while clearing the old value.
  target = target;
  EXPECT_TRUE(target.maybeTable.hasValue());
}

TEST(HtmlTableTest, RowColKeys) {
  int64 key = HtmlTable::makeRowColKey(3, 7);
  // The row sits in the upper 32 bits and the column in the lower 32, and fetchRowColFromKey
  // undoes this.
  EXPECT_EQ(key, (int64(3) << 32) | 7);
  int32 row = 0, col = 0;
  HtmlTable::fetchRowColFromKey(key, Ref<int32>(row), Ref<int32>(col));
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 7);
  // The hash folds the key to row * 16 | column, here 48 | 7 = 55.
  EXPECT_EQ(HtmlTable::RowColKeyHasher()(key), uint64(3 * 16 | 7));
}

TEST(HtmlTableTest, ValuesAreNotEscaped) {
  Ptr<HtmlTable> t = HtmlTable::newInstance();
  t->cellContentIs(0, 0, "<a&b>");
  // Cell text reaches the output byte for byte.
  EXPECT_NE(html(t).find("<td><a&b></td>"), std::string::npos);
}

}  // namespace
}  // namespace vorel::net
