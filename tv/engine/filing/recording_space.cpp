/*
 * Keeps enough disk free for recordings by reserving space and deleting old ones. The reservation
 * list, owned by the caller, is the shared state: MakeRoom adds to it, GetReservedSpace expires
 * entries, ReleaseReservation zeroes them, and the candidate search reads it to spare files still
 * being written. MakeRoom and ApplyKeepAtMost take the same path: search the section by tag, let
 * GetDeleteCandidates filter and sort the hits, then pass the oldest to DeleteRecording until the
 * goal is met or none are left. DeleteRecording removes the file first, then the library entry,
 * then the related files.
 */
#include "tv/engine/filing/recording_space.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "foundation/locale/date_format.h"
#include "foundation/locale/format_settings.h"
#include "foundation/objects/intf_object.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::Trim;

namespace fs = std::filesystem;

namespace solvan::tv {

namespace {

double InGigabytes(int64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(kGigabyte); }

DATE LocalNow(const TSpaceContext& c) { return c.Now ? c.Now() : DateFromUnix(ClockNowUnix()); }

// The device of the path's nearest existing folder; false for an empty path
// or when none can be read.
bool DeviceOf(const std::string& path, dev_t& device) {
  if (path.empty()) return false;
  fs::path p = fs::path(path);
  // A relative path is made absolute so that the climb below can reach the root.
  if (!p.is_absolute()) p = fs::absolute(p);
  // Climbs until something exists, so a file not created yet gets the device of its folder. With
  // only /rec present, /rec/new/a.ts is tried first, then /rec/new, then /rec.
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      device = st.st_dev;
      return true;
    }
    // The parent of the root is the root itself, so without this test the loop would not end when
    // even the root cannot be read.
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

std::string SpaceFigures(int64_t size, int64_t free, int64_t reserved, int64_t min_free) {
  return Format("recording size = %1.2n GB : free space = %1.2n GB : reserved space = %1.2n GB : min free space = "
                "%1.2n GB",
                {InGigabytes(size), InGigabytes(free), InGigabytes(reserved), InGigabytes(min_free)});
}

// Gives an empty variant when the entry has no tags object, so callers have to test the type
// before converting.
Variant TagValue(ISLItem* item, const char* tag) {
  ComPtr<ISolvanItem> tags;
  OleCheck(item->get_Tags(tags.put()));
  Variant value;
  if (tags) OleCheck(tags->get_Values(Variant(tag), &value));
  return value;
}

std::string ItemLocation(ISLItem* item) {
  std::string location;
  OleCheck(item->get_Location(&location));
  return location;
}

// Purely textual: /rec/x/../a.ts and /rec/a.ts become equal, but links are not resolved. Both
// sides of a comparison have to pass through here, or a file in use could be missed.
std::string NormalPath(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// Files that must stay: active reservations and what the engine records now.
std::set<std::string> FilesBeingWritten(const TSpaceContext& c) {
  std::set<std::string> files;
  for (const std::string& f : c.FilesInUse)
    if (!f.empty()) files.insert(NormalPath(f));
  if (c.Reservations) {
    const DATE now = LocalNow(c);
    for (const SpaceReservation& r : *c.Reservations)
      if (r.Size > 0 && now < r.EndTime && !r.FileName.empty()) files.insert(NormalPath(r.FileName));
  }
  return files;
}

ComPtr<ISLSection> OpenRecordings(TSpaceContext& c) {
  ComPtr<ISolvanLibrary> library = c.Library ? c.Library() : nullptr;
  if (!library) return nullptr;
  ComPtr<ISLSection> section;
  // VARIANT_FALSE opens the section without creating it, so housekeeping does not leave an empty
  // section behind. Callers have to handle a null result.
  OleCheck(library->OpenSection(kRecordingsSection, VARIANT_FALSE, section.put()));
  return section;
}

int64_t WholeSecondsBetween(DATE a, DATE b) { return static_cast<int64_t>(std::floor(std::fabs(a - b) * 86400.0 + 1e-6)); }

}  // namespace

bool SameDrive(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  dev_t da = 0, db = 0;
  const bool ka = DeviceOf(a, da), kb = DeviceOf(b, db);
  // Two paths whose device cannot be read count as the same drive; one readable and one unreadable
  // path do not.
  if (!ka || !kb) return ka == kb;
  return da == db;
}

// 30 minutes at a bitrate of 8000 give 30 x 8 / 120 = 2 GB, or 2147483648 bytes. Dividing by
// 1000.0 first moves the calculation to floating point, so the product cannot overflow 32 bits.
int64_t EstimatedRecordingSize(int32_t minutes, int32_t bitrate) {
  return static_cast<int64_t>(std::trunc(minutes * (bitrate / 1000.0) / 120.0 * static_cast<double>(kGigabyte)));
}

void AddReservation(TSpaceContext& c, const std::string& file_name, int32_t schedule_id, int64_t size, DATE start,
                    DATE end) {
  c.Reservations->push_back(SpaceReservation{size, start, end, file_name, schedule_id});
}

// Charges each live reservation for the share of its time still to run. A reservation of 4 GB over
// two hours with 30 minutes left has s1 = 1800 and s2 = 7200, and counts as 1 GB. The call also
// changes the list: ended reservations get Size 0, the mark for finished.
int64_t GetReservedSpace(TSpaceContext& c, const std::string& folder) {
  int64_t total = 0;
  const DATE now = LocalNow(c);
  size_t expired = 0;
  for (SpaceReservation& r : *c.Reservations) {
    if (r.Size == 0) {
      ++expired;
      continue;
    }
    // Expiry comes before the drive test, so reservations on other drives are retired as well and
    // the list can empty.
    if (now >= r.EndTime) {
      r.Size = 0;
      ++expired;
      continue;
    }
    if (!SameDrive(r.FileName, folder)) continue;
    const int64_t s1 = WholeSecondsBetween(now, r.EndTime), s2 = WholeSecondsBetween(r.StartTime, r.EndTime);
    // Equal start and end times would divide by zero, so they count as nothing left.
    int64_t left = s2 == 0 ? 0 : static_cast<int64_t>(std::trunc(static_cast<double>(s1) / s2 * r.Size));
    // While the start still lies ahead, s1 is larger than s2 and the share would exceed the whole;
    // the clamp holds it at the full size.
    left = std::clamp<int64_t>(left, 0, r.Size);
    total += left;
    const auto& settings = solvan::locale::ProcessFormatSettings();
    c.Logger->LogFmt("RESERVED : total = %1.2n GB : left = %1.2n GB : %s - %s : %s",
                     {InGigabytes(r.Size), InGigabytes(left),
                      solvan::locale::FormatDateTime("mm-dd-yyyy hh:nn", r.StartTime, settings),
                      solvan::locale::FormatDateTime("mm-dd-yyyy hh:nn", r.EndTime, settings), r.FileName});
  }
  // Finished entries stay in the list until no live one remains, then all go at once.
  if (expired == c.Reservations->size()) c.Reservations->clear();
  return total;
}

// Zeroes every reservation with this id and leaves the removal to GetReservedSpace. From then on
// the reservation no longer protects its file from deletion.
void ReleaseReservation(TSpaceContext& c, int32_t schedule_id) {
  for (SpaceReservation& r : *c.Reservations)
    if (r.ScheduleID == schedule_id) r.Size = 0;
}

std::vector<TDeleteCandidate> GetDeleteCandidates(TSpaceContext& c, ISLItemList* entries, const std::string& drive) {
  std::vector<TDeleteCandidate> out;
  const std::set<std::string> in_use = FilesBeingWritten(c);
  int32_t count = 0;
  OleCheck(entries->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISLItem> entry;
    OleCheck(entries->get_Items(i, entry.put()));
    if (!entry) continue;
    const std::string location = ItemLocation(entry.get());
    if (!drive.empty() && !SameDrive(location, drive)) continue;
    // Both tests guard against deleting the wrong file: one keeps to the recording folders, the
    // other spares files being written.
    if (!c.Folders.Contains(location) || in_use.count(NormalPath(location)) != 0) continue;
    const Variant tag = TagValue(entry.get(), "record-time");
    int32_t record_time = tag.vt() == VT_EMPTY || tag.vt() == VT_NULL || VariantToString(tag).empty()
                              ? 0
                              : VariantToInt32(tag);
    // Without a usable tag the file's own date stands in. An entry that has neither is left out,
    // because it could not be placed by age.
    if (record_time <= 0) {
      const DATE age = FileAgeToDateTime(location);
      record_time = age > 0 ? DateTimeToPacked(age) : 0;
    }
    if (record_time > 0) out.push_back(TDeleteCandidate{record_time, location, entry});
  }
  // Newest first lets callers take the oldest from the back with pop_back. The comparison relies
  // on packed times growing with the date.
  std::sort(out.begin(), out.end(),
            [](const TDeleteCandidate& a, const TDeleteCandidate& b) { return a.RecordTime > b.RecordTime; });
  return out;
}

void MakeRoom(TSpaceContext& c, const std::string& folder, int32_t minutes, int32_t bitrate,
              const std::string& file_name, int32_t schedule_id) {
  if (Trim(folder).empty() || minutes <= 0) return;
  const int64_t size = EstimatedRecordingSize(minutes, bitrate);
  int64_t free = 0;
  if (!c.FreeSpace(folder, free)) {
    c.Logger->LogFmt("BAD : Failed to get free space available on \"%s\"", {folder});
    return;
  }
  // Read before this recording's own reservation is added; afterwards its size would count twice
  // in size + reserved.
  const int64_t reserved = GetReservedSpace(c, folder);
  const DATE now = LocalNow(c);
  // Made before the space test, so the reservation stands even when no room can be made, and the
  // search below already sees the new file as in use. Dividing by 1440 turns minutes into days.
  AddReservation(c, file_name, schedule_id, size, now, now + minutes / 1440.0);
  c.Logger->Log("SPACE : " + SpaceFigures(size, free, reserved, c.MinFreeSpace));
  // The comparison is strict. With size 3, reserved 4 and a minimum of 2 GB, 10 GB free leaves 3
  // and is enough, while 9 GB free leaves exactly 2 and starts deleting.
  if (free - (size + reserved) > c.MinFreeSpace) return;
  if (!c.MakeSpace) {
    c.Logger->Log("SPACE : The schedule manager is not configured to automatically delete recordings to make room");
    return;
  }
  ComPtr<ISLSection> section = OpenRecordings(c);
  if (!section) {
    c.Logger->Log("BAD : Failed to open the recordings media library section, cannot make room");
    return;
  }
  ComPtr<ISLItemList> found;
  OleCheck(section->SearchTag("keep_until", "0", found.put()));
  int32_t count = 0;
  if (found) OleCheck(found->get_Count(&count));
  if (!found) {
    c.Logger->Log("SPACE : Failed to find any existing recordings that are marked KEEP UNTIL SPACE NEEDED, cannot "
                  "make room");
    return;
  }
  if (count == 0) {
    c.Logger->Log("SPACE : Did not find any existing recordings that are marked KEEP UNTIL SPACE NEEDED, cannot "
                  "make room");
    return;
  }
  // The folder limits candidates to its own drive, since deleting elsewhere would free nothing
  // here.
  std::vector<TDeleteCandidate> candidates = GetDeleteCandidates(c, found.get(), folder);
  if (candidates.empty()) {
    c.Logger->Log("BAD : Could not find any existing recordings to delete");
    return;
  }
  while (!candidates.empty()) {
    TDeleteCandidate oldest = std::move(candidates.back());
    candidates.pop_back();
    std::error_code ec;
    // A missing file frees no space, so its entry is left alone and the next oldest is tried.
    if (!fs::exists(oldest.Location, ec)) continue;
    std::string name;
    OleCheck(oldest.Item->get_Name(&name));
    c.Logger->LogFmt("SPACE : Deleting \"%s\" recorded on %s to \"%s\"",
                     {name,
                      solvan::locale::DateTimeToText(PackedToDateTime(oldest.RecordTime),
                                                     solvan::locale::ProcessFormatSettings()),
                      oldest.Location});
    DeleteRecording(c, oldest.Location, section.get(), oldest.Item.get());
    // Free space is measured again instead of adding up file sizes, so a deletion that failed
    // gains nothing and the loop moves on to the next candidate.
    if (!c.FreeSpace(folder, free)) {
      c.Logger->LogFmt("BAD : Failed to get free space available on \"%s\"", {folder});
      return;
    }
    if (free - (size + reserved) > c.MinFreeSpace) {
      c.Logger->Log("SPACE : Made room : " + SpaceFigures(size, free, reserved, c.MinFreeSpace));
      return;
    }
  }
  c.Logger->Log("SPACE : Finished deleting old recordings and we still may not have enough space to record this one");
}

void ApplyKeepAtMost(TSpaceContext& c, ITVRepeatingSchedule* rule) {
  if (!rule) return;
  // Asks the rule each time, so a limit changed during the deletions takes effect at the next
  // test.
  auto keep_at_most = [&] {
    int32_t n = 0;
    OleCheck(rule->get_KeepAtMost(&n));
    return n;
  };
  // A limit below 1 means that nothing is deleted for this rule.
  if (keep_at_most() < 1) return;
  ComPtr<ISLSection> section;
  ComPtr<ISLItemList> found;
  int32_t recorded = 0;
  try {
    section = OpenRecordings(c);
    if (!section) return;
    int32_t id = 0;
    OleCheck(rule->get_ID(&id));
    OleCheck(section->SearchTag("rs_id", std::to_string(id), found.put()));
    if (found) OleCheck(found->get_Count(&recorded));
  } catch (const std::exception&) {
    return;
  }
  if (!found) return;
  // With a limit of 3 and three filed recordings this makes 4, so one has to go.
  ++recorded;  // the recording starting now is not filed yet
  c.Logger->LogFmt("KAM : recorded = %d : kam = %d", {recorded, keep_at_most()});
  if (keep_at_most() >= recorded) return;
  // The limit counts recordings, not space, so candidates come from every drive.
  std::vector<TDeleteCandidate> candidates = GetDeleteCandidates(c, found.get(), "");
  while (!candidates.empty() && keep_at_most() < recorded) {
    TDeleteCandidate oldest = std::move(candidates.back());
    candidates.pop_back();
    bool eligible = false;
    try {
      // Recordings with another keep_until value are skipped but still count towards recorded, so
      // the total may stay above the limit. A tag that cannot be read also spares the recording.
      eligible = VariantToString(TagValue(oldest.Item.get(), "keep_until")) == "0";
    } catch (const std::exception&) {
      eligible = false;
    }
    if (!eligible) continue;
    c.Logger->LogFmt("KAM : Deleting \"%s\"", {oldest.Location});
    DeleteRecording(c, oldest.Location, section.get(), oldest.Item.get());
    --recorded;
    c.Logger->LogFmt("KAM : recorded = %d : kam = %d", {recorded, keep_at_most()});
  }
}

void DeleteRecording(TSpaceContext& c, const std::string& file_name, ISLSection* section, ISLItem* entry) {
  if (!c.Folders.Contains(file_name)) {
    c.Logger->LogFmt("BAD : Delete : \"%s\" is not in a recording folder, nothing deleted", {file_name});
    return;
  }
  std::error_code ec;
  const bool existed = fs::exists(file_name, ec);
  // If the file cannot be removed, the entry stays too, so the library keeps showing a recording
  // that still exists. A file that is already gone does not stop the clean-up of its entry and
  // related files.
  if (existed && !fs::remove(file_name, ec)) {
    c.Logger->Log("DELETE : Failed to delete file");
    return;
  }
  if (existed) {
    try {
      const fs::path path(file_name);
      ComPtr<TBufferedFileLogger> log = MakeCom<TBufferedFileLogger>((path.parent_path() / "deleted.txt").string(), 0, 0);
      log->LogFmt("%s", {path.filename().string()});
      log->Flush();
    } catch (...) {
      // The note of the deletion is best effort.
    }
  }
  try {
    // A failure here is only logged, and the related files are still removed.
    OleCheck(section->DeleteItem(entry));
    c.Logger->Log("DELETE : Media library item deleted");
  } catch (const std::exception&) {
    c.Logger->Log("DELETE : Failed to delete from media library");
  }
  DeleteRelatedFiles(c, file_name);
}

void DeleteRelatedFiles(TSpaceContext& c, const std::string& file_name) {
  try {
    const fs::path path(file_name);
    // The dot belongs to the match: for News.ts, the prefix "News." takes in News.txt and
    // News.en.srt but not News 2.ts.
    const std::string stem = path.stem().string() + ".";
    // Collected first and deleted afterwards, because removing files during a directory iteration
    // leaves open what the iterator still returns. Sorting then gives the log a fixed order.
    std::vector<fs::path> related;
    for (const fs::directory_entry& e : fs::directory_iterator(path.parent_path())) {
      const std::string name = e.path().filename().string();
      // Same base name, a dot and any extension; never the deletion notes.
      if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0 || name == "deleted.txt") continue;
      std::error_code ec;
      // is_regular_file follows links, so the second test is needed to leave symbolic links alone.
      if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
      related.push_back(e.path());
    }
    std::sort(related.begin(), related.end());
    for (const fs::path& p : related) {
      c.Logger->LogFmt("DELETE : Deleting \"%s\"", {p.string()});
      std::error_code ec;
      fs::remove(p, ec);
    }
  } catch (const std::exception&) {
    // Related files are best effort.
  }
}

}  // namespace solvan::tv
