/*
 * Fills an item from its file, or copies an item's values into the tags of a library item and
 * saves them. The jobs' return value carries no outcome: the write-back helper raises on failure,
 * and its job turns that into a value stored in the item itself.
 */
#include "players/music/plugin/music_workers.h"

#include <array>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "platform/com/com_runtime.h"
#include "platform/oleauto/oleauto.h"
#include "players/music/tags/music_file_info.h"

using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

// What names the item or belongs to the queue, never a tag (compared with
// case). "section" names where the item is: written, it would become a tag.
constexpr std::array<const char*, 7> kNotTags{"id",         "section",       "external-id", "location",
                                              "image",      "solvan-result", "is-foreign"};

bool IsTag(const std::string& name) {
  for (const char* other : kNotTags)
    if (name == other) return false;
  return true;
}

// Missing, null and empty values all come back as "", so callers need just one test.
std::string Text(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(), &value));
  return value.IsNull() || value.IsEmpty() ? std::string() : VariantToString(value);
}

void WriteBack(ISolvanItem* item) {
  const std::string section_name = Text(item, "section");
  if (section_name.empty()) return;
  ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  ComPtr<ISLSection> section;
  // A section that does not open ends the work quietly, as a missing name does; calls under
  // OleCheck raise instead.
  if (FAILED(library->OpenSection(section_name, VARIANT_FALSE, section.put())) || !section) return;
  const std::string external_id = Text(item, "external-id");
  if (external_id.empty()) return;
  ComPtr<ISLItem> target;
  OleCheck(section->FindItemByExternalID(external_id, target.put()));
  if (!target) return;
  ComPtr<ISolvanItem> tags;
  OleCheck(target->get_Tags(tags.put()));
  int32_t count = 0;
  OleCheck(item->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(item->get_Names(i, &name));
    if (!IsTag(name)) continue;
    Variant value;
    // Read by position but written by name, since the two items need not keep their values in the
    // same order.
    OleCheck(item->get_Values(Variant(i), &value));
    OleCheck(tags->put_Values(Variant(name), value));
  }
  // Saved once, after the loop: an exception on the way skips this, so a half-copied set is not
  // saved.
  OleCheck(target->SaveTags());
}

}  // namespace

bool FillQueueEntryJob(ISolvanItem* item) {
  FillItemFromFile(item, true);
  return true;
}

bool WriteBackJob(ISolvanItem* item) {
  bool saved = true;
  try {
    WriteBack(item);
  } catch (...) {
    saved = false;
  }
  try {
    OleCheck(item->put_Values(Variant("solvan-result"), Variant(saved)));
  } catch (...) {
    // An item that takes no value has nothing to report to.
  }
  return true;
}
