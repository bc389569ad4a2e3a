#pragma once
// DVD playback in the media layer: a navigator over libdvdnav that feeds a
// player's pipeline with the disc's blocks (program stream) and drives the
// menus, buttons, titles, chapters, angles and streams. A Player opened with
// OpenDvd owns one; its events reach the owner through the player's event
// queue (EventKind::Dvd*), so they arrive on the thread that pops them.
//
// Only unencrypted discs play: no decryption library is used, and a disc
// with CSS fails to open or reads as errors, which end as ejection.
//
// Threading: the commands may be called from any one thread at a time; they
// take the navigator's lock, which the feeding thread holds only while it
// reads a block.

#include <cstdint>
#include <optional>
#include <string>

namespace solvan::media {

// A time on a disc: hours, minutes, seconds and the frame.
struct DvdTimeCode {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
  friend bool operator==(const DvdTimeCode&, const DvdTimeCode&) = default;
};
// The time code of a time in milliseconds (frame 0).
DvdTimeCode DvdTimeCodeOf(int64_t milliseconds);
// Milliseconds of the hours, minutes and seconds (the frame is ignored).
int64_t DvdTimeCodeMs(const DvdTimeCode& code);

// The VIDEO_TS folder a DVD directory names: the disc's root, its VIDEO_TS
// folder or its VIDEO_TS.IFO, each path component matched in any letter
// case. None when there is no such folder holding a VIDEO_TS.IFO.
std::optional<std::string> ResolveDvdFolder(const std::string& directory);

enum class DvdDomain { FirstPlay, VideoManagerMenu, VideoTitleSetMenu, Title, Stop };
// "firstplay", "videomanager", "videotitle", "title", "stop".
const char* DvdDomainName(DvdDomain domain);

enum class DvdMenu { Title, Root };
enum class DvdRelative { Upper, Lower, Left, Right };

// Audio formats as the disc codes them: 0 AC-3, 2 and 3 MPEG-1 and MPEG-2
// (extended), 4 LPCM, 6 DTS, 7 SDDS.
struct DvdAudioAttributes {
  int coding = 0;
  int channels = 0;      // 1 mono, 2 stereo ...
  std::string language;  // ISO 639-1, lower case; empty when unset
  int extension = 0;     // the language extension code
};
struct DvdSubpictureAttributes {
  std::string language;
  int extension = 0;
};

// What one title of a disc holds, from its information files.
struct DvdTitleLayout {
  int chapters = 0, angles = 0, audio_streams = 0, subpicture_streams = 0;
};

// The place to come back to on a disc.
struct DvdState {
  int title = 0, chapter = 0;
  int64_t time_ms = 0;
  int audio = -1, subpicture = -1, angle = 1;
  bool subpicture_on = false;
};

class DvdControl {
 public:
  virtual ~DvdControl() = default;

  // False when the disc refuses (no such menu, no button, ...).
  virtual bool ShowMenu(DvdMenu menu) = 0;
  virtual bool SelectRelativeButton(DvdRelative direction) = 0;
  virtual bool ActivateButton() = 0;
  // Picture coordinates (the disc's pixels).
  virtual bool SelectAtPosition(int x, int y) = 0;
  virtual bool ActivateAtPosition(int x, int y) = 0;
  virtual int ButtonCount() = 0;
  // The button selected (from 1); 0 without one.
  virtual int CurrentButton() = 0;
  // Ends a still picture.
  virtual bool StillOff() = 0;

  virtual bool NextChapter() = 0;
  virtual bool PreviousChapter() = 0;
  virtual bool PlayAtTime(const DvdTimeCode& code) = 0;
  virtual bool PlayAtTimeInTitle(int title, const DvdTimeCode& code) = 0;
  virtual bool PlayTitle(int title) = 0;
  virtual int CurrentTitle() = 0;
  virtual int CurrentChapter() = 0;
  // The current title's length; 0 outside a title.
  virtual int64_t TotalTitleMs() = 0;
  virtual int64_t CurrentTimeMs() = 0;
  virtual int VolumeCount() = 0;
  virtual int TitleCount() = 0;

  virtual bool Angles(int* count, int* current) = 0;
  virtual bool SelectAngle(int angle) = 0;

  // Streams by their number on the disc (counted from 0).
  virtual bool Audio(int* count, int* current) = 0;
  virtual bool SelectAudio(int stream) = 0;
  virtual bool AudioAttributes(int stream, DvdAudioAttributes* out) = 0;
  virtual bool Subpicture(int* count, int* current, bool* off) = 0;
  virtual bool SetSubpictureState(bool on) = 0;
  virtual bool SelectSubpicture(int stream) = 0;
  virtual bool SubpictureAttributes(int stream, DvdSubpictureAttributes* out) = 0;
  // Closed captions drawn over the picture from the video's caption data.
  virtual bool SetClosedCaptions(bool on) = 0;

  // Trick play: every half second a jump of rate x half a second in the
  // title (negative: back); 0 ends it.
  virtual void SetJumpRate(double rate) = 0;

  // An id of the disc (from its information files); empty when unknown.
  virtual std::string DiscId() = 0;
  // The layout of a title (from 1); false for a title the disc lacks.
  virtual bool TitleLayout(int title, DvdTitleLayout* out) = 0;
  virtual DvdState SaveState() = 0;
  virtual bool RestoreState(const DvdState& state) = 0;
};

}  // namespace solvan::media
