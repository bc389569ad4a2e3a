// What the controls of a screen take from the theme: pictures, borders,
// gradients, text formats, the translator and attribute items. Every call
// goes through here, so the controls see one small surface of the resource
// stack and the image resources.
//
// Threading: user-interface thread only (the resource stacks live there).
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/types.h"

typedef struct _xmlNode xmlNode;
class TDictionary;
class TResourceStack;

namespace solvan::gfx {
class Graphics;
}

namespace solvan::controls {

// Fit modes of pictures: "fitcrop" 1, "stretch" 2, "cstretch" 3, anything else 0 (fit).
int ParseFitMode(const std::string& text);

// A picture of the theme (a resource name or an image source).
class TThemeImage {
 public:
  virtual ~TThemeImage() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Draws the picture into dest: stretched (the resource's image attributes
  // applied) or, with a fit mode, centred and enlarged when smaller.
  virtual void Draw(gfx::Graphics& g, const gfx::RectF& dest, int fit_mode) = 0;
};

class TThemeBorder {
 public:
  virtual ~TThemeBorder() = default;
  virtual float PenWidth() const = 0;
};

class TThemeGradient {
 public:
  virtual ~TThemeGradient() = default;
  // Both ends opaque: a fill with it hides what lies under it.
  virtual bool Opaque() const = 0;
};

class TThemeTextFormat {
 public:
  virtual ~TThemeTextFormat() = default;
  virtual void DrawText(gfx::Graphics& g, const std::string& text, const gfx::RectF& rect) = 0;
};

// None when the name is empty or names nothing the theme can show.
std::unique_ptr<TThemeImage> LoadThemeImage(TResourceStack* stack, const std::string& name);
std::unique_ptr<TThemeBorder> LoadThemeBorder(TResourceStack* stack, const std::string& name);
std::unique_ptr<TThemeGradient> LoadThemeGradient(TResourceStack* stack, const std::string& name);
std::unique_ptr<TThemeTextFormat> LoadThemeTextFormat(TResourceStack* stack, const std::string& name);

// Fills rect with the gradient (or the border's path) and draws the border.
void PaintThemeDecoration(gfx::Graphics& g, const gfx::RectF& rect, TThemeGradient* fill, TThemeBorder* border);

// The text in the user's language.
std::string TranslateThemeText(TResourceStack* stack, const std::string& text);

// The element's attributes into item: empty ones dropped, a value beginning
// with "$" replaced by the theme variable of that name.
void ReadAttributeItem(TResourceStack* stack, xmlNode* element, TDictionary& item);

// The text of the element's attribute of that name, as the parser's
// xmlGetProp gives it (defaults of a document type included); "" when none.
std::string ElementAttribute(xmlNode* element, const char* name);

}  // namespace solvan::controls
