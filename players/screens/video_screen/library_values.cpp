/*
 * Lays the tags and picture of a library item over the queue item that names it. The section name
 * is checked before the library is asked to open anything, so a name with a slash, a backslash or
 * ".." ends the work there. The item is then sought by external id, or by number when that is
 * empty; a failed call throws through OleCheck into the quiet catch.
 */
#include "players/screens/video_screen/library_values.h"

#include <cstdint>
#include <exception>

#include "foundation/objects/intf_object.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/variant_utils.h"

using solvan::com::ComPtr;
using solvan::kit::ItemText;
using solvan::kit::ItemValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::video_screen {

bool IsPlainSectionName(const std::string& section) {
  return !section.empty() && section.find_first_of("/\\") == std::string::npos &&
         section.find("..") == std::string::npos;
}

void AddLibraryValues(ISolvanLibrary* library, ISolvanItem* item) {
  if (!library || !item) return;
  try {
    // Any sender fills the queue, the network included: a section is only a name.
    const std::string section_name = ItemText(item, "section");
    if (!IsPlainSectionName(section_name)) return;
    ComPtr<ISLSection> section;
    OleCheck(library->OpenSection(section_name, VARIANT_FALSE, section.put()));
    if (!section) return;
    ComPtr<ISLItem> found;
    const std::string external_id = ItemText(item, "externalid");
    if (!external_id.empty())
      OleCheck(section->FindItemByExternalID(external_id, found.put()));
    else
      OleCheck(section->FindItemByID(VarToIntDef(ItemValue(item, "id"), -1), found.put()));
    if (!found) return;
    ComPtr<ISolvanItem> tags;
    OleCheck(found->get_Tags(tags.put()));
    if (tags) OleCheck(item->CopyFrom(tags.get()));
    std::string image;
    OleCheck(found->get_Image(&image));
    // Written after the tags are copied, so the library item's picture replaces an "image" value
    // that came with them.
    OleCheck(item->put_Values(Variant("image"), Variant(image)));
  } catch (const std::exception&) {
    // The item plays with the values it came with.
  }
}

}  // namespace solvan::video_screen
