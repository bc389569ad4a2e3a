// The file browser module: a screen module that browses the user's folders of
// music or of video files (one kind per configured instance) in the screen's
// file browser control, marks the entries that stand in the player's queue
// and the one that plays, finds a picture for every entry, and hands what the
// user plays or queues to the music or the video player by messages.
//
// Threading: the host's user-interface thread, inside message delivery; the
// tag reading of a whole folder tree runs there too, before its one message.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/file_browser_module.h"
#include "interfaces/menu.h"
#include "interfaces/menu_files.h"
#include "interfaces/screens.h"
#include "media/file_browser/folder_pictures.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "players/music/tags/tag_loader.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::filebrowser::FileExists;
using solvan::filebrowser::FindFolderPicture;
using solvan::filebrowser::FirstExisting;
using solvan::filebrowser::FolderOf;
using solvan::filebrowser::JoinPath;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::ItemValue;
using solvan::kit::PropertyTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::ContainsText;
using solvan::text::SameText;

namespace {

// Turns the selection in a file browser control into messages for the music or video player, and
// shows the player's state back in the list. Settings arrive first; the start message then opens
// the screen, restores the saved view and asks the player for its queue. Answers refresh local
// copies of the queue and the current item, from which the list is marked again. Those marks feed
// back into control: selecting a marked entry removes it from the queue. Until the start has set
// the system pointer, player messages are ignored. Closing saves the view.
constexpr const char* kDefaultScreen = "MusicFileBrowser";
constexpr const char* kPlays = "plays";
constexpr const char* kTagNames[] = {"artist", "album", "genre", "track", "year", "decade"};

// The kind of files has to stay the first entry, because GetProperty attaches the choices by
// position.
const PropertyTable kProperties{
    {"audio-video-choice", "View either music or video files", "string", Variant("Music"),
     "Select either Videos to view video files or Music to view music files."},
    {"root-folder", "Root folder", "folder", Variant::Null(),
     "Choose the folder that will be the starting folder for the module. If you leave it blank, the module will "
     "start with a list of drives."},
    {"include-videos-masks", "Video file types to include", "string",
     Variant("*.avi,*.mpg,*.mpeg,*.mov,*.vob,*.iso,*.asx,*.wmv"),
     "Enter one or more file masks separated by commas to include in this module. If you leave this blank, all "
     "files will be shown. If you would like to restrict the browser to AVI files, for example, use \"*.avi\""},
    {"include-masks", "Music file types to include", "string", Variant("*.wma,*.mp3,*.wav,*.ape,*.ogg,*.flac,*.mpc"),
     "Enter one or more file masks separated by commas to include in this module, like *.wma,*.mp3 . If you leave "
     "this blank, all files will be shown. If you would like to restrict the browser to MP3 files, for example, "
     "use \"*.mp3\""},
    {"folder-image", "Folder image file", "string", Variant("pictures-folder-img"),
     "Specify the name of an image file to use as the folder's picture. For example \"folder.jpg\"."},
    {"jumpnowplaying", "Jump to the Now Playing screen", "bool", Variant(true),
     "If True, after selecting some music files it will jump to the Now Playing screen."},
    {"show-ext", "Show file extensions", "bool", Variant(false),
     "Set to true if you would like to see file extensions, false otherwise."},
    {"full-path", "Show full path", "bool", Variant(false),
     "Set to true if you want to show the full path to the current directory."},
    {"screen", "Alternate screen", "file", Variant(kDefaultScreen),
     "If you would like to use an alternate screen file for this media file browser module, specify it here."},
};

// Null, empty and unconvertible values all become empty text, so a damaged saved state cannot stop
// the start with a conversion error.
std::string ToText(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) return {};
  try {
    return VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    return {};
  }
}

// A missing value reads as empty text.

bool ItemFlag(ISolvanItem* item, const std::string& name) {
  // A folder mark that is missing or cannot be read as a boolean counts as false.
  return VarToBoolDef(ItemValue(item, name, Variant(false)), false);
}

// Items and messages alike.
template <class Target>
void Put(Target* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

// The value is taken by reference because the call that fills it is another argument of the same
// expression. By value, it could be copied before that call has run.
bool Flag(HRESULT hr, const VARIANT_BOOL& value) {
  OleCheck(hr);
  return value != VARIANT_FALSE;
}

// Every value of source into target, overwriting those of the same name.
template <class Target, class Source>
void CopyAllValues(Target* target, Source* source) {
  int32_t count = 0;
  OleCheck(source->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(source->get_Names(i, &name));
    Variant value;
    OleCheck(source->get_Values(Variant(name), &value));
    Put(target, name, value);
  }
}

// The source's values whose names are listed (letter case aside), under the
// source's names; the target's other values stay.
void CopyItemValues(ISolvanItem* target, const TTagValues& source, std::initializer_list<const char*> names) {
  // Walks the source rather than the names, so a tag the file lacks writes nothing. If two fields
  // share a name, the later one wins.
  for (const TTagValue& value : source) {
    // Binary fields have no text to show.
    if (value.IsBytes) continue;
    for (const char* name : names)
      if (SameText(value.Name, name)) {
        Put(target, value.Name, Variant(value.Text));
        break;
      }
  }
}

class TMediaFileBrowserPlugin final : public solvan::kit::PluginBase<> {
 public:
  TMediaFileBrowserPlugin() : PluginBase(ISolvanPlugin::kIID, true) {}

  // Choices only for the kind of files.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override {
    return Safe(
        [&] {
          const bool described = kProperties.Describe(index, property);
          *more = solvan::oleauto::ToVariantBool(described);
          if (described && index == 1) OleCheck(property->put_Choices(StringsToVariantArray({"Music", "Videos"})));
        },
        more);
  }

  // "show-ext" reads true when the values lack it, although the host is
  // offered false as its default.
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override {
    return Safe(
        [&] {
          // Null values keep the present settings and still report success.
          if (values) {
            // Any text other than exactly "Videos" selects music.
            video_mode_ = ItemText(values, "audio-video-choice") == "Videos";
            root_folder_ = ItemText(values, "root-folder");
            music_masks_ = ItemText(values, "include-masks");
            video_masks_ = ItemText(values, "include-videos-masks");
            folder_image_ = ItemText(values, "folder-image");
            show_extensions_ = VarToBoolDef(ItemValue(values, "show-ext", Variant(true)), true);
            full_path_ = VarToBoolDef(ItemValue(values, "full-path", Variant(false)), false);
            screen_name_ = ToText(ItemValue(values, "screen", Variant(kDefaultScreen)));
            jump_to_now_playing_ = VarToBoolDef(ItemValue(values, "jumpnowplaying", Variant(true)), true);
          }
          error_text->clear();
          *ok = VARIANT_TRUE;
        },
        error_text, ok);
  }

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TMediaFileBrowserPlugin;
    // Built once for all instances, hence pointers to member functions that are applied to the
    // receiving object. Both players' subjects are listed; each handler checks the mode itself.
    static const solvan::kit::SubjectTable<void (Self::*)(ISolvanMessage*)> kSubjects{
        {"music.queue", &Self::MusicQueue},
        {"music.event.queue-changed", &Self::MusicQueueChanged},
        {"music.event.current-item-changed", &Self::MusicCurrentItemChanged},
        {"video.event.queue-changed", &Self::VideoQueueChanged},
        {"video.event.current-item-changed", &Self::VideoCurrentItemChanged},
    };
    VARIANT_BOOL yes = VARIANT_FALSE;
    if (Flag(message->IsPluginLoaded(&yes), yes)) {
      Start(message);
    } else if (Flag(message->IsPluginClosing(&yes), yes)) {
      Close();
    } else if (const auto* handler = kSubjects.Find(FoldedSubject(message))) {
      // The handlers use the queue and current item, which exist once Start has got past opening a
      // screen. Before that the message is dropped here and not tried as a screen message.
      if (system_) (this->**handler)(message);
    } else if (screen_ && Flag(message->IsFromScreen(screen_.get(), &yes), yes)) {
      ScreenMessage(message);
    }
    return false;  // never consumed
  }

 private:
  // ---- Start and close ----

  void Start(ISolvanMessage* message) {
    // The order matters throughout: the lists exist before the player is asked for its queue,
    // since the answer fills them, and the control is set up before it is reset and shown.
    ISolvanSystem* system = System();
    screen_ = OpenScreen(screen_name_);
    // A configured screen that cannot be opened falls back to the default one. If that fails too,
    // the module asks to be closed and leaves its system pointer null, which keeps the player
    // handlers off.
    if (!screen_ && screen_name_ != kDefaultScreen) screen_ = OpenScreen(kDefaultScreen);
    if (!screen_) {
      OleCheck(system->CloseMe());
      return;
    }
    OleCheck(system->NewItemList(queue_.put()));
    ComPtr<ISolvanItem> data = Data();
    Put(data.get(), "category-caption", solvan::kit::Value(message, "caption"));
    Put(data.get(), "category-image", solvan::kit::Value(message, "image"));

    // From here on HandleMessage lets the player's messages through.
    system_ = ComPtr<ISolvanSystem>(system);
    OleCheck(system->NewItem(current_.put()));
    // The switches for user-defined frames and the simplified names stay off.
    tag_loader_ = std::make_unique<TTagLoader>();
    tag_loader_->ExtraID3Frames = false;

    browser_ = FindBrowser();
    OleCheck(system->LoadState(state_.put()));
    // Without a browser control there is no view to restore, and Close will save none.
    if (browser_) {
      ISolvanItem* state = state_.get();
      // On a first run the state is empty, and the defaults apply: by name, ascending, playing at
      // once, shown as a list.
      OleCheck(browser_->put_SortKey(ToText(ItemValue(state, "sort-key", Variant("sort-name")))));
      OleCheck(browser_->put_SortAscending(
          solvan::oleauto::ToVariantBool(VarToBoolDef(ItemValue(state, "sort-asc", Variant(true)), true))));
      OleCheck(screen_->put_ActionState("playmode", ToText(ItemValue(state, "playmode", Variant(kPlays)))));
      OleCheck(screen_->put_ActionState("display-type",
                                        ToText(ItemValue(state, "display-type", Variant("display-type-list")))));
      // Reads the display type back from the screen, so it has to follow the line that puts it
      // there.
      ApplyDisplayType();
      OleCheck(browser_->put_RootFolders(root_folder_));
    }
    // Each mode subscribes to its own player before asking for the queue, so a change in between
    // is not missed. The video player's queue comes with its "queue-changed" event; the music
    // player's comes as "music.queue", and its event only makes the module ask again.
    if (video_mode_) {
      if (browser_) OleCheck(browser_->put_IncludeMasks(video_masks_));
      OleCheck(system->AddSubjectMask("video.event.queue-changed"));
      OleCheck(system->AddSubjectMask("video.event.current-item-changed"));
      Send("video.send-queue");
      OleCheck(screen_->put_ActionState("npl", "npl-movies"));
    } else {
      OleCheck(system->AddSubjectMask("music.event.queue-changed"));
      OleCheck(system->AddSubjectMask("music.event.current-item-changed"));
      Send("music.send-queue");
      Send("music.send-state");
      if (browser_) OleCheck(browser_->put_IncludeMasks(music_masks_));
    }
    if (browser_) {
      OleCheck(browser_->put_ShowExtensions(solvan::oleauto::ToVariantBool(show_extensions_)));
      // Comes after the root folder, masks and extension switch, so that the list is built with
      // them.
      OleCheck(browser_->Reset());
    }
    // Fills in title, sort state and marks before the screen becomes visible.
    UpdateScreen();
    OleCheck(screen_->Show());
  }

  ComPtr<ISolvanScreen> OpenScreen(const std::string& name) {
    ComPtr<ISolvanScreen> screen;
    // A failure becomes null, which Start takes as the sign to try the default screen or give up.
    if (FAILED(System()->NewScreen(name, nullptr, screen.put()))) screen = nullptr;
    return screen;
  }

  ComPtr<ISolvanFileBrowser> FindBrowser() {
    ComPtr<ISolvanControl> control;
    // An alternate screen need not have this control. Callers get null then, and the module runs
    // on without a list.
    if (FAILED(screen_->get_Controls("browser", control.put())) || !control) return nullptr;
    return control.As<ISolvanFileBrowser>();
  }

  void Close() {
    tag_loader_.reset();
    // Nothing is saved when the start did not get as far as loading a state and finding the
    // control.
    if (!browser_ || !state_ || !system_) return;
    std::string sort_key, playmode, display_type;
    VARIANT_BOOL ascending = VARIANT_TRUE;
    // Sorting is asked of the control and the other two of the screen, the same places where Start
    // puts them. The value names must match those read in Start, or the view is lost between runs.
    OleCheck(browser_->get_SortKey(&sort_key));
    OleCheck(browser_->get_SortAscending(&ascending));
    OleCheck(screen_->get_ActionState("playmode", &playmode));
    OleCheck(screen_->get_ActionState("display-type", &display_type));
    ISolvanItem* state = state_.get();
    Put(state, "sort-key", Variant(sort_key));
    Put(state, "sort-asc", Variant(ascending != VARIANT_FALSE));
    Put(state, "playmode", Variant(playmode));
    Put(state, "display-type", Variant(display_type));
    OleCheck(system_->SaveState(state));
  }

  ComPtr<ISolvanItem> Data() const {
    ComPtr<ISolvanItem> data;
    OleCheck(screen_->get_Data(data.put()));
    return data;
  }

  std::string ActionState(const std::string& action) const {
    std::string state;
    OleCheck(screen_->get_ActionState(action, &state));
    return state;
  }

  void ApplyDisplayType() {
    // The action state "display-type-list" contains "list" and selects the list; other states
    // without that word select images.
    if (browser_) OleCheck(browser_->put_Mode(ContainsText(ActionState("display-type"), "list") ? "list" : "images"));
  }

  // ---- The screen ----

  void UpdateScreen() {
    // Runs at the start and after each change of folder, because title, close button and marks all
    // depend on the folder shown.
    if (!browser_) return;
    ComPtr<ISolvanItem> data = Data();
    std::string caption, image;
    OleCheck(system_->get_MenuItemCaption(&caption));
    OleCheck(system_->get_MenuItemImage(&image));
    Put(data.get(), "title", Variant(caption));
    Put(data.get(), "icon", Variant(image));
    // Depth 1 is the starting level. The state put here decides what the button does: ScreenAction
    // receives it back and closes the module on "close" or goes up a folder on "back".
    if (Depth() == 1) {
      OleCheck(screen_->put_ActionState("close", "close"));
      Put(data.get(), "subtitle", Variant(""));
    } else {
      OleCheck(screen_->put_ActionState("close", "back"));
      const std::string folder = Folder();
      Put(data.get(), "subtitle", Variant(full_path_ ? folder : ExtractLastPathPart(folder)));
    }
    std::string sort_key;
    VARIANT_BOOL ascending = VARIANT_TRUE;
    OleCheck(browser_->get_SortKey(&sort_key));
    OleCheck(browser_->get_SortAscending(&ascending));
    OleCheck(screen_->put_ActionState("sort-type", sort_key));
    // The direction travels as one of two state names, and ScreenAction turns the name back into a
    // flag.
    OleCheck(screen_->put_ActionState("sort-asc", ascending != VARIANT_FALSE ? "sort-asc" : "sort-desc"));
    OleCheck(screen_->put_ActionVisible("sort-type", VARIANT_TRUE));
    OleCheck(screen_->put_ActionVisible("sort-asc", VARIANT_TRUE));
    // A new folder brings new entries, which carry no marks or pictures yet.
    MarkList();
  }

  int32_t Depth() const {
    int32_t depth = 0;
    OleCheck(browser_->get_Depth(&depth));
    return depth;
  }

  std::string Folder() const {
    std::string folder;
    OleCheck(browser_->get_Folder(&folder));
    return folder;
  }

  // The queue marks and the pictures of every entry of the list. The
  // pictures of the folder shown are looked for once for all its files.
  void MarkList() {
    if (!browser_ || !queue_) return;
    // A set keeps the marking quick: with 5,000 entries and 1,000 queued items, comparing each
    // pair would take up to five million text comparisons.
    std::unordered_set<std::string> queued;
    int32_t queue_count = 0;
    OleCheck(queue_->get_Count(&queue_count));
    for (int32_t i = 0; i < queue_count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(queue_->get_Items(i, item.put()));
      VARIANT_BOOL has = VARIANT_FALSE;
      // Items without a file are left out, so an empty name never enters the set.
      if (Flag(item->Exists("file", &has), has)) queued.insert(ItemText(item.get(), "file"));
    }
    const std::string playing = ItemText(current_.get(), "file");
    const std::string folder = Folder();
    bool file_pictures_known = false;
    std::string file_picture;  // the shown folder's picture for every file entry, music mode
    std::string first_picture;  // the shown folder's first picture file, "-" for none
    int32_t count = 0;
    OleCheck(browser_->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(browser_->get_Items(i, entry.put()));
      ISolvanItem* e = entry.get();
      const std::string file = ItemText(e, "file");
      // A DVD may stand in the queue as "dvd:" plus the path, so "/v/a" is also found when the
      // queue holds "dvd:/v/a".
      const bool in_queue = !file.empty() && (queued.count(file) || queued.count("dvd:" + file));
      // Written for unqueued entries too, as empty text, which clears the mark of an entry that
      // has left the queue. QueueEntry reads this value as its test for being queued. The playing
      // mark needs the file to be in the queue as well as current.
      Put(e, "in-queue-image",
          Variant(!in_queue ? "" : file == playing ? "playing-indicator-img" : "in-queue-indicator-img"));

      std::string image;
      if (ItemFlag(e, "is-folder")) {
        // Each folder entry costs its own search on disk, unlike the files, which share one
        // result.
        image = FolderPicture(ItemText(e, "file-name"));
      } else if (!file.empty()) {
        // Looked up at the first file entry, so a folder holding only folders skips this search.
        if (!file_pictures_known) {
          file_pictures_known = true;
          first_picture = FindFolderPicture(folder);
          file_picture = video_mode_ ? FirstExisting(folder, {"folder.jpg", "cover.jpg"})
                                     : FirstExisting(folder, {"album.jpg", "folder.jpg", "cover.jpg", "artist.jpg"});
          // The well-known names come first; any other picture in the folder is the fallback, and
          // "-" stands for none.
          if (file_picture.empty() && first_picture != "-") file_picture = JoinPath(folder, first_picture);
        }
        if (video_mode_) {
          // A video's own picture wins over the folder's: for "film.avi" it is "film.jpg" beside
          // it.
          const std::string same_name = JoinPath(folder, ChangeWideFileExt(ExtractWideFileName(file), ".jpg"));
          image = FileExists(same_name) ? same_name : file_picture;
        } else {
          image = file_picture;
        }
      }
      // With no picture found, the entry keeps the image value it already has.
      if (!image.empty()) Put(e, "image", Variant(image));
    }
  }

  // A folder entry's picture inside it, else the "folder-image" setting.
  std::string FolderPicture(const std::string& folder) const {
    // The names are tried in order, so in music mode "album.jpg" wins over "folder.jpg". Next
    // comes the first picture of any name, and last the setting, which may itself be empty.
    std::string image = video_mode_ ? FirstExisting(folder, {"folder.jpg", "cover.jpg"})
                                    : FirstExisting(folder, {"album.jpg", "folder.jpg", "cover.jpg", "artist.jpg"});
    if (!image.empty()) return image;
    const std::string first = FindFolderPicture(folder);
    if (first != "-") return JoinPath(folder, first);
    return folder_image_;
  }

  void ScreenMessage(ISolvanMessage* message) {
    VARIANT_BOOL yes = VARIANT_FALSE;
    // Actions come from the screen's buttons and are handled even without a browser control;
    // everything below needs that control as the sender.
    if (Flag(message->IsAction(&yes), yes)) {
      ScreenAction(message);
      return;
    }
    if (!browser_ || !Flag(message->IsFromControl(browser_.get(), &yes), yes)) return;
    // The control sends these when it has entered or left a folder, and the screen then has to
    // follow.
    static const TSubjectMask kFolderChanged[] = {TSubjectMask("control.*.advanced"), TSubjectMask("control.*.back")};
    const std::string subject = FoldedSubject(message);
    for (const TSubjectMask& mask : kFolderChanged)
      if (mask.MatchesFolded(subject)) return UpdateScreen();
    if (!Flag(message->IsCommand("", &yes), yes)) return;
    const std::string command = TextValue(message, "command");
    // At the top level there is no folder to leave, so the focus moves to the previous control.
    // Deeper down nothing is done here.
    if (SameText(command, "back")) {
      if (Depth() == 1) OleCheck(screen_->FocusPrevious());
      return;
    }
    Command(command);
  }

  void ScreenAction(ISolvanMessage* message) {
    const std::string action = TextValue(message, "action");
    const std::string state = TextValue(message, "state");
    if (action == "close") {
      if (state == "close") {
        OleCheck(System()->CloseMe());
      } else if (state == "back" && browser_) {
        VARIANT_BOOL went = VARIANT_FALSE;
        // The title and marks are not touched here; they follow when the control's "back" message
        // reaches ScreenMessage.
        OleCheck(browser_->Back(&went));
      }
    } else if (!browser_) {
      return;
    } else if (action == "sort-type") {
      // A new key or direction takes effect on the list only with the Sort call after it.
      OleCheck(browser_->put_SortKey(state));
      OleCheck(browser_->Sort());
    } else if (action == "sort-asc") {
      OleCheck(browser_->put_SortAscending(solvan::oleauto::ToVariantBool(state == "sort-asc")));
      OleCheck(browser_->Sort());
    } else if (action == "display-type") {
      ApplyDisplayType();
    } else if (action == "play-all") {
      ComPtr<ISolvanItemList> list;
      // Takes the entries of the list as shown. FilesOf drops the folders among them, so
      // subfolders are not played, unlike with PLAY on a folder.
      OleCheck(browser_->get_ItemList(list.put()));
      if (video_mode_) QueueVideoList(list.get());
      else QueueMusicList(list.get());
    }
  }

  // ---- The player's queue ----

  void CopyQueue(ISolvanMessage* message) {
    ComPtr<ISolvanItemList> lists;
    OleCheck(message->get_Lists(lists.put()));
    // Cleared before the test for null, so a message without items leaves an empty queue and the
    // marks disappear.
    OleCheck(queue_->Clear());
    if (lists) OleCheck(queue_->AddCopiesOf(lists.get()));
    MarkList();
  }

  void MusicQueue(ISolvanMessage* message) {
    if (!video_mode_) CopyQueue(message);
  }
  void MusicQueueChanged(ISolvanMessage*) {
    // The event is used only as a signal; the queue itself is asked for and arrives through
    // MusicQueue.
    if (!video_mode_) Send("music.send-queue");
  }
  void MusicCurrentItemChanged(ISolvanMessage* message) {
    if (video_mode_) return;
    OleCheck(current_->Clear());
    // The message itself carries the item's values, "file" among them, which MarkList compares
    // with the entries.
    CopyAllValues(current_.get(), message);
    MarkList();
  }
  void VideoQueueChanged(ISolvanMessage* message) {
    if (video_mode_) CopyQueue(message);
  }
  // A position outside the queue copy leaves the current item empty.
  void VideoCurrentItemChanged(ISolvanMessage* message) {
    if (!video_mode_) return;
    OleCheck(current_->Clear());
    int32_t count = 0;
    OleCheck(queue_->get_Count(&count));
    LogDebug("MediaBrowser: Queue changed, # items = " + std::to_string(count));
    // Positions count from 1 in the message and from 0 in the list: position 3 reads index 2, and
    // position 0 gives -1, which the test below rejects. The queue copy must be up to date for
    // this to name the right item.
    const int32_t position = solvan::kit::IntValue(message, "position") - 1;
    if (position >= 0 && position < count) {
      ComPtr<ISolvanItem> item;
      OleCheck(queue_->get_Items(position, item.put()));
      CopyAllValues(current_.get(), item.get());
    }
    MarkList();
  }

  // ---- Playing and queueing ----

  bool PlayModeReplaces() const { return ActionState("playmode") == kPlays; }

  void Command(const std::string& command) {
    ComPtr<ISolvanItem> entry;
    // Without a selection there is nothing to act on.
    OleCheck(browser_->get_Selected(entry.put()));
    if (!entry) return;
    ISolvanItem* e = entry.get();
    const bool folder = ItemFlag(e, "is-folder");
    VARIANT_BOOL has_name = VARIANT_FALSE;
    // An entry that is no folder and has no "file-name" is neither kind, so play and select both
    // pass it by.
    const bool file = !folder && Flag(e->Exists("file-name", &has_name), has_name);
    if (SameText(command, "play")) {
      if (folder) {
        // PLAY takes the whole tree below a folder, which can mean reading the tags of thousands
        // of files before this returns.
        PlayFolder(ItemText(e, "file-name"));
      } else if (file) {
        QueueEntry(e, "PLAY");
        if (!video_mode_ && jump_to_now_playing_) Send("music.show-now-playing");
      }
      return;
    }
    if (!file) return;
    const bool select = SameText(command, "select");
    // In the adding mode, select switches an entry in and out of the queue and stays on this
    // screen.
    if (!PlayModeReplaces()) {
      if (select) QueueEntry(e, "SELECT");
      return;
    }
    OleCheck(current_->Clear());
    // A copy is queued rather than the list's entry. It brings the entry's queue mark along, which
    // QueueEntry tests.
    OleCheck(current_->CopyFrom(e));
    if (!select) {
      OleCheck(current_->Clear());
      return;
    }
    QueueEntry(current_.get(), "SELECT");
    if (video_mode_) Send("video.now-playing", {{"auto-resume", Variant(false)}});
    else if (jump_to_now_playing_) Send("music.show-now-playing");
  }

  // Shared by both commands and both modes. SELECT on a queued entry takes it out and ends there;
  // in the other cases the entry is added, after clearing the queue if the mode or the command
  // asks for it.
  void QueueEntry(ISolvanItem* entry, const std::string& command) {
    if (command != "SELECT" && command != "PLAY") return;
    // Relies on the mark from the last MarkList and does not search the queue again.
    const bool queued = !ItemText(entry, "in-queue-image").empty();
    if (queued && command == "SELECT") {
      ComPtr<ISolvanMessage> m = NewMessage(video_mode_ ? "video.remove-from-queue" : "music.remove-from-queue");
      // All the entry's values go along, leaving the player to pick the ones that identify the
      // item.
      CopyAllValues(m.get(), entry);
      OleCheck(m->Send());
      return;
    }
    // PLAY clears the queue in either mode, while SELECT does so only when playing replaces. The
    // clearing has to be sent before the new item, or it would remove that too.
    if (PlayModeReplaces() || command == "PLAY") Send(video_mode_ ? "video.clear-queue" : "music.clear-queue");
    const std::string path = ItemText(entry, "file-name");
    if (video_mode_) {
      // A DVD is recognised by its index file in the path and goes out under a subject of its own,
      // with the location in "path".
      const bool dvd = ContainsText(path, "video_ts.ifo");
      ComPtr<ISolvanMessage> m = NewMessage(dvd ? "video.play-dvd" : "video.add-to-queue");
      if (dvd) Put(m.get(), "path", Variant(path));
      CopyAllValues(m.get(), entry);
      OleCheck(m->Send());
      return;
    }
    ComPtr<ISolvanItemList> list;
    OleCheck(system_->NewItemList(list.put()));
    ComPtr<ISolvanItem> item;
    OleCheck(list->AddNew(item.put()));
    OleCheck(item->CopyFrom(entry));
    // The loader keeps only the last file's result, so the tags and the picture flags must be read
    // before another file is loaded.
    tag_loader_->LoadFile(path);
    FillFromTags(item.get());
    // The image value names the audio file behind a prefix, for a picture embedded in it:
    // "apic:/m/a.mp3". It replaces the folder picture copied from the entry.
    if (tag_loader_->HasPicture) Put(item.get(), "image", Variant((tag_loader_->PictureIsWMA ? "wmpic:" : "apic:") + path));
    ComPtr<ISolvanMessage> m = NewMessage("music.add-to-queue");
    OleCheck(m->put_Lists(list.get()));
    OleCheck(m->Send());
    // Sent after the item has been added, so that the player has something to play.
    Send("music.play");
  }

  void FillFromTags(ISolvanItem* item) {
    CopyItemValues(item, tag_loader_->Fields, {kTagNames[0], kTagNames[1], kTagNames[2], kTagNames[3], kTagNames[4],
                                               kTagNames[5]});
    const std::string title = tag_loader_->Fields.Text("title");
    // Title and caption are both written whatever the tag holds, replacing the file name shown in
    // the browser.
    Put(item, "title", Variant(title));
    Put(item, "caption", Variant(title));
  }

  // The list's file entries; the control's "Back" and "Empty" entries name
  // no file and are left out.
  static std::vector<std::string> FilesOf(ISolvanItemList* list) {
    std::vector<std::string> files;
    int32_t count = 0;
    OleCheck(list->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> entry;
      OleCheck(list->get_Items(i, entry.put()));
      // The items PlayFolder makes hold only a name; their missing folder mark reads as false, so
      // they pass as files.
      if (ItemFlag(entry.get(), "is-folder")) continue;
      std::string path = ItemText(entry.get(), "file-name");
      if (!path.empty()) files.push_back(std::move(path));
    }
    return files;
  }

  void QueueMusicList(ISolvanItemList* list) {
    // Goes out before the tags are read, so the old queue is emptied before a long list has been
    // prepared.
    if (PlayModeReplaces()) Send("music.clear-queue");
    ComPtr<ISolvanItemList> entries;
    OleCheck(system_->NewItemList(entries.put()));
    std::string last_folder, last_image;
    bool first = true;
    for (const std::string& path : FilesOf(list)) {
      ComPtr<ISolvanItem> item;
      OleCheck(entries->AddNew(item.put()));
      tag_loader_->LoadFile(path);
      Put(item.get(), "file", Variant(path));
      FillFromTags(item.get());
      // Files of one folder share its picture.
      const std::string folder = FolderOf(path);
      // Remembers only the folder just before, which is enough while files of one folder stand
      // together. The flag makes the first file search even if its folder equals the empty
      // starting text.
      if (first || folder != last_folder) {
        first = false;
        last_folder = folder;
        last_image = FirstExisting(folder, {"album.jpg", "folder.jpg", "cover.jpg", "artist.jpg"});
        // Falls back to the first picture of any name. An empty result is remembered as well, so a
        // folder without pictures is searched once per run of its files.
        if (last_image.empty()) {
          const std::string picture = FindFolderPicture(folder);
          if (picture != "-") last_image = JoinPath(folder, picture);
        }
      }
      if (!last_image.empty()) Put(item.get(), "image", Variant(last_image));
    }
    int32_t count = 0;
    OleCheck(entries->get_Count(&count));
    // With no files nothing is added, played or shown.
    if (count == 0) return;
    // One message carries the whole list, so the player receives it in a single step however many
    // files there are.
    ComPtr<ISolvanMessage> m = NewMessage("music.add-to-queue");
    OleCheck(m->put_Lists(entries.get()));
    OleCheck(m->Send());
    Send("music.play");
    if (jump_to_now_playing_) Send("music.show-now-playing");
  }

  void QueueVideoList(ISolvanItemList* list) {
    if (PlayModeReplaces()) Send("video.clear-queue");
    // Unlike music, each video is a message of its own, sent in list order.
    for (const std::string& path : FilesOf(list)) {
      const bool dvd = ContainsText(path, "video_ts.ifo");
      ComPtr<ISolvanMessage> m = NewMessage(dvd ? "video.play-dvd" : "video.add-to-queue");
      Put(m.get(), dvd ? "path" : "file", Variant(path));
      const std::string folder = FolderOf(path);
      // The video's own picture comes first, then the two known names, then any picture in its
      // folder: "/v/film.avi" tries "/v/film.jpg".
      std::string image = ChangeWideFileExt(path, ".jpg");
      if (!FileExists(image)) image = FirstExisting(folder, {"folder.jpg", "cover.jpg"});
      if (image.empty()) {
        const std::string picture = FindFolderPicture(folder);
        if (picture != "-") image = JoinPath(folder, picture);
      }
      if (!image.empty()) Put(m.get(), "image", Variant(image));
      OleCheck(m->Send());
    }
    if (jump_to_now_playing_) Send("video.now-playing", {{"auto-resume", Variant(false)}});
  }

  // Every file of the mode's kinds below the folder, breadth first; hidden
  // entries skipped, links to folders followed and links to files not.
  void PlayFolder(const std::string& folder) {
    TDirectoryScan scan;
    scan.Folders = {folder};
    // The same comma-separated masks filter the browser's list, so PLAY takes the kinds of files
    // that the user sees.
    scan.IncludeMasks = solvan::text::SplitCommaText(video_mode_ ? video_masks_ : music_masks_);
    scan.SkipHidden = true;
    scan.FollowShortcuts = true;
    scan.FollowFileShortcuts = false;
    scan.MinSizeKB = 0;
    // Only the paths are used below, so sizes and dates need not be read.
    scan.ReadDetails = false;
    scan.Scan();
    // Returns before any message is sent, so a folder without matching files leaves the player's
    // queue as it was.
    if (scan.Count() == 0) return;
    ComPtr<ISolvanItemList> list;
    OleCheck(system_->NewItemList(list.put()));
    for (int i = 0; i < scan.Count(); ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(list->AddNew(item.put()));
      // Wrapped as list items so that the same queueing methods serve a scanned tree and the list
      // on screen.
      Put(item.get(), "file-name", Variant(scan.GetFile(i).FullPath));
    }
    if (video_mode_) QueueVideoList(list.get());
    else QueueMusicList(list.get());
  }

  std::string root_folder_;
  std::string music_masks_;
  std::string video_masks_;
  std::string screen_name_ = kDefaultScreen;
  bool show_extensions_ = true;
  bool full_path_ = false;
  // Null until Start has a screen; HandleMessage and Close take that as not running.
  ComPtr<ISolvanSystem> system_;
  ComPtr<ISolvanScreen> screen_;
  // Null when the screen has no such control; code that a message can reach tests it first.
  ComPtr<ISolvanFileBrowser> browser_;
  // Loaded once in Start, then changed and saved in Close, so values in it that this module does
  // not write are kept.
  ComPtr<ISolvanItem> state_;
  // Holds what the player reports as playing, but also serves Command as the copy of an entry it
  // is about to queue. MarkList compares its "file" with the entries.
  ComPtr<ISolvanItem> current_;
  // A local copy of the player's queue, renewed as a whole by each answer. The module never edits
  // it to reflect its own requests.
  ComPtr<ISolvanItemList> queue_;
  bool jump_to_now_playing_ = true;
  bool video_mode_ = false;
  // One loader reused for file after file, created in Start and released first thing in Close.
  std::unique_ptr<TTagLoader> tag_loader_;
  std::string folder_image_ = "pictures-folder-img";
};

// Registers the class while the library is being loaded. The comma expression exists to run the
// call from a variable's initializer, and its value is just true.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_MediaFileBrowserPlugin, "MediaFileBrowserPlugin", "",
                                                            &ComCreateObject<TMediaFileBrowserPlugin>,
                                                            LIBID_FileBrowserModule),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("FileBrowserModule.tlb", FileBrowserModule)
