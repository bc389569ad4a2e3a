// Public photos of the portal's photo-sharing service: its selection and a
// fixed set of featured groups on the left, a large picture that changes
// every five seconds with its title and owner, and a slide show of the whole
// source. Each source's list is fetched once it holds photos, and each
// source comes back at the picture the user saw last there.
//
// Threading: the host's user-interface thread, inside message delivery; the
// downloads run on the queue's threads and report on the loop's thread.
#include <array>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/net/multi_downloader.h"
#include "foundation/objects/list_of_lists.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "foundation/text_utils.h"
#include "interfaces/lumbra.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/com/com_server.h"
#include "portal/service/flat_list/flat_list_parser.h"
#include "portal/service/web_api/web_api.h"

using solvan::com::ComPtr;
using solvan::kit::FoldedSubject;
using solvan::kit::ItemText;
using solvan::kit::IsCommand;
using solvan::kit::PluginBase;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::Trim;

namespace {

// The service's key is a setting, so that an installation can change it;
// its default is the key this deliverable ships with.
const solvan::kit::PropertyTable kProperties{
    {"api-key", "Service key", "string", Variant("5fc9a008cad8c422dccf96515f09c19b"),
     "The key the photo service gives this program, sent with every request."},
};

// Caption is the menu text; Id is the group_id sent to the service and also the key of the group's
// photo list and of its saved picture, so a changed Id loses the place saved under the old one.
struct TFeaturedGroup {
  const char* Caption;
  const char* Id;
};
// The order here is the order in the left menu, where Start puts one other source first: the group
// at position 0 becomes menu entry 1, and the nine groups make ten entries in all.
constexpr std::array<TFeaturedGroup, 9> kFeaturedGroups = {{
    {"Landscapes", "lg-landscapes-1001"},
    {"Animals", "lg-animals-1002"},
    {"City Lights", "lg-city-lights-1003"},
    {"Flowers", "lg-flowers-1004"},
    {"Sky and Clouds", "lg-sky-1005"},
    {"Water", "lg-water-1006"},
    {"Black and White", "lg-black-white-1007"},
    {"Close Up", "lg-close-up-1008"},
    {"Portraits", "lg-portraits-1009"},
}};

// StartShowing creates the timer with this subject and the subject table routes it to NextPicture,
// so both must use the same constant.
constexpr const char* kTimerSubject = "main-slideshow-timer";
// Sets both the rotation on this screen and the duration handed to the slide show, so the two keep
// the same pace.
constexpr int kRotateSeconds = 5;
constexpr int kTimeoutMs = 10000;
constexpr const char* kSlideshowSpace = "2015050087";
constexpr const char* kActiveFrame = "new-left-active-frame";
constexpr const char* kPleaseWait = "Please wait while the photos are retrieved.";
// Shown for a failed download, for a reply that can't be parsed and for a reply without photos.
constexpr const char* kSorry =
    "Sorry! There was a problem retrieving the photos for this group. Please try again later.";

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

// A null list counts as empty, which lets NextPicture and PlaySlideshow run while Photos is null.
int32_t CountOf(ISolvanItemList* list) {
  int32_t count = 0;
  if (list) OleCheck(list->get_Count(&count));
  return count;
}

// The index must lie within the list; callers take it from CountOf or from PhotoIndex.
ComPtr<ISolvanItem> ItemAt(ISolvanItemList* list, int32_t index) {
  ComPtr<ISolvanItem> item;
  OleCheck(list->get_Items(index, item.put()));
  return item;
}

// Without a portal authority the result is empty, and the addresses built on it start at their
// path.
std::string PortalBase() {
  const solvan::portal::TPortalAddress portal = solvan::portal::GetPortalAddress();
  return portal.Authority.empty() ? std::string() : portal.Scheme + "://" + portal.Authority;
}

// The reply's values go into the path of the picture's address: encoded, so
// that none of them can leave the photo host's folder of pictures.
std::string PictureUrl(const std::string& base, ISolvanItem* photo) {
  using solvan::portal::EncodeQueryValue;
  // For server 5, id 1 and secret a1 this gives base + "/5/1_a1.jpg". The finished address also
  // identifies the photo: ShowDescription and StartShowing look photos up by it.
  return base + "/" + EncodeQueryValue(ItemText(photo, "server")) + "/" + EncodeQueryValue(ItemText(photo, "id")) +
         "_" + EncodeQueryValue(ItemText(photo, "secret")) + ".jpg";
}

// Selecting a source either shows its stored list at once or starts a download, whose completion
// fills the list and shows it if that source is still current. After that the timer only changes
// the picture's address on the screen; the image control's report then brings the new description
// and the saved place up to date.
class TOrvelLumbra final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TOrvelLumbra() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const solvan::kit::PropertyTable& Properties() const override { return kProperties; }
  // Every message goes on to the other plug-ins.
  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TOrvelLumbra;
    // The table is static and shared by all instances, so its handlers capture nothing and receive
    // the object as an argument.
    static const SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
        {"plugin.loaded", [](Self& self, ISolvanMessage* m) { self.Start(m); }},
        {"plugin.closing", [](Self& self, ISolvanMessage*) { self.Closing(); }},
        {kTimerSubject, [](Self& self, ISolvanMessage*) { self.NextPicture(); }},
        {"command", [](Self& self, ISolvanMessage* m) {
           if (self.FromScreen(m)) self.Command(m);
         }},
        // Only the large picture's: the screen's other images report too.
        {"control.image.image-changed", [](Self& self, ISolvanMessage* m) {
           std::string control;
           if (self.FromScreen(m) && SUCCEEDED(m->get_SourceName(&control)) && control == "image")
             self.PictureShown(TextValue(m, "image"));
         }},
    };
    kSubjects.Dispatch(FoldedSubject(message), *this, message);
    return false;
  }

 private:
  void Start(ISolvanMessage* message);
  void Closing();
  void SelectSource(int32_t index);
  void StartRequest(ISolvanItem* entry);
  void StartShowing();
  void FetchDone(ISolvanItem* item, const std::shared_ptr<std::ostream>& stream);
  void FetchFailed(ISolvanItem* item);
  void NextPicture();
  void PictureShown(const std::string& address);
  void ShowDescription(const std::string& address);
  void ShowMessage(const std::string& text);
  void Command(ISolvanMessage* message);
  void PlaySlideshow();

  // Fetcher doubles as the sign that the module is running: it is null until Start has found its
  // controls and again after Closing. Commands and image reports are thereby dropped at times when
  // PhotoLists, which their handlers use, does not exist.
  bool FromScreen(ISolvanMessage* message) const {
    VARIANT_BOOL yes = VARIANT_FALSE;
    return Screen && Fetcher && SUCCEEDED(message->IsFromScreen(Screen.get(), &yes)) && yes;
  }
  bool FromControl(ISolvanMessage* message, ISolvanControl* control) const {
    VARIANT_BOOL yes = VARIANT_FALSE;
    return SUCCEEDED(message->IsFromControl(control, &yes)) && yes;
  }
  // Needs a Screen; callers run only once Start has created it.
  ComPtr<ISolvanItem> Data() const {
    ComPtr<ISolvanItem> data;
    OleCheck(Screen->get_Data(data.put()));
    return data;
  }
  // Gives null for a control the screen lacks; Start checks the three it needs before anything
  // uses them.
  template <class I>
  ComPtr<I> Control(const std::string& name) const {
    ComPtr<ISolvanControl> control;
    OleCheck(Screen->get_Controls(name, control.put()));
    return control ? control.template As<I>() : nullptr;
  }
  // Address last recorded for the current source, or empty text when no state is loaded.
  std::string StoredPicture() const { return State ? ItemText(State.get(), CurrentId) : std::string(); }

  ComPtr<ISolvanScreen> Screen;
  std::unique_ptr<TMultiDownloader> Fetcher;
  // Maps a source's id to the address of the picture last reported there; loaded in Start and
  // saved in Closing.
  ComPtr<ISolvanItem> State;
  ComPtr<ISolvanMenu> LeftMenu;
  ComPtr<ISolvanMenu> SlideshowMenu;
  ComPtr<ISolvanPages> Pages;
  // One list per source id. An empty list means "not fetched yet", so SelectSource requests it
  // again.
  std::unique_ptr<TListOfLists> PhotoLists;
  // The current source's list, or null from the moment a download is needed until its reply
  // arrives.
  ComPtr<ISolvanItemList> Photos;
  std::string CurrentId;
  // Meaningful only while Photos has entries; StartShowing sets it and NextPicture moves it.
  int32_t PhotoIndex = 0;
};

void TOrvelLumbra::Start(ISolvanMessage* message) {
  // A repeated "plugin.loaded" must not build a second screen or fill the menu twice.
  if (Screen) return;
  ISolvanSystem* system = System();
  if (FAILED(system->NewScreen("OrvelLumbra", nullptr, Screen.put())) || !Screen) {
    Screen = nullptr;
    OleCheck(system->CloseMe());
    return;
  }
  LeftMenu = Control<ISolvanMenu>("left-hand-menu");
  Pages = Control<ISolvanPages>("pages");
  SlideshowMenu = Control<ISolvanMenu>("play-slideshow-menu");
  // Leaving here keeps Screen set but Fetcher null, so FromScreen rejects whatever the screen
  // still sends until the module closes.
  if (!LeftMenu || !Pages || !SlideshowMenu) {
    OleCheck(system->CloseMe());
    return;
  }

  PhotoLists = std::make_unique<TListOfLists>();
  Fetcher = std::make_unique<TMultiDownloader>();
  Fetcher->OnError = [this](TMultiDownloader&, ISolvanItem* item, const std::string&) { FetchFailed(item); };
  Fetcher->OnComplete = [this](TMultiDownloader&, ISolvanItem* item, int, std::shared_ptr<std::ostream> stream) {
    FetchDone(item, stream);
  };

  ComPtr<ISolvanItem> data = Data();
  Put(data.get(), "title", Variant(TextValue(message, "caption")));
  Put(data.get(), "title-icon", Variant(TextValue(message, "image")));
  Put(data.get(), "subtitle", Variant(TextValue(message, "sub.caption")));
  Put(data.get(), "active-subtitle", Variant(""));

  // The entry carries all a later download needs: "service" picks the request and "id" names the
  // source when the reply comes back.
  auto add_source = [this](const std::string& id, const std::string& caption, const char* service) {
    ComPtr<ISolvanItem> entry;
    OleCheck(LeftMenu->Add(entry.put()));
    Put(entry.get(), "id", Variant(id));
    Put(entry.get(), "caption", Variant(caption));
    Put(entry.get(), "service", Variant(service));
    Put(entry.get(), "frame", Variant(""));
  };
  add_source("interestingness", "Interestingness", "interesting");
  for (const TFeaturedGroup& group : kFeaturedGroups) add_source(group.Id, group.Caption, "group");

  // State must be loaded before a source is selected, since showing a source reads its saved
  // picture and image reports write to it. The menu must be filled by then too, because
  // SelectSource ignores an index beyond the menu's count.
  OleCheck(system->LoadState(State.put()));
  ShowMessage(kPleaseWait);
  SelectSource(0);
  OleCheck(Screen->Show());
  OleCheck(LeftMenu->put_SelectedIndex(0));
  OleCheck(LeftMenu->SetFocus());
}

void TOrvelLumbra::Closing() {
  // State is null if Start gave up early, and then there is nothing to save.
  if (State && System()) OleCheck(System()->SaveState(State.get()));
  // No download reports after this.
  Fetcher.reset();
  // With Photos null, a timer message that still arrives finds a count of 0 in NextPicture and
  // does nothing.
  Photos = nullptr;
  PhotoLists.reset();
}

void TOrvelLumbra::SelectSource(int32_t index) {
  int32_t count = 0;
  OleCheck(LeftMenu->get_Count(&count));
  if (index < 0 || index >= count) return;
  ComPtr<ISolvanItem> entry;
  // Every entry's frame is rewritten, so the previous source loses its mark in the same pass that
  // marks the new one.
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(LeftMenu->get_Items(i, item.put()));
    Put(item.get(), "frame", Variant(i == index ? kActiveFrame : ""));
    if (i == index) entry = item;
  }
  ComPtr<ISolvanItem> data = Data();
  Put(data.get(), "active-subtitle", Variant(ItemText(entry.get(), "caption")));
  OleCheck(LeftMenu->put_SelectedIndex(index));
  Put(data.get(), "current-photo", Variant(""));
  Put(data.get(), "current-photo-desc", Variant(""));

  // CurrentId changes before any request starts, because FetchDone and FetchFailed compare it with
  // the reply's id to decide whether to touch the screen.
  CurrentId = ItemText(entry.get(), "id");
  ComPtr<ISolvanItemList> list = PhotoLists->GetList(CurrentId);
  if (CountOf(list.get()) == 0) {
    // The previous source's rotation has to stop here; otherwise it would go on behind the waiting
    // message.
    OleCheck(System()->KillAllTimers());
    Photos = nullptr;
    ShowMessage(kPleaseWait);
    StartRequest(entry.get());
    return;
  }
  Photos = list;
  StartShowing();
  OleCheck(Pages->put_Page("photos"));
}

void TOrvelLumbra::StartRequest(ISolvanItem* entry) {
  const std::string service = ItemText(entry, "service");
  std::string url = PortalBase();
  if (service == "interesting") {
    url += "/services/rest/?method=lumbra.interestingness.getList&api_key=" + solvan::portal::EncodeQueryValue(Settings().Text("api-key")) +
           "&extras=owner_name";
  } else if (service == "group") {
    url += "/services/rest/?method=lumbra.groups.pools.getPhotos&api_key=" + solvan::portal::EncodeQueryValue(Settings().Text("api-key")) +
           "&group_id=" + solvan::portal::EncodeQueryValue(ItemText(entry, "id")) + "&extras=owner_name";
  } else {
    return;
  }
  // The menu entry travels with the download and comes back to FetchDone or FetchFailed, which
  // read the id and service from it. The string stream is the one FetchDone casts back to get the
  // text.
  Fetcher->Download(url, std::make_shared<std::ostringstream>(), kTimeoutMs, entry, false, false);
}

// Needs a non-empty Photos, as it reads the item at PhotoIndex; both callers check the count
// first.
void TOrvelLumbra::StartShowing() {
  int32_t index = -1;
  OleCheck(Photos->IndexOf("image", Variant(StoredPicture()), &index));
  const int32_t count = CountOf(Photos.get());
  // With two photos, a saved address found at index 1 resumes there; an index outside 0 to 1
  // starts at the first photo.
  PhotoIndex = index < 0 || index >= count ? 0 : index;

  ISolvanSystem* system = System();
  // Old timers go first, so that switching between fetched sources leaves one rotation running and
  // gives the new picture its full five seconds.
  OleCheck(system->KillAllTimers());
  int32_t timer = 0;
  OleCheck(system->CreateRepeatingTimer("seconds", kRotateSeconds, 0, kTimerSubject, nullptr, &timer));

  const std::string address = ItemText(ItemAt(Photos.get(), PhotoIndex).get(), "image");
  Put(Data().get(), "current-photo", Variant(address));
  ShowDescription(address);
}

void TOrvelLumbra::FetchDone(ISolvanItem* item, const std::shared_ptr<std::ostream>& stream) {
  const std::string service = ItemText(item, "service");
  // Accepts just the two services StartRequest asks for.
  if (service != "interesting" && service != "group") return;
  auto* text = dynamic_cast<std::ostringstream*>(stream.get());
  // The reply is read whole before the source's list is touched: a broken
  // document ends as a failed fetch and leaves the list to be fetched again.
  ComPtr<ISolvanItemList> elements;
  try {
    std::istringstream in(text ? text->str() : std::string());
    ParseFlatList(in, "photo", elements);
  } catch (const std::exception&) {
    FetchFailed(item);
    return;
  }

  const std::string id = ItemText(item, "id");
  ComPtr<ISolvanItemList> list = PhotoLists->GetList(id);
  // A source can be requested again while its list is still empty, so a second reply replaces the
  // photos of the first instead of adding them twice.
  OleCheck(list->Clear());
  const std::string base = PortalBase();
  for (int32_t i = 0, count = CountOf(elements.get()); i < count; ++i) {
    ComPtr<ISolvanItem> element = ItemAt(elements.get(), i);
    ComPtr<ISolvanItem> photo;
    OleCheck(list->AddNew(photo.put()));
    Put(photo.get(), "caption", Variant(ItemText(element.get(), "title")));
    Put(photo.get(), "owner", Variant(ItemText(element.get(), "ownername")));
    Put(photo.get(), "image", Variant(PictureUrl(base, element.get())));
  }

  // The list is filled before this test, so a reply for a source the user has left is kept:
  // choosing that source later shows it without another download.
  if (id != CurrentId) return;
  Photos = list;
  if (CountOf(list.get()) == 0) return ShowMessage(kSorry);
  StartShowing();
  OleCheck(Pages->put_Page("photos"));
}

void TOrvelLumbra::FetchFailed(ISolvanItem* item) {
  // A failure of a source no longer selected must not replace what the user is looking at.
  if (ItemText(item, "id") == CurrentId) ShowMessage(kSorry);
}

void TOrvelLumbra::NextPicture() {
  const int32_t count = CountOf(Photos.get());
  if (count == 0 || !Screen) return;
  VARIANT_BOOL visible = VARIANT_FALSE;
  // While the screen is hidden the index stays put, so the rotation resumes from the same picture.
  OleCheck(Screen->get_Visible(&visible));
  if (!visible) return;
  // Wraps at the end: with two photos, index 1 goes to 0.
  PhotoIndex = PhotoIndex + 1 >= count ? 0 : PhotoIndex + 1;
  // Only the address is set here; the description and the saved place follow when the image
  // control reports the change.
  Put(Data().get(), "current-photo", Variant(ItemText(ItemAt(Photos.get(), PhotoIndex).get(), "image")));
}

void TOrvelLumbra::PictureShown(const std::string& address) {
  // Follows the control's report rather than the timer, and overwrites the source's earlier entry,
  // so each source keeps a single address.
  Put(State.get(), CurrentId, Variant(address));
  ShowDescription(address);
}

void TOrvelLumbra::ShowDescription(const std::string& address) {
  ComPtr<ISolvanItem> photo;
  OleCheck(PhotoLists->GetList(CurrentId)->Find("image", Variant(address), photo.put()));
  std::string text;
  // Title "Quay" and owner "ann" give "Quay : ann"; with just one of them the text is that one
  // without a separator, and an address not in the list clears the description.
  if (photo) {
    text = Trim(ItemText(photo.get(), "caption"));
    const std::string owner = Trim(ItemText(photo.get(), "owner"));
    if (!text.empty() && !owner.empty()) text += " : ";
    text += owner;
  }
  Put(Data().get(), "current-photo-desc", Variant(text));
}

void TOrvelLumbra::ShowMessage(const std::string& text) {
  Put(Data().get(), "page-message", Variant(text));
  OleCheck(Pages->put_Page("message"));
}

void TOrvelLumbra::Command(ISolvanMessage* message) {
  const bool on_slideshow = FromControl(message, SlideshowMenu.get());
  if (IsCommand(message, "back")) {
    // Back from the slide show's menu returns the focus to where it was; from anywhere else on the
    // screen it closes the module.
    if (on_slideshow) {
      OleCheck(Screen->FocusPrevious());
    } else {
      OleCheck(System()->CloseMe());
    }
  } else if (IsCommand(message, "select") && FromControl(message, LeftMenu.get())) {
    ComPtr<ISolvanItem> entry;
    OleCheck(LeftMenu->get_Selected(entry.put()));
    // Choosing the source already shown does nothing, so it neither restarts the rotation nor
    // sends another request.
    if (!entry || ItemText(entry.get(), "id") == CurrentId) return;
    int32_t index = -1;
    OleCheck(LeftMenu->get_SelectedIndex(&index));
    SelectSource(index);
  } else if (on_slideshow && (IsCommand(message, "select") || IsCommand(message, "play"))) {
    PlaySlideshow();
  }
}

void TOrvelLumbra::PlaySlideshow() {
  const int32_t count = CountOf(Photos.get());
  if (count == 0) return;
  // The slide show opens at the picture last recorded for this source, and the list of files
  // follows in a message of its own.
  Send("slideshow.start", {{"paused", Variant(false)},
                           {"start-file", Variant(StoredPicture())},
                           {"duration", Variant(kRotateSeconds)},
                           {"black", Variant(true)},
                           {"show-controls", Variant(true)},
                           {"use-direct3d", Variant(false)}});
  ComPtr<ISolvanMessage> files = NewMessage("slideshow.files");
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> photo = ItemAt(Photos.get(), i);
    // Each photo adds two values under its number: the first has its address under "0" and its
    // text, such as "Quay : ann", under "title0".
    const std::string n = std::to_string(i);
    OleCheck(files->put_Values(Variant(n), Variant(ItemText(photo.get(), "image"))));
    OleCheck(files->put_Values(Variant("title" + n),
                               Variant(ItemText(photo.get(), "caption") + " : " + ItemText(photo.get(), "owner"))));
  }
  OleCheck(files->Send());
  Send("orvel-base.page-stamp", {{"space-id", Variant(kSlideshowSpace)}});
}

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TOrvelLumbra, CLSID_OrvelLumbra, "OrvelLumbra Object", "")
