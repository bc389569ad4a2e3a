// The picture browser: a screen module over the theme screen "Pictures",
// whose file browser "pictures_menu" walks the configured picture folders.
// The module sets the browser up from its settings, gives every entry the
// image it shows, keeps the screen's actions and labels in step with the
// folder depth, and hands the entries of the folder shown to the slide-show
// service ("slideshow.start", then "slideshow.files").
//
// Threading: the host's user-interface thread, inside message delivery.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/menu_files.h"
#include "interfaces/pictures.h"
#include "platform/com/com_server.h"

using solvan::com::ComPtr;
using solvan::kit::IsCommand;
using solvan::kit::ItemText;
using solvan::kit::PluginBase;
using solvan::kit::SubjectIs;
using solvan::kit::PropertyTable;
using solvan::objects::OleCheck;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;

namespace {

// The rest of the module looks the settings up by these names, and StartShow passes several of
// them to the slide-show service under the same names, so renaming one changes the message too.
// The order counts as well, because GetProperty picks settings by position.
const PropertyTable kProperties{
    {"root-folders", "Folders", "folderlist", Variant::Null(), "Select the folder(s) where you keep your pictures.",
     true},
    {"folder-style", "Folder style", "string", Variant("preview"),
     "Choose how folders will be displayed. Choosing \"plain\" will only show an icon for each folder.Choosing "
     "\"preview\" will show a collage of up to 4 pictures contained in each folder.If each folder has a specific "
     "image that should be used to display it, choose \"single\" and specify the name of the file in the \"Folder "
     "image file\" property."},
    {"folder-image", "Folder image file", "string", Variant::Null(),
     "Specify the name of an image file to use as the folder's picture. For example \"folder.jpg\"."},
    {"list-levels", "Levels to show as list", "int", Variant(int32_t{0}),
     "You can set a number of folder levels to display as a list rather than as thumbnails.When you reach a level "
     "beyond this one, the module will show thumbnails.If you would rather have all folders displayed as "
     "thumbnails, simply set this to zero."},
    {"sort-order", "Sort by", "string", Variant("name"), "Select the initial sorting method."},
    {"sort-asc", "Sort order", "string", Variant("ascending"),
     "Select whether you would like the items to be sorted in ascending or descending order"},
    {"exclude-sys", "Exclude system and hidden files", "bool", Variant(true),
     "Set to True if you wish to exclude system and hidden files"},
    {"exclude-size", "Exclude files smaller than (KB)", "int", Variant(int32_t{0}),
     "If you wish to exclude small files, specify their size in Kilo Bytes, otherwise, leave as zero."},
    {"duration", "Slide duration (seconds)", "int", Variant(int32_t{5}),
     "Enter how long, in seconds, each picture will be shown during a slideshow."},
    {"enlarge", "Enlarge pictures", "bool", Variant(true),
     "If set to True, the slideshow will enlarge any pictures smaller than the display size."},
    {"black", "Use black background for slideshow", "bool", Variant(true),
     "Set to True if you would like to see a black background during slideshows. Otherwise, slideshows will be "
     "shown with the current background."},
    {"show-controls", "Show slideshow controls", "bool", Variant(true),
     "Set to true if you wish to show navigation controls during a slideshow."},
    {"use-direct3d", "Use Direct3D display?", "bool", Variant(false),
     "If checked, the picture slideshow will display pictures using Direct3D technology.  DirectX 9.0c or greater "
     "is required."},
    {"transition-type", "Transition display type", "string", Variant("0"),
     "If used with the Direct3D display option in the previous setting, this will be the type of transition "
     "displayed between images.  DirectX 9.0c or greater is required."},
};

// VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and accepts every other value as
// true.
bool Yes(VARIANT_BOOL b) { return b != VARIANT_FALSE; }

std::string Text(const Variant& v) { return VarToStrDef(v, ""); }

// An item's value as text; empty when absent.
bool ItemHas(ISolvanItem* item, const char* name) {
  // Tells only whether the value is there. Decorate uses it for the marker entries and StartShow
  // to skip entries without a file name.
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck(item->Exists(name, &yes));
  return Yes(yes);
}

// The item's index as ten hexadecimal digits.
std::string FileKey(int32_t index) {
  // The fixed width makes text order equal to number order: 9 gives 0000000009 and 16 gives
  // 0000000010, while unpadded decimals would put "16" before "9". Ten digits and the closing null
  // fit the 16 characters.
  char key[16];
  std::snprintf(key, sizeof key, "%010X", static_cast<unsigned>(index));
  return key;
}

// Messages drive everything. The loaded message runs Start, which creates the screen and sets up
// the browser; later messages go from HandleMessage to Action for the screen's actions or to
// FromBrowser for the browser's own. The folder shown, its depth and the sort order are kept in
// the browser control and asked for when needed, so the module holds no copy that could go stale.
class TPicturesModule final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TPicturesModule() : PluginBase(ISolvanPlugin::kIID, true) {}

  // The table's definition, with the choices of the text settings.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override {
    return Safe(
        [&] {
          *more = ToVariantBool(kProperties.Describe(index, property));
          // Positions count from 1 in kProperties: 2 is folder-style, 5 sort-order, 6 sort-asc and
          // 14 transition-type. A setting inserted or moved in the table shifts these numbers, and
          // they must be changed with it.
          if (index == 2) OleCheck(property->put_Choices(StringsToVariantArray({"plain", "preview", "single"})));
          if (index == 5) OleCheck(property->put_Choices(StringsToVariantArray({"name", "date", "size"})));
          if (index == 6) OleCheck(property->put_Choices(StringsToVariantArray({"ascending", "descending"})));
          if (index == 14) {
            ComPtr<ISolvanItem> captions;
            OleCheck(property->get_ChoiceCaptions(captions.put()));
            if (captions) {
              // The captions are stored under the setting's value: "0" and "1" are what is saved,
              // the texts are what the user reads.
              OleCheck(captions->put_Values(Variant("0"), Variant("Transparent Fade")));
              OleCheck(captions->put_Values(Variant("1"), Variant("Slide Left/Right")));
            }
          }
        },
        more);
  }

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  // Returns the text of the problem, or an empty string when the settings are accepted. The folder
  // list is replaced before the transition is checked, so it is already the new one when an error
  // is returned.
  std::string SettingsChanged() override {
    roots_.clear();
    const Variant& folders = Settings().Value("root-folders");
    // The setting's default is null, not an array; the list then just stays empty.
    if (folders.IsArray()) {
      const auto& array = folders.array();
      // Both bounds are inclusive and the lower one is asked for, so the loop does not depend on
      // where the array starts counting.
      for (int32_t i = array.LowerBound(); i <= array.UpperBound(); ++i) roots_.push_back(Text(array.Get(i)));
    }
    const std::string transition = solvan::text::Trim(Settings().Text("transition-type"));
    char* end = nullptr;
    const long type = std::strtol(transition.c_str(), &end, 10);
    // The whole text must be a number: for "1x" strtol stops at the x and the value is refused.
    // The empty text needs its own test, since strtol would return 0 with end already at the
    // closing null. A refused value leaves transition_type_ as it was.
    if (transition.empty() || *end != '\0') return "\"" + transition + "\" is not a valid integer value";
    transition_type_ = static_cast<int32_t>(type);
    return {};
  }

  // The order of the tests matters. Loaded and closing come before the check of screen_ and
  // browser_, because those are null until Start has run and SaveSort checks for itself.
  bool HandleMessage(ISolvanMessage* m) override {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(m->IsPluginLoaded(&yes));
    if (Yes(yes)) {
      Start(m);
      return false;
    }
    OleCheck(m->IsPluginClosing(&yes));
    if (Yes(yes)) {
      SaveSort();
      return false;
    }
    // Holds after a Start that got no screen or no browser control; from then on messages are
    // ignored instead of reaching a null pointer.
    if (!screen_ || !browser_) return false;
    // Handled before the sender is checked, as this message is about a file and need not come from
    // the module's own screen.
    if (SubjectIs(m, "slideshow.image-changed")) {
      ImageChanged(solvan::kit::TextValue(m, "file"));
      return false;
    }
    OleCheck(m->IsFromScreen(screen_.get(), &yes));
    if (!Yes(yes)) return false;
    OleCheck(m->IsAction(&yes));
    // An action carries its name and current state; Action needs both, because the same button can
    // mean different things by its state.
    if (Yes(yes)) {
      Action(solvan::kit::TextValue(m, "action"), solvan::kit::TextValue(m, "state"));
      return false;
    }
    OleCheck(m->IsFromControl(browser_.get(), &yes));
    if (Yes(yes)) FromBrowser(m);
    return false;  // never consumed
  }

 private:
  ComPtr<ISolvanItem> ScreenData() const {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    return data;
  }
  int32_t Depth() const {
    int32_t depth = 0;
    OleCheck(browser_->get_Depth(&depth));
    return depth;
  }
  std::string SortKey() const {
    std::string key;
    OleCheck(browser_->get_SortKey(&key));
    return key;
  }
  bool Ascending() const {
    VARIANT_BOOL ascending = VARIANT_FALSE;
    OleCheck(browser_->get_SortAscending(&ascending));
    return Yes(ascending);
  }

  void Start(ISolvanMessage* loaded) {
    ISolvanSystem* system = System();
    OleCheck(system->NewScreen("Pictures", nullptr, screen_.put()));
    if (!screen_) {
      // Without the theme's screen there is nothing to show, so the module asks to be closed, and
      // screen_ stays null.
      OleCheck(system->CloseMe());
      return;
    }
    ComPtr<ISolvanItem> data = ScreenData();
    // Caption and image come from the loaded message, so the screen carries the name and picture
    // that came with it; either is empty if it is missing there.
    OleCheck(data->put_Values(Variant("category-caption"), solvan::kit::Value(loaded, "caption", Variant(""))));
    OleCheck(data->put_Values(Variant("category-image"), solvan::kit::Value(loaded, "image", Variant(""))));
    // Asks for the message that HandleMessage passes to ImageChanged.
    OleCheck(system->AddSubjectMask("slideshow.image-changed"));
    ComPtr<ISolvanControl> control;
    OleCheck(screen_->get_Controls("pictures_menu", control.put()));
    browser_ = control ? control.As<ISolvanFileBrowser>() : nullptr;
    if (!browser_) return;

    const std::string order = Settings().Text("sort-order");
    // Turns the setting's word into the browser's key: "date" gives sort-date, "size" gives
    // sort-size, and anything else falls back to sort-name.
    const std::string key = order == "date" ? "sort-date" : order == "size" ? "sort-size" : "sort-name";
    const bool ascending = Settings().Text("sort-asc") == "ascending";
    ComPtr<ISolvanItem> state;
    // The order saved at the last closing goes before the settings, which only supply the
    // defaults. A saved key that is blank, or a direction that does not read as a bool, also falls
    // back to them.
    OleCheck(system->LoadState(state.put()));
    Variant saved_key, saved_asc;
    OleCheck(state->GetValueDef("sort-key", Variant(key), &saved_key));
    OleCheck(state->GetValueDef("sort-asc", Variant(ascending), &saved_asc));
    const std::string chosen = Text(saved_key);
    OleCheck(browser_->put_SortKey(chosen.empty() ? key : chosen));
    OleCheck(browser_->put_SortAscending(ToVariantBool(VarToBoolDef(saved_asc, ascending))));

    OleCheck(browser_->put_RootFolders(solvan::text::JoinCommaText(roots_)));
    OleCheck(browser_->put_ExcludeSystem(ToVariantBool(Settings().Bool("exclude-sys"))));
    OleCheck(browser_->put_ExcludeSize(Settings().Int("exclude-size")));
    // The same rule as in FolderChanged, applied to the top level: depth 1 is a list as soon as at
    // least one level is to be listed.
    OleCheck(browser_->put_Mode(Settings().Int("list-levels") >= 1 ? "list" : "thumbnails"));
    // Comes after the sort order, folders, exclusions and mode are set, so that the browser starts
    // from all of them at once.
    OleCheck(browser_->Reset());
    // Labels and images are filled in before Show, so the screen first appears complete.
    Update();
    Decorate();
    OleCheck(screen_->Show());
  }

  // Stores what the browser uses now, not what the settings say, so an order chosen on the screen
  // returns at the next start. The two names must stay those that Start reads.
  void SaveSort() {
    if (!browser_) return;
    ComPtr<ISolvanItem> state;
    OleCheck(System()->NewItem(state.put()));
    OleCheck(state->put_Values(Variant("sort-key"), Variant(SortKey())));
    OleCheck(state->put_Values(Variant("sort-asc"), Variant(Ascending())));
    OleCheck(System()->SaveState(state.get()));
  }

  void FolderChanged() {
    const int32_t levels = Settings().Int("list-levels");
    // With list-levels at 2, depths 1 and 2 are lists and depth 3 shows thumbnails. At zero the
    // mode stays as Start set it. The mode has to be set before Decorate, which chooses folder
    // images by it.
    if (levels > 0) OleCheck(browser_->put_Mode(Depth() <= levels ? "list" : "thumbnails"));
    Update();
    Decorate();
  }

  void Update() {
    const int32_t depth = Depth();
    // Depth 1 is the top. The state set here is what Action later receives with "back", and it
    // decides between closing the module and climbing one folder.
    OleCheck(screen_->put_ActionState("back", depth == 1 ? "close" : "back"));
    OleCheck(screen_->put_ActionState("sort-type", SortKey()));
    OleCheck(screen_->put_ActionState("sort-asc", Ascending() ? "sort-asc" : "sort-desc"));
    std::string subtitle;
    // At the top there is no folder name to show, and the empty subtitle clears the one left from
    // a deeper level.
    if (depth > 1) {
      std::string folder;
      OleCheck(browser_->get_Folder(&folder));
      subtitle = ExtractLastPathPart(folder);
    }
    OleCheck(ScreenData()->put_Values(Variant("subtitle"), Variant(subtitle)));
  }

  // Gives each entry the value its picture is loaded from. It runs after every change of folder
  // because the browser then holds different entries.
  void Decorate() {
    std::string mode;
    OleCheck(browser_->get_Mode(&mode));
    const std::string style = Settings().Text("folder-style");
    int32_t count = 0;
    OleCheck(browser_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(browser_->get_Items(i, item.put()));
      if (!item) continue;
      std::string image;
      const std::string file = ItemText(item.get(), "file-name");
      Variant folder;
      OleCheck(item->GetValueDef("is-folder", Variant(false), &folder));
      // The first matching case wins. The markers are tested ahead of is-folder, so they get the
      // back image whatever else they carry; a picture is its own image. For folders the list mode
      // comes before folder-style, which therefore matters only among thumbnails. In the last case
      // "/p/trip" with "folder.jpg" becomes "/p/trip/folder.jpg", and a slash already at the end
      // is not doubled.
      if (ItemHas(item.get(), "empty-marker") || ItemHas(item.get(), "back-marker"))
        image = "back-img";
      else if (!VarToBoolDef(folder, false))
        image = file;
      else if (mode == "list")
        image = "pictures-folder-img";
      else if (style == "plain")
        image.clear();
      else if (style == "preview")
        image = "dir:" + file;
      else
        image = (file.empty() || file.back() == '/' ? file : file + "/") + Settings().Text("folder-image");
      OleCheck(item->put_Values(Variant("image"), Variant(image)));
    }
  }

  void ImageChanged(const std::string& file) {
    ComPtr<ISolvanItem> item;
    // Finds the entry by its image value, which equals the file name for pictures only. A folder
    // shown with "dir:" in front does not match, and a file that is not in the folder shown is
    // ignored.
    OleCheck(browser_->FindItem("image", Variant(file), item.put()));
    if (!item) return;
    // The old image is cancelled first and the value put again afterwards. The text does not
    // change, so it is the renewed put that matters, and the two must stay in this order.
    OleCheck(browser_->CancelImage(file));
    OleCheck(item->put_Values(Variant("image"), Variant(file)));
  }

  // Key and direction are both set before the one call that sorts, so the entries are not sorted
  // by a mixture of old and new.
  void Sort(const std::string& key, bool ascending) {
    OleCheck(browser_->put_SortKey(key));
    OleCheck(browser_->put_SortAscending(ToVariantBool(ascending)));
    OleCheck(browser_->Sort());
  }

  void Action(const std::string& action, const std::string& state) {
    if (action == "back") {
      // Both states are ones that Update sets; any other state does nothing.
      if (state == "close") {
        OleCheck(System()->CloseMe());
      } else if (state == "back") {
        VARIANT_BOOL went = VARIANT_FALSE;
        // The labels are not touched here: the browser reports the move with its own "back"
        // message, and FolderChanged follows from that.
        OleCheck(browser_->Back(&went));
      }
    } else if (action == "slideshow") {
      StartShow(nullptr, false);
    } else if (action == "sort-type") {
      // The state is itself the sort key, and the direction is kept; "sort-asc" below does the
      // reverse and keeps the key.
      Sort(state, Ascending());
    } else if (action == "sort-asc") {
      Sort(SortKey(), state == "sort-asc");
    } else if (action == "sort-date" || action == "sort-name") {
      // These two actions bear the name of the key they sort by. They turn the direction round on
      // each use, even when the key changes: ascending by name, "sort-date" gives descending by
      // date.
      Sort(action, !Ascending());
    }
  }

  void FromBrowser(ISolvanMessage* m) {
    if (SubjectIs(m, "control.file_browser.advanced") || SubjectIs(m, "control.file_browser.back")) {
      // Both messages mean that another folder is now shown, so mode, labels and images are all
      // renewed.
      FolderChanged();
    } else if (IsCommand(m, "back")) {
      OleCheck(screen_->FocusPrevious());
    } else if (IsCommand(m, "select")) {
      ComPtr<ISolvanItem> selected;
      OleCheck(browser_->get_Selected(selected.put()));
      Variant folder;
      OleCheck(selected->GetValueDef("is-folder", Variant(false), &folder));
      // Only a picture starts a show here, paused on that picture. Folders and entries without a
      // file name start nothing.
      if (!ItemText(selected.get(), "file-name").empty() && !VarToBoolDef(folder, false))
        StartShow(selected.get(), true);
    } else if (IsCommand(m, "play")) {
      ComPtr<ISolvanItem> selected;
      OleCheck(browser_->get_Selected(selected.put()));
      // Runs at once instead of paused. The selection only names where to begin, so unlike
      // "select" it may also be a folder.
      StartShow(selected.get(), false);
    }
  }

  // Collects the whole list before anything is sent, so a folder with nothing to show sends
  // neither message. A null start leaves out start-file.
  void StartShow(ISolvanItem* start, bool paused) {
    ComPtr<ISolvanMessage> files = NewMessage("slideshow.files");
    int32_t count = 0, added = 0;
    OleCheck(browser_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(browser_->get_Items(i, item.put()));
      if (!item || !ItemHas(item.get(), "file-name")) continue;
      // The key comes from the position in the browser, not from the number added. Skipped entries
      // leave gaps, but the keys still sort in the order shown: if entry 0 has no file name, the
      // first key is 0000000001.
      OleCheck(files->put_Values(Variant(FileKey(i)), Variant(ItemText(item.get(), "file-name"))));
      ++added;
    }
    if (added == 0) return;
    ComPtr<ISolvanMessage> begin = NewMessage("slideshow.start");
    OleCheck(begin->put_Values(Variant("paused"), Variant(paused)));
    if (start && ItemHas(start, "file-name"))
      OleCheck(begin->put_Values(Variant("start-file"), Variant(ItemText(start, "file-name"))));
    // Copies a yes-or-no setting into the message under the setting's own name.
    const auto flag = [&](const char* name) { OleCheck(begin->put_Values(Variant(name), Variant(Settings().Bool(name)))); };
    flag("exclude-sys");
    OleCheck(begin->put_Values(Variant("exclude-size"), Variant(Settings().Int("exclude-size"))));
    flag("enlarge");
    OleCheck(begin->put_Values(Variant("duration"), Variant(Settings().Int("duration"))));
    flag("black");
    flag("show-controls");
    flag("use-direct3d");
    OleCheck(begin->put_Values(Variant("transition-type"), Variant(transition_type_)));
    // The start message must go first although it was built second; the files belong to the show
    // it begins.
    OleCheck(begin->Send());
    OleCheck(files->Send());
  }

  // Filled by SettingsChanged and read by Start, which joins the folders into one text for the
  // browser.
  std::vector<std::string> roots_;
  // The last transition value that passed the check in SettingsChanged.
  int32_t transition_type_ = 0;
  // Null until Start has run. Depth, SortKey, Ascending and ScreenData use these two pointers
  // without a check, so callers must make sure that they are set.
  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanFileBrowser> browser_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TPicturesModule, CLSID_PicturesModule, "PicturesModule", "")
