// HtmlPage and its text and banner components.
#include "rpc/html_page.h"

#include <gtest/gtest.h>

namespace vorel::net {
namespace {

// What a page emits before its components when neither title nor colours were set.
constexpr char kPageStart[] =
    "<html>\n<head>\n<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">\n"
    "<title>Untitled</title>\n</head>\n<body text=\"black\" bgcolor=\"white\">\n";
constexpr char kPageEnd[] = "</body>\n</html>\n";

// Page emission overwrites its output string: "old text" is gone afterwards. A table's emitHtml
// appends instead.
TEST(HtmlPageTest, EmptyPageReplacesTheOutput) {
  Ptr<HtmlPage> page = HtmlPage::newInstance();
  String out("old text");
  page->emitHtml(Ref<String>(out));
  EXPECT_EQ(out, std::string(kPageStart) + kPageEnd);
}

TEST(HtmlPageTest, ComponentsInOrder) {
  Ptr<HtmlPage> page = HtmlPage::newInstance();
  page->addText("<b>&");
  String taken("taken");
  // The Ref overload takes the text out of the caller's string and leaves it empty, as the next
  // check shows.
  page->addText(Ref<String>(taken));
  EXPECT_EQ(taken, "");
  page->addBanner("Hello", "white", "navy");
  // An empty text adds nothing, not even a line break; the page end follows the banner directly.
  page->addText("");
  String out;
  page->emitHtml(Ref<String>(out));
  // Texts are emitted unescaped and without a separator, so "<b>&" and "taken" run together.
  EXPECT_EQ(out, std::string(kPageStart) + "<b>&taken" +
                     "<p><table text=\"white\" bgcolor=\"navy\" width=\"100%\">\n"
                     "<tr align=center>\n"
                     "<td><font size=\"+2\">Hello</font></td>\n"
                     "</tr>\n"
                     "</table></p>\n" +
                     kPageEnd);
}

// A banner can be emitted without a page, and empty arguments keep their attributes and tags in
// the output.
TEST(HtmlPageTest, EmptyBanner) {
  String out;
  HtmlBanner::newInstance("", "", "")->emitHtml(Ref<String>(out));
  EXPECT_EQ(out,
            "<p><table text=\"\" bgcolor=\"\" width=\"100%\">\n<tr align=center>\n<td><font size=\"+2\"></font></td>\n"
            "</tr>\n</table></p>\n");
}

TEST(HtmlPageTest, TitleAndColours) {
  Ptr<HtmlPage> page = HtmlPage::newInstance();
  page->titleIs("T");
  // The first colour is the text's, the second the background's.
  page->bodyColorsAre("red", "blue");
  String out;
  page->emitPageStart(Ref<String>(out));
  EXPECT_NE(out.find("<title>T</title>\n"), std::string::npos);
  EXPECT_NE(out.find("<body text=\"red\" bgcolor=\"blue\">\n"), std::string::npos);
}

}  // namespace
}  // namespace vorel::net
