// The channel-list editing module: the TV settings on the screen
// "TVChannelEdit". The user makes and names the lineup's channel lists and
// ticks their channels, ticks the wanted channels of the master list and
// gives them short names, keeps a file of folder group names and reads, for
// every lineup, how its last listings update went and which recordings it
// lost. Everything but the group names is written into the TV engine at once.
//
// Threading: everything runs on the user-interface thread.
#include <string>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/locale/date_format.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/tv_channel_edit_module.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "tv/modules/channels/folder_groups.h"
#include "tv/modules/common/tv_module.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::FoldedSubject;
using solvan::kit::IsCommand;
using solvan::kit::ItemText;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::text::FoldCase;
using solvan::tv::modules::ControlOf;
using solvan::tv::modules::LineupRow;
using solvan::tv::modules::MenuCount;
using solvan::tv::modules::PutValue;
using solvan::tv::modules::TSelectionKept;
using solvan::tv::modules::TUpdateKept;
using solvan::tv::modules::TTVModule;
using solvan::tv::modules::TWalkFailure;
using solvan::tv::modules::WholeNumber;
using solvan::tv::modules::Yes;

namespace {

// Drives one screen of pages from the messages it receives. Start builds the screen, and from then
// on Dispatch sorts each message by the menu it came from, by its action or by its subject, and
// calls the matching handler. The page on show is the main state: GoBack reads it to decide where
// "close" leads, and SetActionsFor sets the buttons to suit. Menu items carry identifiers as
// values, which later handlers read back to fetch the engine's objects. The list being edited
// stays in current_list_ between messages, and the channel menu's mode decides whether a typed
// name is for a list or a channel.
const PropertyTable kProperties{
    LineupRow("TV Lineup", "Choose one of the existing TV lineups for this module."),
};

// The image name doubles as the tick itself: an item whose "indicator-image" is not empty counts
// as ticked in Toggle and TickAll.
constexpr char kTick[] = "choice-indicator-img";
// SwitchRenameMode puts this mode on the channel menu; ChannelChosen and CommitName compare
// against it to tell renaming from ticking. No other flag records it.
constexpr char kRenameMode[] = "rename-channel";
constexpr char kNameExists[] = "Name exists.  Please try another list name";

// The nine actions whose visibility follows the page.
constexpr const char* kPageActions[] = {"rename",     "selectall",   "clearall",    "deletelist", "newlist",
                                        "renamechannel", "newgroup", "renamegroup", "deletegroup"};

// One row of the table SetActionsFor reads. Slots of Visible that a row leaves out are null, so a
// reader must test each one before using it as text.
struct TPageActions {
  const char* Page;
  const char* CloseState;  // null: unchanged
  const char* Visible[4];  // the rest hidden
};
// The keys are what callers pass to SetActionsFor and need not be page names: the page
// "modifyfoldergroup" uses the row "modifygroup". The "modifylist" row leaves the close state
// alone, so code that comes there from "list-name", where it is "ok", has to set "back" itself.
const TPageActions kActionsByPage[] = {
    {"mainpage", "close", {}},
    {"list-name", "ok", {}},
    {"currentchannellists", "back", {"newlist"}},
    {"grouplistpage", "back", {"newgroup"}},
    {"modifygroup", "back", {"renamegroup", "deletegroup"}},
    {"modifylist", nullptr, {"rename", "selectall", "clearall", "deletelist"}},
    {"guide-status-page", "back", {}},
};

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// The lost recordings of a lineup; none on any error.
ComPtr<ITVScheduleList> LostSchedules(ITVLineup* lineup) {
  // A failure at any step ends as "no list", so one lineup whose listings or scheduler refuse does
  // not stop FillGuideStatus from showing the others.
  try {
    ComPtr<ITVListings> listings;
    OleCheck(lineup->GetListings(listings.put()));
    if (!listings) return nullptr;
    ComPtr<ITVScheduler> scheduler;
    OleCheck(listings->GetScheduler(scheduler.put()));
    if (!scheduler) return nullptr;
    ComPtr<ITVScheduleList> lost;
    OleCheck(scheduler->GetLostSchedules(lost.put()));
    return lost;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Accepts the null that LostSchedules may return and counts it as 0. A failing get_Count is not
// swallowed here, as this runs outside that function's try block.
int32_t ScheduleCount(ITVScheduleList* list) {
  int32_t count = 0;
  if (list) OleCheck(list->get_Count(&count));
  return count;
}

class TEditChannels final : public TTVModule, public solvan::com::ComModuleObject {
 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  // Closing is handled whether or not Start finished, because Start may have thrown after the
  // screen was made. Other messages wait for started_, since their handlers use the controls
  // without testing them. The result is false in every case, also for messages acted upon.
  bool HandleMessage(ISolvanMessage* message) override {
    const std::string subject = FoldedSubject(message);
    if (subject == "plugin.loaded") {
      Start();
    } else if (subject == "plugin.closing") {
      CloseScreen();
    } else if (started_) {
      Dispatch(message, subject);
    }
    return false;
  }

 private:
  // ---- Start and the message table ----

  void Start() {
    // The order matters: the controls are looked up on the screen, the main menu is filled before
    // the screen is shown, and started_ is set last. An exception on the way leaves started_
    // false, so Dispatch is not reached with controls missing.
    OleCheck(System()->NewScreen("TVChannelEdit", nullptr, screen_.put()));
    if (!screen_) throw std::runtime_error("The theme has no screen \"TVChannelEdit\"");
    OpenLineup(TWalkFailure::kError, {.Lineups = true});
    pages_ = ControlOf<ISolvanPages>(screen_.get(), "MenuPages");
    main_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "mainmenu");
    lists_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "currentlists");
    channel_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "channel-list-menu");
    status_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "guide-status-menu");
    lost_menu_ = ControlOf<ISolvanMenu>(screen_.get(), "lost-recordings-menu");
    name_label_ = ControlOf<ISolvanLabel>(screen_.get(), "listnamelabel");
    // These controls are required, and the rest of the class uses them without a null test. The
    // group menu, the keyboard and the "modifylistlabel" are optional: they are looked up at each
    // use and tested there.
    if (!pages_ || !main_menu_ || !lists_menu_ || !channel_menu_ || !status_menu_ || !lost_menu_ || !name_label_)
      throw std::runtime_error("The screen \"TVChannelEdit\" lacks one of its pages, menus or its name label");
    SetActionsFor("mainpage");
    FillMainMenu();
    OleCheck(screen_->Show());
    started_ = true;
  }

  void CloseScreen() {
    // Makes a repeated call, or one after a failed NewScreen, do nothing.
    if (!screen_) return;
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(screen_->Close(VARIANT_TRUE, &closed));
    screen_ = nullptr;
    started_ = false;
  }

  // A null control answers false. Dispatch relies on this for the group menu, which a theme may
  // lack, and OpenGroup relies on it in turn: it is called only with a menu that is there.
  bool From(ISolvanMessage* message, ISolvanControl* control) const {
    VARIANT_BOOL yes = VARIANT_FALSE;
    if (control) OleCheck(message->IsFromControl(control, &yes));
    return Yes(yes);
  }
  bool FromCommand(ISolvanMessage* message, ISolvanControl* control, const char* command) const {
    return From(message, control) && IsCommand(message, command);
  }

  // The first match wins, so the order is part of the behaviour: the list, main and status menus
  // are tested before actions, and a message that is an action goes to RunAction and no further. A
  // message that matches nothing is dropped.
  void Dispatch(ISolvanMessage* message, const std::string& subject) {
    if (FromCommand(message, lists_menu_.get(), "select")) return OpenList();
    if (FromCommand(message, main_menu_.get(), "back")) return FocusPrevious();
    if (FromCommand(message, main_menu_.get(), "select")) return OpenSection();
    if (FromCommand(message, status_menu_.get(), "back")) return FocusPrevious();
    if (FromCommand(message, status_menu_.get(), "select")) return ShowLostRecordings();
    VARIANT_BOOL action = VARIANT_FALSE;
    OleCheck(message->IsAction(&action));
    // The action name is folded before the lookup, but the state goes on as it came, so
    // SwitchRenameMode compares it with its case intact.
    if (Yes(action)) return RunAction(FoldCase(TextValue(message, "action")), TextValue(message, "state"));
    ComPtr<ISolvanMenu> groups = GroupMenu();
    if (FromCommand(message, groups.get(), "back")) return FocusPrevious();
    if (FromCommand(message, groups.get(), "select")) return OpenGroup(groups.get());
    if (FromCommand(message, lost_menu_.get(), "back")) return FocusPrevious();
    if (subject == "osk.ok") return GroupTyped(message);
    if (subject == "dialogbox.event.yes") return Confirmed(message);
    // Typed text is copied to the label as it arrives. TypedName later reads the label and not the
    // keyboard, so without this line CommitName would see the old name.
    if (subject == "control.keyboard.text") return OleCheck(name_label_->put_Caption(TextValue(message, "text")));
    if (FromCommand(message, channel_menu_.get(), "select")) return ChannelChosen();
  }

  void RunAction(const std::string& action, const std::string& state) {
    using Self = TEditChannels;
    // The table is static and so shared by all objects of the class. Its entries therefore capture
    // nothing and get the object as an argument, which also lets the lambdas convert to plain
    // function pointers.
    static const SubjectTable<void (*)(Self&, const std::string&)> kActions{
        {"close", [](Self& self, const std::string&) { self.GoBack(); }},
        {"selectall", [](Self& self, const std::string&) { self.TickAll(true); }},
        {"clearall", [](Self& self, const std::string&) { self.TickAll(false); }},
        {"rename", [](Self& self, const std::string&) { self.RenameList(); }},
        {"deletelist", [](Self& self, const std::string&) { self.AskDeleteList(); }},
        {"newlist", [](Self& self, const std::string&) { self.NewList(); }},
        {"renamechannel", [](Self& self, const std::string& state) { self.SwitchRenameMode(state); }},
        {"newgroup", [](Self& self, const std::string&) { self.AskNewGroup(); }},
        {"renamegroup", [](Self& self, const std::string&) { self.AskRenameGroup(); }},
        {"deletegroup", [](Self& self, const std::string&) { self.AskDeleteGroup(); }},
        {"clear-lost-recordings", [](Self& self, const std::string&) { self.ClearLostRecordings(); }},
    };
    kActions.Dispatch(action, *this, state);
  }

  // ---- Screen helpers ----

  void FocusPrevious() { OleCheck(screen_->FocusPrevious()); }
  std::string Page() const {
    std::string page;
    OleCheck(pages_->get_Page(&page));
    return page;
  }
  void ShowPage(const char* page) { OleCheck(pages_->put_Page(page)); }
  // A page shown before its list was filled focuses its buttons: the list
  // takes the focus once it has items, so the arrows start on it.
  static void FocusList(ISolvanMenu* menu) {
    if (menu && MenuCount(menu) > 0) OleCheck(menu->SetFocus());
  }
  // The screen's data item is also the module's memory between messages: "current-folder-name" and
  // "lineup-id" are written through here and read back with DataText when a group is renamed or
  // deleted or lost recordings are cleared.
  void SetData(const char* name, const Variant& value) {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    PutValue(data.get(), name, value);
  }
  std::string DataText(const char* name) const {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    return ItemText(data.get(), name);
  }
  void ShowAction(const char* action, bool visible) {
    OleCheck(screen_->put_ActionVisible(action, visible ? VARIANT_TRUE : VARIANT_FALSE));
  }
  void SetActionState(const char* action, const char* state) { OleCheck(screen_->put_ActionState(action, state)); }
  std::string Translated(const char* text) const {
    std::string translated;
    OleCheck(System()->Translate(text, &translated));
    return translated;
  }
  ComPtr<ISolvanMenu> GroupMenu() const { return ControlOf<ISolvanMenu>(screen_.get(), "grouplists"); }
  void SetListLabel(const char* text) {
    if (auto label = ControlOf<ISolvanLabel>(screen_.get(), "modifylistlabel")) OleCheck(label->put_Caption(text));
  }
  ComPtr<ISolvanKeyboard> Keyboard() const { return ControlOf<ISolvanKeyboard>(screen_.get(), "keyboard"); }

  // Sets all nine page actions, not only the visible ones, so nothing stays on from the page
  // before: "grouplistpage" shows "newgroup" and hides the other eight. A name without a row
  // changes nothing. "clear-lost-recordings" is not among the nine, so the code for the lost
  // recordings switches it by hand.
  void SetActionsFor(const std::string& page) {
    for (const TPageActions& row : kActionsByPage) {
      if (page != row.Page) continue;
      for (const char* action : kPageActions) {
        bool visible = false;
        // The null test has to come first, because a string_view may not be built from a null
        // pointer. The comparison is by text, not by address.
        for (const char* shown : row.Visible) visible = visible || (shown && std::string_view(shown) == action);
        ShowAction(action, visible);
      }
      if (row.CloseState) SetActionState("close", row.CloseState);
      if (page == "mainpage") SetData("title", Variant("TV Settings"));
      return;
    }
  }

  void ReturnToMainPage() {
    SetActionsFor("mainpage");
    SetData("subtitle", Variant(""));
    FillMainMenu();
    ShowPage("mainpage");
  }

  // ---- Main menu ----

  void FillMainMenu() {
    // Built while the old items are still in the menu and destroyed after the new ones are in;
    // moving it below Clear would leave it no old selection to see.
    TSelectionKept kept(main_menu_.get());
    OleCheck(main_menu_->Clear());
    // OpenSection compares the second text of each pair, so a caption can be reworded freely but a
    // name must be changed in both places.
    for (const auto& [caption, name] : {std::pair{"Modify Channel Lists", "channel-lists"},
                                        std::pair{"Modify TV Show Groupings", "show-groups"},
                                        std::pair{"Show Guide Status", "show-guide-status"}}) {
      ComPtr<ISolvanItem> item;
      OleCheck(main_menu_->Add(item.put()));
      PutValue(item.get(), "caption", Variant(caption));
      PutValue(item.get(), "name", Variant(name));
    }
  }

  void OpenSection() {
    ComPtr<ISolvanItem> item;
    OleCheck(main_menu_->get_Selected(item.put()));
    const std::string name = ItemText(item.get(), "name");
    if (name == "channel-lists") {
      SetActionsFor("currentchannellists");
      ShowPage("currentchannellists");
      SetData("title", Variant("Channel Lists"));
      FillChannelLists();
      FocusList(lists_menu_.get());
    } else if (name == "show-groups") {
      SetActionsFor("grouplistpage");
      ShowPage("grouplistpage");
      SetData("title", Variant("TV Folder Groupings"));
      FillGroups();
      FocusList(GroupMenu().get());
    } else if (name == "show-guide-status") {
      SetActionsFor("guide-status-page");
      SetData("title", Variant("Guide Status"));
      if (Lineups()) {
        // The page is shown before it is filled because FillGuideStatus switches to
        // "empty-guide-status" itself when there are no lineups. Showing this page afterwards
        // would undo that.
        ShowPage("guide-status-page");
        FillGuideStatus();
        FocusList(status_menu_.get());
      } else {
        ShowPage("empty-guide-status");
      }
    }
  }

  // ---- Channel lists ----

  // Every channel list of the lineup as (name, identifier), by name.
  std::vector<std::pair<std::string, int32_t>> AllLists() const {
    ComPtr<ITVChannelLists> lists;
    OleCheck(Listings()->GetChannelLists("", lists.put()));
    int32_t count = 0;
    if (lists) OleCheck(lists->get_Count(&count));
    std::vector<std::pair<std::string, int32_t>> out;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVChannelList> list;
      OleCheck(lists->get_Items(i, list.put()));
      // The new pair is filled in place through references into the vector. They hold only until
      // the next emplace_back, which comes in the next round with references of its own.
      auto& [name, id] = out.emplace_back();
      OleCheck(list->get_Name(&name));
      OleCheck(list->get_ID(&id));
    }
    return out;
  }

  void FillChannelLists() {
    TSelectionKept kept(lists_menu_.get());
    OleCheck(lists_menu_->Clear());
    // Identifier 0 stands for the master list throughout: OpenList reads it back from the item and
    // asks for the master channels in place of a stored list.
    AddListItem("Master Channel List", 0);
    for (const auto& [name, id] : AllLists()) AddListItem(name, id);
  }
  void AddListItem(const std::string& name, int32_t id) {
    ComPtr<ISolvanItem> item;
    OleCheck(lists_menu_->Add(item.put()));
    PutValue(item.get(), "caption", Variant(name));
    PutValue(item.get(), "id", Variant(id));
    PutValue(item.get(), "name", Variant(name));
  }

  void OpenList() {
    ComPtr<ISolvanItem> item;
    OleCheck(lists_menu_->get_Selected(item.put()));
    if (!item) return;
    SetActionsFor("modifylist");
    ShowPage("modifylist");
    SetData("subtitle", Variant(ItemText(item.get(), "name")));
    const int32_t id = WholeNumber(ItemText(item.get(), "id"), 0);
    // Cleared before the lookup, so if that fails, the previous list is not left behind for
    // ChannelChosen or TickAll to change; both return when there is none.
    current_list_ = nullptr;
    if (id != 0) {
      OleCheck(Listings()->FindChannelListByID(id, current_list_.put()));
    } else {
      OleCheck(Listings()->GetMasterChannels(current_list_.put()));
      // These come after SetActionsFor, which has just shown "rename" and "deletelist" for lists
      // in general. The master list offers neither, and it is the only list for which channels can
      // be renamed.
      ShowAction("rename", false);
      ShowAction("deletelist", false);
      ShowAction("renamechannel", true);
    }
    if (!current_list_) throw std::runtime_error("There is no channel list " + std::to_string(id));
    FillChannelMenu(id);
    FocusList(channel_menu_.get());
  }

  // Needs current_list_ to be set; callers test it or have just filled it.
  int32_t CurrentListID() const {
    int32_t id = 0;
    OleCheck(current_list_->get_ID(&id));
    return id;
  }

  // ---- Channel menu ----

  void FillChannelMenu(int32_t list_id) {
    ComPtr<ITVChannelList> channels;
    // An ordinary list offers all channels, so that ones not yet in it can be ticked. For the
    // master list the ticks mean "wanted" and not membership; AddChannelItem makes the same
    // distinction from list_id.
    if (list_id != 0)
      OleCheck(Listings()->GetAllChannels(channels.put()));
    else
      OleCheck(Listings()->GetMasterChannels(channels.put()));
    const int32_t current_id = CurrentListID();
    int32_t in_list = 0;
    OleCheck(current_list_->get_Count(&in_list));
    LogDebug("AddChannelsToMenu: " + std::to_string(current_id) + ", " + std::to_string(in_list));
    TSelectionKept kept(channel_menu_.get());
    OleCheck(channel_menu_->Clear());
    int32_t count = 0;
    if (channels) OleCheck(channels->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVChannel> channel;
      OleCheck(channels->get_Items(i, channel.put()));
      AddChannelItem(channel.get(), list_id, current_id);
    }
  }


  void AddChannelItem(ITVChannel* channel, int32_t list_id, int32_t current_id) {
    ComPtr<ISolvanItem> values;
    OleCheck(channel->GetAsSolvanItem(values.put()));
    int32_t number = 0, id = 0;
    std::string name;
    OleCheck(channel->get_Number(&number));
    OleCheck(channel->get_ShortName(&name));
    OleCheck(channel->get_ID(&id));
    ComPtr<ISolvanItem> item;
    OleCheck(channel_menu_->Add(item.put()));
    // One repaint of the item for all its values.
    TUpdateKept kept(item.get());
    // The channel's own values are copied first, so the ones written below win where names
    // coincide. The copy is also where CommitChannelName's "channel-number" is expected to come
    // from, as this method does not write it.
    if (values) OleCheck(item->CopyFrom(values.get()));
    PutValue(item.get(), "caption", Variant(std::to_string(number) + " " + name));
    // ChannelChosen reads this value back, and 0 there makes it treat the item as one of the
    // master list.
    PutValue(item.get(), "listid", Variant(current_id));
    PutValue(item.get(), "channel-id", Variant(id));
    bool ticked = false;
    // If the membership or the wanted flag cannot be read, the channel is still listed, without a
    // tick, and the filling of the menu goes on.
    try {
      if (list_id != 0) {
        LogDebug("Channel ID to look for = " + std::to_string(id));
        VARIANT_BOOL contains = VARIANT_FALSE;
        OleCheck(current_list_->ContainsChannel(channel, &contains));
        ticked = Yes(contains);
      } else {
        VARIANT_BOOL wanted = VARIANT_FALSE;
        OleCheck(channel->get_Wanted(&wanted));
        ticked = Yes(wanted);
        LogDebug(std::string("Master list: 1") + TrueFalse(ticked));
      }
    } catch (const std::exception&) {
      ticked = false;
    }
    PutValue(item.get(), "indicator-image", Variant(ticked ? kTick : ""));
  }

  std::string ChannelMenuMode() const {
    std::string mode;
    OleCheck(channel_menu_->get_Mode(&mode));
    return mode;
  }

  void ChannelChosen() {
    ComPtr<ISolvanItem> item;
    OleCheck(channel_menu_->get_Selected(item.put()));
    if (!item || !current_list_) return;
    // In rename mode a selection opens the name page and leaves tick and list untouched.
    if (ChannelMenuMode() == kRenameMode) return StartChannelRename(item.get());
    const bool master = WholeNumber(ItemText(item.get(), "listid"), 0) == 0;
    Toggle(item.get(), master);
    SaveCurrentList(master);
  }

  // Flips the item's tick and the channel's membership or wanted flag; the
  // caller saves.
  void Toggle(ISolvanItem* item, bool master) {
    // The tick on the item decides the direction, not the engine's state: an item with an image is
    // removed or made unwanted, one without is added or made wanted.
    const bool ticked = !ItemText(item, "indicator-image").empty();
    const int32_t channel_id = WholeNumber(ItemText(item, "channel-id"), 0);
    // A fresh row: a kept one skips a change its stale flag already shows.
    ComPtr<ITVChannel> channel;
    OleCheck(Listings()->FindChannelByID(channel_id, channel.put()));
    PutValue(item, "indicator-image", Variant(ticked ? "" : kTick));
    if (master) {
      if (!ticked) LogDebug("Master list setting channel to wanted , Channel ID = " + std::to_string(channel_id));
      if (channel) OleCheck(channel->put_Wanted(ticked ? VARIANT_FALSE : VARIANT_TRUE));
      LogDebug(std::string("Master list: Channel wanted = ") + TrueFalse(!ticked));
      return;
    }
    LogDebug("List ID = " + std::to_string(CurrentListID()));
    if (ticked) {
      OleCheck(current_list_->RemoveChannel(channel.get()));
    } else {
      LogDebug("Add new channel: List ID = " + ItemText(item, "listid") + " , Channel ID = " + ItemText(item, "channel-id"));
      OleCheck(current_list_->Add(channel.get()));
    }
  }

  // The argument only picks the wording of the log. A Save that returns a failure code throws
  // through OleCheck, while one that succeeds but reports "not saved" is logged and otherwise
  // passed over.
  void SaveCurrentList(bool master) {
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(current_list_->Save(&saved));
    if (master)
      LogDebug(Yes(saved) ? "Master List saved." : "Master List not saved");
    else
      LogDebug(Yes(saved) ? "List saved." : "List not saved");
  }

  void TickAll(bool tick) {
    if (!current_list_) return;
    const int32_t count = MenuCount(channel_menu_.get());
    if (count == 0) return;
    const bool master = CurrentListID() == 0;
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(channel_menu_->get_Items(i, item.put()));
      // Toggles just the items that differ from the wanted state. With tick true an item without
      // an image gives true == true and is flipped, while a ticked one gives false == true and is
      // left. If one channel of three is ticked, "selectall" flips two and "clearall" flips one.
      if (item && ItemText(item.get(), "indicator-image").empty() == tick) Toggle(item.get(), master);
    }
    // One save after the loop covers all the changes, where ChannelChosen saves after its single
    // one.
    SaveCurrentList(master);
  }

  void SwitchRenameMode(const std::string& state) {
    // Only the exact state "selectchannels" turns renaming on; any other state puts the menu back
    // to ticking.
    const bool rename = state == "selectchannels";
    OleCheck(channel_menu_->put_Mode(rename ? kRenameMode : "default"));
    SetListLabel(rename ? "Rename channel by selecting item" : "Toggle channel by selecting item");
  }

  // ---- Name entry ----

  void SetName(const std::string& text) {
    // Label and keyboard are set together so that editing starts from the same text the label
    // shows. The label is the one that counts, since TypedName reads it.
    OleCheck(name_label_->put_Caption(text));
    if (auto keyboard = Keyboard()) OleCheck(keyboard->put_Text(text));
  }
  std::string TypedName() const {
    std::string caption;
    OleCheck(name_label_->get_Caption(&caption));
    return caption;
  }

  // The new list has neither a name from the user nor a save yet; both follow in CommitName, when
  // the name page is closed. The channel menu is filled already because CommitName goes straight
  // to "modifylist" without filling it.
  void NewList() {
    current_list_ = nullptr;
    OleCheck(Listings()->NewChannelList(current_list_.put()));
    if (!current_list_) throw std::runtime_error("The TV engine gave no new channel list");
    FillChannelMenu(CurrentListID());
    SetActionsFor("list-name");
    if (auto keyboard = Keyboard()) OleCheck(keyboard->ClearText());
    OleCheck(name_label_->put_Caption(""));
    ShowPage("list-name");
    SetData("subtitle", Variant("Enter New Channel List Name:"));
  }

  void RenameList() {
    if (!current_list_) return;
    SetActionsFor("list-name");
    std::string name;
    OleCheck(current_list_->get_Name(&name));
    SetName(name);
    ShowPage("list-name");
  }

  void StartChannelRename(ISolvanItem* item) {
    ComPtr<ITVChannel> channel;
    OleCheck(Listings()->FindChannelByID(WholeNumber(ItemText(item, "channel-id"), 0), channel.put()));
    std::string name;
    if (channel) OleCheck(channel->get_ShortName(&name));
    // The name is committed by a later message, from another page, so the item's position is kept
    // in rename_index_ until CommitChannelName looks it up again.
    OleCheck(channel_menu_->get_SelectedIndex(&rename_index_));
    SetName(name);
    ShowPage("list-name");
    SetData("subtitle", Variant("Enter New Channel Name:"));
    SetActionsFor("list-name");
  }

  // Reached when "close" is chosen on the name page. The channel menu's mode says what the text is
  // for: in rename mode it goes to the channel at rename_index_, otherwise to current_list_,
  // whether that is new or being renamed.
  void CommitName() {
    const std::string typed = TypedName();
    if (ChannelMenuMode() == kRenameMode) return CommitChannelName(typed);
    if (!current_list_) return;
    const int32_t current_id = CurrentListID();
    // The comparison is exact, so "News" and "news" are different names. The identifier test lets
    // a list keep its own name: list 4 called "News" may be saved as "News" again, while list 5
    // gets the notice. The return leaves the name page open for another try.
    for (const auto& [name, id] : AllLists())
      if (name == typed && id != current_id) return SetData("subtitle", Variant(kNameExists));
    SetData("subtitle", Variant(typed));
    // The name page set the close button to "ok", and the "modifylist" row does not change it, so
    // it is put back here.
    SetActionState("close", "back");
    OleCheck(current_list_->put_Name(typed));
    SaveCurrentList(false);
    ShowPage("modifylist");
    SetActionsFor("modifylist");
  }

  void CommitChannelName(const std::string& typed) {
    SetActionsFor("modifylist");
    ShowPage("modifylist");
    // Renaming starts only from the master list, so its buttons are restored here as OpenList sets
    // them. This has to follow SetActionsFor, which hides "renamechannel" and shows the other two.
    ShowAction("rename", false);
    ShowAction("deletelist", false);
    ShowAction("renamechannel", true);
    SetActionState("close", "back");
    ComPtr<ISolvanItem> item;
    OleCheck(channel_menu_->get_Items(rename_index_, item.put()));
    if (!item) return;
    ComPtr<ITVChannel> channel;
    OleCheck(Listings()->FindChannelByID(WholeNumber(ItemText(item.get(), "channel-id"), 0), channel.put()));
    if (channel) OleCheck(channel->put_ShortName(typed));
    // Rebuilds the caption in the form AddChannelItem gives it, number, space and name: channel 12
    // renamed to "Sport" reads "12 Sport". The menu is not filled again, so the item must be
    // corrected here.
    PutValue(item.get(), "caption", Variant(ItemText(item.get(), "channel-number") + " " + typed));
    ComPtr<ITVChannelList> master;
    OleCheck(Listings()->GetMasterChannels(master.put()));
    VARIANT_BOOL saved = VARIANT_FALSE;
    if (master) OleCheck(master->Save(&saved));
  }

  // ---- Deleting a list ----

  void AskDeleteList() {
    if (!current_list_) return;
    std::string name;
    OleCheck(current_list_->get_Name(&name));
    // Nothing is deleted yet. The answer comes back as the message "dialogbox.event.yes", and
    // Confirmed knows which question it belongs to by the "TVSettingsAction" value sent along
    // here. Both texts must stay the same.
    Send("dialogbox.show", {{"caption", Variant("Delete Channel List:")},
                            {"description", Variant("Are you sure you want to delete this channel list, " + name + " ?")},
                            {"dialog-type", Variant("yes/no")},
                            {"TVSettingsAction", Variant("deletechannellist")}});
  }

  // An action that is neither of the two is ignored, and so is a list deletion when no list is
  // open. The lists are read again after the deletion, so the menu matches the engine.
  void Confirmed(ISolvanMessage* message) {
    const std::string action = TextValue(message, "TVSettingsAction");
    if (action == "deletechannellist" && current_list_) {
      VARIANT_BOOL deleted = VARIANT_FALSE;
      OleCheck(Listings()->DeleteChannelList(CurrentListID(), &deleted));
      SetActionsFor("currentchannellists");
      SetData("subtitle", Variant(""));
      FillChannelLists();
      ShowPage("currentchannellists");
    } else if (action == "deletegroup") {
      // The result of ChangeGroups is not needed: FillGroups reads the file again, so after a
      // failed write the name simply shows up in the menu still.
      ChangeGroups([&] { solvan::tv::modules::DeleteGroupName(GroupFile(), DataText("current-folder-name")); });
      SetActionsFor("grouplistpage");
      FillGroups();
      ShowPage("grouplistpage");
    }
  }

  // ---- Folder groups ----

  static std::string GroupFile() { return solvan::tv::modules::GroupFileName(ReadLibraryFolder()); }

  // Reads the file at each call and keeps no names in memory, so callers run it after a change to
  // bring the menu in line. The items are sorted once, after the last has been added.
  void FillGroups() {
    ComPtr<ISolvanMenu> menu = GroupMenu();
    if (!menu) return;
    OleCheck(menu->Clear());
    solvan::tv::modules::TGroupNames names;
    solvan::tv::modules::LoadGroupNames(GroupFile(), names);
    for (const std::string& name : names) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu->Add(item.put()));
      PutValue(item.get(), "caption", Variant(name));
    }
    OleCheck(menu->Sort());
  }

  void OpenGroup(ISolvanMenu* menu) {
    ComPtr<ISolvanItem> item;
    OleCheck(menu->get_Selected(item.put()));
    if (!item) return;
    // Keeps the chosen name for the pages that follow: the rename and delete questions quote it,
    // and the change to the file looks the group up by it.
    SetData("current-folder-name", Variant(ItemText(item.get(), "caption")));
    SetActionsFor("modifygroup");
    ShowPage("modifyfoldergroup");
  }

  void AskNewGroup() {
    // The typed text returns with the subject "osk.ok", and GroupTyped tells a new name from a
    // changed one by "TVSettingsAction".
    Send("osk.show", {{"text", Variant("")},
                      {"title", Variant("Enter the new Folder Group Name:")},
                      {"TVSettingsAction", Variant("newgroup")}});
  }
  void AskRenameGroup() {
    Send("osk.show", {{"text", Variant(DataText("current-folder-name"))},
                      {"title", Variant("Change the Folder Group Name:")},
                      {"TVSettingsAction", Variant("renamegroup")}});
  }
  void AskDeleteGroup() {
    Send("dialogbox.show",
         {{"caption", Variant("Delete Folder Group Name")},
          {"description",
           Variant("Are you sure you want to delete this folder group name, " + DataText("current-folder-name") + "?")},
          {"dialog-type", Variant("yes/no")},
          {"TVSettingsAction", Variant("deletegroup")}});
  }

  // A write that fails leaves the file as it was; the user sees the page
  // unchanged and the log says why.
  template <class Change>
  bool ChangeGroups(Change change) {
    // Only a failed write is turned into false; any other exception passes through to the caller.
    try {
      change();
      return true;
    } catch (const solvan::tv::modules::TGroupWriteError& e) {
      Log(std::string("TV folder groups not saved : ") + e.what());
      return false;
    }
  }

  void GroupTyped(ISolvanMessage* message) {
    const std::string action = TextValue(message, "TVSettingsAction");
    const std::string typed = TextValue(message, "text");
    if (action == "newgroup") {
      ChangeGroups([&] { solvan::tv::modules::AddGroupName(GroupFile(), typed); });
      FillGroups();
      SetActionsFor("grouplistpage");
    } else if (action == "renamegroup") {
      // Returns before the stored name is changed. "current-folder-name" must go on matching the
      // name in the file, or the next rename or delete would look for a group that is not there.
      if (!ChangeGroups(
              [&] { solvan::tv::modules::RenameGroupName(GroupFile(), DataText("current-folder-name"), typed); }))
        return;
      SetData("current-folder-name", Variant(typed));
      OleCheck(screen_->Repaint());
    }
  }

  // ---- Guide status and lost recordings ----

  void FillGuideStatus() {
    TSelectionKept kept(status_menu_.get());
    OleCheck(status_menu_->Clear());
    int32_t count = 0;
    if (Lineups()) OleCheck(Lineups()->get_Count(&count));
    // Covers an empty collection of lineups; OpenSection covers the case of no collection at all.
    // The loop below then has nothing to do.
    if (count == 0) ShowPage("empty-guide-status");
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVLineup> lineup;
      OleCheck(Lineups()->get_Items(i, lineup.put()));
      if (lineup) AddStatusItem(lineup.get());
    }
  }

  void AddStatusItem(ITVLineup* lineup) {
    std::string name;
    int32_t id = 0;
    DATE updated = 0;
    OleCheck(lineup->get_Name(&name));
    OleCheck(lineup->get_ID(&id));
    OleCheck(lineup->get_LastUpdateTime(&updated));
    ComPtr<ISolvanItem> item;
    OleCheck(status_menu_->Add(item.put()));
    PutValue(item.get(), "lineup-name", Variant(name));
    // Written as 0 first, because the method may return before lost recordings are counted.
    // ShowLostRecordings refuses an item with 0, so such a row cannot be opened.
    PutValue(item.get(), "lost-count", Variant(0));
    PutValue(item.get(), "lineup-id", Variant(id));
    // A date of 0 is taken as "never updated", in which case no status text is written.
    if (updated != 0) {
      PutValue(item.get(), "last-update-time",
          Variant(Translated("Updated on") + " " +
                  solvan::locale::FormatDateTime("dddddd tt", updated, solvan::locale::ProcessFormatSettings())));
      VARIANT_BOOL ok = VARIANT_FALSE;
      OleCheck(lineup->get_LastUpdateOK(&ok));
      std::string status;
      if (Yes(ok)) {
        status = Translated("Last update was successful");
      } else {
        std::string why;
        OleCheck(lineup->get_LastUpdateStatus(&why));
        status = Translated("Last update failed") + " : " + why;
      }
      PutValue(item.get(), "last-update-status", Variant(status));
    } else {
      PutValue(item.get(), "last-update-time", Variant(Translated("Never updated")));
    }
    VARIANT_BOOL importing = VARIANT_FALSE;
    OleCheck(lineup->get_IsImportInProgress(&importing));
    // A running import takes the "in-progress" text, which otherwise carries the notice about lost
    // recordings. They are not counted here, so the row stays at 0.
    if (Yes(importing)) {
      PutValue(item.get(), "in-progress", Variant(Translated("An update is currently in progress")));
      return;
    }
    const int32_t lost = ScheduleCount(LostSchedules(lineup).get());
    if (lost == 0) return;
    // The singular has its own text to translate: 1 gives "1 recording lost during updates", 3
    // gives "3 recordings lost during updates" before translation.
    std::string notice = lost == 1 ? Translated("1 recording lost during updates")
                                   : Format(Translated("%d recordings lost during updates"), {lost});
    PutValue(item.get(), "in-progress", Variant(notice));
    PutValue(item.get(), "lost-count", Variant(lost));
  }

  void ShowLostRecordings() {
    ComPtr<ISolvanItem> item;
    OleCheck(status_menu_->get_Selected(item.put()));
    // The count on the item dates from when the menu was filled. It serves as a quick refusal; the
    // recordings are fetched and counted again below, and if none are left the page stays as it
    // is.
    if (!item || WholeNumber(ItemText(item.get(), "lost-count"), 0) == 0 || !Lineups()) return;
    ComPtr<ITVLineup> lineup;
    OleCheck(Lineups()->GetLineup(WholeNumber(ItemText(item.get(), "lineup-id"), 0), lineup.put()));
    if (!lineup) return;
    std::string name;
    int32_t id = 0;
    OleCheck(lineup->get_Name(&name));
    OleCheck(lineup->get_ID(&id));
    SetData("lineup-name", Variant(name));
    // ClearLostRecordings has no menu item to go by and reads the lineup's identifier from here.
    SetData("lineup-id", Variant(id));
    ComPtr<ITVScheduleList> lost = LostSchedules(lineup.get());
    const int32_t count = ScheduleCount(lost.get());
    if (count == 0) return;
    OleCheck(lost_menu_->Clear());
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ITVSchedule> schedule;
      OleCheck(lost->get_Items(i, schedule.put()));
      if (schedule) AddLostItem(schedule.get());
    }
    ShowPage("lost-recordings");
    FocusList(lost_menu_.get());
    ShowAction("clear-lost-recordings", true);
  }

  void AddLostItem(ITVSchedule* schedule) {
    std::string title;
    DATE start = 0, end = 0;
    OleCheck(schedule->get_Title(&title));
    OleCheck(schedule->get_StartTime(&start));
    OleCheck(schedule->get_EndTime(&end));
    ComPtr<ISolvanItem> item;
    OleCheck(lost_menu_->Add(item.put()));
    PutValue(item.get(), "caption", Variant(title));
    // A DATE is a plain double, so FromDate is used to mark the value as a date and not as a
    // number.
    PutValue(item.get(), "program-start-time", Variant::FromDate(start));
    PutValue(item.get(), "program-stop-time", Variant::FromDate(end));
    // The schedule's values are in the item already, and what the programme and then the channel
    // supply is copied over them, the later copy winning. Each has a try block of its own, so a
    // missing programme does not keep the channel's values out.
    try {
      ComPtr<ITVProgram> program;
      OleCheck(schedule->GetProgram(program.put()));
      ComPtr<ISolvanItem> values;
      if (program) OleCheck(program->GetAsSolvanItem(values.put()));
      if (values) OleCheck(item->CopyFrom(values.get()));
    } catch (const std::exception&) {
      // The programme may be gone from the listings: the schedule's own values stay.
    }
    try {
      ComPtr<ITVChannel> channel;
      OleCheck(schedule->GetChannel(channel.put()));
      ComPtr<ISolvanItem> values;
      if (channel) OleCheck(channel->GetAsSolvanItem(values.put()));
      if (values) OleCheck(item->CopyFrom(values.get()));
    } catch (const std::exception&) {
      // As above, for a channel no longer in the lineup.
    }
  }

  void ClearLostRecordings() {
    // Each step runs only if the one before gave an object, so a lineup that is gone means nothing
    // is cleared. A failure is only logged; the status page is filled again either way and shows
    // the count the engine then reports.
    try {
      ComPtr<ITVLineup> lineup;
      if (Lineups()) OleCheck(Lineups()->GetLineup(WholeNumber(DataText("lineup-id"), 0), lineup.put()));
      ComPtr<ITVListings> listings;
      if (lineup) OleCheck(lineup->GetListings(listings.put()));
      ComPtr<ITVScheduler> scheduler;
      if (listings) OleCheck(listings->GetScheduler(scheduler.put()));
      if (scheduler) OleCheck(scheduler->ClearLostSchedules());
    } catch (const std::exception& e) {
      LogDebug(std::string("Clearing the lost recordings failed : ") + e.what());
    }
    ShowAction("clear-lost-recordings", false);
    ShowPage("guide-status-page");
    FillGuideStatus();
  }

  // ---- Going back ----

  void GoBack() {
    // Goes by the page actually on show, not by the last row given to SetActionsFor. On
    // "list-name" the close button means "ok", so it commits the name there. Pages not named here,
    // the main page among them, close the module.
    const std::string page = Page();
    if (page == "modifylist") {
      SetActionsFor("currentchannellists");
      SetData("subtitle", Variant(""));
      FillChannelLists();
      // The mode must not outlive the page: left in rename mode, the menu would make CommitName
      // take the next list name for a channel name. The label and the button's state are reset
      // along with it.
      OleCheck(channel_menu_->put_Mode("default"));
      SetListLabel("Toggle channel by selecting item");
      SetActionState("renamechannel", "renamechannel");
      ShowPage("currentchannellists");
    } else if (page == "list-name") {
      CommitName();
    } else if (page == "currentchannellists" || page == "grouplistpage" || page == "guide-status-page" ||
               page == "empty-guide-status") {
      ReturnToMainPage();
    } else if (page == "modifyfoldergroup") {
      SetActionsFor("grouplistpage");
      FillGroups();
      ShowPage("grouplistpage");
    } else if (page == "lost-recordings") {
      SetActionsFor("guide-status-page");
      ShowPage("guide-status-page");
      // SetActionsFor does not touch this action, so it has to be hidden separately on leaving the
      // page.
      ShowAction("clear-lost-recordings", false);
      FillGuideStatus();
    } else {
      OleCheck(System()->CloseMe());
    }
  }

  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanPages> pages_;
  ComPtr<ISolvanMenu> main_menu_, lists_menu_, channel_menu_, status_menu_, lost_menu_;
  ComPtr<ISolvanLabel> name_label_;
  // The list that ticks, names and deletions apply to, set by OpenList and NewList. Null until one
  // of them has run, so handlers reached by an action test it first.
  ComPtr<ITVChannelList> current_list_;
  // Meaningful only between StartChannelRename and CommitChannelName, as a position in the channel
  // menu.
  int32_t rename_index_ = 0;
  bool started_ = false;
};

// The comma expression calls AddClass for its effect and yields true, which lets the registration
// run as the initializer of a constant while the library loads.
const bool g_registered =
    (ComServerModule::Get().AddClass(CLSID_EditChannels, "EditChannels Object", "", &ComCreateObject<TEditChannels>,
                                     LIBID_EditChannelsLib),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("TvChannelEditModule.tlb", EditChannelsLib)
