/*
 * Flattens a schedule, with its programme, details and channel, into one dictionary of prefixed
 * values, and builds the name of the file it is recorded into. Both jobs read the TV objects
 * through Obj and Prop and keep nothing between calls. The dictionary takes title and times from
 * the programme where there is one, while the file name takes them from the schedule itself. The
 * file name joins shortened texts, the channel and the text of the start time, and is stripped of
 * unsuitable characters as its last step.
 */
#include "tv/engine/recording/recording_item.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "foundation/locale/date_format.h"
#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/recording/com_read.h"
#include "tv/engine/recording/lineup_schedules.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::NextChar;
using solvan::text::SameAsciiText;
using solvan::text::Trim;

using solvan::tv::rec::Obj;
using solvan::tv::rec::Prop;

namespace {

// The first `count` characters of a UTF-8 text.
std::string LeadingCharacters(std::string_view text, size_t count) {
  size_t pos = 0;
  // NextChar moves pos on by a whole character, so the cut never splits a UTF-8 sequence. The
  // limit counts characters and not bytes: 100 letters of two bytes each give 200 bytes.
  for (size_t n = 0; n < count && pos < text.size(); ++n) NextChar(text, pos);
  return std::string(text.substr(0, pos));
}

// "|a|b|" for names a and b; empty without names.
std::string BarList(const std::vector<std::string>& names) {
  if (names.empty()) return std::string();
  // With a bar on both sides of each name, a search for "|Drama|" finds the whole name only, as
  // long as no name holds a bar itself.
  std::string out = "|";
  for (const std::string& name : names) out += name + "|";
  return out;
}

// Every case of `what` in `text` replaced by nothing, letters compared
// without regard to ASCII case.
std::string RemoveNoCase(std::string text, std::string_view what) {
  // After an erase the index stays, because the text that closed up at i has yet to be compared.
  // `what` must not be empty, since erasing nothing would never move the loop on.
  for (size_t i = 0; i + what.size() <= text.size();) {
    if (SameAsciiText(std::string_view(text).substr(i, what.size()), what))
      text.erase(i, what.size());
    else
      ++i;
  }
  return text;
}

}  // namespace

ComPtr<ISolvanItem> BuildRecordingItem(ITVSchedule* schedule, ISolvanItem* source, const std::string& prefix,
                                       std::string* title_out, DATE* start_out, DATE* end_out) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  auto put = [&](const char* key, const Variant& value) { item->SetValue(prefix + key, value); };
  auto copied = [&](const char* name) {
    // A missing source or an empty value becomes an empty string, so both duration keys are
    // present in the item in any case.
    Variant value;
    if (source) OleCheck(source->GetValueDef(name, Variant(std::string()), &value));
    return value.IsEmpty() ? Variant(std::string()) : value;
  };

  ComPtr<ITVProgram> program = Obj(schedule, &ITVSchedule::GetProgram);
  std::string title;
  DATE start = 0, end = 0;
  ComPtr<ITVChannel> channel;
  if (!program) {
    title = Prop(schedule, &ITVSchedule::get_Title);
    start = Prop(schedule, &ITVSchedule::get_StartTime);
    channel = Obj(schedule, &ITVSchedule::GetChannel);
    end = Prop(schedule, &ITVSchedule::get_EndTime);
  } else {
    title = Prop(program.get(), &ITVProgram::get_Title);
    start = Prop(program.get(), &ITVProgram::get_StartTime);
    channel = Obj(program.get(), &ITVProgram::get_Channel);
    end = Prop(program.get(), &ITVProgram::get_EndTime);
  }

  put("title", Variant(title));
  put("date", Variant::FromDate(start));
  put("time", Variant::FromDate(start));
  put("program-start-time", Variant::FromDate(start));
  put("program-end-time", Variant::FromDate(end));
  // The whole part of a DATE is the day and the fraction the time, so noon on 14 December 2026,
  // 46370.5, is stored as 46370. The date and time keys above keep the full value.
  put("day", Variant::FromDate(std::trunc(start)));
  put("duration-text", copied("duration-text"));
  put("duration", copied("duration"));
  put("keep_until", Variant(static_cast<int32_t>(Prop(schedule, &ITVSchedule::get_KeepUntil))));
  put("watched", Variant(false));
  put("resume-state", Variant(int32_t{0}));
  put("quality", Variant(Prop(schedule, &ITVSchedule::get_Quality)));
  put("rs_id", Variant(Prop(schedule, &ITVSchedule::get_RepeatingScheduleID)));
  // This is the programme's or schedule's start in packed form, not the moment the recording
  // began; that one goes under "actual-start-time".
  put("record-time", Variant(DateTimeToPacked(start)));
  put("locked", Variant(false));
  // The time comes from the engine's clock at the moment the item is built, so a recording that
  // begins late shows a later time here than in "time".
  put("actual-start-time", Variant::FromDate(DateFromUnix(solvan::tv::ClockNowUnix())));
  const std::string folder = Prop(schedule, &ITVSchedule::get_Folder);
  put("folder", Variant(folder.empty() ? title : folder));

  // Without a channel these four keys are left out altogether, not written as empty strings.
  if (channel) {
    const std::string short_name = Prop(channel.get(), &ITVChannel::get_ShortName);
    put("channel", Variant(short_name));
    put("channel-short-name", Variant(short_name));
    put("channel-number", Variant(Prop(channel.get(), &ITVChannel::get_Number)));
    put("channel image", Variant(Prop(channel.get(), &ITVChannel::get_ImageID)));
  }

  // A schedule without a programme gets none of the keys below, so a reader must expect them to be
  // missing.
  if (program) {
    ITVProgram* p = program.get();
    ComPtr<ITVProgramDetails> details = Obj(p, &ITVProgram::get_Details);
    put("sort title", Variant(Prop(p, &ITVProgram::get_SortTitle)));
    put("search title", Variant(Prop(p, &ITVProgram::get_SearchTitle)));
    put("program-title", Variant(title));
    const std::string subtitle = Prop(p, &ITVProgram::get_Subtitle);
    put("program-subtitle", Variant(subtitle));
    put("subtitle", Variant(subtitle));
    put("program-long-desc",
        Variant(details ? Prop(details.get(), &ITVProgramDetails::get_LongDescription) : std::string()));
    ComPtr<ISolvanItem> program_values = Obj(p, &ITVProgram::GetAsSolvanItem);
    Variant rating;
    // If the programme offers no item of values, the variant stays empty and the next line stores
    // an empty string in its place.
    if (program_values) OleCheck(program_values->GetValueDef("program-rating", Variant(std::string()), &rating));
    put("rating", rating.IsEmpty() ? Variant(std::string()) : rating);
    ComPtr<ISolvanItem> details_values;
    if (details) details_values = Obj(details.get(), &ITVProgramDetails::GetAsSolvanItem);
    Variant year;
    // The year is looked up in the details' values but written even without details, then as an
    // empty string. The keys in the details block further down are left out in that case.
    if (details_values) OleCheck(details_values->GetValueDef("program-year", Variant(std::string()), &year));
    put("program-year", year.IsEmpty() ? Variant(std::string()) : year);
    put("equality-key", Variant(Prop(p, &ITVProgram::get_EqualityKey)));

    if (details) {
      ITVProgramDetails* d = details.get();
      std::vector<std::string> names;
      // The genres are the names of this item's entries; their values aren't read. Without a genre
      // item the list stays empty and "genre" becomes an empty string.
      if (ComPtr<ISolvanItem> genres = Obj(d, &ITVProgramDetails::get_Genres)) {
        const int32_t count = Prop(genres.get(), &ISolvanItem::get_Count);
        for (int32_t i = 0; i < count; ++i) {
          std::string name;
          OleCheck(genres->get_Names(i, &name));
          names.push_back(name);
        }
      }
      put("genre", Variant(BarList(names)));
      // The list is used again for the people; without this the genres would turn up among them.
      names.clear();
      const int32_t people = Prop(d, &ITVProgramDetails::get_PeopleCount);
      for (int32_t i = 0; i < people; ++i) {
        ITVPerson* raw = nullptr;
        OleCheck(d->get_People(i, &raw));
        // get_People hands out a plain pointer with its reference, and Attach takes that reference
        // over without adding one, so it is released just once.
        ComPtr<ITVPerson> person = ComPtr<ITVPerson>::Attach(raw);
        if (person) names.push_back(Prop(person.get(), &ITVPerson::get_Name));
      }
      put("people", Variant(BarList(names)));
      put("premiere-finale", Variant(Prop(d, &ITVProgramDetails::get_PremiereFinale)));
      put("year-produced", Variant(Prop(d, &ITVProgramDetails::get_YearProduced)));
      const DATE aired = Prop(d, &ITVProgramDetails::get_OriginalAirDate);
      // A DATE of 0 stands for 30 December 1899, so an unset air date is left out rather than
      // filed as that day.
      if (aired > 0) put("original-air-date", Variant::FromDate(aired));
      Variant repeat;
      if (details_values) OleCheck(details_values->GetValueDef("program-is-repeat", Variant(std::string()), &repeat));
      put("program-is-repeat", repeat.IsEmpty() ? Variant(std::string()) : repeat);
    }
  }

  if (title_out) *title_out = title;
  if (start_out) *start_out = start;
  if (end_out) *end_out = end;
  return ComPtr<ISolvanItem>(item.get());
}

std::string DateTimeToFileText(DATE value) {
  // A copy is edited here, so the process's own formats keep their seconds.
  solvan::locale::FormatSettings settings = solvan::locale::ProcessFormatSettings();
  // ":ss" has to go before "ss", or its colon would stay and end up as a stray "_". So "h:mm:ss"
  // becomes "h:mm", while "hh.mm.ss" becomes "hh.mm.", whose dots the last step removes.
  for (std::string* format : {&settings.ShortTimeFormat, &settings.LongTimeFormat})
    *format = RemoveNoCase(RemoveNoCase(*format, ":ss"), "ss");
  std::string text = solvan::locale::DateTimeToText(value, settings);
  // Going byte by byte is enough for UTF-8 text, as the bytes of a longer character never equal
  // one of these ASCII characters.
  for (char& c : text) {
    if (std::string_view(" \"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  }
  return StripChars(text, ".");
}

// Returns a bare name without folder or extension. A schedule "News" on channel BBC1, number 1,
// without a subtitle, joins to "News_BBC1_1_" and the text of its start time. A null schedule
// gives an empty name.
std::string TLineupSchedules::GetRecordingFileName(ITVSchedule* schedule) {
  if (!schedule) return std::string();
  // Blanks are trimmed before the cut, so they don't use up any of the 100 characters.
  std::string name = LeadingCharacters(Trim(Prop(schedule, &ITVSchedule::get_Title)), 100);
  if (name.empty()) name = "untitled";
  if (ComPtr<ITVProgram> program = Obj(schedule, &ITVSchedule::GetProgram)) {
    const std::string subtitle = Prop(program.get(), &ITVProgram::get_Subtitle);
    if (!subtitle.empty()) name += "_" + LeadingCharacters(Trim(subtitle), 100);
  }
  if (ComPtr<ITVChannel> channel = Obj(schedule, &ITVSchedule::GetChannel)) {
    name += "_" + Prop(channel.get(), &ITVChannel::get_ShortName) + "_" +
            std::to_string(Prop(channel.get(), &ITVChannel::get_Number));
  }
  name += "_" + DateTimeToFileText(Prop(schedule, &ITVSchedule::get_StartTime));
  // Stripping runs over the joined name, so it covers title, subtitle and channel name alike.
  return Trim(StripFileNameChars(name));
}
