/*
 * Shared pieces for album screens: filling titles and photo menus, marking the active entry,
 * following a sign-in and starting a slide show. FillPhotoMenu writes the "image" and "caption"
 * values that PlaySlideShow later reads from the menu. StartSignIn sets the timer and sends the
 * login request, and OtherMessage sorts what comes back into a TSignInReply for the caller. Failed
 * HRESULTs go through OleCheck.
 */
#include "portal/service/helper/album_views.h"

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_format.h"

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::portal::albums {

namespace {
constexpr const char* kActiveFrame = "new-left-active-frame";
}  // namespace

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

void CopyValues(ISolvanItem* item, ISolvanItem* source, std::initializer_list<TValueFrom> values) {
  for (const TValueFrom& value : values) Put(item, value.Name, Variant(ItemText(source, value.Source)));
}

bool FromControl(ISolvanMessage* message, ISolvanControl* control) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck(message->IsFromControl(control, &yes));
  // Compared with VARIANT_FALSE because VARIANT_TRUE is -1, not 1.
  return yes != VARIANT_FALSE;
}

ComPtr<ISolvanItem> ScreenData(ISolvanScreen* screen) {
  ComPtr<ISolvanItem> data;
  OleCheck(screen->get_Data(data.put()));
  return data;
}

void ShowTitles(ISolvanScreen* screen, ISolvanMessage* start) {
  ComPtr<ISolvanItem> data = ScreenData(screen);
  ComPtr<ISolvanItem> values = ComPtr<ISolvanMessage>(start).As<ISolvanItem>();
  Put(data.get(), "title", Variant(ItemText(values.get(), "caption")));
  Put(data.get(), "title-icon", Variant(ItemText(values.get(), "image")));
  Put(data.get(), "subtitle", Variant(ItemText(values.get(), "sub.caption")));
  Put(data.get(), "active-subtitle", Variant(""));
}

// The timer is set before the request goes out, so it is already running when an answer arrives.
// Its number is not kept; OtherMessage stops it through KillAllTimers.
void StartSignIn(ISolvanSystem* system) {
  int32_t timer = 0;
  OleCheck(system->CreateRepeatingTimer("seconds", 5, 1, kLoginTimer, nullptr, &timer));
  OleCheck(solvan::kit::NewMessage(system, "orvel-base.login")->Send());
}

// The callbacks are copied into the handlers, so they outlive this call. The stream belongs to the
// OnDone handler and is gone when that returns; `done` must read what it needs at once and keep no
// reference to it.
std::unique_ptr<TOrvelBaseDownloader> PhotoDownloader(ISolvanSystem* system,
                                                      std::function<void(ISolvanItem*, std::istream&)> done,
                                                      std::function<void(ISolvanItem*)> failed) {
  std::unique_ptr<TOrvelBaseDownloader> downloader = TOrvelBaseDownloader::Create(system, "photo");
  downloader->OnDone = [done](TOrvelBaseDownloader&, ISolvanItem* reply, std::unique_ptr<std::istream> stream) {
    done(reply, *stream);
  };
  downloader->OnFailed = [failed](TOrvelBaseDownloader&, ISolvanItem* reply, const std::string&) { failed(reply); };
  return downloader;
}

// The downloader is given every message first, whatever the answer turns out to be. The three
// login replies stop all timers of the system, so a caller's own timers end with the login timer.
// On Failed, CloseMe has already been called when the caller gets the answer.
TSignInReply OtherMessage(ISolvanSystem* system, TOrvelBaseDownloader& downloader, ISolvanMessage* message) {
  downloader.HandleMessage(message);
  if (solvan::kit::SubjectIs(message, kLoginTimer)) return TSignInReply::TimedOut;
  if (solvan::kit::SubjectIs(message, "orvel-base.response.login-started")) {
    OleCheck(system->KillAllTimers());
    return TSignInReply::Started;
  }
  if (solvan::kit::SubjectIs(message, "orvel-base.response.login-failed")) {
    OleCheck(system->KillAllTimers());
    OleCheck(system->CloseMe());
    return TSignInReply::Failed;
  }
  if (solvan::kit::SubjectIs(message, "orvel-base.response.login-ok")) {
    OleCheck(system->KillAllTimers());
    return TSignInReply::SignedIn;
  }
  return TSignInReply::None;
}

// Exactly one entry carries the active frame afterwards: with 3 entries and index 1 the frames
// become empty, active, empty. An index of -1 or 3 answers null before any frame is touched, so
// the old mark stays.
ComPtr<ISolvanItem> MarkEntry(ISolvanMenu* menu, int32_t index) {
  int32_t count = 0;
  OleCheck(menu->get_Count(&count));
  if (index < 0 || index >= count) return nullptr;
  ComPtr<ISolvanItem> entry;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(menu->get_Items(i, item.put()));
    Put(item.get(), "frame", Variant(i == index ? kActiveFrame : ""));
    if (i == index) entry = item;
  }
  return entry;
}

// `one` is used as it stands, while `many` is a format that takes the count; 0 goes to `many` as
// well.
std::string CountText(int32_t count, const char* one, const char* many) {
  return count == 1 ? std::string(one) : ::Format(many, {count});
}

// Replaces the menu's entries, in the order of the list. Caption, Image and Desc each go to two
// names of the entry.
int32_t FillPhotoMenu(ISolvanMenu* menu, ISolvanItemList* photos, const char* number_name) {
  OleCheck(menu->Clear());
  int32_t count = 0;
  OleCheck(photos->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> photo, entry;
    OleCheck(photos->get_Items(i, photo.put()));
    OleCheck(menu->Add(entry.put()));
    CopyValues(entry.get(), photo.get(),
               {{"caption", "Caption"},
                {"image", "Image"},
                {"url", "Image"},
                {"id", "id"},
                {"desc", "Desc"},
                {"date", "ModTime"},
                {"album-caption", "Caption"},
                {"album-description", "Desc"}});
    // Numbers shown start at 1, while MarkEntry counts from 0.
    Put(entry.get(), number_name, Variant(i + 1));
  }
  return count;
}

bool PlaySlideShow(ISolvanSystem* system, ISolvanMenu* photos, ISolvanItem* start_photo) {
  ComPtr<ISolvanMessage> files = solvan::kit::NewMessage(system, "slideshow.files");
  int32_t count = 0, values = 0;
  OleCheck(photos->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> photo;
    OleCheck(photos->get_Items(i, photo.put()));
    const std::string image = ItemText(photo.get(), "image");
    if (image.empty()) continue;
    // Padding to ten hex digits makes names of equal length that sort in menu order: 16 gives
    // "0000000010". A photo without an image is skipped but keeps its number, so the names may
    // have gaps.
    OleCheck(files->put_Values(Variant(::Format("%10.10x", {i})), Variant(image)));
    OleCheck(files->put_Values(Variant(::Format("title%10.10x", {i})), Variant(ItemText(photo.get(), "caption"))));
    ++values;
  }
  // Both messages are sent only after this test, so a menu without images starts nothing.
  if (values == 0) return false;
  ComPtr<ISolvanMessage> start =
      solvan::kit::NewMessage(system, "slideshow.start", {{"paused", Variant(start_photo != nullptr)}});
  const std::string start_file = ItemText(start_photo, "image");
  if (!start_file.empty()) OleCheck(start->put_Values(Variant("start-file"), Variant(start_file)));
  solvan::kit::SetValues(start.get(), {{"exclude-sys", Variant(true)},
                                       {"exclude-size", Variant(0)},
                                       {"enlarge", Variant(true)},
                                       {"black", Variant(true)}});
  OleCheck(start->Send());
  OleCheck(files->Send());
  return true;
}

}  // namespace solvan::portal::albums
