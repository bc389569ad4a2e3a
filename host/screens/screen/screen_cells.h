// The loader of a screen: the root cells control that builds the whole
// screen (cells, pages, placeholders, controls, template edits, removals and
// the background) from a screen file of the theme, and optionally from the
// template file it names.
//
// Every control it makes is owned by the screen's panel, so the panel's
// components are the screen's controls. Parsed documents come from the
// program's XML cache when there is one; a template's attribute edits go to
// a private copy, so the cached template stays as read for other screens.
// Both documents stay referenced while the screen lives, so controls may
// keep nodes of them.
//
// Threading: user-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/screens/controls/cells.h"
#include "host/screens/controls/screen_actions.h"
#include "host/screens/screen/control_types.h"
#include "host/screens/screen/data_feeds.h"
#include "host/screens/screen/xml_doc_cache.h"

namespace solvan::screens {

// A panel that owns a screen's controls and hears of each one made for it
// (the screen attaches it).
class TScreenPanelBase : public solvan::ui::Control {
 public:
  using solvan::ui::Control::Control;
  virtual void ControlInserted(TBaseControl* control) = 0;
};

}  // namespace solvan::screens

namespace solvan::screens {

// The proposed path of a screen: the name resolved against the requesting
// plug-in's folder, ".screen" added when the name has no extension.
std::string ProposedScreenFile(const std::string& plugin_folder, const std::string& name);

}  // namespace solvan::screens

class TScreenCells : public TCellsControl {
 public:
  // Builds the whole screen inside panel (its components then hold every
  // control). use_padding is false for popup screens; debug_log (may be
  // null) receives the progress lines. Raises, with every control made so
  // far freed: "Failed to load screen from \"%s\" : %s", "Failed to load
  // template file \"%s\" for screen \"%s\" : %s", "Unknown control type
  // \"%s\"", or what a control raised.
  static TScreenCells* Create(solvan::ui::Control* panel, bool use_padding, ISolvanLog* debug_log,
                              const std::string& owner_background, const std::string& fallback_background,
                              const std::string& screen_file_name, TResourceStack* theme_stack);
  ~TScreenCells() override;

  // Made through Create only; public for TBaseControl::Create.
  TScreenCells(solvan::ui::Control* panel, std::unique_ptr<TResourceStack> child_stack);

  static void RegisterControlType(const std::string& type_name, TControlFactory factory) {
    ::RegisterControlType(type_name, factory);
  }

  // Lays out the cells found under element's first "cells" child into cells.
  void BuildCells(TCellsControl* cells, xmlNode* element);
  // The first element child of element as the cell's content.
  void BuildCellContent(TCellControl* cell, xmlNode* element);
  // A control of the registered type of the element's name, filling cell.
  TBaseControl* CreateControl(TCellControl* cell, xmlNode* element);
  // The "//template/change-attribute" edits of the screen document applied to
  // the attribute nodes they select in the template document.
  static void ApplyTemplateEdits(xmlDocPtr screen, xmlDocPtr template_document);

  std::string ScreenFile;
  std::map<std::string, TCellControl*, TFoldedLess> Placeholders;
  std::vector<std::string> FirstFocus;
  TScreenDataFeeds DataFeeds;
  TListOfLists Events;
  TScreenActionList* Actions() const { return actions_.get(); }

 private:
  void Load(bool use_padding, ISolvanLog* debug_log, const std::string& owner_background,
            const std::string& fallback_background, const std::string& screen_file_name);
  // Hands a new control to the panel's screen.
  void Inserted(TBaseControl* control);
  void Log(ISolvanLog* log, const std::string& text);
  // Frees the control with everything inside it, children first.
  void FreeTree(solvan::ui::Control* control);

  solvan::ui::Control* panel_;
  solvan::screens::TScreenPanelBase* screen_panel_;  // the panel as a screen's, or null
  std::unique_ptr<TResourceStack> child_stack_;
  std::unique_ptr<TScreenActionList> actions_;
  TXMLDocument screen_document_;
  TXMLDocument template_document_;
};
