// The theme surface of the controls over the resource stack; pictures come
// from files until the image resources serve them.
#include "host/screens/controls/theme_access.h"

#include <libxml/tree.h>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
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

class TBorder final : public TThemeBorder {
 public:
  explicit TBorder(std::unique_ptr<TBorderResource> r) : Resource(std::move(r)) {}
  float PenWidth() const override { return Resource->Pen ? Resource->Pen->Width() : 0; }
  std::unique_ptr<TBorderResource> Resource;
};

class TGradient final : public TThemeGradient {
 public:
  explicit TGradient(std::unique_ptr<TGradientResource> r) : Resource(std::move(r)) {}
  std::unique_ptr<TGradientResource> Resource;
};

}  // namespace

std::unique_ptr<TThemeImage> LoadThemeImage(TResourceStack*, const std::string& name) {
  if (name.empty()) return nullptr;
  gfx::Image image = gfx::Image::FromFile(name);
  if (!image.Ok()) return nullptr;
  return std::make_unique<TFileImage>(std::move(image));
}

std::unique_ptr<TThemeBorder> LoadThemeBorder(TResourceStack* stack, const std::string& name) {
  if (stack == nullptr || name.empty()) return nullptr;
  auto r = GetBorderResource(*stack, name, true);
  return r ? std::make_unique<TBorder>(std::move(r)) : nullptr;
}

std::unique_ptr<TThemeGradient> LoadThemeGradient(TResourceStack* stack, const std::string& name) {
  if (stack == nullptr || name.empty()) return nullptr;
  auto r = GetGradientResource(*stack, name, true);
  return r ? std::make_unique<TGradient>(std::move(r)) : nullptr;
}

std::unique_ptr<TThemeTextFormat> LoadThemeTextFormat(TResourceStack*, const std::string&) { return nullptr; }

void PaintThemeDecoration(gfx::Graphics& g, const gfx::RectF& rect, TThemeGradient* fill, TThemeBorder* border) {
  const TGPRect r{int(rect.x), int(rect.y), int(rect.width), int(rect.height)};
  PaintBackground(g, r, fill ? static_cast<TGradient*>(fill)->Resource.get() : nullptr, nullptr, false, false,
                  border ? static_cast<TBorder*>(border)->Resource.get() : nullptr);
}

std::string TranslateThemeText(TResourceStack* stack, const std::string& text) {
  if (stack == nullptr || !stack->Translator) return text;
  try {
    std::string translated;
    stack->Translator->Translate(text, &translated);
    return translated;
  } catch (const std::exception&) {
    return text;
  }
}

void ReadAttributeItem(TResourceStack* stack, xmlNode* element, TDictionary& item) {
  if (element == nullptr) return;
  if (stack != nullptr) {
    FillAttributeItem(*stack, element, &item);
    return;
  }
  for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    if (!text.empty()) item.SetValue(reinterpret_cast<const char*>(a->name), Variant(text));
  }
}

}  // namespace solvan::controls
