// The grouped main menu: one left entry per visible child of the module's
// menu item, and on the right the ways into the chosen entry, from the
// launch modes its plug-in declares and from the entry's own children. OK
// launches the chosen way through the host; portal modules wait for the
// portal's "online" and TV modules for a tuner and a lineup, and the
// offline screen says why.
//
// Threading: the host's user-interface thread, inside message delivery.
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugins/installed_plugins.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "foundation/xml/configuration.h"
#include "interfaces/main_menu.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "portal/service/helper/plugin_helper.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::com::GuidFromString;
using solvan::kit::TextValue;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDispatch;
using solvan::oleauto::VariantToString;
using solvan::text::ContainsText;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// The portal's screen modules, which need the network.
const std::array<GUID, 7> kOnlinePlugins = {
    solvan::com::MakeGuid("{6C25AC23-03D0-49F0-A907-522481956A74}"),
    solvan::com::MakeGuid("{82AF0630-F572-4858-AF03-6708839DB44E}"),
    solvan::com::MakeGuid("{C3CA1B58-5960-4926-9370-43E7F2C21A37}"),
    solvan::com::MakeGuid("{E6AE2910-BFE5-4306-9A31-EF15D79AA2E1}"),
    solvan::com::MakeGuid("{A17B1891-3F2F-4617-83D8-3DB921CFF0C5}"),
    solvan::com::MakeGuid("{C38C9B82-24FB-4835-8D94-8697B97DED86}"),
    solvan::com::MakeGuid("{BB7EC6A7-8E22-4BEA-918B-1AD12F18C70E}"),
};

// Its children are the plug-in's own business, not sub-entries.
constexpr const char* kUnwalkedPlugin = "{92CA30AA-F375-4CB3-9961-42E1EA57BD75}";

// The chosen left entry carries this in "frame" and the others an empty text; SelectEntry keeps it
// so.
constexpr const char* kActiveFrame = "new-left-active-frame";

// A null item gives an empty value, while a failing read is raised by OleCheck.
Variant ItemValue(ISolvanItem* item, const std::string& name) {
  Variant value;
  if (item) OleCheck(item->get_Values(Variant(name), &value));
  return value;
}

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

// Gives null for a control the screen does not hand out, which Init relies on to find out whether
// the screen can be used.
template <class I>
ComPtr<I> ScreenControl(ISolvanScreen* screen, const std::string& name) {
  ComPtr<ISolvanControl> control;
  OleCheck(screen->get_Controls(name, control.put()));
  return control ? control.template As<I>() : nullptr;
}

ComPtr<ISolvanItem> ScreenData(ISolvanScreen* screen) {
  ComPtr<ISolvanItem> data;
  OleCheck(screen->get_Data(data.put()));
  return data;
}

// Title, icon and subtitle from a start message or a launch item.
void SetTitles(ISolvanItem* data, ISolvanItem* from) {
  // The same names work for both callers, because a start message is read through its item
  // interface and a launch item holds the sub-entry's caption as "sub.caption".
  Put(data, "title", Variant(ItemText(from, "caption")));
  Put(data, "title-icon", Variant(ItemText(from, "image")));
  Put(data, "subtitle", Variant(ItemText(from, "sub.caption")));
  Put(data, "active-subtitle", Variant(""));
}

// The menu item's identifier; none when it has no integer "id".
int32_t MenuItemId(IMenuitem* item) { return VarToIntDef(Variant(item->GetAttribute("id")), -1); }

// The items under root by identifier, as a depth-first search finds them
// (each level in document order, an item before its children, the first of
// an identifier winning); the root itself is never listed. One walk serves
// every entry of the menu.
using TMenuItemIndex = std::unordered_map<int32_t, ComPtr<IMenuitem>>;

void IndexBelow(IMenuitem* root, TMenuItemIndex& index) {
  // A missing root or an item without children ends the walk here. With no root the index stays
  // empty and the menu gets no entries.
  ComPtr<IMenuitems> children = root ? root->Get_Menuitems() : nullptr;
  if (!children) return;
  for (int32_t i = 0; i < children->GetCount(); ++i) {
    ComPtr<IMenuitem> child = children->Get_Item(i);
    // try_emplace leaves an identifier already present alone, which is what lets the first one
    // win. Items without an identifier share the key -1, which BuildMenu does not look up.
    index.try_emplace(MenuItemId(child.get()), child);
    IndexBelow(child.get(), index);
  }
}

// Whether the child may be listed for the signed-in user (empty: nobody).
bool Permitted(IMenuitem* item, const std::string& user) {
  // The order of the tests decides. "Enabled" set to false refuses everybody, granted users
  // included; the grants matter only when "everyone" is false and a user is signed in. With
  // everyone false and a grant for one user, another signed-in user is refused.
  ComPtr<IPermissions> permissions = item->Get_Permissions();
  if (!permissions) return true;
  if (SameText(permissions->Get_Enabled(), "false")) return false;
  if (!SameText(permissions->Get_Everyone(), "false") || user.empty()) return true;
  for (int32_t i = 0; i < permissions->GetCount(); ++i)
    if (SameText(permissions->Get_Grant(i), user)) return true;
  return false;
}

// Null when either level is missing; callers treat that like an empty list.
ComPtr<ILaunchModeList> LaunchModes(IPlugindescription* description) {
  ComPtr<IProgramdetails> details = description->Get_Programdetails();
  return details ? details->Get_LaunchMode() : nullptr;
}

// Compared as GUIDs and not as text, so the letter case of the identifier in the configuration
// makes no difference.
bool IsOnlinePlugin(const std::string& plugin_id) {
  const GUID id = GuidFromString(plugin_id);
  for (const GUID& online : kOnlinePlugins)
    if (online == id) return true;
  return false;
}

// A tuner element counts only when its device is installed and described.
bool ProbeTuner() { return solvan::tv::devices::TSTVTunerConfig().ConfiguredCount() > 0; }

// Raises an error when the TV system cannot be created or asked, so callers have to catch. No
// lineup list at all counts as none.
bool ProbeLineup() {
  ComPtr<ISolvanTVSystem> engine;
  OleCheck(CoCreateInstance(CLSID_SolvanTVSystem, nullptr, CLSCTX_INPROC_SERVER, ISolvanTVSystem::kIID,
                              reinterpret_cast<void**>(engine.put())));
  ComPtr<ITVLineups> lineups;
  OleCheck(engine->GetLineups(lineups.put()));
  int32_t count = 0;
  if (lineups) OleCheck(lineups->get_Count(&count));
  return count > 0;
}

// An error leaves the flag false.
bool Probe(bool (*probe)()) {
  // The probes raise errors for absent components. Caught here, such an error leads to the offline
  // screen's "notv" page instead of breaking off the launch.
  try {
    return probe();
  } catch (...) {
    return false;
  }
}

// Init builds the left menu once and the choice of an entry fills the right one. Both screens
// report to ScreenMessage, which selects entries or starts a launch, and LaunchItem either hands
// the item to the host or shows the offline screen. Status answers reach OnOtherMessage and change
// what LaunchItem lets through.
class TOrvelMainGroup final : public TSolvanPluginHelper, public solvan::com::ComModuleObject {
 protected:
  void Init(ISolvanMessage* message) override;
  void Close(ISolvanMessage*) override {}
  void OnOtherMessage(ISolvanMessage* message) override;

 private:
  void BuildMenu();
  void AddLaunchModes(ISolvanItemList* items, ILaunchModeList* modes, IMenuitem* item);
  static void AddSubEntry(ISolvanItemList* items, ISolvanItem** entry);
  void SelectEntry(int32_t index);
  void ScreenMessage(ISolvanMessage* message);
  void LaunchSelectedSubEntry();
  void LaunchItem(ISolvanItem* item);
  void ShowOffline(ISolvanItem* item, const std::string& page);
  bool Flag(bool& flag, bool (*probe)());
  ComPtr<ISolvanItem> NewItem();

  ComPtr<ISolvanScreen> MainScreen;
  // Set while the offline screen is in use and emptied on BACK, so a later refusal makes a new
  // one.
  ComPtr<ISolvanScreen> OfflineScreen;
  ComPtr<ISolvanMenu> LeftMenu;
  ComPtr<ISolvanMenu> RightMenu;
  // The left entry whose ways fill the right menu; null until SelectEntry has taken one.
  // LaunchSelectedSubEntry combines it with the selected sub-entry.
  ComPtr<ISolvanItem> CurrentEntry;
  // Follows the latest status answer, in both directions, unlike the tuner and lineup flags, which
  // stay true once they are.
  bool Online = false;
  ComPtr<ISolvanPages> Pages;
  bool HasTuner = false;
  bool HasLineup = false;
};

// Both screens are served through their message callback, so the action callback has nothing to
// do.
const solvan::portal::ActionCallback kNoAction = [](ISolvanMessage*, const std::string&, const std::string&) {};

ComPtr<ISolvanItem> TOrvelMainGroup::NewItem() {
  ComPtr<ISolvanItem> item;
  OleCheck(System()->NewItem(item.put()));
  return item;
}

void TOrvelMainGroup::Init(ISolvanMessage* message) {
  MainScreen = NewScreen("OrvelMainGroup", nullptr, kNoAction, [this](ISolvanMessage* m) { ScreenMessage(m); });
  if (MainScreen) {
    LeftMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "left-hand-menu");
    RightMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "right-hand-menu");
    Pages = ScreenControl<ISolvanPages>(MainScreen.get(), "pages");
  }
  // Without any one of these the module cannot work, so it asks to be closed. Messages may still
  // come in before that happens, which is why ScreenMessage tests the menus again.
  if (!MainScreen || !LeftMenu || !RightMenu || !Pages) {
    OleCheck(System()->CloseMe());
    return;
  }
  ComPtr<ISolvanItem> data = ScreenData(MainScreen.get());
  SetTitles(data.get(), ComPtr<ISolvanMessage>(message).As<ISolvanItem>().get());
  // This control is optional: a screen without it is used as it is.
  if (ComPtr<ISolvanControl> back = ScreenControl<ISolvanControl>(MainScreen.get(), "left-hand-back-menu"))
    OleCheck(back->put_Visible(VARIANT_FALSE));

  CurrentEntry = nullptr;
  // The entries must be in the left menu before SelectEntry(0) below can find one.
  BuildMenu();
  OleCheck(MainScreen->Show());
  std::string page;
  OleCheck(Pages->get_Page(&page));
  // On the welcome page no entry is chosen, so CurrentEntry stays null and the right menu empty
  // until the user picks one; SelectEntry then turns to the "menu" page. On another page the first
  // entry is chosen at once.
  if (SameText(page, "welcome")) {
    Put(data.get(), "subtitle", Variant("Welcome"));
    Put(data.get(), "title", Variant(""));
  } else {
    Put(data.get(), "title", Variant("Main Menu"));
    SelectEntry(0);
  }

  // The answer is a message of its own, handled in OnOtherMessage. While Online is false, portal
  // modules lead to the offline page.
  OleCheck(solvan::kit::NewMessage(System(), "orvel-base.get-status")->Send());
  Online = false;
  // Lets "orvel-main-group.show-offline" through to OnOtherMessage.
  OleCheck(System()->AddSubjectMask("orvel-main-group.*"));

  // A failure leaves this flag and the later one false.
  HasTuner = HasLineup = false;
  try {
    HasTuner = ProbeTuner();
    HasLineup = ProbeLineup();
  } catch (...) {
  }
}

// Joins two sources: the host's list says which entries are visible and in what order, and the
// configuration file supplies their values and children. An entry has to be found in both, and its
// plug-in among the installed modules.
void TOrvelMainGroup::BuildMenu() {
  std::string file;
  OleCheck(System()->get_ConfigurationFile(&file));
  ComPtr<IConfiguration> configuration = LoadConfiguration(file);
  ComPtr<IMenu> menu = configuration->Get_Menu();
  ComPtr<IMenuitem> root = menu ? menu->Get_Menuitem() : nullptr;
  const TInstalledPluginList modules("module");
  std::string user;
  OleCheck(System()->get_CurrentUser(&user));

  TMenuItemIndex index;
  // The tree is walked for the first entry that has an identifier; a menu without such entries
  // does not pay for the walk.
  bool indexed = false;
  ComPtr<ISolvanItemList> visible;
  OleCheck(System()->GetSubMenuItems(visible.put()));
  int32_t count = 0;
  if (visible) OleCheck(visible->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> sub;
    OleCheck(visible->get_Items(i, sub.put()));
    const int32_t id = VarToIntDef(ItemValue(sub.get(), "menu-item-id"), -1);
    if (id == -1) continue;
    if (!indexed) IndexBelow(root.get(), index);
    indexed = true;
    const auto found = index.find(id);
    // Visible to the host but not in the file below the root: there are no values to show, so it
    // is left out.
    if (found == index.end()) continue;
    ComPtr<IMenuitem> item = found->second;
    ComPtr<IPlugindescription> description = modules.FindDescription(item->Get_Pluginid());
    if (!description) continue;

    ComPtr<ISolvanItem> entry;
    OleCheck(LeftMenu->Add(entry.put()));
    Put(entry.get(), "caption", Variant(item->Get_Caption()));
    Put(entry.get(), "image", Variant(item->Get_Image()));
    Put(entry.get(), "menu-item-id", Variant(id));
    Put(entry.get(), "description", Variant(item->Get_Description()));
    Put(entry.get(), "sound", Variant(item->Get_Sound()));
    Put(entry.get(), "plugin-id", Variant(item->Get_Pluginid()));
    Put(entry.get(), "flags", Variant(item->GetAttribute("flags")));
    // The entry carries its list of ways under "items". SelectEntry reads it from there to fill
    // the right menu, and the launch functions leave it out of what they pass on.
    ComPtr<ISolvanItemList> items;
    OleCheck(System()->NewItemList(items.put()));
    Put(entry.get(), "items", Variant(items));

    // The entry's own modes come before its children, and the places follow that order. Two modes,
    // then a child with two modes and a child with none, give places 1 and 2, 3 and 4, and 5.
    AddLaunchModes(items.get(), LaunchModes(description.get()).get(), item.get());
    if (item->Get_Pluginid() == kUnwalkedPlugin) continue;
    ComPtr<IMenuitems> children = item->Get_Menuitems();
    for (int32_t c = 0; children && c < children->GetCount(); ++c) {
      ComPtr<IMenuitem> child = children->Get_Item(c);
      // The children are read straight from the file, so their permissions are checked here; a
      // refused child takes up no place.
      if (!Permitted(child.get(), user)) continue;
      ComPtr<IPlugindescription> target = modules.FindDescription(child->Get_Pluginid());
      if (!target) continue;
      ComPtr<ILaunchModeList> modes = LaunchModes(target.get());
      // A child whose plug-in declares modes is replaced by them: with three modes it gives three
      // sub-entries and none for the child itself.
      if (modes && modes->GetCount() > 0) {
        AddLaunchModes(items.get(), modes.get(), child.get());
        continue;
      }
      ComPtr<ISolvanItem> own;
      AddSubEntry(items.get(), own.put());
      Put(own.get(), "caption", Variant(child->Get_Caption()));
      Put(own.get(), "image", Variant(child->Get_Image()));
      Put(own.get(), "menu-item-id", Variant(MenuItemId(child.get())));
      Put(own.get(), "description", Variant(child->Get_Description()));
      Put(own.get(), "sound", Variant(child->Get_Sound()));
      Put(own.get(), "plugin-id", Variant(child->Get_Pluginid()));
      Put(own.get(), "flags", Variant(child->GetAttribute("flags")));
    }
  }
}

// One sub-entry per launch mode, with the menu item's own values.
void TOrvelMainGroup::AddLaunchModes(ISolvanItemList* items, ILaunchModeList* modes, IMenuitem* item) {
  for (int32_t m = 0; modes && m < modes->GetCount(); ++m) {
    ComPtr<ILaunchMode> mode = modes->Get_Item(m);
    ComPtr<ISolvanItem> sub;
    AddSubEntry(items, sub.put());
    // Caption and description come from the mode, the rest from the menu item. The sub-entries of
    // one item therefore share its identifier and differ at launch by "launch-mode".
    Put(sub.get(), "caption", Variant(mode->Get_Caption()));
    Put(sub.get(), "description", Variant(mode->Get_Description()));
    Put(sub.get(), "launch-mode", Variant(mode->Get_Name()));
    Put(sub.get(), "image", Variant(item->Get_Image()));
    Put(sub.get(), "menu-item-id", Variant(MenuItemId(item)));
    Put(sub.get(), "sound", Variant(item->Get_Sound()));
    Put(sub.get(), "plugin-id", Variant(item->Get_Pluginid()));
    Put(sub.get(), "flags", Variant(item->GetAttribute("flags")));
  }
}

// A new sub-entry holding its 1-based place in the list.
void TOrvelMainGroup::AddSubEntry(ISolvanItemList* items, ISolvanItem** entry) {
  // Counted after the entry is added, so the first one gets 1. This is also the digit that picks
  // it in ScreenMessage, up to 9.
  OleCheck(items->AddNew(entry));
  int32_t count = 0;
  OleCheck(items->get_Count(&count));
  Put(*entry, "item-number", Variant(count));
}

void TOrvelMainGroup::SelectEntry(int32_t index) {
  ComPtr<ISolvanItem> data = ScreenData(MainScreen.get());
  // Page and title are set before the index is tested: an index out of range still leaves the
  // welcome page but keeps the entry chosen before.
  OleCheck(Pages->put_Page("menu"));
  Put(data.get(), "title", Variant("Main Menu"));
  int32_t count = 0;
  OleCheck(LeftMenu->get_Count(&count));
  if (index < 0 || index >= count) return;
  ComPtr<ISolvanItem> entry;
  // Goes through all the entries and not just the new one, so that the mark on the one chosen
  // before is cleared.
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(LeftMenu->get_Items(i, item.put()));
    Put(item.get(), "frame", Variant(i == index ? kActiveFrame : ""));
    Put(item.get(), "active-image", Variant(i == index ? "Y" : ""));
    if (i == index) entry = item;
  }
  CurrentEntry = entry;
  OleCheck(LeftMenu->put_SelectedIndex(index));
  OleCheck(LeftMenu->SetFocus());
  Put(data.get(), "subtitle", Variant(ItemText(entry.get(), "caption")));

  OleCheck(RightMenu->Clear());
  ComPtr<ISolvanItemList> items;
  // A value that cannot be turned into an object counts as no list. The right menu then stays
  // empty, and choosing the entry launches the entry itself.
  try {
    items = VariantToDispatch(ItemValue(entry.get(), "items")).As<ISolvanItemList>();
  } catch (const solvan::oleauto::VariantConversionError&) {
  }
  if (items) OleCheck(RightMenu->AddItems(items.get()));
}

void TOrvelMainGroup::ScreenMessage(ISolvanMessage* message) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  // The offline screen comes first and its messages end here, so nothing pressed on it reaches the
  // menus. A failing call counts as "not from this screen" and raises no error.
  if (OfflineScreen && SUCCEEDED(message->IsFromScreen(OfflineScreen.get(), &yes)) && yes) {
    OleCheck(message->IsCommand("back", &yes));
    if (yes) {
      // The member gives up the screen before it is closed, so a message that comes in during the
      // closing no longer finds it. The local pointer keeps the screen alive for the call.
      ComPtr<ISolvanScreen> offline = std::move(OfflineScreen);
      CloseScreen(offline.get());
    }
    return;
  }
  // A screen without its menus asked to be closed at the start.
  if (!LeftMenu || !RightMenu) return;
  OleCheck(message->IsFromScreen(MainScreen.get(), &yes));
  if (!yes) return;
  int32_t right_count = 0;
  OleCheck(RightMenu->get_Count(&right_count));
  // Digits are tested before the control, so they work from either menu. With four ways, "4"
  // selects index 3 and launches it, while "5" is taken and does nothing.
  for (int32_t n = 1; n <= 9; ++n) {
    OleCheck(message->IsCommand(std::to_string(n), &yes));
    if (!yes) continue;
    if (right_count >= n) {
      OleCheck(RightMenu->put_SelectedIndex(n - 1));
      OleCheck(RightMenu->SetFocus());
      LaunchSelectedSubEntry();
    }
    return;
  }
  OleCheck(message->IsFromControl(LeftMenu.get(), &yes));
  if (yes) {
    OleCheck(message->IsCommand("select", &yes));
    if (!yes) return;
    int32_t index = -1;
    OleCheck(LeftMenu->get_SelectedIndex(&index));
    SelectEntry(index);
    // Counted again because SelectEntry has just refilled the right menu; the earlier count
    // belonged to the entry chosen before.
    OleCheck(RightMenu->get_Count(&right_count));
    // An entry without ways is launched itself. Its item has no "sub." values, so LaunchItem falls
    // back to the entry's own.
    if (right_count == 0) {
      ComPtr<ISolvanItem> selected;
      OleCheck(LeftMenu->get_Selected(selected.put()));
      LaunchItem(selected.get());
    }
    return;
  }
  OleCheck(message->IsFromControl(RightMenu.get(), &yes));
  if (!yes) return;
  OleCheck(message->IsCommand("back", &yes));
  if (yes) {
    OleCheck(MainScreen->FocusPrevious());
    return;
  }
  OleCheck(message->IsCommand("select", &yes));
  if (yes) LaunchSelectedSubEntry();
}

void TOrvelMainGroup::LaunchSelectedSubEntry() {
  if (!CurrentEntry) return;
  ComPtr<ISolvanItem> item = NewItem();
  // The launch item holds both levels side by side: entry 100 with child 105 gives "menu-item-id"
  // 100 and "sub.menu-item-id" 105. The list of ways is left out, as it describes the menu and not
  // the launch.
  CopyItemValuesExcept(item.get(), CurrentEntry.get(), {"items"});
  ComPtr<ISolvanItem> sub;
  OleCheck(RightMenu->get_Selected(sub.put()));
  int32_t count = 0;
  if (sub) OleCheck(sub->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(sub->get_Names(i, &name));
    // Read by position like the name above, so name and value belong together.
    OleCheck(sub->get_Values(Variant(i), &value));
    Put(item.get(), "sub." + name, value);
  }
  LaunchItem(item.get());
}

void TOrvelMainGroup::LaunchItem(ISolvanItem* item) {
  // The sub-entry's identifier goes before the entry's own; the plug-in, the flags and the launch
  // mode below follow the same rule.
  const int32_t id =
      VarToIntDef(ItemValue(item, "sub.menu-item-id"), VarToIntDef(ItemValue(item, "menu-item-id"), -1));
  if (id == -1) return;
  std::string plugin_id = ItemText(item, "sub.plugin-id");
  if (plugin_id.empty()) plugin_id = ItemText(item, "plugin-id");
  // Tested before the TV flags, so a portal module that also needs a tuner shows the "offline"
  // page while the portal is away.
  if (!Online && IsOnlinePlugin(plugin_id)) return ShowOffline(item, "offline");

  std::string flags = Trim(ItemText(item, "sub.flags"));
  if (flags.empty()) flags = Trim(ItemText(item, "flags"));
  // A probe runs only when the flags name its check and the flag is still false. When the card
  // check fails, the lineup is not looked at.
  if ((ContainsText(flags, "tv.card.check") && !Flag(HasTuner, &ProbeTuner)) ||
      (ContainsText(flags, "tv.lineup.check") && !Flag(HasLineup, &ProbeLineup)))
    return ShowOffline(item, "notv");

  // A host with this interface gets the values along with the identifier. One without it gets the
  // identifier alone, and the chosen launch mode is not passed on.
  if (ComPtr<ISolvanMenuLauncher> launcher = ComPtr<ISolvanSystem>(System()).As<ISolvanMenuLauncher>()) {
    ComPtr<ISolvanItem> data = NewItem();
    CopyItemValuesExcept(data.get(), item, {"items"});
    std::string mode = ItemText(item, "sub.launch-mode");
    if (mode.empty()) mode = ItemText(item, "launch-mode");
    // Copied from "sub.launch-mode" to the plain name, so the mode stands in one place whichever
    // level it came from.
    if (!mode.empty()) Put(data.get(), "launch-mode", Variant(mode));
    OleCheck(launcher->LaunchMenuItemWithData(id, "", data.get()));
  } else {
    OleCheck(System()->LaunchMenuItem(id, ""));
  }
}

// The start-up answer may be out of date: the user can set up a card or a
// lineup after the start, and this module is never restarted. A false flag
// is worked out again before it refuses; a true one stays.
bool TOrvelMainGroup::Flag(bool& flag, bool (*probe)()) {
  // The flag is a reference to the member, so a probe that succeeds is remembered and not run
  // again.
  if (!flag) flag = Probe(probe);
  return flag;
}

void TOrvelMainGroup::ShowOffline(ISolvanItem* item, const std::string& page) {
  // A screen already up is used again with new titles and page, so a second refusal does not stack
  // another one on top.
  if (!OfflineScreen) {
    OfflineScreen = NewScreen("OrvelMainGroupOffline", nullptr, kNoAction,
                              [this](ISolvanMessage* m) { ScreenMessage(m); });
    if (!OfflineScreen) return;
  }
  SetTitles(ScreenData(OfflineScreen.get()).get(), item);
  if (ComPtr<ISolvanPages> pages = ScreenControl<ISolvanPages>(OfflineScreen.get(), "pages"))
    OleCheck(pages->put_Page(page));
  OleCheck(OfflineScreen->Show());
}

void TOrvelMainGroup::OnOtherMessage(ISolvanMessage* message) {
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  if (SameText(subject, "orvel-base.response.status")) {
    // An answer whose "online" is missing or unreadable counts as offline.
    Online = VarToBoolDef(solvan::kit::Value(message, "online"), false);
  } else if (SameText(subject, "orvel-main-group.show-offline")) {
    // The message itself stands in for the launch item, so its sender can supply the caption,
    // image and subtitle shown.
    ShowOffline(ComPtr<ISolvanMessage>(message).As<ISolvanItem>().get(), "offline");
  }
}

// The comma expression registers the class while the library's static objects are initialised,
// before a client can ask for it; the value true only gives the constant something to hold.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_OrvelMainGroup, "OrvelMainGroup Object", "",
                                                            &ComCreateObject<TOrvelMainGroup>, LIBID_OrvelMainMenu),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("OrvelMainMenuModule.tlb", OrvelMainMenu)
