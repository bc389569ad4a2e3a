// What the TV screens share for reading their theme screen: controls fetched
// by name, the items of up-downs read by value, and the recording defaults
// file (tv/defaults.ini of the data folder, section "defaults").
//
// Threading: the caller's user-interface thread, as the screens.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/host.h"
#include "interfaces/menu.h"
#include "interfaces/screens.h"
#include "interfaces/tv.h"
#include "interfaces/updown.h"
#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::tv::screens {

inline constexpr const char* kDefaultsSection = "defaults";
inline constexpr const char* kProgramChanged = "tv.event.program-changed";

inline bool Yes(VARIANT_BOOL b) { return b != VARIANT_FALSE; }
inline VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

std::string DefaultsFileName();

// The control of that name as interface T; null when the screen has none.
solvan::com::ComPtr<ISolvanControl> ControlNamed(ISolvanScreen* screen, const char* name);
template <class T>
solvan::com::ComPtr<T> ControlAs(ISolvanScreen* screen, const char* name) {
  solvan::com::ComPtr<ISolvanControl> control = ControlNamed(screen, name);
  return control ? control.template As<T>() : nullptr;
}

// The selected item of an up-down; null without control.
solvan::com::ComPtr<ISolvanItem> SelectedOf(ISolvanUpDown* control);
// A value of an item; empty without item.
solvan::oleauto::Variant ValueOf(ISolvanItem* item, const char* name);
// The selected item's "code" as an integer (0 when it is none) or as text
// (empty when it is none).
int32_t CodeOf(ISolvanUpDown* control);
std::string CodeTextOf(ISolvanUpDown* control);
void SelectCode(ISolvanUpDown* control, const solvan::oleauto::Variant& code);
// The date-time of a date or time up-down; 0 without one.
DATE ValueDate(ISolvanUpDown* control);
double TimeOfDay(DATE d);

bool SubjectIs(ISolvanMessage* m, const char* mask);
std::string Translate(ISolvanSystem* system, const std::string& text);
void SetData(ISolvanScreen* screen, const char* name, const solvan::oleauto::Variant& value);
void SetCellVisible(ISolvanScreen* screen, const char* name, bool visible);
// Adds one item per channel of the listings, each a copy of the channel's item.
void AddChannelItems(ITVListings* listings, ISolvanUpDown* control);
// "tv.event.program-changed" with the two ids, sent to the system object's
// own handle.
void AnnounceProgramChange(ISolvanSystem* system, int32_t program_id, int32_t schedule_id);

// "tv.show" to everyone with "channel" the channel id in decimal: the TV
// player shows that channel live.
void SendWatch(ISolvanSystem* system, int32_t channel_id);

}  // namespace solvan::tv::screens
