#pragma once
// The audio-library calls the music engine is written against, as a facade
// of ours over the media layer's audio streams (and, for CDs, the CD layer
// over the drive map).
//
// Positions and lengths are bytes of 44.1 kHz stereo float (352,800 a
// second); CD track lengths count the CD's own 176,400. Output devices: 1
// the system default, then the sound outputs in the system's order, then the
// null output (plays in real time into nothing). Notifications of syncs are
// window messages posted to the window given to BASS_Init, delivered on the
// user-interface thread with the sync's data as the first parameter (always
// 0 here) and its user value as the second.
//
// Threading: callable from any thread; BASS_ErrorGetCode answers the last
// failure of the calling thread.

#include <cstdint>
#include <functional>
#include <string>

using HSTREAM = uint32_t;
using HSAMPLE = uint32_t;
using HCHANNEL = uint32_t;
using HSYNC = uint32_t;
using HFX = uint32_t;
using HPLUGIN = uint32_t;

// Error codes (BASS_ErrorGetCode).
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;
inline constexpr int BASS_ERROR_FILEOPEN = 2;
inline constexpr int BASS_ERROR_DRIVER = 3;
inline constexpr int BASS_ERROR_HANDLE = 5;
inline constexpr int BASS_ERROR_FORMAT = 6;
inline constexpr int BASS_ERROR_POSITION = 7;
inline constexpr int BASS_ERROR_INIT = 8;
inline constexpr int BASS_ERROR_START = 9;
inline constexpr int BASS_ERROR_NOCD = 12;
inline constexpr int BASS_ERROR_CDTRACK = 13;
inline constexpr int BASS_ERROR_ALREADY = 14;
inline constexpr int BASS_ERROR_NOTAUDIO = 17;
inline constexpr int BASS_ERROR_ILLTYPE = 19;
inline constexpr int BASS_ERROR_ILLPARAM = 20;
inline constexpr int BASS_ERROR_DEVICE = 23;
inline constexpr int BASS_ERROR_NOPLAY = 24;
inline constexpr int BASS_ERROR_NONET = 32;
inline constexpr int BASS_ERROR_NOFX = 34;
inline constexpr int BASS_ERROR_NOTAVAIL = 37;
inline constexpr int BASS_ERROR_DECODE = 38;
inline constexpr int BASS_ERROR_TIMEOUT = 40;
inline constexpr int BASS_ERROR_FILEFORM = 41;
inline constexpr int BASS_ERROR_UNKNOWN = -1;

inline constexpr uint32_t BASS_SAMPLE_FLOAT = 0x100;
inline constexpr uint32_t BASS_STREAM_META = 0x800000;
inline constexpr uint32_t BASS_UNICODE = 0x80000000;
inline constexpr uint32_t BASS_SYNC_END = 0x20000002;   // message sync at the end
inline constexpr uint32_t BASS_SYNC_META = 0x20000004;  // message sync at a new title
inline constexpr uint32_t BASS_TAG_META = 5;
inline constexpr uint32_t BASS_FX_PARAMEQ = 7;
inline constexpr uint32_t BASS_CONFIG_BUFFER = 0;
inline constexpr uint32_t BASS_CONFIG_NET_TIMEOUT = 11;

struct BASS_FXPARAMEQ {
  float fCenter;     // Hz
  float fBandwidth;  // semitones
  float fGain;       // dB
};

// Called with the data of an address being read; never called here.
using DOWNLOADPROC = void(const void* buffer, uint32_t length, void* user);

uint32_t BASS_GetVersion();
// The caption of output device 1, 2, ...; null after the last.
const char* BASS_GetDeviceDescription(int device);
// Add-on libraries have no counterpart: loads nothing, answers 0.
HPLUGIN BASS_PluginLoad(const char* file, uint32_t flags);
bool BASS_PluginFree(HPLUGIN handle);
bool BASS_Init(int device, uint32_t freq, uint32_t flags, uint32_t window, const void* clsid);
bool BASS_Free();
// BASS_CONFIG_BUFFER: the output's buffer in ms; BASS_CONFIG_NET_TIMEOUT: how
// long an address may take to answer, in ms. Answers the value set, else -1.
uint32_t BASS_SetConfig(uint32_t option, uint32_t value);
int BASS_ErrorGetCode();

HSTREAM BASS_StreamCreate(uint32_t freq, uint32_t chans, uint32_t flags, void* proc, void* user);
// file: UTF-8, or UTF-16 with BASS_UNICODE; mem, offset and length unused.
HSTREAM BASS_StreamCreateFile(bool mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags);
// Returns at once; a failure to connect comes later: the stream ends (its
// end syncs) and its calls fail with a network code.
HSTREAM BASS_StreamCreateURL(const char* url, uint32_t offset, uint32_t flags, DOWNLOADPROC* proc, void* user);
HSTREAM BASS_WMA_StreamCreateFile(bool mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags);
bool BASS_StreamFree(HSTREAM handle);
// BASS_TAG_META: "StreamTitle='<title>';" of the last title, as texts each
// ending with a NUL and the series with an empty one; null without a title.
const char* BASS_StreamGetTags(HSTREAM handle, uint32_t tags);

HSYNC BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, uint32_t message, uintptr_t user);
bool BASS_ChannelRemoveSync(uint32_t handle, HSYNC sync);
// BASS_FX_PARAMEQ: the stream's next equaliser band, ten in all.
HFX BASS_ChannelSetFX(uint32_t handle, uint32_t type, int priority);
bool BASS_FXSetParameters(HFX handle, const void* params);
bool BASS_FXGetParameters(HFX handle, void* params);
bool BASS_ChannelPlay(uint32_t handle, bool restart);
bool BASS_ChannelPause(uint32_t handle);
bool BASS_ChannelStop(uint32_t handle);
// volume 0..100 (held within; -1 keeps it); freq and pan are not used.
bool BASS_ChannelSetAttributes(uint32_t handle, int freq, int volume, int pan);
uint64_t BASS_ChannelGetLength(uint32_t handle);
uint64_t BASS_ChannelGetPosition(uint32_t handle);
bool BASS_ChannelSetPosition(uint32_t handle, uint64_t position);
double BASS_ChannelBytes2Seconds(uint32_t handle, uint64_t position);

// Decodes the whole file once; a sound longer than 30 seconds fails with
// BASS_ERROR_MEM.
HSAMPLE BASS_SampleLoad(bool mem, const void* file, uint64_t offset, uint32_t length, uint32_t max, uint32_t flags);
// A sound's one channel: playing it again starts it afresh.
HCHANNEL BASS_SampleGetChannel(HSAMPLE handle, bool onlynew);

// Audio CDs: drive indexes are positions in the drive map, letters numbers
// (0 = "A"). A drive without a disc fails with BASS_ERROR_NOCD, a track
// that is not audio with BASS_ERROR_NOTAUDIO.
inline constexpr uint32_t BASS_CDID_CDDB = 2;
int BASS_CD_GetDriveLetter(uint32_t drive);
bool BASS_CD_IsReady(uint32_t drive);
int BASS_CD_GetTracks(uint32_t drive);
// Bytes of the CD's own 16-bit stereo: 2352 a sector, 176,400 a second.
uint32_t BASS_CD_GetTrackLength(uint32_t drive, uint32_t track);
// BASS_CDID_CDDB: the CDDB query text.
const char* BASS_CD_GetID(uint32_t drive, uint32_t id);
bool BASS_CD_Release(uint32_t drive);
// track: from 0.
HSTREAM BASS_CD_StreamCreate(uint32_t drive, uint32_t track, uint32_t flags);

namespace solvan::bass {

// Where the facade writes its lines (equaliser gains held within range).
void SetLog(std::function<void(const std::string&)> log);
// Tests: each channel made from now on is written to "<folder>/channel-<handle>.wav"
// instead of played; empty ends it.
void SetCaptureFolder(const std::string& folder);
std::string CaptureFile(uint32_t handle);

}  // namespace solvan::bass
