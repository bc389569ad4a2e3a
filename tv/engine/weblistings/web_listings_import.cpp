/*
 * Turns a downloaded zip archive of listings into saved channels and programmes. ImportArchive
 * inflates one ".txt" entry into a file on disk and hands that file to ImportText, which reads it
 * twice: once to count its lines for the progress figure, once to give each record to ImportLine.
 * ImportLine saves the record's channel first and its programme second, because the programme
 * names its channel by external id and is not wanted when the channel is not. The helpers raise on
 * bad input, and the import methods turn faults met while unpacking or reading records into false
 * and a message.
 */
#include "tv/engine/weblistings/web_listings_import.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromUnixUtc;
using solvan::oleauto::DateToUnixUtc;
using solvan::objects::OleCheck;
using solvan::text::AppendUtf8;
using solvan::text::FoldCase;
using solvan::text::NextChar;
using solvan::text::SameAsciiText;
using solvan::text::Trim;

namespace solvan::tv::web {
namespace {

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  // NextChar moves pos past one whole character, so the cut never falls inside a multi-byte
  // sequence; a text shorter than `count` comes back whole.
  size_t pos = 0;
  for (size_t k = 0; k < count && pos < text.size(); ++k) NextChar(text, pos);
  return text.substr(0, pos);
}

bool StartsWithAscii(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameAsciiText(text.substr(0, start.size()), start);
}

// The size test must come first: with a longer `end` the unsigned subtraction would wrap and
// substr would raise out_of_range.
bool EndsWithAscii(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && SameAsciiText(text.substr(text.size() - end.size()), end);
}

// A decimal integer with an optional sign; 0 for any other text.
int32_t RecordNumber(std::string_view text) {
  // from_chars takes a leading "-" but not a "+", so the plus is removed by hand. "+12" gives 12,
  // while "12a" stops before the end and an overflowing number sets ec, so both give 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end ? value : 0;
}

// Only an exact capital "Y" or "N" decides; an empty or missing field, or a filler such as "-",
// stays unknown and is not taken as a no.
TV_3_WAY RecordFlag(std::string_view text) {
  if (text == "Y") return TV_3_WAY_YES;
  if (text == "N") return TV_3_WAY_NO;
  return TV_3_WAY_UNKNOWN;
}

// True for an empty text as well, so callers check the length beside it.
bool AllDecimalDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has no check of its own for digits or overflow; callers pass at most four characters that
// AllDecimalDigits has accepted.
int DigitsValue(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// "yyyymmdd" as a date; raises on anything else.
DATE RecordDate(std::string_view text, std::string_view what) {
  const auto invalid = [&] { return std::runtime_error(Format("Invalid %s \"%s\"", {what, text})); };
  if (text.size() != 8 || !AllDecimalDigits(text)) throw invalid();
  try {
    return DateFromParts(DigitsValue(text.substr(0, 4)), DigitsValue(text.substr(4, 2)),
                         DigitsValue(text.substr(6, 2)));
  } catch (const std::out_of_range&) {
    // Eight digits that do not form a date get the same message as a malformed text, so callers
    // have a single exception type to handle.
    throw invalid();
  }
}

// "hhnn" as hours and minutes; raises on anything else.
std::pair<int, int> RecordHoursMinutes(std::string_view text, std::string_view what) {
  // Checks the form only: "2575" yields 25 and 75. ImportLine puts bounds on the start time
  // itself, and a duration may run past 23 hours.
  if (text.size() != 4 || !AllDecimalDigits(text)) throw std::runtime_error(Format("Invalid %s \"%s\"", {what, text}));
  return {DigitsValue(text.substr(0, 2)), DigitsValue(text.substr(2, 2))};
}

// Closes what libzip opened, in every case.
struct TZipArchiveHold {
  zip_t* archive = nullptr;
  ~TZipArchiveHold() {
    if (archive) zip_discard(archive);
  }
};
struct TZipEntryHold {
  zip_file_t* file = nullptr;
  ~TZipEntryHold() {
    if (file) zip_fclose(file);
  }
};

// When zip_open fails there is no archive object to ask, only a code. The text is copied before
// zip_error_fini, which frees the string that zip_error_strerror returned.
std::string ZipOpenErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

void WriteTextOut(std::ostream& out, const char* data, size_t size) {
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error(Format("Failed to write the listings text : %s", {std::strerror(errno)}));
}

}  // namespace

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  // The "<=" lets the empty piece after a trailing separator be looked at, after which start is
  // size + 1 and the loop ends. Only whole pieces count: "a/../b" splits into "a", ".." and is
  // refused, while "a..b" is one piece and passes.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void UnpackListingsArchive(const std::string& archive_path, std::ostream& text, uint64_t max_bytes) {
  int code = 0;
  TZipArchiveHold archive{zip_open(archive_path.c_str(), ZIP_RDONLY, &code)};
  if (!archive.archive) throw std::runtime_error(ZipOpenErrorText(code));
  const zip_int64_t count = zip_get_num_entries(archive.archive, 0);
  zip_int64_t found = -1;
  // Stops at the first match in the archive's own order; later ".txt" entries are ignored.
  // zip_get_name can return null, hence the test before the name is used.
  for (zip_int64_t i = 0; i < count && found < 0; ++i) {
    const char* name = zip_get_name(archive.archive, static_cast<zip_uint64_t>(i), 0);
    if (name && IsSafeEntryName(name) && EndsWithAscii(name, ".txt")) found = i;
  }
  if (found < 0) throw std::runtime_error("Text file not found inside listings archive");

  // Declared after the archive hold so that it is destroyed first: the entry is closed before its
  // archive is discarded.
  TZipEntryHold entry{zip_fopen_index(archive.archive, static_cast<zip_uint64_t>(found), 0)};
  if (!entry.file) throw std::runtime_error(zip_strerror(archive.archive));
  // Counted as it inflates: the archive's size fields are not to be trusted.
  uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const zip_int64_t n = zip_fread(entry.file, buffer.data(), buffer.size());
    if (n < 0) throw std::runtime_error(zip_file_strerror(entry.file));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Tested before the write, so the block that crosses the cap is dropped whole, and a text of
    // exactly max_bytes still passes. The shift turns bytes into MiB for the message: 1048576 >>
    // 20 is 1.
    if (total > max_bytes)
      throw std::runtime_error(
          Format("The listings text is larger than %d MiB", {static_cast<int64_t>(max_bytes >> 20)}));
    WriteTextOut(text, buffer.data(), static_cast<size_t>(n));
  }
}

// ---- TWebListingsImport --------------------------------------------------------

TWebListingsImport::TWebListingsImport(ComPtr<ITVListingsImportSystem> system,
                                       std::vector<std::string> ignored_channels)
    : system_(std::move(system)) {
  OleCheck(system_->get_Listings(listings_.put()));
  OleCheck(system_->get_Log(log_.put()));
  OleCheck(system_->get_Progress(progress_.put()));
  // Folded once here, so IsIgnored has to fold only the id it is asked about.
  for (std::string& id : ignored_channels) ignored_.push_back(FoldCase(id));
}

void TWebListingsImport::Log(const std::string& text) { OleCheck(log_->Write(text)); }

bool TWebListingsImport::IsIgnored(const std::string& external_id) const {
  if (ignored_.empty()) return false;
  const std::string folded = FoldCase(external_id);
  return std::find(ignored_.begin(), ignored_.end(), folded) != ignored_.end();
}

// The service may answer with a short plain text in place of an archive, so a small file that
// would not unpack is read back and quoted as the likelier explanation.
std::string TWebListingsImport::UnpackFailure(const std::string& archive_path, const std::string& fault) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(archive_path, ec);
  // A file that cannot be measured, or one too large to be a reply, is reported with the unpacking
  // fault itself.
  if (ec || size >= kErrorReplyLimit) return "There was a problem unpacking the downloaded listings : " + fault;
  std::string bytes;
  {
    std::ifstream in(archive_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string reply = Trim(ListingsLineToUtf8(bytes));
  // "ERROR" and "END" cannot share characters, so a match has at least 8 and size - 8 cannot wrap.
  // The 8 is the 5 characters cut in front plus the 3 at the end: "ERROR bad id END" has 16, the
  // middle 8 are " bad id ", and Trim leaves "bad id".
  if (StartsWithAscii(reply, "ERROR") && EndsWithAscii(reply, "END"))
    return "An error ocurred while retrieving listings : " + Trim(std::string_view(reply).substr(5, reply.size() - 8));
  return "An unexpected error ocurred while retrieving listings : " + FirstCharacters(reply, 100);
}

bool TWebListingsImport::ImportArchive(const std::string& archive_path, const std::string& text_path,
                                       std::string& error_message) {
  std::error_code ec;
  // symlink_status looks at a link itself and not at its target, so an existing link, even a
  // dangling one, is removed and never written through. The existence test is needed because
  // remove also returns false when there is nothing to delete.
  if (std::filesystem::exists(std::filesystem::symlink_status(text_path, ec)) &&
      !std::filesystem::remove(text_path, ec)) {
    error_message = Format("Failed to delete existing temporary file \"%s\"", {text_path});
    return false;
  }
  {
    // Cleared so that an older error is not reported as the reason; EIO stands in when opening
    // fails without setting errno.
    errno = 0;
    std::ofstream text(text_path, std::ios::binary | std::ios::trunc);
    if (!text) {
      error_message = Format("Failed to create temporary file \"%s\" to unpack listings : %s",
                             {text_path, std::strerror(errno ? errno : EIO)});
      return false;
    }
    try {
      UnpackListingsArchive(archive_path, text, MaxTextBytes);
      // Closed by hand because the last buffered bytes are written here, and the destructor would
      // hide a failure to write them. It also completes the file before ImportText opens it.
      text.close();
      if (text.fail()) throw std::runtime_error("Failed to write the listings text");
    } catch (const std::exception& e) {
      // The partly written text file stays on disk; a later call with the same path deletes it
      // first.
      error_message = UnpackFailure(archive_path, e.what());
      return false;
    }
  }
  Log("Unpacked listings to " + text_path);
  return ImportText(text_path, error_message);
}

bool TWebListingsImport::ImportText(const std::string& text_path, std::string& error_message) {
  try {
    std::ifstream in(text_path, std::ios::binary);
    if (!in) throw std::runtime_error(Format("Cannot open file \"%s\"", {text_path}));
    int32_t total = 0;
    // Counts every line, blank and "#" lines included, just as n does below, so the two give a
    // consistent percentage.
    for (std::string line; std::getline(in, line);) ++total;
    Log(Format("Counted %d lines", {total}));

    // The counting loop ended with the stream in a failed state; without clear() the seek would
    // fail and no record would be read.
    in.clear();
    in.seekg(0);
    int32_t n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      // The file is opened in binary mode, so a "\r\n" line end leaves its "\r" on the line, where
      // it would become part of the last field.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      if (n % 100 == 0) {
        const int32_t percent = total > 0 ? static_cast<int32_t>(int64_t{n} * 100 / total)
                                          : static_cast<int32_t>(std::min(n / 40000.0, 1.0) * 100);
        VARIANT_BOOL go_on = VARIANT_TRUE;
        OleCheck(progress_->Progress(
            percent, Format("%d %% complete. %d of %d programs processed...", {percent, n, total}), &go_on));
        if (go_on == VARIANT_FALSE) {
          error_message = "canceled";
          return false;
        }
      }
      // Next and Skipped both carry on with the following line. A malformed required field raises
      // instead, and the handler below then ends the whole import, not just that record.
      if (ImportLine(line, error_message) == TLineEnd::Failed) return false;
    }
    Log(" ");
    Log(Format("Processed %d program(s)", {n}));
    Log(" ");
    error_message.clear();
    return true;
  } catch (const std::exception& e) {
    error_message = std::string("There was an unhandled error during the import : ") + e.what();
    return false;
  }
}

TWebListingsImport::TLineEnd TWebListingsImport::ImportLine(const std::string& line, std::string& error_message) {
  // The views in `fields` point into this string, so it must stay alive and unchanged until the
  // record is done.
  const std::string text = ListingsLineToUtf8(line);
  std::vector<std::string_view> fields;
  // Empty fields are kept so that positions hold: "a||b" gives "a", "" and "b", and a trailing bar
  // adds one empty field.
  for (size_t start = 0;;) {
    const size_t bar = text.find('|', start);
    fields.push_back(std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Fields count from 1; missing ones are empty.
  const auto raw = [&](size_t number) { return number <= fields.size() ? fields[number - 1] : std::string_view(); };

  const std::string channel_id(raw(1));
  // Being ignored only keeps a new channel out; one that the listings already have is still
  // updated, along with its programmes.
  if (IsIgnored(channel_id)) {
    VARIANT_BOOL exists = VARIANT_FALSE;
    OleCheck(listings_->ChannelExistsByExternalID(channel_id, &exists));
    if (exists == VARIANT_FALSE) return TLineEnd::Skipped;
  }
  std::vector<std::string> rest;  // fields 13 and up, trimmed
  // Fields 1 to 12 are used as they stand, while these are trimmed. It matters for numbers, as
  // RecordNumber gives 0 for a text with blanks round it.
  for (size_t i = 12; i < fields.size(); ++i) rest.push_back(Trim(fields[i]));
  // Takes the record's own field number, 13 or above: field(13) is rest[0]. A number past the end
  // gives an empty text, so short records are accepted.
  const auto field = [&](size_t number) { return number - 13 < rest.size() ? rest[number - 13] : std::string(); };

  // The record's times are UTC; the duration is added to the instant, so a
  // programme across a clock change keeps its length.
  const DATE utc_day = RecordDate(raw(5), "start date");
  const auto [start_hour, start_minute] = RecordHoursMinutes(raw(6), "start time");
  if (start_hour > 23 || start_minute > 59) throw std::runtime_error(Format("Invalid start time \"%s\"", {raw(6)}));
  const auto [hours, minutes] = RecordHoursMinutes(raw(7), "duration");
  // Start "2330" with duration "0145" is 1410 minutes, or 84600 seconds, after UTC midnight. The
  // end lies 6300 seconds later, at 01:15 UTC the next day, with no special case for midnight.
  const int64_t start_seconds = DateToUnixUtc(utc_day) + int64_t{start_hour * 60 + start_minute} * 60;
  const DATE start = UtcToLocalTime(DateFromUnixUtc(start_seconds));
  const DATE end = UtcToLocalTime(DateFromUnixUtc(start_seconds + int64_t{hours * 60 + minutes} * 60));

  ComPtr<ITVNewChannel> channel;
  OleCheck(system_->NewChannel(channel.put()));
  OleCheck(channel->put_ExternalID(channel_id));
  OleCheck(channel->put_ImageID(channel_id));
  // The same field is stored twice: "5.1" is no integer and gives number 0, but the frequency
  // keeps the text.
  OleCheck(channel->put_Number(RecordNumber(raw(2))));
  OleCheck(channel->put_Frequency(std::string(raw(2))));
  OleCheck(channel->put_ShortName(std::string(raw(3))));
  OleCheck(channel->put_LongName(std::string(raw(3))));
  OleCheck(channel->put_Network(std::string()));
  // Starts as a failure, so a Save that succeeds without setting a result is not taken for a saved
  // channel.
  TV_CHANNEL_SAVE_RESULT channel_saved = TV_CHANNEL_SAVE_FAILED;
  OleCheck(channel->Save(&channel_saved));
  if (channel_saved == TV_CHANNEL_SAVE_UNWANTED) return TLineEnd::Skipped;
  if (channel_saved != TV_CHANNEL_SAVE_OK) {
    error_message = Format("Failed to save channel %s", {channel_id});
    return TLineEnd::Failed;
  }

  ComPtr<ITVNewProgram> program;
  OleCheck(system_->NewProgram(program.put()));
  ITVNewProgram& p = *program;
  OleCheck(p.put_ChannelExternalID(channel_id));
  OleCheck(p.put_StartTime(start));
  OleCheck(p.put_EndTime(end));
  OleCheck(p.put_EqualityKey(std::string(raw(4))));
  OleCheck(p.put_Title(std::string(raw(8))));
  OleCheck(p.put_Subtitle(std::string(raw(9))));
  OleCheck(p.put_TVRating(std::string(raw(10))));
  OleCheck(p.put_MovieRating(std::string(raw(11))));
  OleCheck(p.put_ProgramType(std::string(raw(12))));
  OleCheck(p.put_PartNumber(RecordNumber(field(13))));
  OleCheck(p.put_NumberOfParts(RecordNumber(field(14))));
  OleCheck(p.put_IsCC(RecordFlag(field(15))));
  OleCheck(p.put_IsStereo(RecordFlag(field(16))));
  OleCheck(p.put_IsRepeat(RecordFlag(field(17))));
  OleCheck(p.put_IsSubtitled(RecordFlag(field(19))));
  OleCheck(p.put_PremiereFinale(field(20)));
  OleCheck(p.put_IsJoinedInProgress(RecordFlag(field(21))));
  OleCheck(p.put_IsSAP(RecordFlag(field(23))));
  OleCheck(p.put_IsSubjectToBlackout(RecordFlag(field(24))));
  OleCheck(p.put_HasSexRating(RecordFlag(field(25))));
  OleCheck(p.put_HasViolenceRating(RecordFlag(field(26))));
  OleCheck(p.put_HasLanguagRating(RecordFlag(field(27))));
  OleCheck(p.put_HasDialogRating(RecordFlag(field(28))));
  OleCheck(p.put_HasFantasyViolenceRating(RecordFlag(field(29))));
  OleCheck(p.put_IsEnhanced(RecordFlag(field(30))));
  OleCheck(p.put_Is3D(RecordFlag(field(31))));
  OleCheck(p.put_IsLetterbox(RecordFlag(field(32))));
  OleCheck(p.put_IsHDTV(RecordFlag(field(33))));
  OleCheck(p.put_Dolby(field(34)));
  OleCheck(p.put_IsDVS(RecordFlag(field(35))));
  OleCheck(p.put_ShortDescription(field(36)));
  // Forty people of three fields each, first name part, second name part and role: k = 0 reads 43
  // to 45 and k = 39 reads 160 to 162, just before the genres. Trim removes the joining blank when
  // one part is missing, and a person lacking a name or a role is left out.
  for (size_t k = 0; k < 40; ++k) {
    const std::string name = Trim(field(43 + 3 * k) + " " + field(44 + 3 * k));
    const std::string role = field(45 + 3 * k);
    if (!name.empty() && !role.empty()) OleCheck(p.AddPerson(name, role));
  }
  for (size_t number = 163; number <= 168; ++number) {
    const std::string genre = field(number);
    if (!genre.empty()) OleCheck(p.AddGenre(genre));
  }
  OleCheck(p.put_YearProduced(RecordNumber(field(169))));
  const std::string run_time = field(171);
  // "hhnn" becomes minutes: "0130" gives 1 * 60 + 30 = 90. Any other length gives 0, since the run
  // time is optional and must not stop the import.
  OleCheck(p.put_RunTime(run_time.size() == 4 ? RecordNumber(std::string_view(run_time).substr(0, 2)) * 60 +
                                                    RecordNumber(std::string_view(run_time).substr(2, 2))
                                              : 0));
  OleCheck(p.put_Color(field(172)));
  OleCheck(p.put_Language(field(173)));
  OleCheck(p.put_CountryOfOrigin(field(174)));
  OleCheck(p.put_IsMadeForTV(RecordFlag(field(175))));
  OleCheck(p.put_SourceType(field(176)));
  OleCheck(p.put_ShowType(field(177)));
  OleCheck(p.put_Holiday(field(178)));
  OleCheck(p.put_Network(field(181)));
  OleCheck(p.put_LongDescription(field(183)));
  OleCheck(p.put_Studio(field(184)));
  DATE aired = 0;
  const std::string air_date = field(188);
  if (air_date.size() == 8) {
    // Unlike the start date, a bad air date costs only this one value, so the exception is caught
    // here and kept from ending the import.
    try {
      aired = RecordDate(air_date, "air date");
    } catch (const std::runtime_error&) {
      aired = 0;  // no valid date
    }
  }
  OleCheck(p.put_OriginalAirDate(aired));
  OleCheck(p.put_Advisories(std::string()));
  OleCheck(p.put_EpisodeNumber(std::string()));
  OleCheck(p.put_SeasonNumber(0));
  OleCheck(p.put_SeasonEpisodeNumber(0));

  TV_PROGRAM_SAVE_RESULT program_saved = TV_PROGRAM_SAVE_FAILED;
  OleCheck(p.Save(&program_saved));
  // A programme refused because its channel is unwanted is a normal outcome; any other result than
  // OK stops the import.
  if (program_saved != TV_PROGRAM_SAVE_OK && program_saved != TV_PROGRAM_SAVE_UNWANTED_CHANNEL) {
    error_message = Format("Failed to save program %s", {std::string(raw(8))});
    return TLineEnd::Failed;
  }
  return TLineEnd::Next;
}

}  // namespace solvan::tv::web
