// The theme surface of the controls, over picture files until the resource
// stack and the image resources serve it.
#include "host/screens/controls/theme_access.h"

#include <libxml/tree.h>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "platform/gfx/graphics.h"
#include "platform/gfx/image.h"

namespace solvan::controls {

int ParseFitMode(const std::string& text) {
  if (SameAsciiText(text, "fitcrop")) return 1;
  if (SameAsciiText(text, "stretch")) return 2;
  if (SameAsciiText(text, "cstretch")) return 3;
  return 0;
}

namespace {

class TFileImage final : public TThemeImage {
 public:
  explicit TFileImage(gfx::Image image) : image_(std::move(image)) {}
  int Width() const override { return image_.Width(); }
  int Height() const override { return image_.Height(); }
  void Draw(gfx::Graphics& g, const gfx::RectF& dest, int) override { g.DrawImage(image_, dest); }

 private:
  gfx::Image image_;
};

}  // namespace

std::unique_ptr<TThemeImage> LoadThemeImage(TResourceStack*, const std::string& name) {
  if (name.empty()) return nullptr;
  gfx::Image image = gfx::Image::FromFile(name);
  if (!image.Ok()) return nullptr;
  return std::make_unique<TFileImage>(std::move(image));
}

std::unique_ptr<TThemeBorder> LoadThemeBorder(TResourceStack*, const std::string&) { return nullptr; }
std::unique_ptr<TThemeGradient> LoadThemeGradient(TResourceStack*, const std::string&) { return nullptr; }
std::unique_ptr<TThemeTextFormat> LoadThemeTextFormat(TResourceStack*, const std::string&) { return nullptr; }

void PaintThemeDecoration(gfx::Graphics&, const gfx::RectF&, TThemeGradient*, TThemeBorder*) {}

std::string TranslateThemeText(TResourceStack*, const std::string& text) { return text; }

void ReadAttributeItem(TResourceStack*, xmlNode* element, TDictionary& item) {
  if (element == nullptr) return;
  for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    if (text.empty()) continue;
    item.SetValue(reinterpret_cast<const char*>(a->name), Variant(text));
  }
}

}  // namespace solvan::controls
