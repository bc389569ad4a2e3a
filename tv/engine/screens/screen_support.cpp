/*
 * Null-tolerant helpers between the TV screens and the host's screen, up-down and message
 * interfaces. Reads of an up-down chain from its selected item to a named value and then to a
 * number or text, so a missing control or selection ends as an empty Variant and a default.
 * Interface calls go through OleCheck, which keeps a failed call apart from a merely absent
 * object. No state is held between calls.
 */
#include "tv/engine/screens/screen_support.h"

#include <cmath>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "foundation/variant_utils.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::tv::screens {

std::string DefaultsFileName() { return GetDataFolder() + "tv/defaults.ini"; }

ComPtr<ISolvanControl> ControlNamed(ISolvanScreen* screen, const char* name) {
  ComPtr<ISolvanControl> control;
  OleCheck(screen->get_Controls(name, control.put()));
  return control;
}

ComPtr<ISolvanItem> SelectedOf(ISolvanUpDown* control) {
  ComPtr<ISolvanItem> item;
  if (control) OleCheck(control->get_Selected(item.put()));
  return item;
}

Variant ValueOf(ISolvanItem* item, const char* name) {
  Variant v;
  if (item) OleCheck(item->get_Values(Variant(name), &v));
  return v;
}

// No control, no selection and a code that isn't a number all give 0, so a caller can't tell these
// from a real code of 0. The temporary item pointer lives until the whole expression is done.
int32_t CodeOf(ISolvanUpDown* control) { return VarToIntDef(ValueOf(SelectedOf(control).get(), "code"), 0); }

std::string CodeTextOf(ISolvanUpDown* control) {
  const Variant v = ValueOf(SelectedOf(control).get(), "code");
  return v.IsEmpty() || v.IsNull() ? std::string() : solvan::oleauto::VariantToString(v);
}

void SelectCode(ISolvanUpDown* control, const Variant& code) {
  if (control) OleCheck(control->SelectByValue("code", code));
}

// The 0 for a missing value is also a valid DATE, midnight on 30 December 1899.
DATE ValueDate(ISolvanUpDown* control) {
  Variant v;
  if (control) OleCheck(control->get_Value(&v));
  if (v.IsEmpty() || v.IsNull()) return 0;
  return solvan::oleauto::VariantToDate(v);
}

// The fraction of a DATE counts forward from midnight even when the day is negative: -1.25 is
// 06:00, and trunc leaves -0.25, made 0.25 by fabs. Rounding down with floor would give 0.75,
// 18:00.
double TimeOfDay(DATE d) { return std::fabs(d - std::trunc(d)); }

bool SubjectIs(ISolvanMessage* m, const char* mask) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  OleCheck(m->SubjectIs(mask, &yes));
  return Yes(yes);
}

// Without a system object the text comes back untranslated.
std::string Translate(ISolvanSystem* system, const std::string& text) {
  std::string translated = text;
  if (system) OleCheck(system->Translate(text, &translated));
  return translated;
}

void SetData(ISolvanScreen* screen, const char* name, const Variant& value) {
  ComPtr<ISolvanItem> data;
  OleCheck(screen->get_Data(data.put()));
  if (data) OleCheck(data->put_Values(Variant(name), value));
}

// A screen without that cell is left as it is.
void SetCellVisible(ISolvanScreen* screen, const char* name, bool visible) {
  if (ComPtr<ISolvanControl> cell = ControlNamed(screen, name)) OleCheck(cell->put_Visible(Bool(visible)));
}

// Appends to what the control already holds, so a second call adds the channels again.
void AddChannelItems(ITVListings* listings, ISolvanUpDown* control) {
  if (!listings || !control) return;
  ComPtr<ITVChannelList> channels;
  OleCheck(listings->GetAllChannels(channels.put()));
  int32_t count = 0;
  if (channels) OleCheck(channels->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVChannel> channel;
    OleCheck(channels->get_Items(i, channel.put()));
    if (!channel) continue;
    ComPtr<ISolvanItem> values, item;
    OleCheck(channel->GetAsSolvanItem(values.put()));
    OleCheck(control->Add(item.put()));
    if (item) OleCheck(item->CopyFrom(values.get()));
  }
}

void AnnounceProgramChange(ISolvanSystem* system, int32_t program_id, int32_t schedule_id) {
  if (!system) return;
  ComPtr<ISolvanMessage> message;
  OleCheck(system->NewMessage(kProgramChanged, message.put()));
  if (!message) return;
  OleCheck(message->put_Values(Variant("program-id"), Variant(program_id)));
  OleCheck(message->put_Values(Variant("schedule-id"), Variant(schedule_id)));
  int32_t handle = 0;
  OleCheck(system->get_Handle(&handle));
  OleCheck(message->SendTo(handle));
}

// The id travels as text, channel 4 as "4", unlike the integer ids of AnnounceProgramChange.
void SendWatch(ISolvanSystem* system, int32_t channel_id) {
  if (!system) return;
  ComPtr<ISolvanMessage> message;
  OleCheck(system->NewMessage("tv.show", message.put()));
  if (!message) return;
  OleCheck(message->put_Values(Variant("channel"), Variant(std::to_string(channel_id))));
  OleCheck(message->Send());
}

}  // namespace solvan::tv::screens
