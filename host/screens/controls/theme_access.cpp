// The theme surface of the controls over the resource stack and the image
// resources.
#include "host/screens/controls/theme_access.h"

#include <libxml/tree.h>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "host/screens/images/image_resource.h"
#include "host/screens/resources/resource_mgr.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/resources/text_format_resource.h"
#include "platform/gfx/graphics.h"

using solvan::oleauto::Variant;
using solvan::text::SameAsciiText;

namespace solvan::controls {

// Letter case is ignored, and an empty or unknown text quietly becomes 0. The numbers are a
// contract with TResourceImage::Draw, which branches on 2 and passes the others on, so change both
// together.
int ParseFitMode(const std::string& text) {
  if (SameAsciiText(text, "fitcrop")) return 1;
  if (SameAsciiText(text, "stretch")) return 2;
  if (SameAsciiText(text, "cstretch")) return 3;
  return 0;
}

namespace {

// Each value is cut toward zero on its own, not rounded: x 10.7 with width 20.9 becomes 10 and 20,
// so the right edge moves from 31.6 to 30.
gfx::Rect ToRect(const gfx::RectF& r) { return {int(r.x), int(r.y), int(r.width), int(r.height)}; }

// Owns the image resource for as long as the control keeps the picture. The size methods use
// GetImage() without a test, relying on LoadThemeImage to wrap only resources whose image is Ok.
class TResourceImage final : public TThemeImage {
 public:
  explicit TResourceImage(std::unique_ptr<TImageResource> r) : Resource(std::move(r)) {}
  int Width() const override { return Resource->GetImage()->Width(); }
  int Height() const override { return Resource->GetImage()->Height(); }
  // Stretched pictures take the resource's colour changes as they are;
  // fitted ones sit centred and grow when smaller.
  void Draw(gfx::Graphics& g, const gfx::RectF& dest, int fit_mode) override {
    if (fit_mode == 2)
      Resource->DrawStretched(g, ToRect(dest));
    else
      Resource->Draw(g, ToRect(dest), 1, 1, true, fit_mode);
  }
  std::unique_ptr<TImageResource> Resource;
};

class TTextFormat final : public TThemeTextFormat {
 public:
  explicit TTextFormat(std::unique_ptr<TTextFormatResource> r) : Resource(std::move(r)) {}
  void DrawText(gfx::Graphics& g, const std::string& text, const gfx::RectF& rect) override {
    Resource->DrawText(g, text, ToRect(rect));
  }
  std::unique_ptr<TTextFormatResource> Resource;
};

class TBorder final : public TThemeBorder {
 public:
  explicit TBorder(std::unique_ptr<TBorderResource> r) : Resource(std::move(r)) {}
  // A border resource may have no pen; it then counts as zero wide.
  float PenWidth() const override { return Resource->Pen ? Resource->Pen->Width() : 0; }
  std::unique_ptr<TBorderResource> Resource;
};

class TGradient final : public TThemeGradient {
 public:
  explicit TGradient(std::unique_ptr<TGradientResource> r) : Resource(std::move(r)) {}
  // The top byte of a colour is its alpha. With 0xFF102030 and 0x80102030 the second shift gives
  // 0x80, so the gradient is not opaque.
  bool Opaque() const override { return (Resource->StartColor >> 24) == 0xFF && (Resource->EndColor >> 24) == 0xFF; }
  std::unique_ptr<TGradientResource> Resource;
};

}  // namespace

// With a stack the name is looked up as a theme resource; without one it is taken as the image
// source itself, so pictures can load where there is no theme. Failure in either case gives null.
std::unique_ptr<TThemeImage> LoadThemeImage(TResourceStack* stack, const std::string& name) {
  if (name.empty()) return nullptr;
  std::unique_ptr<TImageResource> r =
      stack != nullptr ? LoadImageResource(*stack, name, true) : TImageResource::CreateFromSource(name);
  if (!r || !r->GetImage()->Ok()) return nullptr;
  return std::make_unique<TResourceImage>(std::move(r));
}

// Unlike pictures, borders have no source to fall back on, so a missing stack gives null.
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

// Just the missing stack is tested here; what an empty name yields is left to the lookup.
std::unique_ptr<TThemeTextFormat> LoadThemeTextFormat(TResourceStack* stack, const std::string& name) {
  if (stack == nullptr) return nullptr;
  auto r = GetTextFormatResource(*stack, name, true);
  return r ? std::make_unique<TTextFormat>(std::move(r)) : nullptr;
}

void PaintThemeDecoration(gfx::Graphics& g, const gfx::RectF& rect, TThemeGradient* fill, TThemeBorder* border) {
  const TGPRect r{int(rect.x), int(rect.y), int(rect.width), int(rect.height)};
  // The casts are unchecked, so fill and border must come from LoadThemeGradient and
  // LoadThemeBorder; another class derived from the same interfaces would be undefined behaviour
  // here. Either may be null, and the wrappers keep ownership of the resources.
  PaintBackground(g, r, fill ? static_cast<TGradient*>(fill)->Resource.get() : nullptr, nullptr, false, false,
                  border ? static_cast<TBorder*>(border)->Resource.get() : nullptr);
}

// Falls back to the text as given when there is no stack, no translator, or the translator throws
// a std::exception, so a label still has something to show.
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
  // Without a stack there are no theme variables, so a value such as "$name" is stored literally.
  // Empty values are left out, so their key is absent from the item.
  for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    // The final 1 asks libxml2 to replace entity references with their text. The result is a fresh
    // allocation, or null for an attribute without content, and is copied before it is freed.
    xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    if (!text.empty()) item.SetValue(reinterpret_cast<const char*>(a->name), Variant(text));
  }
}

std::string ElementAttribute(xmlNode* element, const char* name) {
  if (element == nullptr) return {};
  // The usual attribute, one text node, is read in place; anything else
  // (entity references, a document type's defaults) as the parser gives it.
  bool plain_absent = element->doc == nullptr || (element->doc->intSubset == nullptr && element->doc->extSubset == nullptr);
  // Stays true while a missing attribute surely has no default, which holds when the document has
  // neither an internal nor an external subset.
  for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    if (!xmlStrEqual(a->name, BAD_CAST name)) continue;
    const xmlNode* only = a->children;
    if (only == nullptr) return {};
    // For joined="p&ent;q" the first text node has a sibling, so returning its content would give
    // just "p"; such values go to xmlGetProp, which gives "pvq".
    if (only->type == XML_TEXT_NODE && only->next == nullptr && only->content != nullptr)
      return reinterpret_cast<const char*>(only->content);
    // The attribute exists but is not plain text. Without this reset, a document with no document
    // type would report it as absent below.
    plain_absent = false;
    break;
  }
  if (plain_absent) return {};
  // Returns a copy that the caller must free, or null when there is neither an attribute nor a
  // default.
  xmlChar* value = xmlGetProp(element, BAD_CAST name);
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

}  // namespace solvan::controls
