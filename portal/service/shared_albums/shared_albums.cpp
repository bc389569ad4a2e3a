// The photo albums that other portal users share: the signed-in user keeps a
// list of portal IDs (on the left, after "Add a new user"), picks one to see
// that person's albums on the right, opens an album (its albums then move to
// the left, its photos to the right) and plays the photos as a slide show.
// The list is kept in the state item per signed-in user; album and photo
// lists stay cached until the module closes.
//
// Threading: the host's user-interface thread, inside message delivery.
#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/list_of_lists.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screens.h"
#include "interfaces/shared_albums.h"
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
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::portal::EncodeQueryValue;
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
using solvan::text::FoldCase;
using solvan::text::SameText;

namespace {

constexpr int32_t kListTimeout = 10000;  // milliseconds
// Appended to the signed-in user's name to make the state key, so "ann" gives "ann.shared-users".
// Reading and storing must build the key the same way or a user's list is lost.
constexpr const char* kUsersSuffix = ".shared-users";

// "1 photo", "%s photos" with the text as given, or nothing for 0 and for
// what is not a number.
std::string NumPhotosText(const std::string& text) {
  const std::string trimmed = solvan::text::Trim(text);
  int64_t n = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [at, error] = std::from_chars(trimmed.data(), end, n);
  // The whole trimmed text has to be a number: "12" passes, while "12x" stops before the end and
  // gives nothing.
  if (trimmed.empty() || error != std::errc() || at != end || n == 0) return "";
  return n == 1 ? std::string("1 photo") : Format("%s photos", {text});
}

// Only the first entry made by ListPeople carries this flag; an entry without it counts as a
// person.
bool IsAddNew(ISolvanItem* entry) { return VarToBoolDef(solvan::kit::ItemValue(entry, "is-add-new"), false); }

// Everything shown follows from Level, CurrentOid and CurrentAlbumId. SelectLeft sets the current
// IDs and either shows a cached list or requests one; replies fill the cache first and reach the
// screen only if they still match those fields.
class TOrvelPhotosSharedAlbums final : public TSolvanPluginHelper, public solvan::com::ComModuleObject {
 protected:
  void Init(ISolvanMessage* message) override;
  void Close(ISolvanMessage* message) override;
  void OnOtherMessage(ISolvanMessage* message) override;

 private:
  void ShowMessage(const std::string& text, bool remove_entry = false);
  void ReplyDone(ISolvanItem* reply, std::istream& stream);
  void ReplyFailed(ISolvanItem* reply);
  void ListPeople();
  void SelectLeft(int32_t index);
  void SelectPerson(const std::string& oid);
  void ShowAlbums(ISolvanItemList* albums);
  void ShowPhotos(ISolvanItemList* photos);
  void ScreenMessage(ISolvanMessage* message);
  void AddPerson(const std::string& oid);
  void InsertSharedUser(const std::string& oid);
  void RemoveCurrentPerson();
  void OpenAlbum(int32_t index);
  void BackToPeople();
  void ReadSharedUsers();
  void StoreSharedUsers();
  ComPtr<ISolvanItem> Data() const { return ScreenData(MainScreen.get()); }
  // Tells whether a reply about this person's albums still concerns the screen. It is false at
  // level 1 and while "Add a new user" is chosen, because CurrentOid is empty then.
  bool CurrentAlbumsAre(const std::string& oid) const {
    return Level == 0 && !CurrentOid.empty() && SameText(CurrentOid, oid);
  }

  std::unique_ptr<TOrvelBaseDownloader> Downloader;
  ComPtr<ISolvanScreen> MainScreen;
  ComPtr<ISolvanPages> Pages;
  ComPtr<ISolvanMenu> RightMenu;
  // Also serves as the mark of a complete start: Close, OnOtherMessage and ScreenMessage do their
  // work only while it is set.
  ComPtr<ISolvanMenu> LeftMenu;
  ComPtr<ISolvanItem> CurrentEntry;
  ComPtr<ISolvanKeyboard> Keyboard;
  ComPtr<ISolvanMenu> RemoveUserMenu;
  ComPtr<ISolvanMenu> SlideshowMenu;
  std::string SignedInUser;
  // Sorted without regard to case, no two the same in that sense.
  std::vector<std::string> SharedUsers;
  // Empty while "Add a new user" is chosen. It keeps its value at level 1, where it forms part of
  // the photo request and lets BackToPeople find the person again.
  std::string CurrentOid;
  // Meaningful only at level 1. It is not cleared on the way back, so ReplyDone and ReplyFailed
  // test Level before comparing it.
  std::string CurrentAlbumId;
  // At 0 the left menu holds people and the right one albums; at 1 the left holds albums and the
  // right photos. SelectLeft and ScreenMessage read the menus by this value, so it must change
  // together with their contents.
  int32_t Level = 0;
  // Keyed by portal ID. An empty list means "ask the portal", whether nothing was fetched yet or
  // the last reply held no albums.
  std::unique_ptr<TListOfLists> AlbumLists;
  // Keyed by portal ID, ":" and album id.
  std::unique_ptr<TListOfLists> PhotoLists;
};

const solvan::portal::ActionCallback kNoAction = [](ISolvanMessage*, const std::string&, const std::string&) {};

void TOrvelPhotosSharedAlbums::Init(ISolvanMessage* message) {
  MainScreen =
      NewScreen("OrvelPhotosSharedAlbums", nullptr, kNoAction, [this](ISolvanMessage* m) { ScreenMessage(m); });
  if (MainScreen) {
    Pages = ScreenControl<ISolvanPages>(MainScreen.get(), "pages");
    RightMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "right-hand-menu");
    LeftMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "left-hand-menu");
    Keyboard = ScreenControl<ISolvanKeyboard>(MainScreen.get(), "keyboard");
    RemoveUserMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "remove-user");
    SlideshowMenu = ScreenControl<ISolvanMenu>(MainScreen.get(), "play-slideshow-menu");
  }
  // These controls are used later without a null test, so the module closes unless all are there.
  // The "keyboard-ok" control is only tested here and looked up again when a selection arrives;
  // "play-slideshow-cell" is optional and is tested where it is used.
  if (!MainScreen || !Pages || !RightMenu || !LeftMenu || !Keyboard || !RemoveUserMenu || !SlideshowMenu ||
      !ScreenControl<ISolvanControl>(MainScreen.get(), "keyboard-ok")) {
    LeftMenu = nullptr;
    OleCheck(System()->CloseMe());
    return;
  }
  // Set before Show, so the screen comes up on the message page and not on an empty list.
  ShowMessage("Please wait while your Orvel! sign-in is checked.");
  ShowTitles(MainScreen.get(), message);
  OleCheck(MainScreen->Show());

  // Has to exist before the sign-in is started, since OnOtherMessage drops every message while
  // there is no downloader.
  Downloader = PhotoDownloader(
      System(), [this](ISolvanItem* reply, std::istream& body) { ReplyDone(reply, body); },
      [this](ISolvanItem* reply) { ReplyFailed(reply); });
  SharedUsers.clear();
  Level = 0;
  CurrentEntry = nullptr;
  OleCheck(System()->NewItem(CurrentEntry.put()));
  StartSignIn(System());
  AlbumLists = std::make_unique<TListOfLists>();
  PhotoLists = std::make_unique<TListOfLists>();
}

void TOrvelPhotosSharedAlbums::Close(ISolvanMessage*) {
  // A module that closed itself at the start has nothing to keep.
  if (LeftMenu) StoreSharedUsers();
  // Released ahead of the lists because its callbacks write into AlbumLists and PhotoLists.
  Downloader.reset();
  SharedUsers.clear();
  AlbumLists.reset();
  PhotoLists.reset();
}

void TOrvelPhotosSharedAlbums::OnOtherMessage(ISolvanMessage* message) {
  if (!LeftMenu || !Downloader) return;
  switch (OtherMessage(System(), *Downloader, message)) {
    case TSignInReply::TimedOut:
      ShowMessage(kSignInFailedText);
      break;
    case TSignInReply::SignedIn: {
      // Another user's sign-in: the list so far belongs to the one before.
      if (!SignedInUser.empty()) StoreSharedUsers();
      // Changed only after the store above, which builds its key from the old name. With the two
      // swapped, the former user's list would be saved under the new user's key.
      SignedInUser = solvan::kit::TextValue(message, "user");
      Put(Data().get(), "oid", Variant(SignedInUser));
      ReadSharedUsers();
      // People are listed at level 0 whatever was shown before.
      Level = 0;
      OleCheck(RightMenu->Clear());
      ListPeople();
      // Index 0 is "Add a new user". Choosing it empties CurrentOid, so an album reply still on
      // its way for the former user is cached but not shown.
      SelectLeft(0);
      break;
    }
    default:
      break;
  }
}

// Needs SignedInUser to be set already. Each ID goes through InsertSharedUser, so the list is
// sorted and free of duplicates whatever the stored text holds: "bob,ann,Bob" becomes ann, bob.
void TOrvelPhotosSharedAlbums::ReadSharedUsers() {
  SharedUsers.clear();
  const std::string text = ItemText(State(), SignedInUser + kUsersSuffix);
  for (const std::string& oid : solvan::text::SplitCommaText(text))
    if (!oid.empty()) InsertSharedUser(oid);
}

void TOrvelPhotosSharedAlbums::StoreSharedUsers() {
  // Writes the whole list, even an empty one, so that people who were removed do not return at the
  // next sign-in.
  if (State()) Put(State(), SignedInUser + kUsersSuffix, Variant(solvan::text::JoinCommaText(SharedUsers)));
}

void TOrvelPhotosSharedAlbums::ShowMessage(const std::string& text, bool remove_entry) {
  // Set on each call, so the remove choice offered by an earlier failure disappears with the next
  // message that does not ask for it.
  OleCheck(RemoveUserMenu->put_Visible(remove_entry ? VARIANT_TRUE : VARIANT_FALSE));
  Put(Data().get(), "page-message", Variant(text));
  OleCheck(Pages->put_Page("message"));
}

// Rebuilds the left menu for level 0 but selects nothing and leaves Level and CurrentOid alone;
// callers select an entry afterwards. SharedUsers[i] lands at menu index i + 1, behind "Add a new
// user".
void TOrvelPhotosSharedAlbums::ListPeople() {
  OleCheck(LeftMenu->Clear());
  ComPtr<ISolvanItem> entry;
  OleCheck(LeftMenu->Add(entry.put()));
  Put(entry.get(), "caption", Variant("Add a new user"));
  Put(entry.get(), "is-add-new", Variant(true));
  for (const std::string& oid : SharedUsers) {
    // Lets go of the previous entry before put() receives the next one.
    entry = nullptr;
    OleCheck(LeftMenu->Add(entry.put()));
    Put(entry.get(), "caption", Variant(oid));
    Put(entry.get(), "oid", Variant(oid));
  }
}

// The one place where a left-hand choice takes effect, at both levels. Callers set Level and fill
// the left menu first, because the entry is read as a person or as an album according to Level.
void TOrvelPhotosSharedAlbums::SelectLeft(int32_t index) {
  int32_t count = 0;
  OleCheck(LeftMenu->get_Count(&count));
  // Covers -1, the value callers start from when they ask for the selected index. Nothing changes
  // in that case, neither the current IDs nor the page.
  if (index < 0 || index >= count) return;
  ComPtr<ISolvanItem> data = Data();
  Put(data.get(), "active-subtitle", Variant(""));
  // The count is not known yet; ShowAlbums or ShowPhotos fills this in once there is a list.
  Put(data.get(), "active-desc", Variant(""));
  ComPtr<ISolvanItem> entry = MarkEntry(LeftMenu.get(), index);
  Put(data.get(), "active-subtitle", Variant(ItemText(entry.get(), "caption")));
  CurrentEntry = entry;
  OleCheck(LeftMenu->put_SelectedIndex(index));
  OleCheck(LeftMenu->SetFocus());

  if (Level == 0 && IsAddNew(entry.get())) {
    CurrentOid.clear();
    // The typed text is held twice, in the screen data that AddPerson's caller reads and in the
    // keyboard itself. Clearing just one would leave the two disagreeing.
    Put(data.get(), "keyboard-text", Variant(""));
    OleCheck(Keyboard->ClearText());
    OleCheck(Pages->put_Page("add-new-user"));
  } else if (Level == 0) {
    CurrentOid = ItemText(entry.get(), "oid");
    ComPtr<ISolvanItemList> albums = AlbumLists->GetList(CurrentOid);
    int32_t cached = 0;
    OleCheck(albums->get_Count(&cached));
    if (cached > 0) {
      ShowAlbums(albums.get());
      return;
    }
    ShowMessage(Format("Please wait while the photo albums for \"%s\" are retrieved.", {CurrentOid}));
    // The entry carries "oid", and at level 1 "album-id" too, the same names by which ReplyDone
    // and ReplyFailed identify the reply.
    Downloader->Request("listAlbums", "oid=" + EncodeQueryValue(CurrentOid), entry.get(), kListTimeout, kListAge);
  } else {
    // At level 1 the entries are the items ShowAlbums built, moved over by OpenAlbum, hence the
    // "album-id" here.
    CurrentAlbumId = ItemText(entry.get(), "album-id");
    // The person is part of the key, as in "bob:b1", so that equal album ids of two people do not
    // share a list.
    ComPtr<ISolvanItemList> photos = PhotoLists->GetList(CurrentOid + ":" + CurrentAlbumId);
    int32_t cached = 0;
    OleCheck(photos->get_Count(&cached));
    if (cached > 0) {
      ShowPhotos(photos.get());
      return;
    }
    // The photos shown before are no longer the slide show's.
    OleCheck(RightMenu->Clear());
    ShowMessage("Please wait while the photos for this album are retrieved.");
    Downloader->Request("listPhotos",
                        "oid=" + EncodeQueryValue(CurrentOid) + "&aid=" + EncodeQueryValue(CurrentAlbumId),
                        entry.get(), kListTimeout, kListAge);
  }
}

// Expects level 0 with CurrentOid set to the owner of these albums, since each item is stamped
// with it.
void TOrvelPhotosSharedAlbums::ShowAlbums(ISolvanItemList* albums) {
  int32_t count = 0;
  OleCheck(albums->get_Count(&count));
  Put(Data().get(), "active-desc", Variant(CountText(count, "1 album", "%d albums")));
  OleCheck(RightMenu->Clear());
  OleCheck(RightMenu->put_Mode("albums"));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> album, item;
    OleCheck(albums->get_Items(i, album.put()));
    OleCheck(RightMenu->Add(item.put()));
    // In each pair the menu item's name comes first and the portal's second. OpenAlbum later turns
    // these items into left-hand entries, so SelectLeft depends on "caption" and "album-id" being
    // set here.
    CopyValues(item.get(), album.get(),
               {{"caption", "Caption"},
                {"image", "Image"},
                {"url", "Url"},
                {"album-id", "id"},
                {"num-photos", "numPhotos"},
                {"album-caption", "Caption"},
                {"album-description", "Desc"},
                {"desc", "Desc"}});
    // Counted from 1: the album at index 0 gets number 1.
    Put(item.get(), "item-number", Variant(i + 1));
    Put(item.get(), "oid", Variant(CurrentOid));
    Put(item.get(), "num-photos-text", Variant(NumPhotosText(ItemText(album.get(), "numPhotos"))));
  }
  // Albums cannot be played as a slide show, so the cell is hidden here and shown again by
  // ShowPhotos.
  if (ComPtr<ISolvanControl> cell = ScreenControl<ISolvanControl>(MainScreen.get(), "play-slideshow-cell"))
    OleCheck(cell->put_Visible(VARIANT_FALSE));
  OleCheck(Pages->put_Page("photos"));
}

void TOrvelPhotosSharedAlbums::ShowPhotos(ISolvanItemList* photos) {
  int32_t count = 0;
  OleCheck(photos->get_Count(&count));
  Put(Data().get(), "active-desc", Variant(CountText(count, "1 photo", "%d photos")));
  OleCheck(RightMenu->put_Mode("photos"));
  FillPhotoMenu(RightMenu.get(), photos, "item-number");
  if (ComPtr<ISolvanControl> cell = ScreenControl<ISolvanControl>(MainScreen.get(), "play-slideshow-cell"))
    OleCheck(cell->put_Visible(VARIANT_TRUE));
  OleCheck(Pages->put_Page("photos"));
}

// Caches by the IDs in the reply, not by the current ones, and only then decides about the screen.
// If bob's albums arrive after ann was chosen, they are kept without disturbing ann's page, and
// choosing bob later needs no request.
void TOrvelPhotosSharedAlbums::ReplyDone(ISolvanItem* reply, std::istream& stream) {
  const std::string service = ItemText(reply, "service-id");
  const std::string oid = ItemText(reply, "oid");
  if (service == "listAlbums") {
    // Emptied first: a reply that is no document leaves nothing cached, so
    // the next selection asks again.
    ComPtr<ISolvanItemList> albums = AlbumLists->GetList(oid);
    OleCheck(albums->Clear());
    ComPtr<ISolvanItemList> parsed;
    ParseFlatList(stream, "Album", parsed);
    OleCheck(albums->AddCopiesOf(parsed.get()));
    if (!CurrentAlbumsAre(oid)) return;
    int32_t count = 0;
    OleCheck(albums->get_Count(&count));
    if (count > 0)
      ShowAlbums(albums.get());
    else
      ShowMessage("There are no shared photo albums for this Orvel! ID.");
  } else if (service == "listPhotos") {
    const std::string album_id = ItemText(reply, "album-id");
    ComPtr<ISolvanItemList> photos = PhotoLists->GetList(oid + ":" + album_id);
    OleCheck(photos->Clear());
    ComPtr<ISolvanItemList> parsed;
    ParseFlatList(stream, "Photo", parsed);
    OleCheck(photos->AddCopiesOf(parsed.get()));
    // Portal IDs are compared without regard to case, album ids exactly.
    if (Level != 1 || !SameText(oid, CurrentOid) || album_id != CurrentAlbumId) return;
    int32_t count = 0;
    OleCheck(photos->get_Count(&count));
    if (count > 0)
      ShowPhotos(photos.get());
    else
      ShowMessage("This album has no photos.");
  }
}

// Leaves the cached lists untouched and stays silent when the user has moved on to another person
// or album.
void TOrvelPhotosSharedAlbums::ReplyFailed(ISolvanItem* reply) {
  const std::string service = ItemText(reply, "service-id");
  const std::string oid = ItemText(reply, "oid");
  if (service == "listAlbums" && CurrentAlbumsAre(oid)) {
    // The true offers removal of the person, for instance after a mistyped ID. That is done only
    // here, at level 0, the one level where RemoveCurrentPerson acts.
    ShowMessage(Format("Sorry! There was a problem retrieving the photo albums for \"%s\".", {CurrentOid}), true);
  } else if (service == "listPhotos" && Level == 1 && SameText(oid, CurrentOid) &&
             ItemText(reply, "album-id") == CurrentAlbumId) {
    ShowMessage("Sorry! There was a problem retrieving the photos for this album. Please try again later.");
  }
}

void TOrvelPhotosSharedAlbums::ScreenMessage(ISolvanMessage* message) {
  if (!LeftMenu) return;
  if (solvan::kit::IsCommand(message, "back")) {
    if (FromControl(message, Keyboard.get())) {
      // With text still typed, Back does not move the focus away from the keyboard.
      if (ItemText(Data().get(), "keyboard-text").empty()) OleCheck(MainScreen->FocusPrevious());
    } else if (FromControl(message, RightMenu.get()) || FromControl(message, RemoveUserMenu.get()) ||
               FromControl(message, SlideshowMenu.get())) {
      OleCheck(MainScreen->FocusPrevious());
    } else if (Level == 1) {
      BackToPeople();
    } else {
      OleCheck(System()->CloseMe());
    }
    return;
  }
  // Copies the keyboard's text into the screen data, from which the OK control takes the ID to
  // add.
  if (solvan::kit::SubjectIs(message, "control.keyboard.text")) {
    if (FromControl(message, Keyboard.get()))
      Put(Data().get(), "keyboard-text", Variant(solvan::kit::TextValue(message, "text")));
    return;
  }
  if (!solvan::kit::IsCommand(message, "select")) return;
  ComPtr<ISolvanControl> keyboard_ok = ScreenControl<ISolvanControl>(MainScreen.get(), "keyboard-ok");
  if (keyboard_ok && FromControl(message, keyboard_ok.get())) {
    AddPerson(solvan::text::Trim(ItemText(Data().get(), "keyboard-text")));
    return;
  }
  if (FromControl(message, LeftMenu.get())) {
    int32_t index = -1;
    OleCheck(LeftMenu->get_SelectedIndex(&index));
    if (Level == 1) {
      SelectLeft(index);
      return;
    }
    ComPtr<ISolvanItem> selected;
    OleCheck(LeftMenu->get_Selected(selected.put()));
    if (!selected) return;
    // An empty CurrentOid means the add page is already showing, so a second press moves on to the
    // keyboard. If bob was current, the add entry's empty "oid" differs from "bob" and SelectLeft
    // opens the add page first. Pressing bob again while he is current does nothing.
    if (IsAddNew(selected.get()) && CurrentOid.empty())
      OleCheck(Keyboard->SetFocus());
    else if (ItemText(selected.get(), "oid") != CurrentOid)
      SelectLeft(index);
  } else if (FromControl(message, RightMenu.get())) {
    int32_t index = -1;
    OleCheck(RightMenu->get_SelectedIndex(&index));
    if (Level == 0) {
      OpenAlbum(index);
    } else {
      ComPtr<ISolvanItem> selected;
      OleCheck(RightMenu->get_Selected(selected.put()));
      // Passes the chosen photo along; the separate slide show menu below passes null, having no
      // particular photo.
      if (selected) solvan::portal::albums::PlaySlideShow(System(), RightMenu.get(), selected.get());
    }
  } else if (FromControl(message, RemoveUserMenu.get())) {
    RemoveCurrentPerson();
  } else if (FromControl(message, SlideshowMenu.get())) {
    solvan::portal::albums::PlaySlideShow(System(), RightMenu.get(), nullptr);
  }
}

// A duplicate, in any letter case, is dropped.
void TOrvelPhotosSharedAlbums::InsertSharedUser(const std::string& oid) {
  // The search compares folded forms on both sides, matching the order of the list. If "bob" is
  // present, adding "Bob" finds it and keeps the spelling already there.
  const std::string folded = FoldCase(oid);
  const auto at = std::lower_bound(SharedUsers.begin(), SharedUsers.end(), folded,
                                   [](const std::string& a, const std::string& b) { return FoldCase(a) < b; });
  if (at == SharedUsers.end() || FoldCase(*at) != folded) SharedUsers.insert(at, oid);
}

// An ID already in the list is not added twice but is still selected, because SelectPerson ignores
// case as well. Empty input leaves the page as it is.
void TOrvelPhotosSharedAlbums::AddPerson(const std::string& oid) {
  if (oid.empty()) return;
  InsertSharedUser(oid);
  ListPeople();
  SelectPerson(oid);
}

void TOrvelPhotosSharedAlbums::SelectPerson(const std::string& oid) {
  int32_t count = 0;
  OleCheck(LeftMenu->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> entry;
    OleCheck(LeftMenu->get_Items(i, entry.put()));
    // "Add a new user" has no "oid" and is passed over, so an empty ID never matches and ends at
    // the fallback, index 0.
    if (!ItemText(entry.get(), "oid").empty() && SameText(ItemText(entry.get(), "oid"), oid)) {
      // BackToPeople passes CurrentOid by reference and SelectLeft rewrites that field, so oid
      // must not be used after this call.
      SelectLeft(i);
      return;
    }
  }
  SelectLeft(0);
}

void TOrvelPhotosSharedAlbums::RemoveCurrentPerson() {
  if (Level != 0 || CurrentOid.empty()) return;
  const auto at = std::find_if(SharedUsers.begin(), SharedUsers.end(),
                               [&](const std::string& oid) { return SameText(oid, CurrentOid); });
  if (at == SharedUsers.end()) return;
  // The cached albums stay in AlbumLists, so adding the same ID again can show them without a
  // request.
  SharedUsers.erase(at);
  // ListPeople clears the menu, so the selection is saved around the rebuild. SelectLeft then acts
  // on whatever index the menu reports, which updates CurrentOid from the removed person to the
  // new entry.
  OleCheck(LeftMenu->PushSelection());
  ListPeople();
  OleCheck(LeftMenu->PopSelection());
  int32_t index = -1;
  OleCheck(LeftMenu->get_SelectedIndex(&index));
  SelectLeft(index);
}

// Moves the albums to the left menu in their order, so the index chosen on the right also fits the
// left. The right menu is cleared only after its list has been added there, and Level is raised
// before SelectLeft, which would otherwise take the album for a person.
void TOrvelPhotosSharedAlbums::OpenAlbum(int32_t index) {
  ComPtr<ISolvanItemList> albums;
  OleCheck(RightMenu->get_ItemList(albums.put()));
  OleCheck(LeftMenu->Clear());
  OleCheck(LeftMenu->AddItems(albums.get()));
  OleCheck(RightMenu->Clear());
  Level = 1;
  SelectLeft(index);
}

void TOrvelPhotosSharedAlbums::BackToPeople() {
  ListPeople();
  // Must precede SelectPerson, so that SelectLeft treats the entry as a person. The albums are
  // normally still cached and appear at once.
  Level = 0;
  OleCheck(RightMenu->Clear());
  SelectPerson(CurrentOid);
}

// The comma expression makes the class registration run while static objects are initialised; the
// flag's value itself carries no result.
const bool g_registered =
    (ComServerModule::Get().AddClass(CLSID_OrvelPhotosSharedAlbums, "OrvelPhotosSharedAlbums Object", "",
                                     &ComCreateObject<TOrvelPhotosSharedAlbums>, LIBID_OrvelPhotosSharedAlbumsLib),
     true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("SharedPhotoAlbumsModule.tlb", OrvelPhotosSharedAlbumsLib)
