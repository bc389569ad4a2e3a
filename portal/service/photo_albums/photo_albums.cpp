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
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/photo_albums.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "portal/service/flat_list/flat_list_parser.h"
#include "portal/service/helper/base_downloader.h"
#include "portal/service/helper/plugin_helper.h"
#include "portal/service/web_api/web_api.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::objects::OleCheck;
using solvan::kit::ItemText;
using solvan::oleauto::Variant;

namespace {

constexpr const char* kLoginTimer = "orvel-photos-albums.login-timeout-timer";
constexpr const char* kActiveFrame = "new-left-active-frame";
constexpr const char* kSlideShowStamp = "2015050088";
constexpr int32_t kListAge = 5;  // minutes a cached copy of a list may be old
constexpr const char* kWaitText = "Please wait while your photos are retrieved.";

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

template <class I>
ComPtr<I> ScreenControl(ISolvanScreen* screen, const std::string& name) {
  ComPtr<ISolvanControl> control;
  OleCheck(screen->get_Controls(name, control.put()));
  return control ? control.template As<I>() : nullptr;
}

bool FromControl(ISolvanMessage* message, ISolvanControl* control) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck(message->IsFromControl(control, &yes));
  return yes != VARIANT_FALSE;
}

// The portal's site, where the user makes albums and adds photos.
std::string PhotoSite() {
  const solvan::portal::TPortalAddress portal = solvan::portal::GetPortalAddress();
  return portal.Scheme + "://" + portal.Authority;
}

// Album ids compared as the list store compares its names: without regard to case.
struct TFoldedLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return solvan::text::FoldCase(a) < solvan::text::FoldCase(b);
  }
};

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
  std::map<std::string, ComPtr<ISolvanItemList>, TFoldedLess> PhotoLists;
  std::string CurrentAlbumId;
};

const solvan::portal::ActionCallback kNoAction = [](ISolvanMessage*, const std::string&, const std::string&) {};

ComPtr<ISolvanItem> TOrvelPhotosAlbums::Data() const {
  ComPtr<ISolvanItem> data;
  OleCheck(MainScreen->get_Data(data.put()));
  return data;
}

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
    LeftMenu = nullptr;
    OleCheck(System()->CloseMe());
    return;
  }
  ShowMessage(kWaitText);
  ComPtr<ISolvanItem> data = Data();
  ComPtr<ISolvanItem> start = ComPtr<ISolvanMessage>(message).As<ISolvanItem>();
  Put(data.get(), "title", Variant(ItemText(start.get(), "caption")));
  Put(data.get(), "title-icon", Variant(ItemText(start.get(), "image")));
  Put(data.get(), "subtitle", Variant(ItemText(start.get(), "sub.caption")));
  Put(data.get(), "active-subtitle", Variant(""));
  OleCheck(MainScreen->Show());

  Downloader = TOrvelBaseDownloader::Create(System(), "photo");
  Downloader->OnDone = [this](TOrvelBaseDownloader&, ISolvanItem* reply, std::unique_ptr<std::istream> stream) {
    ReplyDone(reply, *stream);
  };
  Downloader->OnFailed = [this](TOrvelBaseDownloader&, ISolvanItem* reply, const std::string&) { ReplyFailed(reply); };
  int32_t timer = 0;
  OleCheck(System()->CreateRepeatingTimer("seconds", 5, 1, kLoginTimer, nullptr, &timer));
  OleCheck(solvan::kit::NewMessage(System(), "orvel-base.login")->Send());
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
  Downloader->HandleMessage(message);
  if (solvan::kit::SubjectIs(message, kLoginTimer)) {
    ShowMessage("Sorry! There was a problem signing you into Orvel!");
  } else if (solvan::kit::SubjectIs(message, "orvel-base.response.login-started")) {
    OleCheck(System()->KillAllTimers());
  } else if (solvan::kit::SubjectIs(message, "orvel-base.response.login-failed")) {
    OleCheck(System()->KillAllTimers());
    OleCheck(System()->CloseMe());
  } else if (solvan::kit::SubjectIs(message, "orvel-base.response.login-ok")) {
    OleCheck(System()->KillAllTimers());
    Put(Data().get(), "oid", Variant(solvan::kit::TextValue(message, "user")));
    Downloader->RequestWithAge("listAlbums", kListAge);
  }
}

void TOrvelPhotosAlbums::ShowMessage(const std::string& text) {
  Put(Data().get(), "page-message", Variant(text));
  OleCheck(Pages->put_Page("message"));
}

void TOrvelPhotosAlbums::ReplyDone(ISolvanItem* reply, std::istream& stream) {
  const std::string service = ItemText(reply, "service-id");
  if (service == "listAlbums") {
    ComPtr<ISolvanItemList> albums;
    ParseFlatList(stream, "Album", albums);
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
    Put(entry.get(), "caption", Variant(ItemText(album.get(), "Caption")));
    Put(entry.get(), "image", Variant(ItemText(album.get(), "Image")));
    Put(entry.get(), "url", Variant(ItemText(album.get(), "Url")));
    Put(entry.get(), "id", Variant(ItemText(album.get(), "id")));
    Put(entry.get(), "is-album", Variant(true));
    Put(entry.get(), "num-photos", Variant(ItemText(album.get(), "numPhotos")));
    Put(entry.get(), "album-caption", Variant(ItemText(album.get(), "Caption")));
    Put(entry.get(), "album-description", Variant(ItemText(album.get(), "Desc")));
  }
  OleCheck(LeftMenu->get_Count(&count));
  if (count == 0) return;
  SelectAlbum(0);
  OleCheck(LeftMenu->SetFocus());
}

void TOrvelPhotosAlbums::SelectAlbum(int32_t index) {
  int32_t count = 0;
  OleCheck(LeftMenu->get_Count(&count));
  if (index < 0 || index >= count) return;
  ComPtr<ISolvanItem> data = Data();
  Put(data.get(), "active-subtitle", Variant(""));
  Put(data.get(), "active-desc", Variant(""));
  ComPtr<ISolvanItem> entry;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(LeftMenu->get_Items(i, item.put()));
    Put(item.get(), "frame", Variant(i == index ? kActiveFrame : ""));
    if (i == index) entry = item;
  }
  const std::string description = ItemText(entry.get(), "album-description");
  Put(data.get(), "active-subtitle", Variant(description.empty() ? ItemText(entry.get(), "caption") : description));

  CurrentAlbumId = ItemText(entry.get(), "id");
  OleCheck(LeftMenu->put_SelectedIndex(index));
  const auto cached = PhotoLists.find(CurrentAlbumId);
  int32_t photos = 0;
  if (cached != PhotoLists.end()) OleCheck(cached->second->get_Count(&photos));
  if (photos > 0) {
    ShowPhotos(cached->second.get());
    return;
  }
  // The photos of the album shown before are no longer the slide show's.
  OleCheck(RightMenu->Clear());
  ShowMessage(kWaitText);
  Downloader->Request("listPhotos", "aid=" + solvan::portal::EncodeQueryValue(CurrentAlbumId), entry.get(), -1,
                      kListAge);
}

void TOrvelPhotosAlbums::ShowPhotos(ISolvanItemList* photos) {
  OleCheck(RightMenu->Clear());
  int32_t count = 0;
  OleCheck(photos->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> photo, entry;
    OleCheck(photos->get_Items(i, photo.put()));
    OleCheck(RightMenu->Add(entry.put()));
    Put(entry.get(), "caption", Variant(ItemText(photo.get(), "Caption")));
    Put(entry.get(), "image", Variant(ItemText(photo.get(), "Image")));
    Put(entry.get(), "url", Variant(ItemText(photo.get(), "Image")));
    Put(entry.get(), "id", Variant(ItemText(photo.get(), "id")));
    Put(entry.get(), "desc", Variant(ItemText(photo.get(), "Desc")));
    Put(entry.get(), "date", Variant(ItemText(photo.get(), "ModTime")));
    Put(entry.get(), "album-caption", Variant(ItemText(photo.get(), "Caption")));
    Put(entry.get(), "album-description", Variant(ItemText(photo.get(), "Desc")));
    Put(entry.get(), "itemnum", Variant(i + 1));
  }
  OleCheck(Pages->put_Page("photos"));
  Put(Data().get(), "active-desc", Variant(count == 1 ? std::string("1 photo") : Format("%d photos", {count})));
}

void TOrvelPhotosAlbums::ScreenMessage(ISolvanMessage* message) {
  if (!LeftMenu) return;
  if (solvan::kit::IsCommand(message, "back")) {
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
  ComPtr<ISolvanMessage> files = solvan::kit::NewMessage(System(), "slideshow.files");
  int32_t count = 0, values = 0;
  OleCheck(RightMenu->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> photo;
    OleCheck(RightMenu->get_Items(i, photo.put()));
    const std::string image = ItemText(photo.get(), "image");
    if (image.empty()) continue;
    OleCheck(files->put_Values(Variant(Format("%10.10x", {i})), Variant(image)));
    OleCheck(files->put_Values(Variant(Format("title%10.10x", {i})), Variant(ItemText(photo.get(), "caption"))));
    ++values;
  }
  if (values == 0) return;
  ComPtr<ISolvanMessage> start = solvan::kit::NewMessage(System(), "slideshow.start",
                                                         {{"paused", Variant(start_photo != nullptr)}});
  const std::string start_file = ItemText(start_photo, "image");
  if (!start_file.empty()) OleCheck(start->put_Values(Variant("start-file"), Variant(start_file)));
  solvan::kit::SetValues(start.get(), {{"exclude-sys", Variant(true)},
                                       {"exclude-size", Variant(0)},
                                       {"enlarge", Variant(true)},
                                       {"black", Variant(true)}});
  OleCheck(start->Send());
  OleCheck(files->Send());
  if (!start_photo)
    OleCheck(solvan::kit::NewMessage(System(), "orvel-base.page-stamp", {{"space-id", Variant(kSlideShowStamp)}})
                 ->Send());
}

const bool g_registered = (ComServerModule::Get().AddClass(CLSID_OrvelPhotosAlbums, "OrvelPhotosAlbums Object", "",
                                                            &ComCreateObject<TOrvelPhotosAlbums>,
                                                            LIBID_OrvelPhotosAlbumsLib),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("PhotoAlbumsModule.tlb", OrvelPhotosAlbumsLib)
