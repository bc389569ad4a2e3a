/*
 * Streams an XMLTV guide through a SAX reader and saves its channels and programmes through an
 * import system. A first pass obtains the number of programmes, which is used for percentages, and
 * a second pass does the import. A start tag opens a channel or programme object, the end tags of
 * its children fill it in, and its own end tag saves it and lets it go. The members holding the
 * open objects are thus the parser's state and decide where each end tag is sent. When a step of
 * the import has to stop the parse, it sets ErrorText and clears the continue flag, while faults
 * in the document arrive as exceptions.
 */
#include "tv/engine/xmltv/xmltv_import.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/xmltv/programme_scan.h"
#include "tv/engine/xmltv/stop_time_finder.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::DateToUnixUtc;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

// An element without an attribute dictionary reads as empty text, so callers need no null check of
// their own.
std::string Attribute(const TSaxElement& element, const char* name) {
  return element.Attributes ? VariantToString(element.Attributes->GetValue(name)) : std::string();
}

// Empty text does not count as digits, and a sign is refused. The sign matters because from_chars
// would accept a leading minus.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole decimal number; nothing for other text.
bool ReadNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Both tests are needed: ec catches overflow and text with no number, while ptr catches a tail,
  // as in "12a".
  return ec == std::errc() && ptr == end;
}

// The fallback covers unreadable text only. "-5" is returned as -5, so callers that need a
// positive value test for it.
int64_t NumberOr(std::string_view text, int64_t fallback) {
  int64_t value = 0;
  return ReadNumber(text, value) ? value : fallback;
}

// "+hhmm" or "-hhmm".
bool IsZoneOffset(std::string_view zone) {
  // "+0530" passes; "+05:30" and "+05" do not.
  return zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && AllDigits(zone.substr(1));
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t CharCount(std::string_view text) {
  size_t n = 0;
  // The bytes must be unsigned for the mask. "é" is C3 A9: A9 & C0 gives 80 and is not counted, so
  // the text has one character.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

template <class Getter>
std::string TextOf(ITVNewProgram& program, Getter getter) {
  std::string value;
  OleCheck((program.*getter)(&value));
  return value;
}

// Element names that become a person's role. They are compared exactly and only after the other
// element names in ProgrammeElementEnded have failed to match.
const char* const kCreditRoles[] = {"director", "actor",     "writer",      "adapter",
                                    "producer", "presenter", "commentator", "guest"};

}  // namespace

// ---- TXMLTVProgramCounter ----------------------------------------------------

TXMLTVProgramCounter::TXMLTVProgramCounter() { BuildElements = false; }

void TXMLTVProgramCounter::ElementNameSeen(std::string_view name) {
  if (name == "programme") ++Count;
}

// ---- TXMLTVImport --------------------------------------------------------------

TXMLTVImport::TXMLTVImport(ComPtr<ITVListingsImportSystem> import_system, ISolvanItem* properties,
                           std::string file_name)
    : file_name_(std::move(file_name)), import_system_(std::move(import_system)) {
  // The import works on a dictionary of its own, filled from the caller's properties when there
  // are some; a null pointer just leaves the defaults to apply.
  ComPtr<TDictionary> copy = TDictionary::CreateCounted();
  if (properties) OleCheck(copy->CopyFrom(properties));
  properties_ = ComPtr<ISolvanItem>(copy.get());
  Variant zone_value;
  OleCheck(copy->GetValueDef("timezone", Variant(std::string("Local")), &zone_value));
  const std::string zone = VariantToString(zone_value);
  // Only "utc", in either case, or an offset is kept. Anything else, including the default
  // "Local", becomes empty text, which ParseDateTime reads as no zone given by the import.
  time_zone_ = Lower(zone) == "utc" || IsZoneOffset(zone) ? zone : std::string();
  wanted_language_ = VariantToString(copy->GetValue("lang"));
  OleCheck(import_system_->get_Log(log_.put()));
  OleCheck(import_system_->get_Progress(progress_.put()));
}

TXMLTVImport::~TXMLTVImport() = default;

void TXMLTVImport::Log(const std::string& text) { OleCheck(log_->Write(text)); }

void TXMLTVImport::Import() {
  // An object left open by an aborted parse would make StartElement ignore the next channel or
  // programme, so both are dropped before a new run.
  channel_ = nullptr;
  program_ = nullptr;
  channel_count_ = program_count_ = total_programs_ = 0;
  next_channel_number_ = 1;

  const size_t slash = file_name_.rfind('/');
  // The answer to this first call is not looked at; a request to cancel takes effect through
  // ReportProgress.
  VARIANT_BOOL ignored = VARIANT_TRUE;
  OleCheck(progress_->Progress(
      0, "Verifying \"" + (slash == std::string::npos ? file_name_ : file_name_.substr(slash + 1)) + "\"", &ignored));

  const auto corrupt = [&](const std::exception& e) {
    return std::runtime_error(
        Format("The XMLTV file \"%s\" appears to be corrupt and cannot be parsed : %s", {file_name_, e.what()}));
  };
  // The scan counts an ordinary guide; the reader counts any other file.
  Log("Counting programs");
  const std::optional<int32_t> scanned = solvan::tv::ScanProgrammeCount(file_name_);
  // A scanned count of zero is still a result and skips the reader's count. Only an empty optional
  // leads to the second way of counting.
  if (scanned) {
    total_programs_ = *scanned;
  } else {
    try {
      TXMLTVProgramCounter counter;
      counter.ParseFile(file_name_);
      total_programs_ = counter.Count;
    } catch (const std::exception& e) {
      throw corrupt(e);
    }
  }
  Log(Format("Counted %d programs", {total_programs_}));
  try {
    ParseFile(file_name_);
  } catch (const std::exception&) {
    // A fault of the document itself that the scan let through fails as the
    // reader's count would have; what the import's own steps raised stands.
    if (scanned && ErrorText.empty()) {
      TXMLTVProgramCounter counter;
      try {
        counter.ParseFile(file_name_);
      } catch (const std::exception& e) {
        throw corrupt(e);
      }
    }
    // Reached when no recount was due or the recount succeeded. It rethrows the exception of the
    // import pass, not one from the recount.
    throw;
  }
}

// Turns XMLTV time text into a DATE. "20240115203000 +0100" splits into digits and zone; the first
// twelve digits give 2024-01-15 20:30, and the seconds are dropped. The offset of 60 minutes is
// subtracted, leaving 19:30 UTC, which then goes through the Unix time conversions at the end.
DATE TXMLTVImport::ParseDateTime(const std::string& text, const std::string& time_zone) {
  const auto invalid = [&] { return std::runtime_error(Format("Invalid XMLTV date/time \"%s\"", {text})); };
  std::string rest = Trim(text), digits;
  // A reading without a zone is UTC, as the format says, unless the import
  // names a zone of its own.
  const bool zoneless = !SplitOffField(rest, " ", digits, true);
  if (zoneless) digits = std::move(rest);
  std::string zone = zoneless ? (time_zone.empty() ? std::string("utc") : time_zone) : Trim(rest);
  // The length test must come before the fixed substr calls below. A date without hours and
  // minutes, such as "20240115", is refused here.
  if (digits.size() < 12) throw invalid();
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  const std::string_view d(digits);
  // Checking all twelve characters first keeps a minus sign out of the two-digit fields, which
  // ReadNumber alone would let through.
  if (!AllDigits(d.substr(0, 12)) || !ReadNumber(d.substr(0, 4), year) || !ReadNumber(d.substr(4, 2), month) ||
      !ReadNumber(d.substr(6, 2), day) || !ReadNumber(d.substr(8, 2), hour) || !ReadNumber(d.substr(10, 2), minute))
    throw invalid();
  DATE value = 0;
  // Impossible dates are reported with the original text, like the other failures here.
  try {
    value = DateFromParts(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                          static_cast<int>(hour), static_cast<int>(minute));
  } catch (const std::exception&) {
    throw invalid();
  }
  // A zone name that is not understood, such as "CET", gives way to the import's own zone. If that
  // is empty, the time is returned as written, with no conversion.
  if (Lower(zone) != "utc" && !IsZoneOffset(zone)) zone = time_zone;
  if (zone.empty()) return value;
  if (IsZoneOffset(zone)) {
    // For "-0330" this is 3 * 60 + 30 = 210. The minus sign turns the subtraction into an
    // addition, so 20:00 becomes 23:30. A DATE counts days, hence the division by the minutes in a
    // day.
    const int64_t minutes = NumberOr(zone.substr(1, 2), 0) * 60 + NumberOr(zone.substr(3, 2), 0);
    value -= static_cast<double>(zone[0] == '-' ? -minutes : minutes) / (24 * 60);
  }
  return DateFromUnix(DateToUnixUtc(value));
}

// Text without a lang attribute is accepted even when a language is set, so guides that do not
// mark their languages still deliver titles and descriptions.
bool TXMLTVImport::Wanted(const TSaxElement& element) const {
  if (wanted_language_.empty()) return true;
  if (!element.Attributes || !element.Attributes->HasName("lang")) return true;
  return SameText(Attribute(element, "lang"), wanted_language_);
}

void TXMLTVImport::StartElement(TSaxElement& element, bool& Continue) {
  const std::string_view name = element.Name;
  if (name == "channel") {
    // A channel tag inside an open channel is ignored; replacing the object would lose the outer
    // one before it is saved.
    if (channel_) return;
    OleCheck(import_system_->NewChannel(channel_.put()));
    OleCheck(channel_->put_ExternalID(Attribute(element, "id")));
    // A provisional number, which FinishChannel replaces if a name or the id supplies one. The
    // counter moves on in either case.
    OleCheck(channel_->put_Number(next_channel_number_));
    OleCheck(channel_->put_Frequency(std::to_string(next_channel_number_)));
    ++next_channel_number_;
    // The channel's attribute dictionary doubles as scratch space: display-name children reach it
    // through Parent and add name0, name1 and so on.
    element.Attributes->SetValue("name-count", Variant(int32_t{0}));
  } else if (name == "programme" && !program_) {
    OpenProgramme(element, Continue);
  }
}

// Leaves program_ set only when both times are valid and in order. When it stays null, the end
// tags of that programme's children find no open object and are ignored, and the import goes on
// with the next one.
void TXMLTVImport::OpenProgramme(TSaxElement& element, bool& keep_parsing) {
  const std::string start = Attribute(element, "start");
  std::string stop = Attribute(element, "stop");
  if (stop.empty()) {
    // Built at the first missing stop time and then kept, so the extra scan of the file is made
    // once rather than per programme.
    if (!stop_time_finder_) {
      Log("This XMLTV file is missing some program stop times, scanning for all start times.");
      try {
        stop_time_finder_ = std::make_unique<TXMLTVStopTimeFinder>(file_name_);
      } catch (const std::exception&) {
        ErrorText = "Failed to create stop time finder. Will be unable to determine program duration.";
        keep_parsing = false;
        return;
      }
      Log("Finished scan");
    }
    stop = stop_time_finder_->FindStopTime(element);
    element.Attributes->SetValue("stop", Variant(stop));
    // No stop time was found: the programme is skipped, but this is no error and parsing
    // continues.
    if (stop.empty()) {
      Log(Format("Unable to find stop time for program starting at %s. This is fairly common for some XMLTV grabbers.",
                 {start}));
      return;
    }
  }
  OleCheck(import_system_->NewProgram(program_.put()));
  OleCheck(program_->put_ChannelExternalID(Attribute(element, "channel")));
  try {
    OleCheck(program_->put_StartTime(ParseDateTime(start, time_zone_)));
    OleCheck(program_->put_EndTime(ParseDateTime(stop, time_zone_)));
  } catch (const std::exception& e) {
    Log(std::string("Skipping program due to invalid start/stop times : ") + e.what());
    program_ = nullptr;
    return;
  }
  DATE start_time = 0, end_time = 0;
  OleCheck(program_->get_StartTime(&start_time));
  OleCheck(program_->get_EndTime(&end_time));
  // Equal times are refused as well, so a programme of zero length is not saved.
  if (!(start_time < end_time)) {
    Log(Format("Skipping program with end time \"%s\" <= start time \"%s\"", {stop, start}));
    program_ = nullptr;
  }
}

void TXMLTVImport::EndElement(TSaxElement& element, bool& Continue) {
  if (channel_)
    ChannelElementEnded(element, Continue);
  else if (program_)
    ProgrammeElementEnded(element, Continue);
}

void TXMLTVImport::ChannelElementEnded(TSaxElement& element, bool& keep_parsing) {
  const std::string_view name = element.Name;
  if (name == "display-name") {
    if (!element.Parent) return;
    TDictionary& names = *element.Parent->Attributes;
    // The count is also the next free index: the first display name is stored as name0 and raises
    // the count to 1.
    const int32_t n = static_cast<int32_t>(NumberOr(VariantToString(names.GetValue("name-count")), 0));
    names.SetValue("name" + std::to_string(n), Variant(element.Text));
    names.SetValue("name-count", Variant(n + 1));
  } else if (name == "icon") {
    OleCheck(channel_->put_ImageID(Attribute(element, "src")));
  } else if (name == "channel") {
    FinishChannel(element);
    // Moving the pointer out before Save means that an exception or a failed save cannot leave the
    // channel open.
    ComPtr<ITVNewChannel> channel = std::move(channel_);  // closed in every case
    ++channel_count_;
    TV_CHANNEL_SAVE_RESULT result = TV_CHANNEL_SAVE_FAILED;
    OleCheck(channel->Save(&result));
    // A channel the user hid is passed over: its programmes are skipped too.
    if (result != TV_CHANNEL_SAVE_OK && result != TV_CHANNEL_SAVE_INCOMPLETE_CHANNEL &&
        result != TV_CHANNEL_SAVE_UNWANTED) {
      ErrorText = Format("Failed to save channel \"%s\"", {Attribute(element, "id")});
      keep_parsing = false;
    }
  }
}

// Derives number and names from the display names in file order, followed by the id. With "7
// Alpha", "Alpha One" and "7", the bare "7" becomes the number and leaves the list. The second
// loop strips the leading 7 from "7 Alpha", so the short name is "Alpha" and the long name "Alpha
// One".
void TXMLTVImport::FinishChannel(TSaxElement& element) {
  const std::string id = Attribute(element, "id");
  Log("Finding name and number for channel \"" + id + "\"");
  std::vector<std::string> candidates;
  const int64_t count = NumberOr(VariantToString(element.Attributes->GetValue("name-count")), 0);
  for (int64_t i = 0; i < count; ++i) {
    candidates.push_back(Trim(VariantToString(element.Attributes->GetValue("name" + std::to_string(i)))));
    Log("  name : " + candidates.back());
  }
  // Coming last, the id serves as a name only when the display names leave the short or long name
  // unfilled.
  candidates.push_back(Trim(id));
  Log("  id   : " + id);

  bool number_set = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!AllDigits(candidates[i])) continue;
    int32_t number = 0;
    const char* end = candidates[i].data() + candidates[i].size();
    auto [ptr, ec] = std::from_chars(candidates[i].data(), end, number);
    // The candidate is known to be all digits, so only a value too large for 32 bits gets here,
    // and the exception ends the parse.
    if (ec != std::errc() || ptr != end)
      throw std::runtime_error(Format("'%s' is not a valid integer value", {candidates[i]}));
    OleCheck(channel_->put_Number(number));
    // Erasing shifts the later entries, which is harmless only because the loop is left at once.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
    number_set = true;
    break;
  }
  for (std::string& candidate : candidates) {
    // Positions count from 1, hence the position - 1 in the substr below.
    int position = 1;
    const int64_t number = ParseDecimalDigits(candidate, position, 9);
    // Without a positive leading number the candidate keeps its full text.
    if (number <= 0) continue;
    if (!number_set) {
      OleCheck(channel_->put_Number(static_cast<int32_t>(number)));
      number_set = true;
    }
    candidate = Trim(std::string_view(candidate).substr(static_cast<size_t>(position - 1)));
  }
  // Read back so that the frequency follows the number that won, be it from a name, the id or the
  // running counter.
  int32_t number = 0;
  OleCheck(channel_->get_Number(&number));
  OleCheck(channel_->put_Frequency(std::to_string(number)));
  if (!candidates.empty()) OleCheck(channel_->put_ShortName(candidates[0]));
  if (candidates.size() > 1) OleCheck(channel_->put_LongName(candidates[1]));
  std::string short_name;
  OleCheck(channel_->get_ShortName(&short_name));
  Log(Format("  number = %d : name = \"%s\"", {number, short_name}));
  Log(" ");
}

void TXMLTVImport::ProgrammeElementEnded(TSaxElement& element, bool& keep_parsing) {
  ITVNewProgram& p = *program_;
  // Compared as views: a guide has a few dozen of these per programme.
  const std::string_view name = element.Name;
  const std::string& text = element.Text;
  if (name == "title") {
    if (Wanted(element)) OleCheck(p.put_Title(text));
  } else if (name == "sub-title") {
    if (Wanted(element)) OleCheck(p.put_Subtitle(text));
  } else if (name == "desc") {
    if (!Wanted(element)) return;
    const std::string long_desc = TextOf(p, &ITVNewProgram::get_LongDescription);
    const std::string short_desc = TextOf(p, &ITVNewProgram::get_ShortDescription);
    // Lengths are compared in characters. Descriptions of 50, 200 and 20 characters first fill
    // both fields with the 50, then give short 50 and long 200, then short 20 and long 200. A new
    // longest text always pushes the former longest into the short field, whatever was there.
    if (long_desc.empty()) {
      OleCheck(p.put_LongDescription(text));
      OleCheck(p.put_ShortDescription(text));
    } else if (CharCount(long_desc) < CharCount(text)) {
      OleCheck(p.put_ShortDescription(long_desc));
      OleCheck(p.put_LongDescription(text));
    } else if (CharCount(short_desc) > CharCount(text)) {
      OleCheck(p.put_ShortDescription(text));
    }
  } else if (name == "category") {
    if (Wanted(element)) OleCheck(p.AddGenre(text));
  } else if (name == "episode-num") {
    if (Attribute(element, "system") != "dd_progid") return;
    OleCheck(p.put_EqualityKey(text));
    // Takes the leading two characters as the type, "EP" from "EP012345670001"; shorter text is
    // used whole.
    OleCheck(p.put_ProgramType(text.substr(0, 2)));
  } else if (name == "value") {
    // Other elements can hold a value child too, such as star-rating; only those under rating are
    // used, and the system is named on that parent.
    if (!element.Parent || element.Parent->Name != "rating") return;
    const std::string system = Attribute(*element.Parent, "system");
    if (SameText(system, "VCHIP")) {
      OleCheck(p.put_TVRating(text));
    } else if (SameText(system, "MPAA")) {
      OleCheck(p.put_MovieRating(text));
      // This and the dd_progid branch write the same field, so whichever element ends later
      // decides the type.
      OleCheck(p.put_ProgramType("MV"));
    } else if (SameText(system, "advisory")) {
      const std::string advisories = TextOf(p, &ITVNewProgram::get_Advisories);
      // Repeated advisories are collected: "violence" and then "language" give "violence,
      // language".
      OleCheck(p.put_Advisories(advisories.empty() ? text : advisories + ", " + text));
    } else {
      OleCheck(p.put_TVRating(text));
    }
  } else if (name == "length") {
    const int64_t value = NumberOr(text, -1);
    if (value <= 0) return;
    // Run time is stored in whole minutes: 5430 seconds become 90 and 2 hours become 120. A
    // missing unit means minutes; an unknown one stores nothing.
    std::string units = element.Attributes->HasName("units") ? Attribute(element, "units") : "minutes";
    if (SameText(units, "minutes"))
      OleCheck(p.put_RunTime(static_cast<int32_t>(value)));
    else if (SameText(units, "seconds"))
      OleCheck(p.put_RunTime(static_cast<int32_t>(value / 60)));
    else if (SameText(units, "hours"))
      OleCheck(p.put_RunTime(static_cast<int32_t>(value * 60)));
  } else if (name == "date") {
    if (text.size() < 4) return;
    const int64_t year = NumberOr(std::string_view(text).substr(0, 4), -1);
    if (year > 0) OleCheck(p.put_YearProduced(static_cast<int32_t>(year)));
    // "1999" yields the year alone, while "19990612" also yields an air date.
    if (text.size() != 8) return;
    const std::string_view t(text);
    try {
      OleCheck(p.put_OriginalAirDate(DateFromParts(static_cast<int>(NumberOr(t.substr(0, 4), 0)),
                                                   static_cast<int>(NumberOr(t.substr(4, 2), 0)),
                                                   static_cast<int>(NumberOr(t.substr(6, 2), 0)))));
    } catch (const std::out_of_range&) {
      // Not a date: the year alone is kept.
    }
  } else if (name == "language") {
    OleCheck(p.put_Language(text));
  } else if (name == "country") {
    OleCheck(p.put_CountryOfOrigin(text));
  } else if (name == "previously-shown") {
    // The presence of the element is enough; its text is not read.
    OleCheck(p.put_IsRepeat(TV_3_WAY_YES));
  } else if (name == "premiere") {
    if (Wanted(element)) OleCheck(p.put_PremiereFinale("premiere"));
  } else if (name == "programme") {
    ComPtr<ITVNewProgram> program = std::move(program_);
    TV_PROGRAM_SAVE_RESULT result = TV_PROGRAM_SAVE_FAILED;
    OleCheck(program->Save(&result));
    // Counts programmes that reach Save, even if passed over. Those dropped in OpenProgramme are
    // missing here but remain in the total, so the percentage may end below 100.
    ++program_count_;
    // A programme of a hidden channel, one titled only in other languages,
    // or one whose times the store cannot keep (it logs them) is passed
    // over; a failing store ends the import.
    if (result != TV_PROGRAM_SAVE_OK && result != TV_PROGRAM_SAVE_INVALID_CHANNEL &&
        result != TV_PROGRAM_SAVE_UNWANTED_CHANNEL && result != TV_PROGRAM_SAVE_INCOMPLETE_PROGRAM &&
        result != TV_PROGRAM_SAVE_INVALID_TIMES) {
      ErrorText = "Failed to save program";
      keep_parsing = false;
      return;
    }
    // Progress is reported at every hundredth programme, so a request to cancel is noticed only
    // then.
    if (program_count_ % 100 == 0 && !ReportProgress()) {
      ErrorText = "canceled";
      keep_parsing = false;
    }
  } else {
    // The role is stored with a capital first letter: "director" becomes "Director". An element
    // that matches no role is ignored.
    for (const char* role : kCreditRoles)
      if (name == role) OleCheck(p.AddPerson(text, CapitalizeFirst(name)));
  }
}

bool TXMLTVImport::ReportProgress() {
  VARIANT_BOOL go_on = VARIANT_TRUE;
  if (total_programs_ > 0) {
    // Widened to 64 bits because the count times 100 could overflow 32 bits. 250 of 1200 gives 20,
    // rounded down.
    const int32_t percent = static_cast<int32_t>(static_cast<int64_t>(program_count_) * 100 / total_programs_);
    OleCheck(progress_->Progress(percent,
                                 Format("%d %% complete. %d channels and %d of %d programs processed..",
                                        {percent, channel_count_, program_count_, total_programs_}),
                                 &go_on));
  } else {
    // With no total there is nothing to divide by, so -1 is sent in place of a percentage.
    OleCheck(progress_->Progress(
        -1, Format("%d channels and %d programs processed..", {channel_count_, program_count_}), &go_on));
  }
  return go_on != VARIANT_FALSE;
}
