// HtmlPage: a diagnostic HTML page made of components, each appending its own markup in the
// order added. HtmlText writes a text unchanged; HtmlBanner writes a one-cell banner table.
// Nothing is escaped: names, values and texts go into the page byte for byte (no page is served
// to a browser; they are diagnostics only).
#ifndef VOREL_RPC_HTML_PAGE_H
#define VOREL_RPC_HTML_PAGE_H

#include "base/ptr.h"
#include "base/string.h"
#include "base/vector.h"

namespace vorel::net {

class HtmlPage : public PtrInterface<HtmlPage> {
 public:
  class Component : public PtrInterface<Component> {
   public:
    // Appends this component's markup to outputStr.
    virtual void emitHtml(Ref<String> outputStr) const = 0;

   protected:
    Component() {}
    ~Component() override {}
  };

  static Ptr<HtmlPage> newInstance();

  void addComponent(Ptr<Component const> component);
  void addText(String const& text);
  // Takes the caller's text over; the caller's string is left empty.
  void addText(Ref<String> text);
  void addBanner(String const& text, String const& textColor, String const& bgColor);

  void titleIs(String const& title) { title_ = title; }
  void bodyColorsAre(String const& textColor, String const& bgColor) {
    bodyTextColor_ = textColor;
    bodyBgColor_ = bgColor;
  }

  // Replaces the content of outputStr with the whole page.
  void emitHtml(Ref<String> outputStr) const;
  void emitPageStart(Ref<String> outputStr) const;
  void emitPageEnd(Ref<String> outputStr) const;

 private:
  HtmlPage();
  ~HtmlPage() override {}

  Ptr<Vector<Ptr<Component const>>> components_;
  String title_;
  String bodyTextColor_;
  String bodyBgColor_;
};

class HtmlText : public HtmlPage::Component {
 public:
  static Ptr<HtmlText> newInstance(String const& text);
  static Ptr<HtmlText> newInstance(Ref<String> text);

  void emitHtml(Ref<String> outputStr) const override;

 private:
  explicit HtmlText(String const& text) : text_(text) {}
  explicit HtmlText(Ref<String> text) { text_.swap(*text); }
  ~HtmlText() override {}

  String text_;
};

class HtmlBanner : public HtmlPage::Component {
 public:
  static Ptr<HtmlBanner> newInstance(String const& text, String const& textColor, String const& bgColor);

  void emitHtml(Ref<String> outputStr) const override;

 private:
  HtmlBanner(String const& text, String const& textColor, String const& bgColor)
      : text_(text), textColor_(textColor), bgColor_(bgColor) {}
  ~HtmlBanner() override {}

  String text_;
  String textColor_;
  String bgColor_;
};

}  // namespace vorel::net

#endif  // VOREL_RPC_HTML_PAGE_H
