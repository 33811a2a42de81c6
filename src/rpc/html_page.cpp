#include "rpc/html_page.h"

namespace vorel::net {

Ptr<HtmlPage> HtmlPage::newInstance() { return Ptr<HtmlPage>(new HtmlPage()); }

HtmlPage::HtmlPage()
    : components_(Vector<Ptr<Component const>>::newInstance()),
      title_("Untitled"),
      bodyTextColor_("black"),
      bodyBgColor_("white") {}

void HtmlPage::addComponent(Ptr<Component const> component) { components_->push_back(std::move(component)); }

void HtmlPage::addText(String const& text) { addComponent(HtmlText::newInstance(text)); }

void HtmlPage::addText(Ref<String> text) { addComponent(HtmlText::newInstance(text)); }

void HtmlPage::addBanner(String const& text, String const& textColor, String const& bgColor) {
  addComponent(HtmlBanner::newInstance(text, textColor, bgColor));
}

void HtmlPage::emitHtml(Ref<String> outputStr) const {
  outputStr->clear();
  emitPageStart(outputStr);
  for (Ptr<Component const> const& component : *components_) component->emitHtml(outputStr);
  emitPageEnd(outputStr);
}

void HtmlPage::emitPageStart(Ref<String> outputStr) const {
  String& out = *outputStr;
  out += "<html>\n<head>\n";
  out += "<meta http-equiv=\"content-type\" ";
  out += "content=\"text/html; charset=UTF-8\">\n";
  out += "<title>";
  out += title_;
  out += "</title>\n";
  out += "</head>\n";
  out += "<body text=\"";
  out += bodyTextColor_;
  out += "\" bgcolor=\"";
  out += bodyBgColor_;
  out += "\">\n";
}

void HtmlPage::emitPageEnd(Ref<String> outputStr) const { *outputStr += "</body>\n</html>\n"; }

Ptr<HtmlText> HtmlText::newInstance(String const& text) { return Ptr<HtmlText>(new HtmlText(text)); }

Ptr<HtmlText> HtmlText::newInstance(Ref<String> text) { return Ptr<HtmlText>(new HtmlText(text)); }

void HtmlText::emitHtml(Ref<String> outputStr) const { *outputStr += text_; }

Ptr<HtmlBanner> HtmlBanner::newInstance(String const& text, String const& textColor, String const& bgColor) {
  return Ptr<HtmlBanner>(new HtmlBanner(text, textColor, bgColor));
}

void HtmlBanner::emitHtml(Ref<String> outputStr) const {
  String& out = *outputStr;
  out += "<p><table text=\"";
  out += textColor_;
  out += "\" bgcolor=\"";
  out += bgColor_;
  out += "\" width=\"100%\">\n";
  out += "<tr align=center>\n";
  out += "<td><font size=\"+2\">";
  out += text_;
  out += "</font></td>\n";
  out += "</tr>\n";
  out += "</table></p>\n";
}

}  // namespace vorel::net
