// The signed-in portal user's own photo albums: the albums on the left, the
// photos of the chosen album on the right and a slide show of them. The
// module signs in through the portal base service and asks it for the
// portal's "photo" lists; photo lists stay cached per album until it closes.
//
// Threading: the host's user-interface thread, inside message delivery.
#include <map>
#include <memory>
#include <string>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/photo_albums.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "portal/service/flat_list/flat_list_parser.h"
#include "portal/service/helper/album_views.h"
#include "portal/service/helper/base_downloader.h"
#include "portal/service/helper/plugin_helper.h"
#include "portal/service/web_api/web_api.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::objects::OleCheck;
using solvan::kit::ItemText;
using solvan::oleauto::Variant;
using solvan::portal::albums::CopyValues;
using solvan::portal::albums::CountText;
using solvan::portal::albums::FillPhotoMenu;
using solvan::portal::albums::FromControl;
using solvan::portal::albums::kListAge;
using solvan::portal::albums::kSignInFailedText;
using solvan::portal::albums::MarkEntry;
using solvan::portal::albums::OtherMessage;
using solvan::portal::albums::PhotoDownloader;
using solvan::portal::albums::Put;
using solvan::portal::albums::ScreenControl;
using solvan::portal::albums::ScreenData;
using solvan::portal::albums::ShowTitles;
using solvan::portal::albums::StartSignIn;
using solvan::portal::albums::TSignInReply;

namespace {

// Goes out as the space-id of the page-stamp message, and only when the whole album is played
// rather than one chosen photo.
constexpr const char* kSlideShowStamp = "2015050088";
constexpr const char* kWaitText = "Please wait while your photos are retrieved.";

// The portal's site, where the user makes albums and adds photos.
std::string PhotoSite() {
  const solvan::portal::TPortalAddress portal = solvan::portal::GetPortalAddress();
  return portal.Scheme + "://" + portal.Authority;
}

// Album ids compared as the list store compares its names: without regard to case.
struct TFoldedLess {
  // Both ids are folded before comparing, so in a map "A1" and "a1" are one key.
  bool operator()(const std::string& a, const std::string& b) const {
    return solvan::text::FoldCase(a) < solvan::text::FoldCase(b);
  }
};

// The whole module runs on messages. Init builds the screen and starts the sign-in; OnOtherMessage
// takes the sign-in result and asks for the albums; ReplyDone fills the left menu, and SelectAlbum
// then shows a cached photo list or requests one, which comes back through ReplyDone to
// ShowPhotos. Key presses enter through ScreenMessage. Two pointers double as state: a null
// LeftMenu means the screen is unusable, a null Downloader means not started or already closed.
class TOrvelPhotosAlbums final : public TSolvanPluginHelper, public solvan::com::ComModuleObject {
 protected:
  void Init(ISolvanMessage* message) override;
  void Close(ISolvanMessage* message) override;
  void OnOtherMessage(ISolvanMessage* message) override;

 private:
  void ShowMessage(const std::string& text);
  void ReplyDone(ISolvanItem* reply, std::istream& stream);
  void ReplyFailed(ISolvanItem* reply);
  void ListAlbums();
  void SelectAlbum(int32_t index);
  void ShowPhotos(ISolvanItemList* photos);
  void ScreenMessage(ISolvanMessage* message);
  void PlaySlideShow(ISolvanItem* start_photo);
  ComPtr<ISolvanItem> Data() const;
  ComPtr<ISolvanItemList> NewList() const;

  std::unique_ptr<TOrvelBaseDownloader> Downloader;
  ComPtr<ISolvanScreen> MainScreen;
  ComPtr<ISolvanPages> Pages;
  ComPtr<ISolvanMenu> RightMenu;
  ComPtr<ISolvanMenu> LeftMenu;
  ComPtr<ISolvanMenu> SlideshowMenu;
  ComPtr<ISolvanItemList> Albums;
  // Keyed by album id. An entry with an empty list counts as not cached: SelectAlbum requests that
  // album again.
  std::map<std::string, ComPtr<ISolvanItemList>, TFoldedLess> PhotoLists;
  // The album selected last. ReplyDone compares it with the id of a photo reply to decide whether
  // the reply may change the screen.
  std::string CurrentAlbumId;
};

const solvan::portal::ActionCallback kNoAction = [](ISolvanMessage*, const std::string&, const std::string&) {};

ComPtr<ISolvanItem> TOrvelPhotosAlbums::Data() const { return ScreenData(MainScreen.get()); }

ComPtr<ISolvanItemList> TOrvelPhotosAlbums::NewList() const {
  ComPtr<ISolvanItemList> list;
  OleCheck(System()->NewItemList(list.put()));
  return list;
}

void TOrvelPhotosAlbums::Init(ISolvanMessage* message) {
  MainScreen = NewScreen("OrvelPhotosAlbums", nullptr, kNoAction, [this](ISolvanMessage* m) { ScreenMessage(m); });
  if (MainScreen) {
    Pages = ScreenControl<ISolvanPages>(MainScreen.get(), "pages");
    RightMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "right-hand-menu");
    LeftMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "left-hand-menu");
    SlideshowMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "play-slideshow-menu");
  }
  if (!MainScreen || !Pages || !RightMenu || !LeftMenu || !SlideshowMenu) {
    // The other handlers test LeftMenu alone, so it is cleared even when it was found and, say,
    // only the pages control is missing.
    LeftMenu = nullptr;
    OleCheck(System()->CloseMe());
    return;
  }
  // The page and its text are set before Show, so the screen opens with the wait message already
  // in place.
  ShowMessage(kWaitText);
  ShowTitles(MainScreen.get(), message);
  OleCheck(MainScreen->Show());

  // Must exist before StartSignIn: OnOtherMessage drops everything while Downloader is null, the
  // sign-in reply included. The callbacks capture this, and Close releases them together with the
  // downloader.
  Downloader = PhotoDownloader(
      System(), [this](ISolvanItem* reply, std::istream& body) { ReplyDone(reply, body); },
      [this](ISolvanItem* reply) { ReplyFailed(reply); });
  StartSignIn(System());
  PhotoLists.clear();
}

void TOrvelPhotosAlbums::Close(ISolvanMessage*) {
  PhotoLists.clear();
  Downloader.reset();
}

void TOrvelPhotosAlbums::OnOtherMessage(ISolvanMessage* message) {
  // A screen without its controls asked to be closed at the start; after
  // closing, late replies find no downloader.
  if (!LeftMenu || !Downloader) return;
  // Only the two sign-in outcomes need work here. Download replies are matched by the downloader
  // passed in and arrive through its callbacks, ReplyDone and ReplyFailed.
  switch (OtherMessage(System(), *Downloader, message)) {
    case TSignInReply::TimedOut:
      // Downloader is kept after a timeout, so a sign-in that succeeds later still lists the
      // albums.
      ShowMessage(kSignInFailedText);
      break;
    case TSignInReply::SignedIn:
      Put(Data().get(), "oid", Variant(solvan::kit::TextValue(message, "user")));
      Downloader->RequestWithAge("listAlbums", kListAge);
      break;
    default:
      break;
  }
}

void TOrvelPhotosAlbums::ShowMessage(const std::string& text) {
  // The text is stored before the page is switched, so the message page does not appear with the
  // text of an earlier message.
  Put(Data().get(), "page-message", Variant(text));
  OleCheck(Pages->put_Page("message"));
}

// Tells the two requests apart by service-id; a reply with another service-id changes nothing.
void TOrvelPhotosAlbums::ReplyDone(ISolvanItem* reply, std::istream& stream) {
  const std::string service = ItemText(reply, "service-id");
  if (service == "listAlbums") {
    ComPtr<ISolvanItemList> albums;
    ParseFlatList(stream, "Album", albums);
    // Albums is replaced only once the parse has returned, so a reply that breaks off in parsing
    // keeps the former list.
    Albums = albums;
    int32_t count = 0;
    OleCheck(Albums->get_Count(&count));
    if (count > 0)
      ListAlbums();
    else
      ShowMessage("You don't seem to have any photo albums. Please go to " + PhotoSite() + " and create some albums.");
  } else if (service == "listPhotos") {
    const std::string album_id = ItemText(reply, "id");
    // Emptied first: a reply that is no document leaves nothing cached, so
    // the next selection asks again.
    PhotoLists[album_id] = NewList();
    ComPtr<ISolvanItemList> photos;
    ParseFlatList(stream, "Photo", photos);
    // Cached whichever album is current. A late reply for an album the user has left fills its
    // cache, and the check below keeps it off the screen.
    PhotoLists[album_id] = photos;
    if (album_id != CurrentAlbumId) return;
    int32_t count = 0;
    OleCheck(photos->get_Count(&count));
    if (count > 0)
      ShowPhotos(photos.get());
    else
      ShowMessage("This album has no photos. Please go to " + PhotoSite() + " to add photos to it.");
  }
}

// Unlike ReplyDone, this does not look at the album id: a failed photo list shows its message even
// when another album is current.
void TOrvelPhotosAlbums::ReplyFailed(ISolvanItem* reply) {
  const std::string service = ItemText(reply, "service-id");
  if (service == "listAlbums")
    ShowMessage("Sorry! There was a problem retrieving your photo albums. Please try again later.");
  else if (service == "listPhotos")
    ShowMessage("Sorry! There was a problem retrieving the photos for this album. Please try again later.");
}

void TOrvelPhotosAlbums::ListAlbums() {
  OleCheck(LeftMenu->Clear());
  int32_t count = 0;
  OleCheck(Albums->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> album, entry;
    OleCheck(Albums->get_Items(i, album.put()));
    OleCheck(LeftMenu->Add(entry.put()));
    // Each pair names the entry's value first and the album's second, so "Caption" becomes
    // "caption". The entry is later handed to the listPhotos request, which sends its values in
    // the order they were put here.
    CopyValues(entry.get(), album.get(), {{"caption", "Caption"}, {"image", "Image"}, {"url", "Url"}, {"id", "id"}});
    Put(entry.get(), "is-album", Variant(true));
    CopyValues(entry.get(), album.get(),
               {{"num-photos", "numPhotos"}, {"album-caption", "Caption"}, {"album-description", "Desc"}});
  }
  // From here count is the menu's own, no longer that of the parsed list.
  OleCheck(LeftMenu->get_Count(&count));
  if (count == 0) return;
  SelectAlbum(0);
  OleCheck(LeftMenu->SetFocus());
}

// Ends in one of two ways: a cached list with photos is shown at once, otherwise the wait message
// appears and a request goes out. An index outside the menu, such as the -1 ScreenMessage starts
// from, changes nothing.
void TOrvelPhotosAlbums::SelectAlbum(int32_t index) {
  int32_t count = 0;
  OleCheck(LeftMenu->get_Count(&count));
  if (index < 0 || index >= count) return;
  ComPtr<ISolvanItem> data = Data();
  Put(data.get(), "active-subtitle", Variant(""));
  Put(data.get(), "active-desc", Variant(""));
  ComPtr<ISolvanItem> entry = MarkEntry(LeftMenu.get(), index);
  const std::string description = ItemText(entry.get(), "album-description");
  // An album without a description, like one with only the caption "Garden", gets its caption as
  // the subtitle.
  Put(data.get(), "active-subtitle", Variant(description.empty() ? ItemText(entry.get(), "caption") : description));

  // Set before the request, since ReplyDone shows a photo list only when its id equals this one.
  CurrentAlbumId = ItemText(entry.get(), "id");
  OleCheck(LeftMenu->put_SelectedIndex(index));
  const auto cached = PhotoLists.find(CurrentAlbumId);
  int32_t photos = 0;
  // Stays 0 both for an album never loaded and for one cached empty, so both take the request path
  // below.
  if (cached != PhotoLists.end()) OleCheck(cached->second->get_Count(&photos));
  if (photos > 0) {
    ShowPhotos(cached->second.get());
    return;
  }
  // The photos of the album shown before are no longer the slide show's.
  OleCheck(RightMenu->Clear());
  ShowMessage(kWaitText);
  // The entry travels with the request so that ReplyDone can read the album id from the reply. The
  // id is encoded for the query: "a b&c" is sent as aid=a%20b%26c, without which the ampersand
  // would end the value.
  Downloader->Request("listPhotos", "aid=" + solvan::portal::EncodeQueryValue(CurrentAlbumId), entry.get(), -1,
                      kListAge);
}

void TOrvelPhotosAlbums::ShowPhotos(ISolvanItemList* photos) {
  // The menu entries are numbered from 1 under "itemnum". The returned count gives the description
  // line: "1 photo" for one, "3 photos" for three.
  const int32_t count = FillPhotoMenu(RightMenu.get(), photos, "itemnum");
  OleCheck(Pages->put_Page("photos"));
  Put(Data().get(), "active-desc", Variant(CountText(count, "1 photo", "%d photos")));
}

void TOrvelPhotosAlbums::ScreenMessage(ISolvanMessage* message) {
  if (!LeftMenu) return;
  if (solvan::kit::IsCommand(message, "back")) {
    // Back steps from the slide-show menu or the photos to the control focused before; from
    // anywhere else, such as the album list, it closes the module.
    if (FromControl(message, RightMenu.get()) || FromControl(message, SlideshowMenu.get()))
      OleCheck(MainScreen->FocusPrevious());
    else
      OleCheck(System()->CloseMe());
    return;
  }
  if (!solvan::kit::IsCommand(message, "select")) return;
  if (FromControl(message, LeftMenu.get())) {
    int32_t index = -1;
    OleCheck(LeftMenu->get_SelectedIndex(&index));
    ComPtr<ISolvanItem> selected;
    OleCheck(LeftMenu->get_Selected(selected.put()));
    // Selecting the album already current is ignored, so it neither reloads nor flickers through
    // the wait message.
    if (selected && ItemText(selected.get(), "id") != CurrentAlbumId) SelectAlbum(index);
  } else if (FromControl(message, RightMenu.get())) {
    ComPtr<ISolvanItem> selected;
    OleCheck(RightMenu->get_Selected(selected.put()));
    if (selected) PlaySlideShow(selected.get());
  } else if (FromControl(message, SlideshowMenu.get())) {
    PlaySlideShow(nullptr);
  }
}

void TOrvelPhotosAlbums::PlaySlideShow(ISolvanItem* start_photo) {
  // Plays what RightMenu holds, so that menu must match the current album. The stamp below is
  // skipped when no show started, as with an empty menu, and when a start photo was chosen.
  if (!solvan::portal::albums::PlaySlideShow(System(), RightMenu.get(), start_photo) || start_photo) return;
  OleCheck(solvan::kit::NewMessage(System(), "orvel-base.page-stamp", {{"space-id", Variant(kSlideShowStamp)}})
               ->Send());
}

// The comma discards the result of AddClass and yields true; the variable exists so that the class
// is registered during static initialization, when the module is loaded.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_OrvelPhotosAlbums, "OrvelPhotosAlbums Object", "",
                                                            &ComCreateObject<TOrvelPhotosAlbums>,
                                                            LIBID_OrvelPhotosAlbumsLib),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("PhotoAlbumsModule.tlb", OrvelPhotosAlbumsLib)
