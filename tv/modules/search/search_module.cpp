// The listings search module: the screen "TVSearch" searches the configured
// lineup by title, keywords or a person, typed on the on-screen keyboard,
// or runs one of the theme's ready-made queries. Title and person searches
// run 250 ms after the last key, keyword searches on request; results are
// grouped by title or list people, and a choice opens the engine's
// programme screen. Saved search texts and the last search options live in
// the module's state file.
//
// Threading: everything runs on the user-interface thread, the search timer
// too.
#include <memory>
#include <string>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_utils.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/tv_search_module.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "platform/ui/timer.h"
#include "tv/modules/common/tv_module.h"
#include "tv/modules/search/search_query.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::PropertyTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::text::FoldCase;
using solvan::tv::modules::ControlOf;
using solvan::tv::modules::LineupRow;
using solvan::tv::modules::MenuCount;
using solvan::tv::modules::TTVModule;
using solvan::tv::modules::TWalkFailure;
using solvan::tv::modules::WholeNumber;
using solvan::tv::modules::Yes;

namespace {

// Turns choices and typed text on one theme screen into queries over the lineup's listings, and
// lists the answers as rows that can be opened. Start builds the screen, the timer and the state
// item; after that HandleMessage passes the screen's messages to FromScreen, which sorts them into
// actions, menu choices and keyboard text. Typed searches all meet in RunSearch, whether a pause,
// an action, a category or a saved text set them off. The text is read back from the screen's
// label, and the mode from people_mode_ and from which of the two type actions is visible, so both
// must be set before a search runs. Title and keyword answers go through groups_, whose order the
// results menu repeats, and OpenResult depends on that match.
const PropertyTable kProperties{LineupRow("TV Lineup", "Choose a TV lineup")};

constexpr uint32_t kSearchWaitMs = 250;
// Each of these two names serves as an action of the screen, as an entry in the state item and as
// a value RunAction compares. They must stay in lower case, because the action name is case-folded
// before the comparison.
constexpr char kSearchType[] = "search-type";
constexpr char kKeywordType[] = "keyword-type";

// The state item holds the two option entries side by side with the saved texts, which sit under
// number names. Code that walks the state uses this test to keep an option's value from turning up
// as a saved search.
bool IsStateName(const std::string& name) { return name == kSearchType || name == kKeywordType; }

class TSearchTV final : public TTVModule, public solvan::com::ComModuleObject {
 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = FoldedSubject(message);
    if (subject == "plugin.loaded") {
      Start();
      return false;
    }
    if (subject == "plugin.closing") {
      Closing();
      return false;
    }
    // screen_ is still null until Start has run, so the test for it comes first. Messages that are
    // not from this screen are offered to the programme screen below.
    if (screen_ && solvan::tv::modules::IsFromScreen(message, screen_.get())) {
      FromScreen(message, subject);
      return false;
    }
    return !Forward(message, {program_screen_.get()});
  }

 private:
  // ---- Start and close ----

  void Start() {
    ISolvanSystem* system = System();
    OleCheck(system->NewScreen("TVSearch", nullptr, screen_.put()));
    if (!screen_) throw std::runtime_error("The theme has no screen \"TVSearch\"");
    results_ = ControlOf<ISolvanMenu>(screen_.get(), "ResultsMenu");
    pages_ = ControlOf<ISolvanPages>(screen_.get(), "MenuPages");
    saved_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "PreviousSearchesMenu");
    // These three controls are used without a null test everywhere else, so the module refuses to
    // start without them. The label, the keyboard and the mode menus are looked up at each use
    // instead and may be absent.
    if (!results_ || !pages_ || !saved_menu_)
      throw std::runtime_error("The screen \"TVSearch\" lacks its pages or one of its menus");
    search_timer_ = std::make_unique<solvan::ui::Timer>(kSearchWaitMs, false);
    search_timer_->OnTimer = [this] { SearchTimerElapsed(); };
    OleCheck(system->LoadState(state_.put()));
    // With no stored state an empty item takes its place, so the code that follows can read, count
    // and save without testing for null.
    if (!state_) OleCheck(system->NewItem(state_.put()));
    FillSavedSearches();
    if (MenuCount(saved_menu_.get()) > 0) ShowControl("DeleteSearchCell", true);
    // The options go to the screen before it is shown. From here on the screen holds the current
    // values, and they return to the state item only in Closing.
    OleCheck(screen_->put_ActionState(kSearchType, ItemText(state_.get(), kSearchType)));
    OleCheck(screen_->put_ActionState(kKeywordType, ItemText(state_.get(), kKeywordType)));
    // When no lineup opens, the screen is never shown, but state_ and the timer already exist, so
    // Closing still saves and cleans up as usual.
    if (!OpenLineup(TWalkFailure::kCloseSilently)) return;
    OleCheck(screen_->Show());
    program_screen_ = NewProgramScreen();
    people_mode_ = false;
  }

  // The states are kept even when the screen cannot tell them any more.
  void Closing() {
    // Either one is missing when Start failed early; there is then nothing to save and no timer to
    // end.
    if (!screen_ || !state_) return;
    // Only the reading of the options is guarded: an exception here is logged, and the save, the
    // closing of the screen and the end of the timer still follow.
    try {
      for (const char* action : {kSearchType, kKeywordType}) {
        std::string state;
        OleCheck(screen_->get_ActionState(action, &state));
        OleCheck(state_->put_Values(Variant(action), Variant(state)));
      }
    } catch (const std::exception& e) {
      LogDebug(std::string("Reading the search options failed : ") + e.what());
    }
    OleCheck(System()->SaveState(state_.get()));
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(screen_->Close(VARIANT_TRUE, &closed));
    search_timer_.reset();
  }

  // ---- Messages of the screen ----

  void FromScreen(ISolvanMessage* message, const std::string& subject) {
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(message->IsAction(&action));
    // An action is handled here and goes no further, so the control names below are compared only
    // for messages that are not actions.
    if (Yes(action)) return RunAction(FoldCase(TextValue(message, "action")));
    std::string source;
    OleCheck(message->get_SourceName(&source));
    // The source is case-folded, which is why the names below are in lower case although Start
    // looks up the same menu as "ResultsMenu".
    source = FoldCase(source);
    const std::string command = FoldCase(TextValue(message, "command"));
    if (source == "searchmodemenu" || source == "categorymodemenu" || source == "resultsmenu") {
      if (command == "back") {
        OleCheck(screen_->FocusPrevious());
      } else if (command == "select") {
        if (source == "searchmodemenu") ChooseMode();
        if (source == "categorymodemenu") ChooseCategory();
        if (source == "resultsmenu") OpenResult();
      }
    } else if (source == "search-keyboard") {
      if (subject == "control.keyboard.text") TextChanged(message);
    } else if (source == "previoussearchesmenu") {
      if (command == "select") ReplaySearch();
    }
  }

  void RunAction(const std::string& action) {
    if (action == "close") return StepBack();
    if (action == "savesearch") return SaveSearch();
    if (action == "deletesearch") return DeleteSearch();
    // Changing the match type or the keyword kind repeats the search at once with the new setting,
    // just as the explicit request does. With no text shown none of the three does anything.
    if ((action == kSearchType || action == kKeywordType || action == "runsearch") && !ShownText().empty())
      RunSearch();
  }

  // ---- Small helpers over the screen ----

  void ShowControl(const char* name, bool visible) {
    solvan::tv::modules::ShowControl(screen_.get(), name, visible);
  }
  void ShowAction(const char* name, bool visible) {
    OleCheck(screen_->put_ActionVisible(name, visible ? VARIANT_TRUE : VARIANT_FALSE));
  }
  bool ActionVisible(const char* name) const {
    VARIANT_BOOL visible = VARIANT_FALSE;
    OleCheck(screen_->get_ActionVisible(name, &visible));
    return Yes(visible);
  }
  std::string ActionState(const char* name) const {
    std::string state;
    OleCheck(screen_->get_ActionState(name, &state));
    return state;
  }
  std::string Translated(const char* text) const {
    std::string out;
    OleCheck(System()->Translate(text, &out));
    return out;
  }
  void SetSubtitle(const std::string& text) { solvan::tv::modules::SetScreenData(screen_.get(), "subtitle", text); }
  void ShowPage(const char* page) { OleCheck(pages_->put_Page(page)); }
  std::string Page() const {
    std::string page;
    OleCheck(pages_->get_Page(&page));
    return page;
  }
  // The label is the one place the typed text is kept; searching, saving and the timer all read it
  // here. Without a label the text is empty, and no typed search runs.
  std::string ShownText() const {
    std::string text;
    if (ComPtr<ISolvanLabel> label = ControlOf<ISolvanLabel>(screen_.get(), "search-label"))
      OleCheck(label->get_Caption(&text));
    return text;
  }
  void SetShownText(const std::string& text) {
    if (ComPtr<ISolvanLabel> label = ControlOf<ISolvanLabel>(screen_.get(), "search-label"))
      OleCheck(label->put_Caption(text));
  }
  ComPtr<ISolvanKeyboard> Keyboard() const { return ControlOf<ISolvanKeyboard>(screen_.get(), "search-keyboard"); }
  void FocusKeyboard() {
    if (ComPtr<ISolvanKeyboard> keyboard = Keyboard()) OleCheck(keyboard->SetFocus());
  }
  std::string SelectedCode(const char* menu) const {
    ComPtr<ISolvanMenu> choices = ControlOf<ISolvanMenu>(screen_.get(), menu);
    ComPtr<ISolvanItem> chosen;
    if (choices) OleCheck(choices->get_Selected(chosen.put()));
    return ItemText(chosen.get(), "code");
  }
  void StopTimer() {
    // The timer is null before Start has made it and again after Closing has released it.
    if (search_timer_) search_timer_->SetEnabled(false);
  }
  void ShowPrograms(ITVProgramList* programs) {
    // Start may have returned before making the programme screen, so it is made on first need; if
    // that yields none, nothing is shown.
    if (!program_screen_) program_screen_ = NewProgramScreen();
    if (!program_screen_) return;
    ComPtr<ISolvanScreen> shown;
    OleCheck(program_screen_->Show(programs, VARIANT_TRUE, VARIANT_TRUE, "", shown.put()));
  }
  // A null list counts as 0, so callers can treat "no list" and "no programmes" alike.
  static int32_t ProgramCount(ITVProgramList* programs) {
    int32_t count = 0;
    if (programs) OleCheck(programs->get_Count(&count));
    return count;
  }

  // ---- Modes and categories ----

  void ChooseMode() {
    OleCheck(screen_->put_ActionState("close", "back"));
    const std::string code = SelectedCode("searchmodemenu");
    if (code == "searchtitle" || code == "searchkeyword" || code == "searchpeople") {
      const bool keyword = code == "searchkeyword";
      people_mode_ = code == "searchpeople";
      // Old rows must go when the mode changes: OpenResult reads a row as a person or as a group
      // by the current mode, not by what the row was made from.
      OleCheck(results_->Clear());
      SetShownText("");
      if (ComPtr<ISolvanKeyboard> keyboard = Keyboard()) OleCheck(keyboard->ClearText());
      ShowControl("searchbutton", keyword);
      // The visibility of these two actions is also the record of the mode: Search and TextChanged
      // take a visible "keyword-type" to mean a keyword search. A person search keeps
      // "search-type" visible because ListPeople uses the same match types as a title search.
      ShowAction(kSearchType, !keyword);
      ShowAction(kKeywordType, keyword);
      // A person search has no category, so it skips that page and goes straight to typing. The
      // other modes store their prompt now, and ChooseCategory shows it once the category is
      // chosen.
      if (people_mode_) {
        ShowPage("search");
        entry_prompt_ = Translated("Enter a person's name");
        SetSubtitle(entry_prompt_);
        ShowControl("left-menu-cell", false);
        FocusKeyboard();
      } else {
        ShowPage("CategoryMode");
        SetSubtitle(Translated("Choose category"));
        entry_prompt_ = Translated(keyword ? "Enter program keywords" : "Enter program title");
      }
      return;
    }
    // The theme's own query, as it wrote it.
    LogDebug("Custom search started");
    std::string error;
    // Only last_results_ is replaced here. The rows in the results menu open through groups_, so
    // they keep working after a theme query.
    last_results_ = nullptr;
    OleCheck(Listings()->CustomSearch(code, &error, last_results_.put()));
    if (ProgramCount(last_results_.get()) == 0) return;
    LogDebug("Custom search ended");
    ShowPrograms(last_results_.get());
  }

  void ChooseCategory() {
    ShowPage("search");
    category_ = SelectedCode("categorymodemenu");
    SetSubtitle(entry_prompt_);
    ShowControl("left-menu-cell", false);
    FocusKeyboard();
    // Text is left over when the user stepped back from the search page to pick another category,
    // since StepBack does not clear it. The same text is then searched again in the new category.
    if (!ShownText().empty()) RunSearch();
  }

  // A person search goes back to the mode choice it came from, a title or
  // keyword search to its category choice.
  void StepBack() {
    const std::string page = Page();
    if (solvan::text::SameText(page, "search") && !people_mode_) {
      ShowPage("CategoryMode");
      SetSubtitle(Translated("Choose category"));
      OleCheck(screen_->put_ActionState("close", "back"));
      ShowControl("left-menu-cell", true);
    } else if (solvan::text::SameText(page, "search") || solvan::text::SameText(page, "CategoryMode")) {
      ShowPage("SearchMode");
      SetSubtitle(Translated("Choose search mode"));
      ShowControl("left-menu-cell", true);
      // On the first page the action's state becomes "close", because the next step back ends the
      // module; on the later pages it is "back".
      OleCheck(screen_->put_ActionState("close", "close"));
    } else {
      OleCheck(System()->CloseMe());
    }
  }

  // ---- Typing and searching ----

  void TextChanged(ISolvanMessage* message) {
    Variant first;
    OleCheck(message->get_Values(Variant(0), &first));
    // The new text is the message's first value; anything but a string counts as empty text and
    // clears the results.
    const std::string text = first.vt() == VT_BSTR ? first.str() : std::string();
    SetShownText(text);
    if (text.empty()) {
      OleCheck(results_->Clear());
      // Without this a wait begun by an earlier key would still run out after the text is gone.
      StopTimer();
      return;
    }
    // A visible "keyword-type" means a keyword search, which waits for an explicit request, so
    // typing only updates the label.
    if (ActionVisible(kKeywordType) || !search_timer_) return;
    // Switching off and on again starts the wait afresh with each key. Keys at 0, 100 and 200 ms
    // thus give a single search at about 450 ms, not three.
    search_timer_->SetEnabled(false);
    search_timer_->SetEnabled(true);
  }

  // The timer calls in outside message delivery: nothing may raise past it.
  void SearchTimerElapsed() {
    // Search stops the timer too, but it is not reached when the text is empty, so the timer is
    // stopped here first.
    StopTimer();
    try {
      if (screen_ && !ShownText().empty()) RunSearch();
    } catch (const std::exception& e) {
      LogDebug(std::string("The search failed : ") + e.what());
    }
  }

  // A failing search ends quietly; what it listed so far stays.
  void RunSearch() {
    try {
      Search(ShownText());
    } catch (const std::exception& e) {
      LogDebug(std::string("The search failed : ") + e.what());
    }
  }

  void Search(const std::string& text) {
    // A search started by an action, a category or a saved text makes a pending wait pointless;
    // stopping it keeps the same text from being searched a second time.
    StopTimer();
    std::string error;
    if (ActionVisible(kKeywordType)) {
      // The results menu is untouched until ListGroups. If the query raises, the earlier rows and
      // their groups both remain and still belong together.
      last_results_ = nullptr;
      OleCheck(Listings()->CustomSearch(solvan::tv::modules::KeywordQuery(ActionState(kKeywordType), text, category_),
                                        &error, last_results_.put()));
    } else if (people_mode_) {
      // People are listed straight from their own query, without groups, so ListGroups is skipped.
      return ListPeople(text);
    } else {
      last_results_ = nullptr;
      OleCheck(Listings()->CustomSearch(solvan::tv::modules::TitleQuery(ActionState(kSearchType), text, category_),
                                        &error, last_results_.put()));
    }
    ListGroups();
  }

  void ListPeople(const std::string& text) {
    // Unlike the grouped searches, this clears the menu before asking, so a failing people query
    // leaves it empty.
    OleCheck(results_->Clear());
    OleCheck(results_->put_Mode("people"));
    ComPtr<ISolvanItem> people;
    const std::string pattern =
        solvan::tv::modules::TitlePattern(ActionState(kSearchType), solvan::tv::modules::TypedValue(text, false));
    OleCheck(Listings()->GetPeople(pattern, people.put()));
    int32_t count = 0;
    if (people) OleCheck(people->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      Variant id;
      OleCheck(people->get_Names(i, &name));
      // In the returned item each name is a person and its value that person's id. The id goes
      // into the row as "person-id", which is all OpenResult needs to find the showings.
      OleCheck(people->get_Values(Variant(name), &id));
      ComPtr<ISolvanItem> item;
      OleCheck(results_->Add(item.put()));
      OleCheck(item->put_Values(Variant("caption"), Variant(name)));
      OleCheck(item->put_Values(Variant("person-id"), id));
    }
  }

  // Fills groups_ from last_results_ and adds one row per group in the same order, so row i of the
  // menu stands for group i. Skipping or reordering a row here would make OpenResult open the
  // wrong programmes.
  void ListGroups() {
    // The groups object is made once and emptied for later searches.
    if (!groups_)
      OleCheck(Listings()->NewProgramGroups(groups_.put()));
    else
      OleCheck(groups_->Clear());
    OleCheck(results_->Clear());
    OleCheck(results_->put_Mode("default"));
    if (!groups_) return;
    const int32_t programs = ProgramCount(last_results_.get());
    for (int32_t i = 0; i < programs; ++i) {
      ComPtr<ITVProgram> program;
      OleCheck(last_results_->get_Items(i, program.put()));
      if (!program) continue;
      std::string sort_title;
      OleCheck(program->get_SortTitle(&sort_title));
      // The sort title is the key, so showings that share it gather under one row.
      OleCheck(groups_->Add(Variant(sort_title), program.get(), VARIANT_TRUE));
    }
    int32_t count = 0;
    OleCheck(groups_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      Variant key;
      ComPtr<ITVProgramList> members;
      OleCheck(groups_->get_Keys(i, &key));
      OleCheck(groups_->get_Programs(i, members.put()));
      ComPtr<ISolvanItem> item;
      OleCheck(results_->Add(item.put()));
      // A group with the key "news" and three showings reads "news (3)". A key that is not a
      // string gives an empty title, but the row is still added to keep the indexes in step.
      const std::string caption = (key.vt() == VT_BSTR ? key.str() : std::string()) + " (" +
                                  std::to_string(ProgramCount(members.get())) + ")";
      OleCheck(item->put_Values(Variant("caption"), Variant(caption)));
    }
  }

  void OpenResult() {
    // The mode must be tested first: groups_ may still hold an earlier title search while the menu
    // lists people.
    if (people_mode_) {
      if (MenuCount(results_.get()) == 0) return;
      ComPtr<ISolvanItem> chosen;
      OleCheck(results_->get_Selected(chosen.put()));
      const int32_t person = WholeNumber(ItemText(chosen.get(), "person-id"), 0);
      // 0 stands for a row without a usable person id, and nothing is opened for it.
      if (person == 0) return;
      ComPtr<ITVProgramList> showings;
      OleCheck(Listings()->SearchByPerson(person, 0, solvan::oleauto::Now(), 0, showings.put()));
      if (ProgramCount(showings.get()) > 0) ShowPrograms(showings.get());
      return;
    }
    if (!groups_) return;
    int32_t index = -1, count = 0;
    OleCheck(results_->get_SelectedIndex(&index));
    OleCheck(groups_->get_Count(&count));
    // The index starts at -1, and the check against the group count keeps a selection without a
    // matching group from being looked up.
    if (index < 0 || index >= count) return;
    ComPtr<ITVProgramList> members;
    OleCheck(groups_->get_Programs(index, members.put()));
    if (members) ShowPrograms(members.get());
  }

  // ---- Saved searches ----

  void AddSavedItem(const std::string& caption) {
    ComPtr<ISolvanItem> item;
    OleCheck(saved_menu_->Add(item.put()));
    OleCheck(item->put_Values(Variant("caption"), Variant(caption)));
  }

  void FillSavedSearches() {
    int32_t count = 0;
    OleCheck(state_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(state_->get_Names(i, &name));
      if (IsStateName(name)) continue;
      // The state's names are only numbers; what the menu shows, and what ReplaySearch later reads
      // back, is the text stored under them.
      AddSavedItem(ItemText(state_.get(), name));
    }
  }

  // A saved search is only its text, so it runs in whatever mode, match type and category are
  // current. The label is set directly because RunSearch reads the text from there and not from
  // the keyboard.
  void ReplaySearch() {
    ComPtr<ISolvanItem> chosen;
    OleCheck(saved_menu_->get_Selected(chosen.put()));
    const std::string text = ItemText(chosen.get(), "caption");
    if (ComPtr<ISolvanKeyboard> keyboard = Keyboard()) OleCheck(keyboard->put_Text(text));
    SetShownText(text);
    if (!text.empty()) RunSearch();
  }

  void SaveSearch() {
    const std::string text = ShownText();
    int32_t count = 0;
    OleCheck(state_->get_Count(&count));
    // Deleting leaves gaps in the numbers, so count + 1 may be taken and the loop moves on to the
    // first free one. With entries "1" and "3" the count is 2, "3" is in use, and the text is
    // stored under "4".
    for (int32_t key = count + 1;; ++key) {
      VARIANT_BOOL used = VARIANT_FALSE;
      OleCheck(state_->Exists(std::to_string(key), &used));
      if (Yes(used)) continue;
      OleCheck(state_->put_Values(Variant(std::to_string(key)), Variant(text)));
      break;
    }
    OleCheck(saved_menu_->PushSelection());
    // The menu is rebuilt from the state as a whole, so it has to be emptied first or the earlier
    // entries would appear twice.
    OleCheck(saved_menu_->Clear());
    ShowControl("DeleteSearchCell", true);
    FillSavedSearches();
  }

  // Every saved copy of the text goes; the rest keep their texts under
  // their places in the old state, counted from 1.
  void DeleteSearch() {
    if (MenuCount(saved_menu_.get()) == 0) return;
    ComPtr<ISolvanItem> chosen;
    OleCheck(saved_menu_->get_Selected(chosen.put()));
    const std::string text = ItemText(chosen.get(), "caption");
    ComPtr<ISolvanItem> copy;
    OleCheck(System()->NewItem(copy.put()));
    // The entries are read from this copy, because state_ is emptied and refilled during the walk.
    OleCheck(copy->CopyFrom(state_.get()));
    OleCheck(state_->Clear());
    OleCheck(saved_menu_->PushSelection());
    OleCheck(saved_menu_->Clear());
    int32_t count = 0;
    OleCheck(copy->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(copy->get_Names(i, &name));
      const std::string value = ItemText(copy.get(), name);
      // The option entries are not carried over here; Closing writes both again from the screen's
      // action states.
      if (value == text || IsStateName(name)) continue;
      AddSavedItem(value);
      // Using the old place as the name keeps the names distinct without a second counter. If
      // "news", "golf", "news" and "film" fill places 1 to 4, deleting "news" leaves "golf" under
      // "2" and "film" under "4".
      OleCheck(state_->put_Values(Variant(std::to_string(i + 1)), Variant(value)));
    }
  }

  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanMenu> results_, saved_menu_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanItem> state_;
  ComPtr<ITVProgramList> last_results_;
  ComPtr<ITVProgramGroups> groups_;
  ComPtr<ITVProgramScreen> program_screen_;
  bool people_mode_ = false;
  std::string category_, entry_prompt_;
  std::unique_ptr<solvan::ui::Timer> search_timer_;
};

// The comma expression is there for its side effect: initialising this constant adds the class to
// the server's table, and the value itself is just true.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_SearchTV, "SearchTV Object", "",
                                                            &ComCreateObject<TSearchTV>, LIBID_SearchTVLib),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvSearchModule.tlb", SearchTVLib)
