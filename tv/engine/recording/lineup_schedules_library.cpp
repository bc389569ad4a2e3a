// Filing started recordings in the media library: the engine hands the
// filing component the host's library and translation, the tuner service's
// recording folders and the recording item.
#include "foundation/objects/intf_object.h"
#include "tv/engine/filing/recording_library.h"
#include "tv/engine/recording/lineup_schedules.h"
#include "tv/engine/recording/recording_item.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

void TLineupSchedules::AddRecordingToLibrary(ITVSchedule* schedule, ISolvanItem* message) {
  solvan::tv::TFilingContext c;
  c.Logger = Logger.get();
  ComPtr<ISolvanSystem> system = System;
  c.Library = [system] {
    ComPtr<ISolvanLibrary> library;
    if (system) OleCheck(system->get_MediaLibrary(library.put()));
    return library;
  };
  c.Translate = [system](const std::string& text) {
    std::string translated = text;
    if (system) OleCheck(system->Translate(text, &translated));
    return translated;
  };
  std::string configuration;
  if (System && SUCCEEDED(System->get_ConfigurationFile(&configuration)))
    c.Folders = solvan::tv::TRecordingFolders::FromConfiguration(configuration);
  solvan::tv::FileRecording(c, DescribeSchedule(schedule), message,
                            [&] { return BuildRecordingItem(schedule, message, ""); });
}
