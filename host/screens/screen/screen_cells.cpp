/*
 * Builds a screen's control tree from its XML file. Create makes the root cells control with its
 * own child resource stack, then Load finds and parses the file, adds the screen's resources,
 * reads padding, actions, feeds and events, and builds the cells. With a template, the cells come
 * from the template document: the screen edits its attributes first, then removes controls and
 * fills the cells kept in Placeholders. BuildCells and BuildCellContent call each other down the
 * XML and share one owner panel, one resource stack and one action list. An exception that leaves
 * Load makes Create free what was made.
 */
#include "host/screens/screen/screen_cells.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/pages_control.h"
#include "host/screens/controls/theme_access.h"
#include "host/screens/resources/resource_stack.h"
#include "host/screens/xml/conditional_xml.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::Trim;
using solvan::screens::CopyDocument;
using solvan::screens::FindControlType;
using solvan::screens::LoadEvents;
using solvan::screens::ParseXMLFile;
using solvan::screens::XMLDocCache;

namespace ui = solvan::ui;
using solvan::controls::ItemHas;
using solvan::controls::ElementAttribute;
using solvan::controls::ItemText;

namespace {

bool IsElement(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

xmlNode* FirstChild(xmlNode* parent, const char* name) {
  // A null parent gives null, so the result of one lookup can be the parent of the next without a
  // test between them.
  if (parent == nullptr) return nullptr;
  for (xmlNode* n = parent->children; n != nullptr; n = n->next)
    if (IsElement(n, name)) return n;
  return nullptr;
}

std::string WithExtension(const std::string& name, const std::string& ext) {
  // A name with an extension of its own is kept: "main" becomes "main.screen", while "main.v2"
  // stays "main.v2".
  return ExtractWideFileExt(name).empty() ? name + ext : name;
}

std::unique_ptr<TDictionary> AttributeItem(TResourceStack* stack, xmlNode* element) {
  auto item = TDictionary::CreateUncounted();
  solvan::controls::ReadAttributeItem(stack, element, *item);
  return item;
}

// The document of a screen or template file: from the program's cache, or
// parsed and resolved here. Raises the parser's reason.
TXMLDocument LoadDocument(const std::string& file, TResourceStack* stack) {
  // The theme's properties decide the conditional parts of the XML, both in the cache's answer and
  // in the parse below.
  ISolvanItem* condition = stack != nullptr ? stack->ThemeProperties() : nullptr;
  if (TXMLDocCache* cache = XMLDocCache()) return cache->GetDocument(file, condition);
  TXMLDocument doc = ParseXMLFile(file);
  ProcessXML(doc.get(), condition);
  return doc;
}

// The nodes an XPath expression selects in a document; empty for a bad expression.
std::vector<xmlNode*> Select(xmlDocPtr doc, const std::string& expression) {
  std::vector<xmlNode*> out;
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  if (context == nullptr) return out;
  // A bad expression in a screen file is skipped without noise on stderr.
  context->error = [](void*, xmlErrorPtr) {};
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), context);
  // An expression may also yield a number or a string; such a result has no node set and counts as
  // nothing selected.
  if (result != nullptr && result->nodesetval != nullptr)
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(result->nodesetval->nodeTab[i]);
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return out;
}

void Descendants(ui::Control* c, std::set<ui::Control*>& out) {
  // The control itself belongs to the set, so a cell that is removed directly is found as well as
  // one deep inside.
  out.insert(c);
  for (ui::Control* child : c->Children()) Descendants(child, out);
}

}  // namespace

std::string solvan::screens::ProposedScreenFile(const std::string& plugin_folder, const std::string& name) {
  return ResolveRelativePath(plugin_folder, WithExtension(name, ".screen"));
}

TScreenCells::TScreenCells(ui::Control* panel, std::unique_ptr<TResourceStack> child_stack)
    : TCellsControl(panel, nullptr, child_stack.get()),
      panel_(panel),
      screen_panel_(dynamic_cast<solvan::screens::TScreenPanelBase*>(panel)),
      child_stack_(std::move(child_stack)),
      actions_(std::make_unique<TScreenActionList>()) {
  // The base class was given the raw stack pointer before child_stack_ took ownership, which works
  // because bases are initialized ahead of members. The action list exists only now, so the root
  // gets it here.
  ScreenActions = actions_.get();
}

TScreenCells::~TScreenCells() = default;

TScreenCells* TScreenCells::Create(ui::Control* panel, bool use_padding, ISolvanLog* debug_log,
                                   const std::string& owner_background, const std::string& fallback_background,
                                   const std::string& screen_file_name, TResourceStack* theme_stack) {
  if (panel == nullptr || theme_stack == nullptr) throw std::invalid_argument("A screen needs a panel and a theme");
  // Components the panel already had stay out of the clean-up below, which deletes only down to
  // this count.
  const size_t before = panel->Components().size();
  auto* cells = TBaseControl::Create<TScreenCells>(panel, TResourceStack::CreateChild(*theme_stack));
  try {
    cells->SetParent(panel);
    // The panel hears of the root before Load reports the controls inside it.
    cells->Inserted(cells);
    cells->Load(use_padding, debug_log, owner_background, fallback_background, screen_file_name);
  } catch (...) {
    // Newest first: contents go before the cells that hold them.
    while (panel->Components().size() > before) delete panel->Components().back();
    throw;
  }
  return cells;
}

void TScreenCells::Log(ISolvanLog* log, const std::string& text) {
  if (log != nullptr) log->Write(text);
}

void TScreenCells::Inserted(TBaseControl* control) {
  // On a plain panel, one that is no TScreenPanelBase, the controls are built without being
  // attached to a screen.
  if (screen_panel_ != nullptr) screen_panel_->ControlInserted(control);
}

void TScreenCells::Load(bool use_padding, ISolvanLog* debug_log, const std::string& owner_background,
                        const std::string& fallback_background, const std::string& screen_file_name) {
  TResourceStack* stack = child_stack_.get();
  FindScreenFile(*stack, screen_file_name, ScreenFile);
  // When the search finds nothing, the given name is tried as it stands, so the error below still
  // names a file.
  if (ScreenFile.empty()) ScreenFile = screen_file_name;
  Log(debug_log, Format("Loading screen from \"%s\"", {ScreenFile}));
  try {
    screen_document_ = LoadDocument(ScreenFile, stack);
  } catch (const std::exception& e) {
    throw std::runtime_error(Format("Failed to load screen from \"%s\" : %s", {ScreenFile, std::string(e.what())}));
  }
  xmlNode* root = xmlDocGetRootElement(screen_document_.get());

  std::unique_ptr<TDictionary> item = AttributeItem(stack, root);
  std::string focus = ItemText(item.get(), "first_focus");
  // The order is kept, since showing the screen tries these names from first to last. "user,
  // ,pass" gives "user" and "pass"; the blank entry is dropped.
  for (std::string token; ExtractToken(focus, ",", token);) {
    token = Trim(token);
    if (!token.empty()) FirstFocus.push_back(token);
  }

  if (std::string resources = ItemText(item.get(), "resources"); !resources.empty()) {
    try {
      std::string path;
      // Resolved against the name the caller gave, not against the file that was found for it.
      resources = ResolveRelativePath(screen_file_name, WithExtension(resources, ".resources"));
      FindResourcesFile(*stack, resources, path);
      // A resource file that does not exist is passed over without a log line. The error code form
      // keeps the file test itself from raising.
      if (std::error_code ec; !path.empty() && std::filesystem::is_regular_file(path, ec)) {
        stack->AddScreenResources(path);
        Log(debug_log, Format("Loading screen resources from \"%s\"", {path}));
      }
    } catch (const std::exception& e) {
      // A broken resource file leaves the theme's resources in charge.
      Log(debug_log, Format("Screen resources ignored : %s", {std::string(e.what())}));
    }
  }

  const std::string screen_background = Trim(ItemText(item.get(), "background_image"));
  if (use_padding) {
    // The screen's own attribute wins over the theme variable, and with neither the padding is 0.
    // With a theme variable screen-xpad of 0.05 and no xpad attribute, XPad becomes 0.05.
    auto pad = [&](const char* attribute, const char* variable) {
      if (ItemHas(item.get(), attribute)) return StrToFloatDot(ItemText(item.get(), attribute));
      const Variant v = stack->GetVariable(variable);
      return v.IsEmpty() || v.IsNull() ? 0.0 : StrToFloatDot(Trim(VariantToString(v)));
    };
    XPad = pad("xpad", "screen-xpad");
    YPad = pad("ypad", "screen-ypad");
  }

  // Runs for the screen root and, with a template, again for the template root. Both add to the
  // same action list and feeds, so the screen's feeds come before the template's.
  auto load_lists = [&](xmlNode* from) {
    if (xmlNode* a = FirstChild(from, "actions")) actions_->LoadActions(stack, a);
    for (xmlNode* n = from->children; n != nullptr; n = n->next)
      if (IsElement(n, "action_list")) actions_->LoadActionList(n);
    DataFeeds.Load(FirstChild(from, "datafeeds"));
  };
  load_lists(root);
  // Events are read from the screen document alone; those of a template are not loaded.
  LoadEvents(stack, FirstChild(root, "events"), Events);

  std::string template_background;
  const std::string template_name = Trim(ItemText(item.get(), "template"));
  if (template_name.empty()) {
    BuildCells(this, root);
  } else {
    std::string template_file;
    FindTemplateFile(*stack, ResolveRelativePath(screen_file_name, WithExtension(template_name, ".template")),
                     template_file);
    Log(debug_log, Format("Loading template from \"%s\"", {template_file}));
    try {
      template_document_ = LoadDocument(template_file, stack);
    } catch (const std::exception& e) {
      throw std::runtime_error(Format("Failed to load template file \"%s\" for screen \"%s\" : %s",
                                      {template_file, ScreenFile, std::string(e.what())}));
    }
    // The cached template stays as read: this screen's edits go to its own copy.
    if (!Select(screen_document_.get(), "//template/change-attribute").empty()) {
      template_document_ = CopyDocument(template_document_);
      ApplyTemplateEdits(screen_document_.get(), template_document_.get());
    }
    // Fetched after the edits, because they may have replaced the document by a copy; a root taken
    // earlier would belong to the unedited one.
    xmlNode* template_root = xmlDocGetRootElement(template_document_.get());
    std::unique_ptr<TDictionary> template_item = AttributeItem(stack, template_root);
    // The background is the one root attribute a template contributes. First focus, resources and
    // padding come from the screen's root.
    template_background = Trim(ItemText(template_item.get(), "background_image"));
    load_lists(template_root);
    BuildCells(this, template_root);

    // Removal needs the template's controls to exist, since they are looked up by name among the
    // panel's components.
    if (xmlNode* t = FirstChild(root, "template")) {
      for (xmlNode* r = t->children; r != nullptr; r = r->next) {
        if (!IsElement(r, "remove")) continue;
        const std::string name = ElementAttribute(r, "control");
        if (name.empty()) continue;
        ui::Control* victim = panel_->FindComponent(name);
        // The root is spared: freeing it here would destroy the object whose Load is running.
        if (victim == nullptr || victim == this) continue;
        std::set<ui::Control*> going;
        Descendants(victim, going);
        // Entries for cells inside the doomed tree must go first, or the steps below would fill or
        // free a cell that no longer exists.
        std::erase_if(Placeholders, [&](const auto& p) { return going.count(p.second) != 0; });
        FreeTree(victim);
      }
    }
    for (xmlNode* p = root->children; p != nullptr && !Placeholders.empty(); p = p->next) {
      if (!IsElement(p, "placeholder")) continue;
      auto it = Placeholders.find(ElementAttribute(p, "dest"));
      if (it == Placeholders.end()) continue;
      TCellControl* cell = it->second;
      // Taken out before the content is built, because that content may declare placeholders too,
      // even one of the same name, and emplace would refuse it while the old entry stands.
      Placeholders.erase(it);
      BuildCellContent(cell, p);
      // The attributes on the screen's placeholder element are applied to the template's cell, so
      // a screen can adjust the cell it fills.
      std::unique_ptr<TDictionary> cell_item = AttributeItem(stack, p);
      cell->ApplyProperties(cell_item.get());
    }
    // A placeholder the screen left unfilled takes its whole cell with it, not just the content.
    for (auto& [name, cell] : Placeholders) FreeTree(cell);
    Placeholders.clear();
  }

  // The first name that is not empty wins, in this order: screen, owner, template, fallback. If
  // the screen and owner name none and the template says "wall", "wall" is used and the fallback
  // is not looked at.
  for (const std::string* candidate : std::initializer_list<const std::string*>{
           &screen_background, &owner_background, &template_background, &fallback_background}) {
    if (!candidate->empty()) {
      SetBackgroundImage(*candidate);
      return;
    }
  }
  SetBackgroundImage("background-img");
}

void TScreenCells::BuildCells(TCellsControl* cells, xmlNode* element) {
  cells->ScreenActions = actions_.get();
  xmlNode* layout = FirstChild(element, "cells");
  if (layout == nullptr) return;
  // Anything but the exact text "cols" stacks the cells vertically, a missing attribute included.
  cells->Vertical = ElementAttribute(layout, "orientation") != "cols";
  for (xmlNode* n = layout->children; n != nullptr; n = n->next) {
    if (IsElement(n, "cell")) {
      // The panel owns the cell, while AddCell places it in its container; the cell joins the
      // container before its content is built.
      auto* cell = TBaseControl::Create<TCellControl>(panel_, AttributeItem(child_stack_.get(), n), child_stack_.get());
      Inserted(cell);
      cell->ScreenActions = actions_.get();
      cells->AddCell(cell);
      BuildCellContent(cell, n);
    } else if (IsElement(n, "overlay")) {
      // Made counted, unlike the attribute items of controls, which are handed over as unique
      // pointers. This block's own reference ends with it.
      ComPtr<TDictionary> item = TDictionary::CreateCounted();
      solvan::controls::ReadAttributeItem(child_stack_.get(), n, *item);
      cells->AddOverlay(item.get());
    }
  }
}

void TScreenCells::BuildCellContent(TCellControl* cell, xmlNode* element) {
  // Text and comments before the first element are stepped over, and elements after that first one
  // are ignored.
  xmlNode* content = element->children;
  while (content != nullptr && content->type != XML_ELEMENT_NODE) content = content->next;
  if (content == nullptr) return;
  TResourceStack* stack = child_stack_.get();
  if (IsElement(content, "cells")) {
    auto* nested = TBaseControl::Create<TCellsControl>(panel_, nullptr, stack);
    Inserted(nested);
    nested->SetParent(cell);
    // Takes the enclosing element, not content, because BuildCells looks for the "cells" child
    // itself. A page element is passed in the same way below.
    BuildCells(nested, element);
  } else if (IsElement(content, "pages")) {
    // Pages are made here and not through a registered factory, so the type name, name and action
    // list that CreateControl would set are set by hand.
    auto* pages = TBaseControl::Create<TPagesControl>(panel_, AttributeItem(stack, content), stack);
    Inserted(pages);
    pages->SetParent(cell);
    pages->SetAlign(ui::Align::Client);
    pages->TypeName = "pages";
    pages->SetName(ElementAttribute(content, "name"));
    pages->ScreenActions = actions_.get();
    for (xmlNode* p = content->children; p != nullptr; p = p->next) {
      if (!IsElement(p, "page")) continue;
      auto* page = TBaseControl::Create<TCellsControl>(panel_, nullptr, stack);
      Inserted(page);
      pages->AddPage(ElementAttribute(p, "name"), page);
      BuildCells(page, p);
    }
  } else if (IsElement(content, "include")) {
  } else if (IsElement(content, "placeholder")) {
    // The first cell of a name keeps it: emplace ignores a later duplicate, and letter case makes
    // no difference to the key.
    Placeholders.emplace(ElementAttribute(content, "name"), cell);
  } else {
    CreateControl(cell, content);
  }
}

TBaseControl* TScreenCells::CreateControl(TCellControl* cell, xmlNode* element) {
  const std::string type_name = reinterpret_cast<const char*>(element->name);
  TControlFactory factory = FindControlType(type_name);
  // One unknown element fails the whole screen, since nothing between here and Create catches
  // this.
  if (factory == nullptr) throw std::runtime_error(Format("Unknown control type \"%s\"", {type_name}));
  TBaseControl* control = factory(panel_, AttributeItem(child_stack_.get(), element), child_stack_.get());
  try {
    Inserted(control);
    control->SetParent(cell);
    control->SetAlign(ui::Align::Client);
    control->TypeName = type_name;
    control->SetName(ItemText(control->Properties(), "name"));
    control->ScreenActions = actions_.get();
    // Comes last, so that the control reads its child elements with its parent, name and action
    // list already in place.
    control->LoadChildNodes(element);
  } catch (...) {
    // Deleted here, newest first, before Create frees the components that are left.
    delete control;
    throw;
  }
  return control;
}

void TScreenCells::ApplyTemplateEdits(xmlDocPtr screen, xmlDocPtr template_document) {
  if (screen == nullptr || template_document == nullptr) return;
  try {
    for (xmlNode* edit : Select(screen, "//template/change-attribute")) {
      try {
        const std::string xpath = Trim(ElementAttribute(edit, "xpath"));
        if (xpath.empty()) continue;
        const std::string value = ElementAttribute(edit, "new-value");
        // The expression is evaluated when its edit's turn comes, so a later edit sees what
        // earlier ones wrote. With the xpath //cell[@name='head']/@size and the new value 60, a
        // head cell of size 40 is built with size 60.
        for (xmlNode* n : Select(template_document, xpath)) {
          // An expression that selects elements or text changes nothing. The value is set through
          // the owning element, under the attribute's own namespace.
          if (n->type != XML_ATTRIBUTE_NODE || n->parent == nullptr) continue;
          auto* attr = reinterpret_cast<xmlAttr*>(n);
          xmlSetNsProp(attr->parent, attr->ns, attr->name, BAD_CAST value.c_str());
        }
      } catch (const std::exception&) {
        // One failed edit skips that edit only.
      }
    }
  } catch (const std::exception&) {
  }
}

void TScreenCells::FreeTree(ui::Control* control) {
  // A copy, because deleting a child takes it out of the parent's list while the loop is still
  // running.
  const std::vector<ui::Control*> children = control->Children();
  for (ui::Control* child : children) FreeTree(child);
  delete control;
}
