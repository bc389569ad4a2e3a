// Ready objects made from theme resources: colours, gradients with their
// cached brush, pens, borders with their outline paths, the background
// painter, sound files, menu modes and selections. Screens and controls never
// read resource items themselves; they ask these getters by name (names may
// carry parameters, "(r=255,g=0,b=0)"). The objects belong to the caller.
//
// Use defaults on: a name no resource file defines gives the built-in values
// of the kind; off: nothing. Look-ups made while building an object (the
// colours of a gradient, the pen of a border) always use defaults.
//
// Threading: user-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/screens/resources/geometry.h"
#include "host/screens/resources/resource_stack.h"
#include "platform/gfx/graphics.h"

// "center" 1, "far" 2, anything else 0 (exact comparison).
int ParseAlignment(std::string_view text);

// The colour's ARGB from the low 8 bits of "a", "r", "g", "b"; opaque black
// when nothing answers. A component that is no number raises
// VariantConversionError.
solvan::gfx::ARGB GetColorResource(const TResourceStack& stack, std::string_view name, bool use_defaults);

class TGradientResource {
 public:
  // The brush for rect, owned by the gradient: a linear gradient from
  // StartColor to EndColor in Direction, made again only for another
  // rectangle; a solid brush, made once, when both colours are equal.
  const solvan::gfx::Brush& GetBrush(const TGPRect& rect);
  const solvan::gfx::Brush* CachedBrush() const { return Brush.get(); }

  TGPRect BrushRect;
  std::unique_ptr<solvan::gfx::Brush> Brush;
  solvan::gfx::ARGB StartColor = 0xFF000000;
  solvan::gfx::ARGB EndColor = 0xFF000000;
  // 0 horizontal, 1 vertical, 2 forward diagonal, 3 backward diagonal.
  int Direction = 0;
};

std::unique_ptr<TGradientResource> GetGradientResource(const TResourceStack& stack, std::string_view name,
                                                       bool use_defaults);

// Colour "color", width "width" (read with "."), dash style "style" ("dash",
// "dot", "dashdot", else solid); null when nothing answers.
std::unique_ptr<solvan::gfx::Pen> GetPenResource(const TResourceStack& stack, std::string_view name,
                                                 bool use_defaults);

class TBorderResource {
 public:
  // The outline for rect: "round", "round-left", "round-right", "round-top"
  // and "round-bottom" (any case) round those corners over the full
  // rectangle; any other style is the rectangle one pixel smaller.
  solvan::gfx::GraphicsPath GetBorderPath(const TGPRect& rect) const;
  // The corner size of a rounded style on a rectangle of w x h.
  int CornerSize(int w, int h) const;

  std::unique_ptr<solvan::gfx::Pen> Pen;  // inset; null draws no outline
  std::string Style;
  double Roundness = 20;
};

std::unique_ptr<TBorderResource> GetBorderResource(const TResourceStack& stack, std::string_view name,
                                                   bool use_defaults);

// Fills rect (or the border's path) with the gradient's brush for brush_rect
// (rect when null) unless skip_fill, then outlines the border's path with its
// pen unless skip_outline. Any of gradient, brush_rect and border may be null.
void PaintBackground(solvan::gfx::Graphics& g, const TGPRect& rect, TGradientResource* gradient,
                     const TGPRect* brush_rect, bool skip_fill, bool skip_outline, const TBorderResource* border);

// The sound's "source" resolved against the folder of the file that holds it
// (absolute paths and addresses unchanged); empty when none.
std::string FindSoundResourceFile(const TResourceStack& stack, std::string_view name, bool use_defaults);

struct TMenuModeResource {
  TXMLNodeWrapper Node;
  // The element's attributes ("$" resolved) with those of its preset chain
  // under them.
  std::unique_ptr<TDictionary> Attributes;
};

// The "menu_mode" element of that name; its "preset" names another mode
// whose attributes fill in what it lacks, followed along the chain until a
// name comes back or a preset is missing. Null when there is no such mode.
std::unique_ptr<TMenuModeResource> GetMenuModeResource(const TResourceStack& stack, std::string_view name);

class TSelectionResource {
 public:
  // With no modes, def; else from the named mode or, without it, the first
  // mode in sorted order: its value of name, or def.
  solvan::oleauto::Variant GetValueDef(std::string_view mode, std::string_view name, const solvan::oleauto::Variant& def) const;
  solvan::oleauto::Variant GetValue(std::string_view mode, std::string_view name) const { return GetValueDef(mode, name, solvan::oleauto::Variant("")); }
  bool HasValue(std::string_view mode, std::string_view name) const;
  int Count() const { return int(Modes.size()); }

  // Folded mode name -> (name as written, attributes).
  std::map<std::string, std::pair<std::string, std::unique_ptr<TDictionary>>> Modes;
};

// The "selection" element's child elements as modes ("selected",
// "unselected", "focused", ...); an empty selection when there is none.
std::unique_ptr<TSelectionResource> GetSelectionResource(const TResourceStack& stack, std::string_view name);
