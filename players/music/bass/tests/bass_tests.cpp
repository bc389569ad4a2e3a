// The audio-library facade on generated media: the null output, WAV
// captures, a loopback radio server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "foundation/drive_map.h"
#include "platform/cdrom/testing.h"
#include "platform/loop/message_loop.h"
#include "platform/media/media.h"
#include "platform/media/testing.h"
#include "platform/ui/message_window.h"
#include "players/music/bass/bass.h"
#include "players/music/bass/testing/bass_testing.h"
#include "testing/temp_folder.h"

using solvan::bass::testing::CapturedLevel;
using solvan::bass::testing::NullDevice;
using solvan::bass::testing::TLoopbackRadio;
using solvan::loop::MessageLoop;

namespace {

constexpr uint32_t kEndMessage = 1912;
constexpr uint32_t kMetaMessage = 1913;

// One message as the window received it. user is the value given to BASS_ChannelSetSync, which
// lets a test tell whose sync fired.
struct Posted {
  uint32_t message;
  intptr_t user;
  bool on_loop_thread;
  std::chrono::steady_clock::time_point at;
};

// Gives each test a freshly initialised null output and a window that records what is posted to
// it. Generated sound files are shared between the tests, while posted_ and log_ start empty in
// each.
class BassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = std::make_unique<solvan::testing::TempFolder>("solvan-bass"); }
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    window_ = std::make_unique<solvan::ui::MessageWindow>([this](uint32_t message, uintptr_t, intptr_t l) {
      posted_.push_back({message, l, MessageLoop::Instance().IsLoopThread(), std::chrono::steady_clock::now()});
    });
    // Syncs are posted to this window, so it has to exist before the library is initialised with
    // its handle.
    ASSERT_TRUE(BASS_Init(NullDevice(), 44100, 0, window_->Handle(), nullptr)) << BASS_ErrorGetCode();
    solvan::bass::SetLog([this](const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    // The library goes first, while the window it posts to still exists. The log callback holds
    // this fixture's address, so it is taken away before the fixture ends.
    BASS_Free();
    solvan::bass::SetCaptureFolder("");
    solvan::bass::SetLog(nullptr);
    window_.reset();
  }

  static std::string Dir() { return std::filesystem::path(folder_->Path()).parent_path().string(); }

  // A 1 kHz sine of seconds in the format of extension, made once. MP3 files
  // carry their frame count in a header, as encoders write them.
  static std::string Sine(const std::string& extension, double seconds = 3) {
    // The encoder chain for each extension, with a muxer where the format needs a container. An
    // extension without an entry makes at() throw.
    static const std::map<std::string, std::string> encoders = {
        {"wav", "wavenc"}, {"flac", "flacenc"}, {"ogg", "vorbisenc ! oggmux"}, {"mp3", "lamemp3enc ! xingmux"},
        {"wma", "avenc_wmav2 ! asfmux"}};
    // The length is part of the name, cut to whole seconds: 3 gives sine-3.wav, and 3.5 would find
    // that same file. Use whole seconds, or two lengths will share one sound.
    const std::string path = Dir() + "/sine-" + std::to_string(static_cast<int>(seconds)) + "." + extension;
    if (!std::filesystem::exists(path)) {
      std::string error;
      EXPECT_TRUE(solvan::media::MakeTestSine(path, seconds, encoders.at(extension), &error)) << error;
    }
    return path;
  }

  // Runs the loop until count messages of kind arrived or a minute passed.
  bool WaitMessages(uint32_t kind, size_t count) {
    // Count covers the whole test, not just this wait. To wait for one more message, pass the
    // earlier count plus one, as Level does.
    return MessageLoop::Instance().RunUntil([&] { return Count(kind) >= count; }, 60000);
  }
  size_t Count(uint32_t kind) const {
    size_t n = 0;
    for (const Posted& p : posted_) n += p.message == kind;
    return n;
  }

  static inline std::unique_ptr<solvan::testing::TempFolder> folder_;
  std::unique_ptr<solvan::ui::MessageWindow> window_;
  std::vector<Posted> posted_;
  std::vector<std::string> log_;
};

TEST_F(BassTest, EveryFormatPlaysItsLengthAndEndsOnceOnTheUserInterfaceThread) {
  const char* formats[] = {"wav", "flac", "ogg", "mp3", "wma"};
  // The streams stay open until the end of the test, so that they can be played together and
  // matched against the messages.
  std::vector<HSTREAM> streams;
  for (const char* format : formats) {
    const std::string file = Sine(format);
    const HSTREAM h = BASS_StreamCreateFile(false, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u) << format << ": " << BASS_ErrorGetCode();
    // MP3 frames hold 1152 samples and the encoder adds its delay before the
    // sound: the last frame and the delay come on top.
    const double tolerance = std::string(format) == "mp3" ? 0.07 : 0.05;
    const uint64_t length = BASS_ChannelGetLength(h);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, length), 3.0, tolerance) << format;
    // A jump to half the length reads back there; then back to the start.
    ASSERT_TRUE(BASS_ChannelSetPosition(h, length / 2)) << format;
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h)), BASS_ChannelBytes2Seconds(h, length) / 2,
                0.1)
        << format;
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 0)) << format;
    // Set after the jumps, with the handle as user value, so that the end message names its
    // stream.
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, kEndMessage, h), 0u);
    streams.push_back(h);
  }
  // All five at once, each on its own pipeline into the null output.
  const auto start = std::chrono::steady_clock::now();
  for (HSTREAM h : streams) ASSERT_TRUE(BASS_ChannelPlay(h, false));
  ASSERT_TRUE(WaitMessages(kEndMessage, streams.size()));
  // Takes in whatever is still queued, so that a second end from one stream would show in the
  // count below.
  MessageLoop::Instance().RunPending();
  EXPECT_EQ(Count(kEndMessage), streams.size()) << "one end each";
  for (size_t i = 0; i < streams.size(); ++i) {
    // Indexing posted_ directly works because this test sets no syncs but the end ones.
    const Posted& p = posted_[i];
    EXPECT_TRUE(p.on_loop_thread);
    // The sound lasts 3 s; 200 ms are allowed for start-up and for formats that come out slightly
    // short. A null output that did not keep time would finish far earlier.
    EXPECT_GE(p.at - start, std::chrono::milliseconds(2800)) << "played faster than real time";
    EXPECT_NE(std::find(streams.begin(), streams.end(), static_cast<HSTREAM>(p.user)), streams.end());
  }
  for (HSTREAM h : streams) EXPECT_TRUE(BASS_StreamFree(h));
}

TEST_F(BassTest, PausesHoldThePosition) {
  const std::string file = Sine("ogg");
  const HSTREAM h = BASS_StreamCreateFile(false, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  const uint64_t length = BASS_ChannelGetLength(h);
  ASSERT_TRUE(BASS_ChannelSetPosition(h, length / 2));
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h)), 1.5, 0.1);
  // Twice the length would be 6 s into a 3 s sound: the jump is refused, and playback below still
  // starts from the middle.
  EXPECT_FALSE(BASS_ChannelSetPosition(h, length * 2));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
  ASSERT_TRUE(BASS_ChannelPlay(h, false));
  // Starts near 1.5 s, so passing 1.7 s proves that the position moves before the pause is tried.
  // The check after the pause asks for 1.6 s, which leaves 0.1 s for the position to read back a
  // little lower.
  MessageLoop::Instance().RunUntil([&] { return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h)) > 1.7; }, 10000);
  ASSERT_TRUE(BASS_ChannelPause(h));
  const double paused = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h));
  EXPECT_GT(paused, 1.6);
  // false asks to go on from the present position rather than restart.
  ASSERT_TRUE(BASS_ChannelPlay(h, false));
  // Waits for movement past the paused position; reading it straight after the call could still
  // give the old value.
  MessageLoop::Instance().RunUntil([&] { return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h)) > paused; },
                                   10000);
  const double resumed = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h));
  EXPECT_GE(resumed, paused);
  EXPECT_LT(resumed, paused + 1.0) << "resumed elsewhere than where it paused";
  EXPECT_TRUE(BASS_StreamFree(h));
}

TEST_F(BassTest, FailuresAnswerTheirCodes) {
  const std::string text = Dir() + "/not-music.mp3";
  std::ofstream(text) << "These are words, not sound.\n";
  EXPECT_EQ(BASS_StreamCreateFile(false, (Dir() + "/missing.mp3").c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  EXPECT_EQ(BASS_StreamCreateFile(false, text.c_str(), 0, 0, 0), 0u);
  // Either code will do: the text may be turned down as an unknown file or as an unusable format.
  EXPECT_TRUE(BASS_ErrorGetCode() == BASS_ERROR_FORMAT || BASS_ErrorGetCode() == BASS_ERROR_FILEFORM)
      << BASS_ErrorGetCode();
  // A number that no call in this test has handed out.
  EXPECT_FALSE(BASS_ChannelStop(0x7777777));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  // SetUp has already initialised the library, so a second call fails even though device 1 exists.
  EXPECT_FALSE(BASS_Init(1, 44100, 0, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  // From here the library is not initialised: a bad device number must leave it so, and opening a
  // perfectly good file must then fail for want of an output.
  ASSERT_TRUE(BASS_Free());
  EXPECT_FALSE(BASS_Init(99, 44100, 0, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  EXPECT_EQ(BASS_StreamCreateFile(false, Sine("wav").c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  // Back on the null output, so that the remaining answers are not just BASS_ERROR_INIT again.
  ASSERT_TRUE(BASS_Init(NullDevice(), 44100, 0, window_->Handle(), nullptr));
  // Windows Media addresses have no source here; add-on libraries no counterpart.
  EXPECT_EQ(BASS_WMA_StreamCreateFile(false, "mms://127.0.0.1/live", 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  EXPECT_EQ(BASS_PluginLoad("/any/addon.so", 0), 0u);
  EXPECT_EQ(BASS_GetVersion(), 0x00020002u);
}

TEST_F(BassTest, DeviceCaptionsFromTheDefaultToTheNullOutput) {
  ASSERT_TRUE(BASS_Free());  // captions are read afresh
  EXPECT_STREQ(BASS_GetDeviceDescription(1), "Default");
  const int last = NullDevice();
  // Numbers start at 1 with the default, the real outputs follow, and the null output closes the
  // list: with three outputs it is 5, with none it is 2.
  EXPECT_EQ(last, static_cast<int>(solvan::media::AudioOutputs().size()) + 2);
  EXPECT_STREQ(BASS_GetDeviceDescription(last), "No sound (silent)");
  EXPECT_EQ(BASS_GetDeviceDescription(0), nullptr);
  EXPECT_EQ(BASS_GetDeviceDescription(last + 1), nullptr);
  // The null output's number must also work as a device, not merely have a caption.
  ASSERT_TRUE(BASS_Init(last, 44100, 0, window_->Handle(), nullptr));
}

// Adds WAV captures to the fixture, so that a test can measure what was played. The base TearDown
// switches the capture folder off again.
class CaptureTest : public BassTest {
 protected:
  void SetUp() override {
    BassTest::SetUp();
    solvan::bass::SetCaptureFolder(Dir());
  }

  // The level of the 1 kHz sine through ten bands with gain at 1000 Hz and volume.
  double Level(float gain, int volume) {
    const std::string file = Sine("wav");
    const HSTREAM h = BASS_StreamCreateFile(false, file.c_str(), 0, 0, BASS_SAMPLE_FLOAT);
    EXPECT_NE(h, 0u);
    const float centres[] = {80, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
    for (float centre : centres) {
      const HFX fx = BASS_ChannelSetFX(h, BASS_FX_PARAMEQ, 1);
      EXPECT_NE(fx, 0u);
      // Centre, bandwidth in semitones, gain in dB. Nine bands stay flat, so a change in level
      // comes from the 1000 Hz band, right on the sine.
      const BASS_FXPARAMEQ p{centre, 18, centre == 1000 ? gain : 0};
      EXPECT_TRUE(BASS_FXSetParameters(fx, &p));
    }
    EXPECT_EQ(BASS_ChannelSetFX(h, BASS_FX_PARAMEQ, 1), 0u) << "an eleventh band";
    // -1 leaves the frequency and -101 the panning as they are; just the volume changes.
    EXPECT_TRUE(BASS_ChannelSetAttributes(h, -1, volume, -101));
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, kEndMessage, h);
    // Counted before playing, because earlier calls in the same test have left their end messages
    // in posted_.
    const size_t ends = Count(kEndMessage);
    EXPECT_TRUE(BASS_ChannelPlay(h, false));
    EXPECT_TRUE(WaitMessages(kEndMessage, ends + 1));
    // The capture is looked up by the stream's handle, so its name is fetched before the handle is
    // freed.
    const std::string capture = solvan::bass::CaptureFile(h);
    BASS_StreamFree(h);
    return CapturedLevel(capture);
  }
};

TEST_F(CaptureTest, VolumeAndEqualiserShapeTheOutput) {
  const double flat = Level(0, 100);
  EXPECT_GT(flat, -20);
  EXPECT_LT(Level(0, 0), -60) << "volume 0 is not silent";
  // Comparing with the flat run cancels the sine's own level. A gain of 12 dB is about four times
  // the amplitude, and 1.5 dB either way is accepted.
  EXPECT_NEAR(Level(12, 100) - flat, 12, 1.5);
  // Past the equaliser's range: held at its top, and said so.
  log_.clear();
  // Without the limit this would come out near 20 dB above the flat run, well outside the
  // tolerance. The log was emptied just before, so its first line belongs to this call.
  EXPECT_NEAR(Level(20, 100) - flat, 12, 1.5);
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.front().find("gain 20"), std::string::npos) << log_.front();
}

TEST_F(CaptureTest, ASampleLandsInItsOwnCaptureWhileTheStreamGoesOn) {
  // One second against the stream's three: the sound starts and ends while the stream is still
  // playing.
  const HSAMPLE sample = BASS_SampleLoad(false, Sine("wav", 1).c_str(), 0, 0, 1, 0);
  ASSERT_NE(sample, 0u) << BASS_ErrorGetCode();
  const HSTREAM stream = BASS_StreamCreateFile(false, Sine("ogg").c_str(), 0, 0, BASS_SAMPLE_FLOAT);
  ASSERT_NE(stream, 0u);
  BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, kEndMessage, stream);
  ASSERT_TRUE(BASS_ChannelPlay(stream, false));
  const HCHANNEL channel = BASS_SampleGetChannel(sample, false);
  ASSERT_NE(channel, 0u);
  EXPECT_EQ(BASS_SampleGetChannel(sample, false), channel) << "one playback of a sound at a time";
  // A sounds volume past the top is held at 100.
  EXPECT_TRUE(BASS_ChannelSetAttributes(channel, -1, 200, -101));
  BASS_ChannelSetSync(channel, BASS_SYNC_END, 0, kEndMessage, channel);
  ASSERT_TRUE(BASS_ChannelPlay(channel, false));
  // One end from the sound and one from the stream; both captures are complete before they are
  // measured.
  ASSERT_TRUE(WaitMessages(kEndMessage, 2));
  EXPECT_GT(CapturedLevel(solvan::bass::CaptureFile(channel)), -20);
  EXPECT_GT(CapturedLevel(solvan::bass::CaptureFile(stream)), -20);
  // Separate files show that the two were not mixed into one capture.
  EXPECT_NE(solvan::bass::CaptureFile(channel), solvan::bass::CaptureFile(stream));
  // Over 30 seconds, a sound is refused.
  EXPECT_EQ(BASS_SampleLoad(false, Sine("ogg", 31).c_str(), 0, 0, 1, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_MEM);
  BASS_StreamFree(stream);
}

TEST_F(BassTest, RadioTitlesArriveAsMetadataSyncs) {
  std::ifstream in(Sine("mp3"), std::ios::binary);
  std::stringstream mp3;
  mp3 << in.rdbuf();
  // The title follows the first 4096 bytes of sound, so the listener has to read that far before
  // it can report anything.
  TLoopbackRadio radio(mp3.str(), "StreamTitle='Night Train';StreamUrl='';");
  const std::string url = radio.Url();
  const HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_META, nullptr, nullptr);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ChannelGetLength(h), 0u) << "a radio stream has no length";
  // The user value can be 0 here, since there is just one stream and the message number tells the
  // kind.
  ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, kMetaMessage, 0), 0u);
  ASSERT_TRUE(BASS_ChannelPlay(h, false));
  EXPECT_TRUE(WaitMessages(kMetaMessage, 1));
  const char* tags = BASS_StreamGetTags(h, BASS_TAG_META);
  ASSERT_NE(tags, nullptr);
  // The station also sends an empty StreamUrl, which does not appear in the tags.
  EXPECT_STREQ(tags, "StreamTitle='Night Train';");
  // The tags are zero-terminated texts in a row, closed by an empty one. This title has 26
  // characters, so its own zero is at 26 and the closing one at 27.
  EXPECT_EQ(tags[std::strlen(tags) + 1], '\0') << "the series ends with an empty text";
  BASS_StreamFree(h);
}

TEST_F(BassTest, AnAddressThatNeverAnswersFailsLaterWithANetworkCode) {
  httplib::Server srv;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Accepts the request and then holds back the answer. The 30 seconds are a last resort, so that
  // a failed test cannot hang the server forever.
  srv.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lk(m);
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return release; });
    res.set_content("", "audio/mpeg");
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread server([&] { srv.listen_after_bind(); });
  // The library gives up after 1000 ms, long before the handler's 30 seconds, so the timeout is
  // what ends the stream.
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
  // The server has not answered when the call returns, and the stream exists:
  // the failure can only come later.
  const HSTREAM h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  BASS_ChannelSetSync(h, BASS_SYNC_END, 0, kEndMessage, h);
  // Playing is accepted while the connection is still pending; the failure arrives afterwards as
  // an ordinary end message.
  EXPECT_TRUE(BASS_ChannelPlay(h, false));
  EXPECT_TRUE(WaitMessages(kEndMessage, 1)) << "the failure did not end the stream";
  // Once the connection has failed, the handle stays valid but playing it is refused, with the
  // network error as the reason.
  EXPECT_FALSE(BASS_ChannelPlay(h, false));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NONET);
  BASS_StreamFree(h);
  {
    // The handler uses m, cv and release from this stack frame. It is woken first, then the server
    // is stopped and its thread joined, all before those variables go.
    std::lock_guard<std::mutex> lk(m);
    release = true;
  }
  cv.notify_all();
  srv.stop();
  server.join();
}

// Two images stood in as drives "E" (audio) and "F" (a data track first).
class CdTest : public BassTest {
 protected:
  void SetUp() override {
    BassTest::SetUp();
    // The numbers are track starts in CD frames, 75 to the second, then the end of the disc: the
    // second track runs from 300 to 526, which is 226 frames or about 3.01 s.
    const std::string audio = solvan::cdrom::WriteTestImage(Dir(), "audio", {{0}, {300}, {526}}, 901);
    const std::string data = solvan::cdrom::WriteTestImage(Dir(), "data", {{0, false}, {300}}, 600);
    ASSERT_FALSE(audio.empty());
    ASSERT_FALSE(data.empty());
    // Pairs of letter and image path joined by semicolons; their order gives the drive numbers, E
    // as 0 and F as 1.
    setenv(solvan::files::kDriveImagesVariable, ("E=" + audio + ";F=" + data).c_str(), 1);
  }
  void TearDown() override {
    // The drives are released while the variable still names their images and before the base
    // class frees the library.
    for (uint32_t drive : {0u, 1u}) BASS_CD_Release(drive);
    unsetenv(solvan::files::kDriveImagesVariable);
    BassTest::TearDown();
  }
};

TEST_F(CdTest, DrivesTracksAndTheQueryText) {
  // Letters count from A as 0, so E is 4 and F is 5.
  EXPECT_EQ(BASS_CD_GetDriveLetter(0), 4);
  EXPECT_EQ(BASS_CD_GetDriveLetter(1), 5);
  EXPECT_EQ(BASS_CD_GetDriveLetter(2), -1);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  ASSERT_TRUE(BASS_CD_IsReady(0));
  EXPECT_EQ(BASS_CD_GetTracks(0), 3);
  // Tracks count from 0 here: 226 frames of 2352 bytes make 531552.
  EXPECT_EQ(BASS_CD_GetTrackLength(0, 1), 531552u);
  // Three tracks are numbered 0 to 2, so 3 is the first one past the end. The failure value -1
  // comes back as the largest unsigned number.
  EXPECT_EQ(BASS_CD_GetTrackLength(0, 3), static_cast<uint32_t>(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_CDTRACK);
  // Disc id, track count, track starts and length in seconds. Starts include the 150-frame
  // lead-in: 0, 300 and 526 become 150, 450 and 676, and 901 + 150 frames make 14 s. In the id, 11
  // hex is the digit sum of the starting seconds 2, 6 and 9, 0c is 14 - 2 seconds, and 03 the
  // tracks.
  EXPECT_STREQ(BASS_CD_GetID(0, BASS_CDID_CDDB), "11000c03 3 150 450 676 14");
  // A first track that is not audio.
  EXPECT_EQ(BASS_CD_GetTrackLength(1, 0), static_cast<uint32_t>(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAUDIO);
  EXPECT_EQ(BASS_CD_StreamCreate(1, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAUDIO);
  // Without an optical drive, no letter.
  setenv(solvan::files::kDriveImagesVariable, "", 1);
  EXPECT_EQ(BASS_CD_GetDriveLetter(0), -1);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

TEST_F(CdTest, ATrackPlaysItsLength) {
  solvan::bass::SetCaptureFolder(Dir());
  // The second track of drive E, frames 300 to 525.
  const HSTREAM h = BASS_CD_StreamCreate(0, 1, BASS_SAMPLE_FLOAT);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h)), 226.0 / 75, 0.001);
  BASS_ChannelSetSync(h, BASS_SYNC_END, 0, kEndMessage, h);
  ASSERT_TRUE(BASS_ChannelPlay(h, false));
  ASSERT_TRUE(WaitMessages(kEndMessage, 1));
  const std::string capture = solvan::bass::CaptureFile(h);
  BASS_StreamFree(h);
  // The capture holds 3.013 s of float stereo after its header.
  const auto bytes = std::filesystem::file_size(capture);
  // A second takes 44100 frames of two 4-byte samples, 352800 bytes, so 226 / 75 s make 1063104
  // bytes. The tolerance of 0.01 s is 3528 bytes, which leaves room for the header.
  EXPECT_NEAR(static_cast<double>(bytes) / (44100 * 8), 226.0 / 75, 0.01);
}

}  // namespace
