/*
 * Runs the screens of a media library browser: a main screen with library, search and result
 * pages, a details screen, and the delete and tag editing screens opened from the details. Start
 * binds the controls and sets up the navigator; from then on HandleMessage is the way in and sorts
 * messages by subject and then by the screen they came from. The views and the search results both
 * lead to OpenItem, which remembers the list it was given so that the details can step through it.
 * Deleting, changing a tag and closing the tag editor end in Refresh, which reads again what is on
 * display. ReadSettings and LoadState have to run before Start, and SaveState while the main
 * screen still answers.
 */
#include "media/library_module/media_module_class.h"

#include <gio/gio.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "foundation/objects/intf_object.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/slider.h"
#include "media/library_module/screen_names.h"
#include "platform/oleauto/oleauto.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::IntValue;
using solvan::kit::NewMessage;
using solvan::kit::Value;
using solvan::kit::ItemText;
using solvan::kit::ItemValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;

namespace solvan::mediamodules {

namespace {

// A value that cannot be converted gives empty text too, so an odd setting or state entry does not
// stop the module.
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

// Callers write the call and its output variable side by side, as in Flag(x->IsAction(&yes), yes).
// The value is taken by reference because the order in which arguments are evaluated is not fixed:
// it is read here, after the call has filled it. Passed by value, it could be copied too early.
bool Flag(HRESULT hr, const VARIANT_BOOL& value) {
  OleCheck(hr);
  return value != VARIANT_FALSE;
}

// A missing screen and a failed lookup both give null, which FromControl accepts and answers with
// false.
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

// The cast to unsigned char is required: toupper is undefined for the negative values a plain char
// may hold. It brings commands to one form, "select" to "SELECT", before they reach OpenItem and
// the launcher rules.
std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// These are the page names the screen's pages control reports and accepts, so they have to match
// the screen file.
constexpr const char* kLibrary = "library";
constexpr const char* kSearch = "search";
constexpr const char* kSearchResults = "search-results";
// Stored as "chosen" in the selected search tag's entry. ChooseSearchTag takes any non-empty value
// there as the mark.
constexpr const char* kChoiceImage = "choice-indicator-img";

}  // namespace

TMediaModuleClass::TMediaModuleClass(ISolvanSystem* system) : system_(system) {}

// Without settings the members keep the values they were constructed with.
void TMediaModuleClass::ReadSettings(ISolvanItem* settings) {
  if (!settings) return;
  default_image_ = ItemText(settings, "default-image");
  blank_tag_text_ = ItemText(settings, "unknown-text");
  detail_screen_ = ItemText(settings, "detail-screen");
  subtitle_tag_ = ItemText(settings, "subtitle-tag");
  default_view_ = ItemText(settings, "default-view");
  launcher_rules_ = ItemText(settings, "launcher");
  // The fallbacks from here on repeat the defaults of the module's property table; change both
  // together.
  skip_single_ = VarToBoolDef(ItemValue(settings, "skip-single", Variant(true)), true);
  select_plays_ = VarToBoolDef(ItemValue(settings, "select-plays", Variant(false)), false);
  play_action_ = ToText(ItemValue(settings, "play-action", Variant("play")));
  detail_screen_tag_ = ToText(ItemValue(settings, "detail-screen-tag", Variant("")));
  delete_to_recycle_bin_ = VarToBoolDef(ItemValue(settings, "delete-recyclebin", Variant(false)), false);
}

// On a first run, with nothing saved, searches look for the text anywhere and in every field.
// Start passes the type to the screen and looks the tag up in the tag menu.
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
  // ChooseSearchTag keeps this member current, so the screen need not be asked.
  Put(state, "media.search-tag", Variant(search_tag_));
}

// Returns false without a section or a screen, before any control is looked up.
bool TMediaModuleClass::Start(ISLSection* section, ISolvanScreen* screen) {
  // Stays true until the first "screen.show". Meanwhile a selection change of the view chooser is
  // taken for Start's own doing and does not jump to a view.
  starting_ = true;
  section_ = ComPtr<ISLSection>(section);
  main_screen_ = ComPtr<ISolvanScreen>(screen);
  if (!section_ || !main_screen_) return false;

  ISolvanScreen* s = main_screen_.get();
  // Any of these may come back null. A screen without one of the controls loses the feature behind
  // it, and Start carries on.
  views_ = ControlAs<ISolvanViews>(s, "views");
  pages_ = ControlAs<ISolvanPages>(s, "pages");
  search_label_ = ControlAs<ISolvanLabel>(s, "search-label");
  search_results_ = ControlAs<ISolvanMenu>(s, "search-results");
  search_tags_menu_ = ControlAs<ISolvanMenu>(s, "search-tags-menu");
  views_updown_ = ControlAs<ISolvanUpDown>(s, "views-updown");

  // From here on the screen's action holds the search type: Search and SaveState read it back from
  // there.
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
        // Entries are added in the section's order, so an index in the chooser is also the index
        // of the view. The default view below relies on that.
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
        // With a single view, or none, there is nothing to choose and the whole cell is hidden.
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
        // The name has to match exactly, upper and lower case included. The first match is
        // entered; without a match the navigator stays at the list of views.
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
  // The control gets the navigator only when it is fully set up, with the default view already
  // entered; UpdateScreen then reads the selection through the control.
  if (views_) OleCheck(views_->put_Navigator(navigator_.get()));

  UpdateScreen();
  // Other parts of the program can send these two at any time, so they are subscribed last, when
  // the navigator and controls they work on exist.
  OleCheck(system_->AddSubjectMask("media-module.refresh"));
  OleCheck(system_->AddSubjectMask("media-module.change-tag"));
  return true;
}

void TMediaModuleClass::HandleMessage(ISolvanSystem*, ISolvanMessage* message, bool* pass_on) {
  *pass_on = true;
  // The folded subject is what makes the comparisons with lower-case literals here and in
  // MainScreenMessage work.
  const std::string subject = FoldedSubject(message);
  // These two subjects are taken before the sender is looked at, because they need not come from
  // one of this object's screens.
  if (subject == "media-module.refresh") return Refresh(TextValue(message, "section"));
  if (subject == "media-module.change-tag") return ChangeTag(message);
  if (FromScreen(message, main_screen_.get())) {
    MainScreenMessage(message, subject);
    return;
  }
  ItemScreenMessage(message);
}

// A null screen never counts as the sender. The details, confirmation and tag editing pointers are
// null while unused, so callers can ask about them without checking first.
bool TMediaModuleClass::FromScreen(ISolvanMessage* message, ISolvanScreen* screen) const {
  VARIANT_BOOL yes = VARIANT_FALSE;
  return screen && Flag(message->IsFromScreen(screen, &yes), yes);
}

bool TMediaModuleClass::FromControl(ISolvanMessage* message, ISolvanControl* control) const {
  VARIANT_BOOL yes = VARIANT_FALSE;
  return control && Flag(message->IsFromControl(control, &yes), yes);
}

// The first test that fits takes the message, so the order of the tests is part of the behaviour.
// True means the message was recognised, even if nothing was done about it.
bool TMediaModuleClass::MainScreenMessage(ISolvanMessage* message, const std::string& subject) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  if (subject == "screen.show") {
    // Only the first showing matters: it ends the start-up phase, and without the mask later
    // showings are not asked for.
    OleCheck(system_->RemoveSubjectMask("screen.show"));
    starting_ = false;
    return true;
  }
  if (Flag(message->IsAction(&yes), yes)) {
    ScreenAction(message);
    return true;
  }
  // Runs after a page change whoever caused it, so ShowPage itself only has to switch the page.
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
    // Built once, on first use. The star stands for the control's part of the subject, and the
    // patterns are in lower case to suit the folded subject.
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
    // An empty name asks for any command, which is why "back" has to be tested above. At the
    // levels over the items the command is taken without effect here; only an item can be opened.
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
    // The index Start sets for the default view must not cause a second jump, hence the test of
    // starting_. Messages of any other up-down control are taken and ignored.
    if (source == "views-updown" && views_updown_ && navigator_ && !starting_) {
      Variant value;
      OleCheck(views_updown_->get_Value(&value));
      if (views_) OleCheck(views_->JumpToView(ToText(value)));
    }
    return true;
  }
  return false;
}

// The "close" action has two states, set by UpdateActions: "close" leaves the module, while "back"
// goes one step back. The state sent with the message decides between them.
void TMediaModuleClass::ScreenAction(ISolvanMessage* message) {
  const std::string action = TextValue(message, "action");
  const std::string state = TextValue(message, "state");
  if (SameText(action, "close")) {
    if (SameText(state, "close")) {
      OleCheck(system_->CloseMe());
    } else if (SameText(state, "back")) {
      const std::string page = Page();
      // Back leads from the results to the search page, from there to the library page, and within
      // the library one level up. Titles are redone only if the views really moved.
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
  // The comma first makes the checked call and then compares, so the entries are counted only at
  // the items level. With skip_single_ on, a list of one item opens it at once as if selected,
  // which plays it when select_plays_ is set.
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
  // An empty list has no selection to publish, so the earlier values stay in place.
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
      // The prefix keeps an entry's values apart from the screen's own: its "caption" becomes
      // "selected.caption" and cannot overwrite the title or icon.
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
  // The menu item's icon is set anew each time, so the picture of a selected item, put in further
  // down, disappears again once the user leaves the items.
  Put(data, "icon", Variant(icon));
  const std::string page = Page();
  OleCheck(system_->get_MenuItemCaption(&caption));
  if (page == kLibrary) {
    VARIANT_BOOL flag = VARIANT_FALSE;
    std::string title = caption, subtitle;
    // Say the menu caption is Videos. At the list of views the title is Videos with no subtitle.
    // In the view By name, which has no parent title, the title stays Videos and the subtitle is
    // By name. One level deeper, at A, the title is A and the subtitle By name.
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
  // Only the top of the library page, or a library page without a navigator, offers "close";
  // everywhere else the action means "back". ScreenAction gets this state back with the message.
  if (page == kLibrary && (!navigator_ || Flag(navigator_->get_AtTop(&at_top), at_top))) close = "close";
  ISolvanScreen* s = main_screen_.get();
  OleCheck(s->put_ActionState("close", close));
  using solvan::oleauto::ToVariantBool;
  OleCheck(s->put_ActionVisible("search", ToVariantBool(page == kLibrary)));
  OleCheck(s->put_ActionVisible("search-type", ToVariantBool(page == kSearch)));
  OleCheck(s->put_ActionVisible("do-search", ToVariantBool(page == kSearch)));
  OleCheck(s->put_ActionVisible("queue-video-view", ToVariantBool(page == kLibrary || page == kSearchResults)));
}

// An empty name stands for whatever section is being browsed. A name that differs from the
// navigator's section ends the call, so changes elsewhere cost nothing here.
void TMediaModuleClass::Refresh(const std::string& section_name) {
  if (!section_name.empty()) {
    std::string browsed;
    if (navigator_) OleCheck(navigator_->get_SectionName(&browsed));
    if (!SameText(section_name, browsed)) return;
  }
  if (views_ && navigator_) {
    OleCheck(system_->LogDebug("Refreshing views"));
    // The navigator comes before the control that shows its entries; the other way round the
    // control would draw the old ones.
    OleCheck(navigator_->Refresh());
    OleCheck(views_->Refresh());
    UpdateScreen();
  }
  // The search is repeated with the text, type and tag now set on the screen.
  if (Page() == kSearchResults) {
    OleCheck(system_->LogDebug("Redoing search"));
    Search();
  }
  if (details_screen_) {
    VARIANT_BOOL visible = VARIANT_FALSE;
    // Only a details screen on display is brought up to date. UpdateDetails may let go of it if
    // the item no longer exists.
    if (Flag(details_screen_->get_Visible(&visible), visible)) UpdateDetails();
  }
  // Happens, for example, when the last item of a group was deleted: the views go up one level.
  if (views_ && ViewsCount() == 0) {
    OleCheck(system_->LogDebug("The views have zero items, going back"));
    VARIANT_BOOL moved = VARIANT_FALSE;
    OleCheck(views_->Back(&moved));
    UpdateScreen();
  }
  // Search leaves the page alone when it finds nothing, so a result list that has become empty is
  // noticed here and the user returns to the search page.
  int32_t results = 0;
  if (Page() == kSearchResults && search_results_ && (OleCheck(search_results_->get_Count(&results)), results == 0)) {
    OleCheck(system_->LogDebug("The search results have zero items, going back to search"));
    ShowPage(kSearch);
  }
}

// Without a pages control the name is empty. It then equals none of the page names, and code that
// depends on the page does nothing.
std::string TMediaModuleClass::Page() const {
  std::string page;
  if (pages_) OleCheck(pages_->get_Page(&page));
  return page;
}

void TMediaModuleClass::ShowPage(const std::string& page) {
  if (pages_) OleCheck(pages_->put_Page(page));
}

// A screen without the views control counts as one with no entries.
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

// ---- Items and the details screen ----

void TMediaModuleClass::OpenItem(ISolvanMenu* list, const std::string& command) {
  // Also covers the play action on a details screen whose list has been dropped by UpdateDetails:
  // there is no selection to play.
  if (!list) return;
  OleCheck(system_->LogDebug("Open item: " + command));
  // PLAY plays in every case, SELECT only with the setting. An empty command, as StepDetails
  // passes, does neither and skips the launcher rules: it just opens the details.
  const bool play = SameText(command, "PLAY") || (select_plays_ && SameText(command, "SELECT"));
  if (!launcher_rules_.empty() && !command.empty()) {
    ComPtr<ISolvanItem> selected;
    OleCheck(list->get_Selected(selected.put()));
    VARIANT_BOOL handled = VARIANT_FALSE;
    // With launcher rules, playing is the rules' business alone.
    if (Flag(system_->ExecuteRules(launcher_rules_, command, selected.get(), &handled), handled) || play) return;
  }
  // Kept for FillDetails, which reads the selected entry from this list, and for stepping to the
  // previous or next one.
  details_list_ = ComPtr<ISolvanMenu>(list);
  // When a tag names the screen, each item may want a different one, so the current screen is not
  // used again. Without that setting one details screen serves all items.
  if (!detail_screen_tag_.empty()) details_screen_ = nullptr;
  if (!details_screen_) {
    const std::string default_name = NormaliseScreenName(detail_screen_);
    std::string name = default_name;
    if (!detail_screen_tag_.empty()) {
      ComPtr<ISolvanItem> selected;
      OleCheck(list->get_Selected(selected.put()));
      name = TagScreenName(ItemText(selected.get(), detail_screen_tag_));
      if (name.empty()) name = default_name;
    }
    details_screen_ = OpenScreen(name);
    // A screen named by the tag may not exist, so the default is the second try. It is left out if
    // the default was the name that just failed.
    if (!details_screen_ && name != default_name) details_screen_ = OpenScreen(default_name);
    if (!details_screen_) return;
  }
  FillDetails();
  if (play) {
    // The details screen's own action plays the item, with its values.
    int32_t handle = 0;
    OleCheck(details_screen_->get_Handle(&handle));
    // Addressed to the handle of this one screen, which FillDetails has just filled. This path
    // returns before Show, so playing does not bring the details up.
    OleCheck(NewMessage(system_.get(), "screen.execute-action", {{"action", Variant(play_action_)}})->SendTo(handle));
    return;
  }
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  // With a single entry, stepping would come back to the same item.
  const VARIANT_BOOL several = solvan::oleauto::ToVariantBool(count > 1);
  OleCheck(details_screen_->put_ActionVisible("previous", several));
  OleCheck(details_screen_->put_ActionVisible("next", several));
  OleCheck(details_screen_->Show());
}

ComPtr<ISolvanScreen> TMediaModuleClass::OpenScreen(const std::string& name) const {
  ComPtr<ISolvanScreen> screen;
  if (name.empty() || FAILED(system_->NewScreen(name, nullptr, screen.put()))) return nullptr;
  return screen;
}

// The entry comes from the list while there is one, and otherwise from detail_item_, which
// UpdateDetails fills for an item that has dropped out of the list. With no entry the screen keeps
// its values.
void TMediaModuleClass::FillDetails() {
  if (!details_screen_) return;
  ComPtr<ISolvanItem> entry;
  if (details_list_)
    OleCheck(details_list_->get_Selected(entry.put()));
  else
    entry = detail_item_;
  if (!entry) return;
  ISolvanScreen* s = details_screen_.get();
  ComPtr<ISolvanItem> data = DetailsData();
  OleCheck(s->BeginUpdate());
  try {
    // Cleared first so that no tag of the item shown before remains. The values below are put
    // after the copy and therefore win over tags of the same name, such as an item's own "title".
    OleCheck(data->Clear());
    OleCheck(data->CopyFrom(entry.get()));
    Put(data.get(), "title", ItemValue(entry.get(), "caption", Variant("")));
    Put(data.get(), "subtitle", ItemValue(entry.get(), subtitle_tag_, Variant("")));
    std::string icon;
    OleCheck(system_->get_MenuItemImage(&icon));
    Put(data.get(), "icon", Variant(icon));
    Put(data.get(), "section", Variant(SectionName()));
  } catch (...) {
    // Every BeginUpdate needs its EndUpdate, on failure too. The result is not checked here, so
    // that the first error is the one passed on.
    s->EndUpdate();
    throw;
  }
  OleCheck(s->EndUpdate());
  int32_t count = 0;
  if (details_list_) OleCheck(details_list_->get_Count(&count));
  // This only hides the two actions; OpenItem is what shows them again for a longer list.
  if (count <= 1) {
    OleCheck(s->put_ActionVisible("previous", VARIANT_FALSE));
    OleCheck(s->put_ActionVisible("next", VARIANT_FALSE));
  }
  FillKeepUntil(data.get());
  FillResume(data.get());
}

// Kept until space is needed (0) or until the user deletes it (any other value).
void TMediaModuleClass::FillKeepUntil(ISolvanItem* data) {
  try {
    const std::string keep_until = ItemText(data, "keep_until");
    ISolvanScreen* s = details_screen_.get();
    OleCheck(s->put_ActionVisible("change-keepuntil", solvan::oleauto::ToVariantBool(!keep_until.empty())));
    if (keep_until.empty()) return;
    double value = 0;
    // "0" and "0.0" both read as zero and give the state for keeping until space is needed. Any
    // other number, and text that is no number, gives the one for keeping until the user deletes.
    const bool space = solvan::text::TryStrToFloatDot(keep_until, value) && value == 0;
    OleCheck(s->put_ActionState("change-keepuntil", space ? "change-keepuntilneeded" : "change-keepuntilidelete"));
  } catch (...) {
    // The rest of the details stays filled.
  }
}

// "resume-state" is the seconds, or a part index, a comma and the seconds.
void TMediaModuleClass::FillResume(ISolvanItem* data) {
  try {
    ComPtr<ISolvanSlider> slider = ControlAs<ISolvanSlider>(details_screen_.get(), "resume-slider");
    const std::string resume = ItemText(data, "resume-state");
    // An item without a resume position has to reset the slider and the label, or those of the
    // item shown before would remain.
    if (resume.empty()) {
      if (slider) {
        OleCheck(slider->put_Position(0));
        OleCheck(slider->put_Caption(""));
      }
      Put(data, "percent-complete", Variant(""));
      return;
    }
    double duration = 0;
    const bool has_duration = solvan::text::TryStrToFloatDot(ItemText(data, "duration"), duration);
    if (slider && has_duration) slider->put_Max(duration);  // a failure here is its own
    // Take "1,900" with a duration of 3600. The index 1 becomes part 2, as the label counts from
    // one, and 900 seconds are a quarter of the duration, so the label is "25% complete (Part 2)"
    // before translation and the slider stands at 900. Plain "900" gives the same without the
    // part.
    const size_t comma = resume.find(',');
    std::string seconds_text = resume, part;
    if (comma != std::string::npos) {
      double index = 0;
      if (!solvan::text::TryStrToFloatDot(resume.substr(0, comma), index)) return;
      part = std::to_string(static_cast<int64_t>(index) + 1);
      seconds_text = resume.substr(comma + 1);
    }
    double seconds = 0;
    if (!solvan::text::TryStrToFloatDot(seconds_text, seconds)) return;
    // Without a duration there is no share to show; the position still is.
    std::string label;
    if (has_duration && duration > 0) {
      // The cast cuts off the fraction: 899 of 3600 seconds shows as 24, not 25.
      label = std::to_string(static_cast<int64_t>(seconds / duration * 100)) + Translated("% complete");
      if (!part.empty()) label += " (Part " + part + ")";
    }
    Put(data, "percent-complete", Variant(label));
    if (slider) {
      OleCheck(slider->put_Caption(label));
      OleCheck(slider->put_Position(seconds));
    }
  } catch (...) {
    // The rest of the details stays filled.
  }
}

// Gives a library item the form of a list entry. The tags are copied first and the item's own
// fields put over them, so a tag called "id" or "file" cannot hide the real one; the details,
// delete and tag editing code depend on these names.
void TMediaModuleClass::FillItem(ISLItem* item, ISolvanItem* entry) {
  OleCheck(entry->Clear());
  ComPtr<ISolvanItem> tags;
  OleCheck(item->get_Tags(tags.put()));
  if (tags) OleCheck(entry->CopyFrom(tags.get()));
  std::string name, location, image, external_id;
  int32_t id = 0;
  OleCheck(item->get_Name(&name));
  OleCheck(item->get_Location(&location));
  OleCheck(item->get_Image(&image));
  OleCheck(item->get_ExternalID(&external_id));
  OleCheck(item->get_ID(&id));
  Put(entry, "caption", Variant(name));
  Put(entry, "file", Variant(location));
  // An item without a picture gets the configured default image, which may itself be empty.
  Put(entry, "image", Variant(image.empty() ? default_image_ : image));
  Put(entry, "external-id", Variant(external_id));
  Put(entry, "id", Variant(id));
  Put(entry, "section", Variant(SectionName()));
}

// The three screens are tried in turn, and those not open are null and match nothing. A message
// from some other screen gives false.
bool TMediaModuleClass::ItemScreenMessage(ISolvanMessage* message) {
  if (FromScreen(message, details_screen_.get())) {
    DetailsMessage(message);
    return true;
  }
  if (FromScreen(message, confirmation_screen_.get())) {
    ConfirmationMessage(message);
    return true;
  }
  if (FromScreen(message, tag_editing_screen_.get())) {
    TagEditingMessage(message);
    return true;
  }
  return false;
}

void TMediaModuleClass::DetailsMessage(ISolvanMessage* message) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  if (!Flag(message->IsAction(&yes), yes)) {
    if (Flag(message->IsCommand("back", &yes), yes)) OleCheck(details_screen_->FocusPrevious());
    return;
  }
  const std::string action = TextValue(message, "action");
  if (action == "close") {
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(details_screen_->Close(VARIANT_TRUE, &closed));
    // Once the pointer is dropped, the next OpenItem opens a new screen and Refresh no longer
    // tries to update this one.
    details_screen_ = nullptr;
  } else if (action == "previous" || action == "next") {
    if (details_list_) StepDetails(action == "next" ? 1 : -1);
  } else if (action == play_action_) {
    OpenItem(details_list_.get(), "PLAY");
  } else if (action == "delete-item") {
    ConfirmDelete();
  } else if (action == "change-tags") {
    EditTags();
  }
}

void TMediaModuleClass::StepDetails(int32_t step) {
  ISolvanMenu* list = details_list_.get();
  // The screen name that the selected entry's tag asks for. Without the setting it is empty before
  // and after the step, so the same screen is simply filled again.
  auto asked_screen = [&] {
    if (detail_screen_tag_.empty()) return std::string();
    ComPtr<ISolvanItem> entry;
    OleCheck(list->get_Selected(entry.put()));
    return ItemText(entry.get(), detail_screen_tag_);
  };
  int32_t index = 0, count = 0;
  OleCheck(list->get_SelectedIndex(&index));
  OleCheck(list->get_Count(&count));
  // Needed before the wrapping below, which would give index -1 for an empty list.
  if (count == 0) return;
  const std::string before = asked_screen();
  index += step;
  // Stepping wraps at both ends: in a list of five, next from index 4 goes to 0 and previous from
  // 0 goes to 4.
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  // The selection moves in the list itself, so FillDetails finds the new entry and the list behind
  // the details stays in step with them.
  OleCheck(list->put_SelectedIndex(index));
  if (asked_screen() != before) {
    // A new details screen opens over this one.
    details_screen_ = nullptr;
    OpenItem(list, "");
  } else {
    FillDetails();
  }
}

// After a refresh the shown item may have moved or gone. Its id is taken from the screen's data
// and looked for first in the list the details came from, then in the whole section.
void TMediaModuleClass::UpdateDetails() {
  OleCheck(system_->LogDebug("Details screen is visible"));
  detail_item_ = nullptr;
  double number = 0;
  solvan::text::TryStrToFloatDot(ItemText(DetailsData().get(), "id"), number);
  const int32_t id = static_cast<int32_t>(number);
  OleCheck(system_->LogDebug("Item id is " + std::to_string(id)));
  if (details_list_) {
    OleCheck(system_->LogDebug("There is a details list"));
    ComPtr<ISolvanItemList> entries;
    OleCheck(details_list_->get_ItemList(entries.put()));
    int32_t index = -1;
    // Searched by id and not by position, because refreshing can reorder the list. A list without
    // an item list leaves -1, the same as not found.
    if (entries) OleCheck(entries->IndexOf("id", Variant(id), &index));
    if (index < 0) {
      OleCheck(system_->LogDebug("The item is not in the details list any more"));
      // From now on the details stand alone: stepping does nothing, and FillDetails reads
      // detail_item_.
      details_list_ = nullptr;
    } else {
      OleCheck(system_->LogDebug("The item was found in the details list"));
      OleCheck(details_list_->put_SelectedIndex(index));
      OleCheck(entries->get_Items(index, detail_item_.put()));
    }
  }
  if (!details_list_) {
    OleCheck(system_->LogDebug("Populating detail item"));
    OleCheck(system_->NewItem(detail_item_.put()));
    ComPtr<ISLItem> item;
    // An item can leave its list and still be in the section, for instance when a changed tag puts
    // it into another group. If the section has lost it too, the screen pointer is dropped and
    // FillDetails returns at once.
    OleCheck(section_->FindItemByID(id, item.put()));
    if (item)
      FillItem(item.get(), detail_item_.get());
    else
      details_screen_ = nullptr;  // left where the screen stack has it
  }
  OleCheck(system_->LogDebug("Updating details screen"));
  FillDetails();
}

// ---- Deleting ----

namespace {

// A file, not a folder: a folder is never the item's file to delete.
bool FileExists(const std::string& file) {
  // With an error code, both calls answer false for a path that cannot be examined, where the
  // plain forms would throw.
  std::error_code error;
  return !file.empty() && std::filesystem::exists(file, error) && !std::filesystem::is_directory(file, error);
}

// The freedesktop trash of the user's data folder.
bool MoveToTrash(const std::string& file) {
  // The file object is owned here and released below. Creating it touches no file; a failure shows
  // only in g_file_trash, which then sets an error that has to be freed.
  GFile* g = g_file_new_for_path(file.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(g, nullptr, &error);
  if (error) g_error_free(error);
  g_object_unref(g);
  return moved;
}

}  // namespace

void TMediaModuleClass::ConfirmDelete() {
  ComPtr<ISolvanScreen> popup;
  if (FAILED(system_->NewPopupScreen("Media-Confirmation", nullptr, 0.8, 0.4, "center", "center", popup.put())) ||
      !popup)
    return;
  // Held until the answer comes, since ItemScreenMessage recognises the pop-up's messages by this
  // pointer.
  confirmation_screen_ = popup;
  ComPtr<ISolvanItem> details = DetailsData();
  const std::string file = ItemText(details.get(), "file");
  std::string title;
  // A missing file is no obstacle: a yes then removes only the library entry.
  if (!FileExists(file))
    title = "This file does not seem to exist.  Do you want to delete the media library entry anyway?";
  else if (delete_to_recycle_bin_)
    title = Translated("Are you sure you want to send this file to the Recycle Bin?");
  else
    title = Translated("Are you sure you want to delete this file permanently?");
  ComPtr<ISolvanItem> data;
  OleCheck(popup->get_Data(data.put()));
  Put(data.get(), "title", Variant(title));
  Put(data.get(), "desc", ItemValue(details.get(), "title", Variant("")));
  // The path travels with the pop-up, and ConfirmationMessage reads it back from there, so the
  // file deleted is the one the question named.
  Put(data.get(), "file", Variant(file));
  OleCheck(popup->Show());
}

// Any answer, or a command the pop-up passes on, ends it.
void TMediaModuleClass::ConfirmationMessage(ISolvanMessage* message) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  const bool action = Flag(message->IsAction(&yes), yes);
  if (!action && !Flag(message->IsCommand("", &yes), yes)) return;
  // Moving the pointer out first means that further messages from the pop-up, such as any caused
  // by closing it, no longer match and cannot answer twice.
  ComPtr<ISolvanScreen> popup = std::move(confirmation_screen_);
  ComPtr<ISolvanItem> data;
  OleCheck(popup->get_Data(data.put()));
  // Read before the pop-up is closed, while its data is at hand.
  const std::string file = ItemText(data.get(), "file");
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(popup->Close(VARIANT_TRUE, &closed));
  // Every other action, and any command, counts as no.
  if (action && TextValue(message, "action") == "delete-yes") DeleteMediaFile(file, delete_to_recycle_bin_);
}

// The file goes first and the library entry second. A file that is already missing counts as done,
// and the entry is still removed.
bool TMediaModuleClass::DeleteMediaFile(const std::string& file, bool to_recycle_bin) {
  if (FileExists(file)) {
    OleCheck(system_->LogDebug("File exists: " + file));
    std::error_code error;
    const bool deleted = to_recycle_bin ? MoveToTrash(file) : std::filesystem::remove(file, error);
    if (!deleted) {
      OleCheck(NewMessage(system_.get(), "dialogbox.show",
                          {{"caption", Variant("Error deleting file:")},
                           {"description", Variant("The file '" + file +
                                                   "' could not be deleted.  It is being accessed by another program.")},
                           {"dialog-type", Variant("okonly")}})
                   ->Send());
      // Leaves before the entry is touched: a file that could not be deleted keeps its place in
      // the library.
      return false;
    }
    OleCheck(system_->LogDebug(to_recycle_bin ? "File was deleted successfully to the Recycle Bin: " + file
                                              : "File was deleted successfully: " + file));
  } else {
    OleCheck(system_->LogDebug("File does not exist: " + file));
  }
  // The entry is found through the id in the details screen's data, so without a details screen
  // only the file is deleted.
  if (section_ && details_screen_) {
    double id = 0;
    solvan::text::TryStrToFloatDot(ItemText(DetailsData().get(), "id"), id);
    ComPtr<ISLItem> item;
    OleCheck(section_->FindItemByID(static_cast<int32_t>(id), item.put()));
    if (item) {
      OleCheck(section_->DeleteItem(item.get()));
      OleCheck(system_->LogDebug("Item deleted"));
    } else {
      OleCheck(system_->LogDebug("Failed to find item in section"));
    }
  }
  // Takes the deleted item out of the views and the results, and lets UpdateDetails find that it
  // is gone.
  Refresh(SectionName());
  return true;
}

// ---- Tag editing ----

void TMediaModuleClass::EditTags() {
  ComPtr<ISolvanScreen> screen = OpenScreen("Media-ChangeTags");
  if (!screen) return;
  tag_editing_screen_ = screen;
  ComPtr<ISolvanItem> details = DetailsData(), data;
  OleCheck(screen->get_Data(data.put()));
  Put(data.get(), "title", ItemValue(details.get(), "title", Variant("")));
  Put(data.get(), "subtitle", ItemValue(details.get(), "subtitle", Variant("")));
  ComPtr<ISolvanMenu> menu = ControlAs<ISolvanMenu>(screen.get(), "TagsMenu");
  ComPtr<ISolvanItem> tag_names;
  // Serves only to tell tags from other values: the details also hold entries put there by
  // FillDetails, and those the section does not know as tags are not offered for editing.
  OleCheck(section_->get_TagDictionary(tag_names.put()));
  // Carried along unedited: the player's own values of the item.
  static const char* const kCopied[] = {"id", "section", "VideoAspectRatio", "ZoomBehavior", "ZoomFactor",
                                        "DVDAspectRatio"};
  // These are fields of the item and not tags, but can be edited in the same menu; SaveTags writes
  // them back through the item's own setters.
  static const char* const kListed[] = {"external-id", "file", "image"};
  auto among = [](const std::string& name, const auto& names) {
    for (const char* n : names)
      if (name == n) return true;
    return false;
  };
  int32_t count = 0;
  OleCheck(details->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(details->get_Names(i, &name));
    Variant value;
    OleCheck(details->get_Values(Variant(name), &value));
    if (among(name, kCopied)) {
      Put(data.get(), name, value);
    } else if (menu && (among(name, kListed) || !ItemValue(tag_names.get(), name).IsNull())) {
      ComPtr<ISolvanItem> entry;
      OleCheck(menu->Add(entry.put()));
      Put(entry.get(), "tag-key", Variant(name));
      Put(entry.get(), "tag-value", value);
    }
  }
  // Kept in the screen's data apart from the editable entry of the same name, so SaveTags can
  // still find the item when the user has changed the identifier in the menu.
  Put(data.get(), "external-id", ItemValue(details.get(), "external-id", Variant("")));
  OleCheck(screen->Show());
}

// Edits live in the menu's entries as "tag-value" and reach the library only with "save"; closing
// without it drops them.
void TMediaModuleClass::TagEditingMessage(ISolvanMessage* message) {
  ISolvanScreen* s = tag_editing_screen_.get();
  ComPtr<ISolvanMenu> menu = ControlAs<ISolvanMenu>(s, "TagsMenu");
  ComPtr<ISolvanLabel> value_label = ControlAs<ISolvanLabel>(s, "tag-value-label");
  const std::string subject = FoldedSubject(message);
  VARIANT_BOOL yes = VARIANT_FALSE;
  // Moving to another tag loads its value into the label and the keyboard, so typing continues
  // from the current text.
  if (subject == "control.menu.selection-changed" && FromControl(message, menu.get())) {
    ComPtr<ISolvanItem> entry;
    OleCheck(menu->get_Selected(entry.put()));
    if (!entry) return;
    const std::string value = ItemText(entry.get(), "tag-value");
    if (value_label) OleCheck(value_label->put_Caption(value));
    if (ComPtr<ISolvanKeyboard> keyboard = ControlAs<ISolvanKeyboard>(s, "change-keyboard"))
      OleCheck(keyboard->put_Text(value));
    if (ComPtr<ISolvanLabel> key_label = ControlAs<ISolvanLabel>(s, "tag-key-label"))
      OleCheck(key_label->put_Caption(ItemText(entry.get(), "tag-key") + ":"));
  } else if (subject == "control.keyboard.text") {
    const std::string text = TextValue(message, "text");
    if (value_label) OleCheck(value_label->put_Caption(text));
    ComPtr<ISolvanItem> entry;
    if (menu) OleCheck(menu->get_Selected(entry.put()));
    // Stored in the entry with each text message, so moving on to another tag loses nothing.
    if (entry) Put(entry.get(), "tag-value", Variant(text));
  } else if (Flag(message->IsAction(&yes), yes)) {
    const std::string action = TextValue(message, "action");
    if (action == "save") {
      SaveTags();
    } else if (action == "close") {
      ComPtr<ISolvanScreen> screen = std::move(tag_editing_screen_);
      VARIANT_BOOL closed = VARIANT_FALSE;
      OleCheck(screen->Close(VARIANT_TRUE, &closed));
      // Fills the details again, and Refresh then re-reads the views, since a saved tag may have
      // changed where the item belongs.
      FillDetails();
      Refresh(SectionName());
    }
  }
}

// Saved only to the item that still has the external identifier.
void TMediaModuleClass::SaveTags() {
  ComPtr<ISolvanItem> data;
  OleCheck(tag_editing_screen_->get_Data(data.put()));
  ComPtr<ISLItem> item;
  OleCheck(section_->FindItemByExternalID(ItemText(data.get(), "external-id"), item.put()));
  if (!item) return;
  ComPtr<ISolvanMenu> menu = ControlAs<ISolvanMenu>(tag_editing_screen_.get(), "TagsMenu");
  ComPtr<ISolvanItem> tags;
  OleCheck(item->get_Tags(tags.put()));
  int32_t count = 0;
  if (menu) OleCheck(menu->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(menu->get_Items(i, entry.put()));
    const std::string key = ItemText(entry.get(), "tag-key");
    const std::string value = ItemText(entry.get(), "tag-value");
    // The three fields listed by EditTags go to the item's setters, and all other keys are written
    // as tags.
    if (key == "external-id")
      OleCheck(item->put_ExternalID(value));
    else if (key == "image")
      OleCheck(item->put_Image(value));
    else if (key == "file")
      OleCheck(item->put_Location(value));
    else
      Put(tags.get(), key, Variant(value));
  }
  // The tags above were written into the item's tag object; this call makes the item store them.
  OleCheck(item->SaveTags());
}

// Lets another part of the program change one tag of an item by its id. An unknown id changes
// nothing, and a message without a value sets the tag to empty text.
void TMediaModuleClass::ChangeTag(ISolvanMessage* message) {
  if (!section_) return;
  ComPtr<ISLItem> item;
  OleCheck(section_->FindItemByID(IntValue(message, "id"), item.put()));
  if (!item) return;
  ComPtr<ISolvanItem> tags;
  OleCheck(item->get_Tags(tags.put()));
  Put(tags.get(), TextValue(message, "tag"), Value(message, "value", Variant("")));
  OleCheck(item->SaveTags());
  Refresh(SectionName());
}

// ---- Queueing and searching ----

// Appended to the video queue, which is not cleared first.
void TMediaModuleClass::QueueView() {
  if (!navigator_) return;
  ComPtr<ISLItemList> items;
  OleCheck(navigator_->get_CurrentItems(items.put()));
  int32_t count = 0;
  if (items) OleCheck(items->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISLItem> item;
    OleCheck(items->get_Items(i, item.put()));
    std::string location;
    OleCheck(item->get_Location(&location));
    OleCheck(NewMessage(system_.get(), "video.add-to-queue", {{"file", Variant(location)}})->Send());
  }
  // Sent once, after the last file has been queued.
  OleCheck(NewMessage(system_.get(), "video.now-playing")->Send());
}

void TMediaModuleClass::FillSearchTags() {
  ISolvanMenu* menu = search_tags_menu_.get();
  if (!menu) return;
  auto add = [&](const std::string& caption, const std::string& tag, const std::string& chosen) {
    ComPtr<ISolvanItem> entry;
    OleCheck(menu->Add(entry.put()));
    Put(entry.get(), "caption", Variant(caption));
    Put(entry.get(), "chosen", Variant(chosen));
    Put(entry.get(), "tag", Variant(tag));
  };
  // The names in angle brackets are the two built-in choices that Search tells apart from real
  // tags. All starts with the mark, which moves below if the saved tag is found in the menu.
  add(Translated("All"), "<all>", kChoiceImage);
  add(Translated("Name"), "<name>", "");
  Variant names;
  OleCheck(section_->get_TagNames(&names));
  if (names.IsArray())
    for (int32_t i = names.array().LowerBound(); i <= names.array().UpperBound(); ++i) {
      const std::string name = ToText(names.array().Get(i));
      add(name, name, "");
    }
  ComPtr<ISolvanItem> kept;
  if (FAILED(menu->FindItem("tag", Variant(search_tag_), kept.put()))) kept = nullptr;
  if (kept) ChooseSearchTag(kept.get());
}

// Marks the entry as the chosen one, unless it is already.
void TMediaModuleClass::ChooseSearchTag(ISolvanItem* entry) {
  if (!ItemText(entry, "chosen").empty()) return;
  int32_t count = 0;
  OleCheck(search_tags_menu_->get_Count(&count));
  // The mark is cleared everywhere before it is set, so that only one entry carries it.
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> other;
    OleCheck(search_tags_menu_->get_Items(i, other.put()));
    Put(other.get(), "chosen", Variant(""));
  }
  Put(entry, "chosen", Variant(kChoiceImage));
  // Used by the next Search and written out by SaveState.
  search_tag_ = ItemText(entry, "tag");
}

bool TMediaModuleClass::SearchMessage(ISolvanMessage* message) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  // Worked out once, as all three controls below treat "back" as leaving them.
  const bool back = Flag(message->IsCommand("back", &yes), yes);
  if (FromControl(message, FindControl(main_screen_.get(), "search-keyboard").get())) {
    std::string caption;
    if (search_label_) OleCheck(search_label_->get_Caption(&caption));
    // Back leaves the keyboard only when no text is left; with text still there it is taken
    // without moving the focus.
    if (back && caption.empty()) {
      FocusPrevious();
    } else if (FoldedSubject(message) == "control.keyboard.text") {
      // The label is where the search text is kept: Search reads it from there. The subtitle is
      // reset as well, to replace a "Nothing found" from the search before.
      if (search_label_) OleCheck(search_label_->put_Caption(TextValue(message, "text")));
      SetSubtitle(Translated("Search"));
    }
    return true;
  }
  if (FromControl(message, search_tags_menu_.get())) {
    if (back) {
      FocusPrevious();
    } else if (Flag(message->IsCommand("select", &yes), yes)) {
      ComPtr<ISolvanItem> entry;
      OleCheck(search_tags_menu_->get_Selected(entry.put()));
      if (entry) ChooseSearchTag(entry.get());
    }
    return true;
  }
  if (FromControl(message, search_results_.get())) {
    if (back)
      FocusPrevious();
    else if (Flag(message->IsCommand("", &yes), yes))
      OpenItem(search_results_.get(), UpperCase(TextValue(message, "command")));
    return true;
  }
  return false;
}

void TMediaModuleClass::Search() {
  if (!section_ || !search_results_) return;
  ISolvanMenu* results = search_results_.get();
  // Has to come before Clear, which loses the selection. The guard below brings it back on each
  // way out, early returns and exceptions included.
  OleCheck(results->PushSelection());
  OleCheck(results->Clear());
  // The selection comes back clamped to the new length, whatever happens.
  struct PopSelection {
    ISolvanMenu* list;
    ~PopSelection() { list->PopSelection(); }
  } pop{results};

  std::string text;
  if (search_label_) OleCheck(search_label_->get_Caption(&text));
  text = solvan::text::Trim(text);
  if (text.empty()) {
    SetSubtitle(Translated("Nothing to search for"));
    return;
  }
  std::string type;
  OleCheck(main_screen_->get_ActionState("search-type", &type));
  // For the text "star" the type "contains" gives *star*, "ends" gives *star, and any other type
  // gives star*, which finds what begins with it.
  const std::string pattern = type == "contains" ? "*" + text + "*" : type == "ends" ? "*" + text : text + "*";
  const bool in_tag = search_tag_ != "<all>" && search_tag_ != "<name>";
  ComPtr<ISLItemList> found;
  if (search_tag_ == "<all>")
    OleCheck(section_->SearchAll(pattern, found.put()));
  else if (search_tag_ == "<name>")
    OleCheck(section_->SearchName(pattern, found.put()));
  else
    OleCheck(section_->SearchTag(search_tag_, pattern, found.put()));
  int32_t count = 0;
  if (found) OleCheck(found->get_Count(&count));
  if (count == 0) {
    // Returns without changing the page, so a search from the search page stays there with this
    // message. Refresh relies on it when it repeats a search.
    SetSubtitle(Translated("Nothing found"));
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISLItem> item;
    OleCheck(found->get_Items(i, item.put()));
    ComPtr<ISolvanItem> entry;
    OleCheck(results->Add(entry.put()));
    FillItem(item.get(), entry.get());
    if (in_tag) {
      // Must follow FillItem, which clears the entry. The two values let the "tag-search" mode
      // show which tag matched and with what.
      Put(entry.get(), "search-tag-name", Variant(search_tag_));
      Put(entry.get(), "search-tag-value", ItemValue(entry.get(), search_tag_, Variant("")));
    }
  }
  OleCheck(results->put_SortKey("caption"));
  OleCheck(results->Sort());
  OleCheck(results->put_Mode(in_tag ? "tag-search" : "default"));
  ShowPage(kSearchResults);
  // The guard's PopSelection still runs after this, when the function ends, so a selection it
  // restores takes the place of the first entry.
  OleCheck(results->put_SelectedIndex(0));
  OleCheck(results->SetFocus());
}

// ---- Small helpers ----

ComPtr<ISolvanItem> TMediaModuleClass::DetailsData() const {
  ComPtr<ISolvanItem> data;
  if (details_screen_) OleCheck(details_screen_->get_Data(data.put()));
  // Without a details screen callers get a new empty item, so they can read and write values
  // without testing for null.
  if (!data) OleCheck(system_->NewItem(data.put()));
  return data;
}

std::string TMediaModuleClass::SectionName() const {
  std::string name;
  // The name is empty without a section, and Refresh takes an empty name to mean any section.
  if (section_) OleCheck(section_->get_Name(&name));
  return name;
}

std::string TMediaModuleClass::Translated(const std::string& text) const {
  std::string translated;
  OleCheck(system_->Translate(text, &translated));
  return translated;
}

// Lasts only until UpdateTitles next writes the subtitle, for example on a page change.
void TMediaModuleClass::SetSubtitle(const std::string& text) { Put(Data(), "subtitle", Variant(text)); }

}  // namespace solvan::mediamodules
