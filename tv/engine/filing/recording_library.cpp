/*
 * Turns the start of a recording into an entry of the recordings section. FileRecording runs in
 * stages, each needing the one before: take the path from the message, check it against the
 * recording folders, open the section, add the starting views if there are none, then build the
 * item and copy its values into the new entry's tags. A refused path or a section that cannot be
 * opened ends in a log line. From the view count onwards a failing call raises, and the steps
 * already taken are not undone.
 */
#include "tv/engine/filing/recording_library.h"

#include <stdexcept>

#include "foundation/objects/intf_object.h"
#include "tv/engine/filing/recording_space.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;

namespace solvan::tv {

namespace {

// How one view's first step groups; the final step of every view lists the
// recordings.
enum class TFirstStep { None, ByDay, Ascending };

struct TInitialView {
  const char* name;
  const char* filter;  // nullptr: none
  const char* group_tag;
  TFirstStep first;
};

constexpr TInitialView kInitialViews[] = {
    {"New programs", "{watched}=\"False\"", nullptr, TFirstStep::None},
    {"All programs", nullptr, nullptr, TFirstStep::None},
    {"By date recorded", nullptr, "day", TFirstStep::ByDay},
    {"By folder", nullptr, "folder", TFirstStep::Ascending},
    {"By title", nullptr, "sort title", TFirstStep::Ascending},
    {"By genre", nullptr, "genre", TFirstStep::Ascending},
};

void AddInitialViews(TFilingContext& c, ISLSection* section) {
  for (const TInitialView& v : kInitialViews) {
    const std::string name = c.Translate ? c.Translate(v.name) : std::string(v.name);
    ComPtr<ISLView> view;
    OleCheck(section->AddView(name, view.put()));
    // Steps are stored in the order they are added, so the grouping step has to come before the
    // list step. A view without a group tag gets the list step alone, and its first field is not
    // read.
    if (v.group_tag) {
      ComPtr<ISLViewStep> step;
      OleCheck(view->AddStep(v.group_tag, step.put()));
      // Days run newest first and need a date sort. The other groups sort by their own text, so
      // their sort type stays at the library's default.
      if (v.first == TFirstStep::ByDay) {
        OleCheck(step->put_Mode("dates"));
        OleCheck(step->put_SortType("date"));
        OleCheck(step->put_SortAscending(VARIANT_FALSE));
      } else {
        OleCheck(step->put_SortAscending(VARIANT_TRUE));
      }
    }
    ComPtr<ISLViewStep> last;
    OleCheck(view->AddStep("", last.put()));
    OleCheck(last->put_SortAscending(VARIANT_FALSE));
    OleCheck(last->put_SortType("date"));
    OleCheck(last->put_SortTag("Date"));
    OleCheck(last->put_Mode("tv"));
    if (v.filter) OleCheck(view->put_Filter(v.filter));
  }
}

}  // namespace

// Works on bytes, so the result does not depend on the process locale, and UTF-8 sequences stay
// whole because their bytes lie outside A to Z.
std::string RecordingExternalID(const std::string& location) {
  std::string out = location;
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

void FileRecording(TFilingContext& c, const std::string& description, ISolvanItem* message,
                   const std::function<ComPtr<ISolvanItem>()>& build_item) {
  c.Logger->Log("ADD : Adding recording to media library");
  Variant file_value;
  if (message) OleCheck(message->GetValueDef("program-filename", Variant(std::string()), &file_value));
  // An absent or null value becomes an empty path, which then goes through the folder check below
  // like any other.
  const std::string location = file_value.vt() == VT_EMPTY || file_value.vt() == VT_NULL ? "" : VariantToString(file_value);
  if (!c.Folders.Contains(location)) {
    c.Logger->LogFmt("BAD : Add recording : \"%s\" is not in a recording folder, the recording is not filed",
                     {location});
    return;
  }
  ComPtr<ISLSection> section;
  try {
    ComPtr<ISolvanLibrary> library = c.Library ? c.Library() : nullptr;
    if (library) OleCheck(library->OpenSection(kRecordingsSection, VARIANT_TRUE, section.put()));
    // A null library and a null section are raised here so that they end in the same log line as a
    // raise from the library itself.
    if (!section) throw std::runtime_error("Unable to open media library section");
  } catch (const std::exception& e) {
    c.Logger->LogFmt("BAD : Add recording : failed to add recording to media library : %s", {std::string(e.what())});
    return;
  }
  int32_t views = 0;
  OleCheck(section->get_ViewCount(&views));
  if (views == 0) {
    c.Logger->Log("ADD : Creating initial views");
    AddInitialViews(c, section.get());
  }
  c.Logger->LogFmt("ADD : Add recording : %s", {description});
  // Called only once the path is accepted and the section is open, so a refused recording costs no
  // item. A null item still gives an entry, with an empty title and no copied tags.
  ComPtr<ISolvanItem> item = build_item();
  std::string title;
  Variant title_value;
  if (item) OleCheck(item->GetValueDef("title", Variant(std::string()), &title_value));
  if (title_value.vt() != VT_EMPTY && title_value.vt() != VT_NULL) title = VariantToString(title_value);
  ComPtr<ISLItem> entry;
  OleCheck(section->AddItem(title, title, entry.put()));
  OleCheck(entry->put_Location(location));
  OleCheck(entry->put_ExternalID(RecordingExternalID(location)));
  ComPtr<ISolvanItem> tags;
  OleCheck(entry->get_Tags(tags.put()));
  if (tags && item) OleCheck(tags->CopyFrom(item.get()));
  // Has to follow CopyFrom, as it is what stores the copied tags.
  OleCheck(entry->SaveTags());
  c.Logger->Log("ADDED : Add recording : finished");
}

}  // namespace solvan::tv
