#include "media/library_module/media_module_class.h"

#include <cctype>

#include "foundation/objects/intf_object.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "platform/oleauto/oleauto.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::ItemValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;

namespace solvan::mediamodules {

namespace {

std::string ToText(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return {};
  try {
    return VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    return {};
  }
}

// A missing value reads as empty text.

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

bool Flag(HRESULT hr, const VARIANT_BOOL& value) {
  OleCheck(hr);
  return value != VARIANT_FALSE;
}

ComPtr<ISolvanControl> FindControl(ISolvanScreen* screen, const std::string& name) {
  ComPtr<ISolvanControl> control;
  if (screen && FAILED(screen->get_Controls(name, control.put()))) control = nullptr;
  return control;
}

// Null when the screen lacks the control or it is of another kind.
template <class I>
ComPtr<I> ControlAs(ISolvanScreen* screen, const std::string& name) {
  ComPtr<ISolvanControl> control = FindControl(screen, name);
  return control ? control.As<I>() : nullptr;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

constexpr const char* kLibrary = "library";
constexpr const char* kSearch = "search";
constexpr const char* kSearchResults = "search-results";

}  // namespace

TMediaModuleClass::TMediaModuleClass(ISolvanSystem* system) : system_(system) {}

void TMediaModuleClass::ReadSettings(ISolvanItem* settings) {
  if (!settings) return;
  default_image_ = ItemText(settings, "default-image");
  blank_tag_text_ = ItemText(settings, "unknown-text");
  detail_screen_ = ItemText(settings, "detail-screen");
  subtitle_tag_ = ItemText(settings, "subtitle-tag");
  default_view_ = ItemText(settings, "default-view");
  launcher_rules_ = ItemText(settings, "launcher");
  skip_single_ = VarToBoolDef(ItemValue(settings, "skip-single", Variant(true)), true);
  select_plays_ = VarToBoolDef(ItemValue(settings, "select-plays", Variant(false)), false);
  play_action_ = ToText(ItemValue(settings, "play-action", Variant("play")));
  detail_screen_tag_ = ToText(ItemValue(settings, "detail-screen-tag", Variant("")));
  delete_to_recycle_bin_ = VarToBoolDef(ItemValue(settings, "delete-recyclebin", Variant(false)), false);
}

void TMediaModuleClass::LoadState(ISolvanItem* state) {
  if (!state) return;
  search_type_ = ToText(ItemValue(state, "media.search-type", Variant("contains")));
  search_tag_ = ToText(ItemValue(state, "media.search-tag", Variant("<all>")));
}

// The search type is what the screen action shows: the user changes it there.
void TMediaModuleClass::SaveState(ISolvanItem* state) {
  if (!state) return;
  if (main_screen_) OleCheck(main_screen_->get_ActionState("search-type", &search_type_));
  Put(state, "media.search-type", Variant(search_type_));
  Put(state, "media.search-tag", Variant(search_tag_));
}

bool TMediaModuleClass::Start(ISLSection* section, ISolvanScreen* screen) {
  starting_ = true;
  section_ = ComPtr<ISLSection>(section);
  main_screen_ = ComPtr<ISolvanScreen>(screen);
  if (!section_ || !main_screen_) return false;

  ISolvanScreen* s = main_screen_.get();
  views_ = ControlAs<ISolvanViews>(s, "views");
  pages_ = ControlAs<ISolvanPages>(s, "pages");
  search_label_ = ControlAs<ISolvanLabel>(s, "search-label");
  search_results_ = ControlAs<ISolvanMenu>(s, "search-results");
  search_tags_menu_ = ControlAs<ISolvanMenu>(s, "search-tags-menu");
  views_updown_ = ControlAs<ISolvanUpDown>(s, "views-updown");

  OleCheck(s->put_ActionState("search-type", search_type_));
  FillSearchTags();

  OleCheck(section_->CreateNavigator(navigator_.put()));
  OleCheck(navigator_->put_UnknownText(blank_tag_text_));
  OleCheck(navigator_->put_DefaultMode("list"));

  int32_t view_count = 0;
  OleCheck(section_->get_ViewCount(&view_count));
  if (views_updown_) {
    try {
      if (view_count > 1) {
        for (int32_t i = 0; i < view_count; ++i) {
          ComPtr<ISLView> view;
          OleCheck(section_->get_Views(i, view.put()));
          std::string name;
          OleCheck(view->get_Name(&name));
          ComPtr<ISolvanItem> entry;
          OleCheck(views_updown_->Add(entry.put()));
          Put(entry.get(), "caption", Variant(name));
        }
      } else if (ComPtr<ISolvanControl> cell = FindControl(s, "updown-cell")) {
        OleCheck(cell->put_Visible(VARIANT_FALSE));
      }
    } catch (...) {
      // The second way into the views is a convenience only.
    }
  }

  // Entered before the skip-single setting applies: the navigator's own
  // default (skipping) holds while it goes in.
  if (!default_view_.empty()) {
    try {
      for (int32_t i = 0; i < view_count; ++i) {
        ComPtr<ISLView> view;
        OleCheck(section_->get_Views(i, view.put()));
        std::string name;
        OleCheck(view->get_Name(&name));
        if (name != default_view_) continue;
        if (views_updown_) OleCheck(views_updown_->put_SelectedIndex(i));
        VARIANT_BOOL entered = VARIANT_FALSE;
        OleCheck(navigator_->Select(i, &entered));
        break;
      }
    } catch (...) {
      // A view that cannot be entered leaves the list at the top.
    }
  }

  OleCheck(navigator_->put_ViewsMode("view"));
  OleCheck(navigator_->put_DefaultImage(default_image_));
  OleCheck(navigator_->put_SkipSingle(solvan::oleauto::ToVariantBool(skip_single_)));
  if (views_) OleCheck(views_->put_Navigator(navigator_.get()));

  UpdateScreen();
  OleCheck(system_->AddSubjectMask("media-module.refresh"));
  OleCheck(system_->AddSubjectMask("media-module.change-tag"));
  return true;
}

void TMediaModuleClass::HandleMessage(ISolvanSystem*, ISolvanMessage* message, bool* pass_on) {
  *pass_on = true;
  const std::string subject = FoldedSubject(message);
  if (subject == "media-module.refresh") return Refresh(TextValue(message, "section"));
  if (subject == "media-module.change-tag") return ChangeTag(message);
  if (FromScreen(message, main_screen_.get())) {
    MainScreenMessage(message, subject);
    return;
  }
  ItemScreenMessage(message);
}

bool TMediaModuleClass::FromScreen(ISolvanMessage* message, ISolvanScreen* screen) const {
  VARIANT_BOOL yes = VARIANT_FALSE;
  return screen && Flag(message->IsFromScreen(screen, &yes), yes);
}

bool TMediaModuleClass::FromControl(ISolvanMessage* message, ISolvanControl* control) const {
  VARIANT_BOOL yes = VARIANT_FALSE;
  return control && Flag(message->IsFromControl(control, &yes), yes);
}

bool TMediaModuleClass::MainScreenMessage(ISolvanMessage* message, const std::string& subject) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  if (subject == "screen.show") {
    OleCheck(system_->RemoveSubjectMask("screen.show"));
    starting_ = false;
    return true;
  }
  if (Flag(message->IsAction(&yes), yes)) {
    ScreenAction(message);
    return true;
  }
  if (subject == "control.pages.show" && FromControl(message, pages_.get())) {
    UpdateActions();
    UpdateTitles();
    if (Page() == kSearch)
      if (ComPtr<ISolvanControl> keyboard = FindControl(main_screen_.get(), "search-keyboard"))
        OleCheck(keyboard->SetFocus());
    return true;
  }
  if (FromControl(message, FindControl(main_screen_.get(), "search-type-menu").get()) &&
      Flag(message->IsCommand("back", &yes), yes)) {
    FocusPrevious();
    return true;
  }
  if (navigator_ && FromControl(message, views_.get())) {
    static const TSubjectMask kEvents[] = {TSubjectMask("control.*.advanced"), TSubjectMask("control.*.back"),
                                           TSubjectMask("control.*.selection-changed"),
                                           TSubjectMask("control.*.jump-to-view")};
    if (Flag(message->IsCommand("back", &yes), yes)) {
      // The views control steps back itself while it can: this is the top.
      FocusPrevious();
      return true;
    }
    for (const TSubjectMask& mask : kEvents) {
      if (!mask.MatchesFolded(subject)) continue;
      ViewsEvent(message, subject);
      return true;
    }
    if (Flag(message->IsCommand("", &yes), yes)) {
      VARIANT_BOOL at_items = VARIANT_FALSE;
      if (Flag(navigator_->get_AtItems(&at_items), at_items))
        OpenItem(views_.get(), UpperCase(TextValue(message, "command")));
      return true;
    }
  }
  if (SearchMessage(message)) return true;
  if (subject == "control.updown.selection-changed") {
    std::string source;
    OleCheck(message->get_SourceName(&source));
    if (source == "views-updown" && views_updown_ && navigator_ && !starting_) {
      Variant value;
      OleCheck(views_updown_->get_Value(&value));
      if (views_) OleCheck(views_->JumpToView(ToText(value)));
    }
    return true;
  }
  return false;
}

void TMediaModuleClass::ScreenAction(ISolvanMessage* message) {
  const std::string action = TextValue(message, "action");
  const std::string state = TextValue(message, "state");
  if (SameText(action, "close")) {
    if (SameText(state, "close")) {
      OleCheck(system_->CloseMe());
    } else if (SameText(state, "back")) {
      const std::string page = Page();
      if (page == kLibrary) {
        VARIANT_BOOL moved = VARIANT_FALSE;
        if (views_ && Flag(views_->Back(&moved), moved)) UpdateScreen();
      } else if (page == kSearch) {
        ShowPage(kLibrary);
        UpdateTitles();
      } else if (page == kSearchResults) {
        ShowPage(kSearch);
        UpdateTitles();
      }
    }
  } else if (SameText(action, "search")) {
    if (navigator_) ShowPage(kSearch);
  } else if (SameText(action, "do-search")) {
    Search();
  } else if (SameText(action, "queue-video-view")) {
    QueueView();
  }
}

void TMediaModuleClass::ViewsEvent(ISolvanMessage*, const std::string&) {
  VARIANT_BOOL at_items = VARIANT_FALSE;
  int32_t entries = 0;
  if (Flag(navigator_->get_AtItems(&at_items), at_items) && (OleCheck(navigator_->get_EntryCount(&entries)), entries == 1) &&
      skip_single_)
    OpenItem(views_.get(), "SELECT");
  else
    UpdateScreen();
  if (ViewsCount() == 0) FocusPrevious();
}

void TMediaModuleClass::UpdateScreen() {
  if (!navigator_) return;
  PublishSelection();
  UpdateTitles();
  UpdateActions();
}

// Values of an earlier entry stay: each entry overwrites those it has.
void TMediaModuleClass::PublishSelection() {
  if (!navigator_ || !pages_ || !views_ || ViewsCount() == 0) return;
  try {
    ComPtr<ISolvanItem> entry;
    OleCheck(views_->get_Selected(entry.put()));
    if (!entry || Page() != kLibrary) return;
    ISolvanItem* data = Data();
    int32_t count = 0;
    OleCheck(entry->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(entry->get_Names(i, &name));
      Variant value;
      OleCheck(entry->get_Values(Variant(name), &value));
      Put(data, "selected." + name, value);
    }
  } catch (...) {
    // The selected values are shown, never needed.
  }
}

void TMediaModuleClass::UpdateTitles() {
  ISolvanItem* data = Data();
  std::string icon, caption;
  OleCheck(system_->get_MenuItemImage(&icon));
  Put(data, "icon", Variant(icon));
  const std::string page = Page();
  OleCheck(system_->get_MenuItemCaption(&caption));
  if (page == kLibrary) {
    VARIANT_BOOL flag = VARIANT_FALSE;
    std::string title = caption, subtitle;
    if (navigator_ && !Flag(navigator_->get_AtViews(&flag), flag)) {
      std::string own, parent;
      OleCheck(navigator_->get_Title(&own));
      OleCheck(navigator_->get_ParentTitle(&parent));
      if (!parent.empty()) {
        title = own;
        subtitle = parent;
      } else {
        subtitle = own;
      }
    }
    Put(data, "title", Variant(title));
    Put(data, "subtitle", Variant(subtitle));
    if (navigator_ && Flag(navigator_->get_AtItems(&flag), flag)) {
      std::string image;
      OleCheck(navigator_->get_SelectedImage(&image));
      if (!image.empty()) Put(data, "icon", Variant(image));
    }
  } else if (page == kSearch || page == kSearchResults) {
    std::string subtitle;
    OleCheck(system_->Translate(page == kSearch ? "Search" : "Search results", &subtitle));
    Put(data, "title", Variant(caption));
    Put(data, "subtitle", Variant(subtitle));
  }
}

void TMediaModuleClass::UpdateActions() {
  if (!pages_) return;
  const std::string page = Page();
  std::string close = "back";
  VARIANT_BOOL at_top = VARIANT_FALSE;
  if (page == kLibrary && (!navigator_ || Flag(navigator_->get_AtTop(&at_top), at_top))) close = "close";
  ISolvanScreen* s = main_screen_.get();
  OleCheck(s->put_ActionState("close", close));
  using solvan::oleauto::ToVariantBool;
  OleCheck(s->put_ActionVisible("search", ToVariantBool(page == kLibrary)));
  OleCheck(s->put_ActionVisible("search-type", ToVariantBool(page == kSearch)));
  OleCheck(s->put_ActionVisible("do-search", ToVariantBool(page == kSearch)));
  OleCheck(s->put_ActionVisible("queue-video-view", ToVariantBool(page == kLibrary || page == kSearchResults)));
}

void TMediaModuleClass::Refresh(const std::string& section_name) {
  if (!section_name.empty()) {
    std::string browsed;
    if (navigator_) OleCheck(navigator_->get_SectionName(&browsed));
    if (!SameText(section_name, browsed)) return;
  }
  if (views_ && navigator_) {
    OleCheck(system_->LogDebug("Refreshing views"));
    OleCheck(navigator_->Refresh());
    OleCheck(views_->Refresh());
    UpdateScreen();
  }
  if (Page() == kSearchResults) {
    OleCheck(system_->LogDebug("Redoing search"));
    Search();
  }
  if (details_screen_) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (Flag(details_screen_->get_Visible(&visible), visible)) UpdateDetails();
  }
  if (views_ && ViewsCount() == 0) {
    OleCheck(system_->LogDebug("The views have zero items, going back"));
    VARIANT_BOOL moved = VARIANT_FALSE;
    OleCheck(views_->Back(&moved));
    UpdateScreen();
  }
  int32_t results = 0;
  if (Page() == kSearchResults && search_results_ && (OleCheck(search_results_->get_Count(&results)), results == 0)) {
    OleCheck(system_->LogDebug("The search results have zero items, going back to search"));
    ShowPage(kSearch);
  }
}

std::string TMediaModuleClass::Page() const {
  std::string page;
  if (pages_) OleCheck(pages_->get_Page(&page));
  return page;
}

void TMediaModuleClass::ShowPage(const std::string& page) {
  if (pages_) OleCheck(pages_->put_Page(page));
}

int32_t TMediaModuleClass::ViewsCount() const {
  int32_t count = 0;
  if (views_) OleCheck(views_->get_Count(&count));
  return count;
}

void TMediaModuleClass::FocusPrevious() { OleCheck(main_screen_->FocusPrevious()); }

ISolvanItem* TMediaModuleClass::Data() const {
  ComPtr<ISolvanItem> data;
  OleCheck(main_screen_->get_Data(data.put()));
  return data.get();  // the screen keeps its data item
}

// Items, details, search and tag editing are not built yet: these hooks are
// called where their work belongs and do nothing.
void TMediaModuleClass::FillSearchTags() {}
// Leaves a trace, so that where an item would open can be seen in the debug log.
void TMediaModuleClass::OpenItem(ISolvanMenu*, const std::string& command) {
  OleCheck(system_->LogDebug("Open item: " + command));
}
bool TMediaModuleClass::SearchMessage(ISolvanMessage*) { return false; }
void TMediaModuleClass::Search() {}
void TMediaModuleClass::QueueView() {}
bool TMediaModuleClass::ItemScreenMessage(ISolvanMessage*) { return false; }
void TMediaModuleClass::UpdateDetails() {}
void TMediaModuleClass::ChangeTag(ISolvanMessage*) {}

}  // namespace solvan::mediamodules
