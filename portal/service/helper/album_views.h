// What the two photo album modules do alike: their client of the photo
// service, the sign-in through the base service with its five-second timer,
// the titles from the launch message, the marked left entry, the photo
// entries of a reply and the slide show of a menu's photos.
//
// Threading: the host's user-interface thread, inside message delivery.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <istream>
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "platform/oleauto/oleauto.h"
#include "portal/service/helper/base_downloader.h"

namespace solvan::portal::albums {

inline constexpr const char* kLoginTimer = "orvel-photos-albums.login-timeout-timer";
inline constexpr const char* kSignInFailedText = "Sorry! There was a problem signing you into Orvel!";
inline constexpr int32_t kListAge = 5;  // minutes a cached copy of a list may be old

void Put(ISolvanItem* item, const std::string& name, const solvan::oleauto::Variant& value);

template <class I>
solvan::com::ComPtr<I> ScreenControl(ISolvanScreen* screen, const std::string& name) {
  solvan::com::ComPtr<ISolvanControl> control;
  solvan::objects::OleCheck(screen->get_Controls(name, control.put()));
  return control ? control.template As<I>() : nullptr;
}

// Each value named first is the source's value named second, as text.
struct TValueFrom {
  const char* Name;
  const char* Source;
};
void CopyValues(ISolvanItem* item, ISolvanItem* source, std::initializer_list<TValueFrom> values);

bool FromControl(ISolvanMessage* message, ISolvanControl* control);
solvan::com::ComPtr<ISolvanItem> ScreenData(ISolvanScreen* screen);

// "title", "title-icon" and "subtitle" from the launch message's "caption",
// "image" and "sub.caption"; "active-subtitle" empty.
void ShowTitles(ISolvanScreen* screen, ISolvanMessage* start);

// The client of the portal's "photo" service, its replies handed to done
// (with the body) and failed.
std::unique_ptr<TOrvelBaseDownloader> PhotoDownloader(ISolvanSystem* system,
                                                      std::function<void(ISolvanItem*, std::istream&)> done,
                                                      std::function<void(ISolvanItem*)> failed);

// The timer that gives up waiting, then "orvel-base.login".
void StartSignIn(ISolvanSystem* system);

enum class TSignInReply { None, TimedOut, Started, Failed, SignedIn };
// A message from none of the module's screens: the downloader has it first;
// then which sign-in message it is. The timers are stopped for every reply
// of the base service, and a failed sign-in closes the module.
TSignInReply OtherMessage(ISolvanSystem* system, TOrvelBaseDownloader& downloader, ISolvanMessage* message);

// Marks the entry at the index with the active frame and clears the others'
// frames; the marked entry, null outside the menu.
solvan::com::ComPtr<ISolvanItem> MarkEntry(ISolvanMenu* menu, int32_t index);

// "1 photo" / "%d photos" and the like.
std::string CountText(int32_t count, const char* one, const char* many);

// Empties the menu and adds one entry per "Photo" element of a reply, its
// 1-based place under number_name; the number of photos.
int32_t FillPhotoMenu(ISolvanMenu* menu, ISolvanItemList* photos, const char* number_name);

// "slideshow.start" (paused on the start photo when there is one), then
// "slideshow.files" with the menu's pictures; false, sending nothing, when
// no entry has one.
bool PlaySlideShow(ISolvanSystem* system, ISolvanMenu* photos, ISolvanItem* start_photo);

}  // namespace solvan::portal::albums
