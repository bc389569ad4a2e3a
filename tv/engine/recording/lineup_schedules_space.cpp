// Disk space for recordings: keep-at-most, making room and the reservations
// of running recordings, over the engine's own settings and list. The work
// itself is the filing component's; here the engine hands it what it knows:
// the host's media library, the tuner service's recording folders and the
// files being written.
#include <set>

#include "foundation/objects/intf_object.h"
#include "tv/engine/recording/lineup_schedules.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

namespace {

// Without a system, or when the host can't name its configuration file, the result is a
// default-built TRecordingFolders and no error, so a caller needs no check of its own.
solvan::tv::TRecordingFolders RecordingFoldersOf(ISolvanSystem* system) {
  std::string configuration;
  if (!system || FAILED(system->get_ConfigurationFile(&configuration))) return solvan::tv::TRecordingFolders();
  return solvan::tv::TRecordingFolders::FromConfiguration(configuration);
}

// The context is built anew for each call, so changed settings, tuners and files in use count from
// the next call on. It points into the engine's own reservation list and must not outlive the
// engine.
solvan::tv::TSpaceContext SpaceContextOf(TLineupSchedules& engine) {
  solvan::tv::TSpaceContext c;
  c.Logger = engine.Logger.get();
  ComPtr<ISolvanSystem> system = engine.System;
  // The function holds its own reference to the system and asks for the library only when it is
  // called, so a failure there surfaces in the work that needs the library. Without a system it
  // returns null.
  c.Library = [system] {
    ComPtr<ISolvanLibrary> library;
    if (system) OleCheck(system->get_MediaLibrary(library.put()));
    return library;
  };
  c.MakeSpace = engine.MakeSpace;
  c.MinFreeSpace = engine.MinFreeSpace;
  c.Reservations = &engine.Reservations;
  c.Folders = RecordingFoldersOf(engine.System.get());
  for (const TTunerSchedules& tuner : engine.Tuners) {
    if (!tuner.Current) continue;
    int32_t id = 0;
    OleCheck(tuner.Current->get_ID(&id));
    if (auto it = engine.RecordingFiles.find(id); it != engine.RecordingFiles.end()) c.FilesInUse.push_back(it->second);
  }
  // The starting file is added on its own, so it is listed even when no tuner's Current leads to
  // it through RecordingFiles.
  if (!engine.StartingFile.empty()) c.FilesInUse.push_back(engine.StartingFile);
  return c;
}

// Forgets the files of schedules that no tuner records and no reservation holds.
void ForgetFinishedFiles(TLineupSchedules& engine) {
  std::set<int32_t> live;
  for (const TTunerSchedules& tuner : engine.Tuners) {
    int32_t id = 0;
    if (tuner.Current && SUCCEEDED(tuner.Current->get_ID(&id))) live.insert(id);
  }
  for (const SpaceReservation& r : engine.Reservations)
    if (r.Size > 0) live.insert(r.ScheduleID);
  // An entry survives on either ground: the file of schedule 7 stays while some tuner's Current
  // has ID 7, or while a reservation for 7 has a size above 0.
  std::erase_if(engine.RecordingFiles, [&](const auto& entry) { return live.count(entry.first) == 0; });
}

}  // namespace

void TLineupSchedules::ApplyKeepAtMost(ITVSchedule* schedule) {
  if (!schedule) return;
  ComPtr<ITVRepeatingSchedule> rule;
  OleCheck(schedule->GetRepeatingSchedule(Listings.get(), rule.put()));
  solvan::tv::TSpaceContext c = SpaceContextOf(*this);
  solvan::tv::ApplyKeepAtMost(c, rule.get());
}

void TLineupSchedules::MakeRoom(const std::string& folder, int32_t minutes, int32_t bitrate,
                                const std::string& file_name, int32_t schedule_id) {
  // The order matters: pruning after the new entry is written could drop it again, as its schedule
  // may have neither a tuner nor a reservation yet. The context comes last, so that its lookup by
  // schedule ID already finds the new name.
  ForgetFinishedFiles(*this);
  if (!file_name.empty()) RecordingFiles[schedule_id] = file_name;
  solvan::tv::TSpaceContext c = SpaceContextOf(*this);
  solvan::tv::MakeRoom(c, folder, minutes, bitrate, file_name, schedule_id);
}

void TLineupSchedules::AddReservation(const std::string& file_name, int32_t schedule_id, int64_t size, DATE start,
                                      DATE end) {
  solvan::tv::TSpaceContext c = SpaceContextOf(*this);
  solvan::tv::AddReservation(c, file_name, schedule_id, size, start, end);
}

int64_t TLineupSchedules::GetReservedSpace(const std::string& folder) {
  solvan::tv::TSpaceContext c = SpaceContextOf(*this);
  return solvan::tv::GetReservedSpace(c, folder);
}

void TLineupSchedules::ReleaseReservation(int32_t schedule_id) {
  // Only the reservation list is set, so letting space go asks neither the host nor the tuners for
  // anything and can't fail on them.
  solvan::tv::TSpaceContext c;
  c.Reservations = &Reservations;
  solvan::tv::ReleaseReservation(c, schedule_id);
}

std::vector<TDeleteCandidate> TLineupSchedules::GetDeleteCandidates(ISLItemList* entries, const std::string& drive) {
  solvan::tv::TSpaceContext c = SpaceContextOf(*this);
  return solvan::tv::GetDeleteCandidates(c, entries, drive);
}

void TLineupSchedules::DeleteRecording(const std::string& file_name, ISLSection* section, ISLItem* entry) {
  solvan::tv::TSpaceContext c = SpaceContextOf(*this);
  solvan::tv::DeleteRecording(c, file_name, section, entry);
}

void TLineupSchedules::DeleteRelatedFiles(const std::string& file_name) {
  solvan::tv::TSpaceContext c = SpaceContextOf(*this);
  solvan::tv::DeleteRelatedFiles(c, file_name);
}

bool TLineupSchedules::GetFreeSpace(const std::string& folder, int64_t& bytes) {
  return solvan::tv::QueryFreeSpace(folder, bytes);
}
