// The video screen service's starts, stops and resume question, on the
// screens "VideoPanel" and "Resume-dialog".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/screens.h"
#include "players/screens/video_screen/tests/video_screen_fixture.h"

using namespace video_screen_testing;

namespace {

// ---- Starts ----

TEST_F(VideoScreenTest, AFileStartsInThePanelWithItsValues) {
  // OpenScreens copies the values of this message into the panel's data, and "video.add-to-queue"
  // is sent as a copy of that data. That is how the name and the "playing" mark reach the queue.
  host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}, {"name", Variant("Holiday")}});
  ASSERT_TRUE(Shown(Panel()));
  // The whole journal is compared in order, so one message more, fewer or out of place fails here.
  EXPECT_EQ(Subjects(), kFileStart);
  const Message window = SentOf("video.set-window").at(0);
  EXPECT_EQ(window.Value("handle"), "0");  // headless: the player draws into its frame sink
  EXPECT_EQ(window.Value("hdc"), "0");
  const Message add = SentOf("video.add-to-queue").at(0);
  EXPECT_EQ(add.Value("file"), "a.avi");
  EXPECT_EQ(add.Value("name"), "Holiday");
  EXPECT_EQ(add.Value("playing"), "file");
  // Queue positions count from 1, and a freshly loaded service stands at 1.
  EXPECT_EQ(SentOf("video.set-queue-position").at(0).Value("position"), "1");
  EXPECT_EQ(Data(Panel(), "playing"), "file");
}

TEST_F(VideoScreenTest, StartsByWhatTheyAskFor) {
  // The folder has to exist on disk: a path without ".ifo" in it passes for a DVD when it is a
  // directory. The IFO file is known by its name, so its contents do not matter.
  TempFolder disc("solvan-video-screen-disc");
  const std::string video_ts = disc.Path() + "VIDEO_TS";
  std::filesystem::create_directories(video_ts);
  std::ofstream(video_ts + "/VIDEO_TS.IFO") << "ifo";
  const std::string ifo = video_ts + "/VIDEO_TS.IFO";
  struct Case {
    const char* name;
    const char* subject;
    std::string file;
    Strings queued;  // "file" of each add-to-queue
    Strings dvds;    // "path" of each play-dvd
  };
  // "|a.avi||b.avi|" falls into an empty part, "a.avi", an empty part, "b.avi" and an empty part,
  // of which two are queued. In the last row "y.avi" is dropped because a DVD list keeps the parts
  // that name a video_ts.ifo.
  const Case cases[] = {
      {"two names between bars, an empty part skipped", "standard-action.video.play-file", "|a.avi||b.avi|",
       {"a.avi", "b.avi"}, {}},
      {"a VIDEO_TS.IFO file", "standard-action.video.play-file", ifo, {}, {ifo}},
      {"an existing VIDEO_TS folder", "standard-action.video.play-file", video_ts, {}, {video_ts}},
      {"a DVD list keeps the discs and their letter case", "standard-action.video.play-dvd",
       "|X/VIDEO_TS.IFO|y.avi|", {}, {"X/VIDEO_TS.IFO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row: the journal starts empty and the queue position is back at 1.
    Start();
    host->Send(c.subject, {{"file", Variant(c.file)}});
    Strings queued, dvds;
    for (const Message& m : SentOf("video.add-to-queue")) queued.push_back(m.Value("file"));
    for (const Message& m : SentOf("video.play-dvd")) dvds.push_back(m.Value("path"));
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(dvds, c.dvds);
    // The queue is cleared once per start, however many parts the list has.
    EXPECT_EQ(SentOf("video.clear-queue").size(), 1u);
    const Strings subjects = Subjects();
    ASSERT_FALSE(subjects.empty());
    EXPECT_EQ(subjects.front(), "tv.stop");
    // A file plays its queue; a DVD plays by itself.
    EXPECT_EQ(SentOf("video.play").size(), c.dvds.empty() ? 1u : 0u);
    EXPECT_EQ(SentOf("video.set-queue-position").back().Value("position"), "1");
  }
}

TEST_F(VideoScreenTest, NowPlayingPlaysTheQueueAsItIs) {
  // The expected order has no "video.clear-queue" and no "video.add-to-queue", because the
  // player's queue is taken as it stands.
  host->Send("video.now-playing", {{"auto-resume", Variant(false)}});
  ASSERT_TRUE(Shown(Panel()));
  EXPECT_EQ(Subjects(), (Strings{"tv.stop", "video.set-window-bounds", "music.stop", "video.set-window",
                                 "video.set-window-bounds", "video.set-queue-position", "video.play",
                                 "video.set-window-bounds"}));
  EXPECT_EQ(Data(Panel(), "playing"), "now-playing");
}

TEST_F(VideoScreenTest, ShutdownMusicFramesThePlayback) {
  // This replaces the host that SetUp() made, since the setting has to be there when the service
  // loads.
  Start({{"shutdown-music", "True"}});
  host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
  Strings subjects = Subjects();
  ASSERT_GE(subjects.size(), 2u);
  EXPECT_EQ(subjects[0], "music.shutdown");
  EXPECT_EQ(subjects[1], "tv.stop");
  host->ClearSent();
  VARIANT_BOOL closed = VARIANT_FALSE;
  // The service learns of the closing from a "screen.close" message, so Deliver() must run before
  // its answers can be read. "music.start" is the last of them, after the stop.
  OleCheck(Panel()->Close(VARIANT_TRUE, &closed));
  host->Deliver();
  subjects = Subjects();
  ASSERT_FALSE(subjects.empty());
  EXPECT_EQ(subjects.back(), "music.start");
}

TEST_F(VideoScreenTest, APlayFileWithoutFileOnlyMakesTheScreen) {
  host->Send("standard-action.video.play-file", {{"name", Variant("nothing")}});
  // The screens are made before the file is looked for. Without one the start ends there: the
  // panel exists, is not shown, and nothing is sent.
  ASSERT_TRUE(Panel());
  EXPECT_FALSE(Shown(Panel()));
  EXPECT_EQ(Subjects(), Strings{});
}

// ---- Closing ----

TEST_F(VideoScreenTest, ClosingStopsAndClearsAsTheSettingSays) {
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear);
    Start({{"clear-playlist", clear ? "True" : "False"}});
    host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
    // Drops the messages of the start, so that what follows compares the closing alone.
    host->ClearSent();
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(Panel()->Close(VARIANT_TRUE, &closed));
    host->Deliver();
    // "datafeed.remove" is how the withdrawal of the "video.time" feed appears in the journal.
    const Strings stop = {"video.show-window", "datafeed.remove", "video.stop"};
    Strings expected = stop;
    if (clear) expected.insert(expected.end(), {"video.clear-queue", "media-module.refresh"});
    EXPECT_EQ(Subjects(), expected);
    EXPECT_EQ(SentOf("video.show-window").at(0).Value("show"), "False");
    EXPECT_EQ(SentOf("datafeed.remove").at(0).Value("data-subject"), "video.time");
  }
}

TEST_F(VideoScreenTest, BackStopsAndClosesThePanel) {
  host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
  ASSERT_TRUE(Shown(Panel()));
  host->ClearSent();
  host->Command("BACK");
  EXPECT_FALSE(Shown(Panel()));
  // The stop is sent from the panel's "screen.close", so closing the panel is enough to end
  // playback.
  EXPECT_FALSE(SentOf("video.stop").empty());
}

// ---- The resume question ----

TEST_F(VideoScreenTest, TheQuestionSaysWhatWouldResume) {
  struct Case {
    const char* name;
    ResumePoint point;
    std::string caption;
    std::string yes_state, no_state;
  };
  // A time of -1 marks a missing file and a part of "-1" means no part. 3725 seconds are 1 hour, 2
  // minutes and 5 seconds, and "59.9" arrives as text and is cut to 59, not rounded to a minute.
  const Case cases[] = {
      {"a DVD", {Variant(true), Variant(int32_t{0}), "1234", "", "-1"},
       "Do you want to resume this DVD at your last bookmark?", "resume-yes", "resume-no"},
      {"a missing file", {Variant(false), Variant(int32_t{-1}), "/videos/gone.avi", "", "-1"},
       "File \"gone.avi\" does not exist.  If this file is backed up on a DVD or CD you can put the disc in at this "
       "point or just Cancel.",
       "try-again", "cancel-file"},
      {"a part of a named file", {Variant(false), Variant(int32_t{3725}), "/videos/a.avi", "Holiday", "2"},
       "Do you want to resume playback of this file, \"Holiday (Part 2)\" at time 1:02:05?", "resume-yes",
       "resume-no"},
      {"a file by its name, seconds truncated", {Variant(false), Variant("59.9"), "/videos/b.avi", "", "-1"},
       "Do you want to resume playback of this file, \"b.avi\" at time 0:00:59?", "resume-yes", "resume-no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    ScriptResume(c.point);
    host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
    ASSERT_TRUE(Shown(Dialog()));
    EXPECT_EQ(Data(Dialog(), "resume-caption"), c.caption);
    // The dialog has the same two buttons in each row. For a missing file their states change, and
    // the state is what Answer later reads.
    EXPECT_EQ(State(Dialog(), "resume-yes"), c.yes_state);
    EXPECT_EQ(State(Dialog(), "resume-no"), c.no_state);
    const Strings subjects = Subjects();
    EXPECT_EQ(subjects.back(), "video.pause");
  }
}

TEST_F(VideoScreenTest, AnswersDriveThePlayer) {
  struct Case {
    const char* name;
    ResumePoint point;
    const char* command;  // the remote's keys that answer, from the first button
    Strings after;        // what the service sends after the pause
  };
  // The first button resumes or tries again, so an empty command presses it straight away and
  // "RIGHT" goes to the second. Part 2 differs from the current position 1, which adds
  // "video.set-queue-position" to that row.
  const Case cases[] = {
      {"start over", {}, "RIGHT", {"video.play", "video.set-window-bounds"}},
      {"resume another part",
       {Variant(false), Variant(int32_t{3725}), "/videos/a.avi", "", "2"},
       "",
       {"video.play", "video.set-queue-position", "video.set-time", "video.set-window-bounds"}},
      {"resume a DVD",
       {Variant(true), Variant(int32_t{0}), "1234", "", "-1"},
       "",
       {"video.play", "video.resume-dvd-state", "video.set-window-bounds"}},
      {"try a missing file again", {Variant(false), Variant(int32_t{-1}), "/videos/gone.avi", "", "-1"}, "",
       {"video.play", "video.set-window-bounds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    ScriptResume(c.point);
    host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
    ASSERT_TRUE(Shown(Dialog()));
    // The pause has gone out by now. Clearing here leaves the journal with the messages that the
    // answer causes.
    host->ClearSent();
    if (*c.command) host->Command(c.command);
    host->Command("SELECT");
    EXPECT_FALSE(Shown(Dialog()));
    EXPECT_TRUE(Shown(Panel()));
    EXPECT_EQ(Subjects(), c.after);
    // The resume point is in seconds and the player is told milliseconds: 3725 * 1000 = 3725000.
    if (c.point.part == "2") {
      const Message position = SentOf("video.set-queue-position").at(0);
      EXPECT_EQ(position.Value("position"), "2");
      EXPECT_EQ(position.Value("noresume"), "True");
      EXPECT_EQ(SentOf("video.set-time").at(0).Value("time"), "3725000");
    }
    // For a DVD the "file" of the resume point holds the disc's identifier, which goes back to the
    // player as "DiscID".
    if (VariantToString(c.point.dvd) == "True") {
      EXPECT_EQ(SentOf("video.resume-dvd-state").at(0).Value("DiscID"), "1234");
    }
  }
}

TEST_F(VideoScreenTest, CancellingAMissingFileClosesTheScreens) {
  ScriptResume({Variant(false), Variant(int32_t{-1}), "/videos/gone.avi", "", "-1"});
  host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
  ASSERT_TRUE(Shown(Dialog()));
  // For a missing file the second button's state is "cancel-file".
  host->Command("RIGHT");
  host->Command("SELECT");
  EXPECT_FALSE(Shown(Dialog()));
  EXPECT_FALSE(Shown(Panel()));
  // The service sends no stop on the cancel itself. It comes from the panel's closing.
  EXPECT_FALSE(SentOf("video.stop").empty());
}

TEST_F(VideoScreenTest, AutoResumeAnswersItselfThroughTheSystemPlugin) {
  ScriptResume({Variant(false), Variant(int32_t{3725}), "/videos/a.avi", "", "-1"});
  host->Send("video.now-playing", {{"auto-resume", Variant(true)}});
  // The automatic answer leaves AskResume before the pop-up is made, so there is no dialog at all,
  // not merely a hidden one.
  EXPECT_FALSE(Dialog());
  const std::vector<Message> automatic = SentOf("video.event.resume-automatically");
  ASSERT_EQ(automatic.size(), 1u);
  // The message is sent to the system plug-in, which the journal shows as target 1, and the
  // service then receives it back.
  EXPECT_EQ(automatic[0].target, 1);
  EXPECT_EQ(automatic[0].Value("resume"), "resume-yes");
  const Strings subjects = Subjects();
  // Received back and answered: play on at the point.
  EXPECT_EQ(Strings(subjects.end() - 3, subjects.end()),
            (Strings{"video.play", "video.set-time", "video.set-window-bounds"}));
  // Playback is not held up, since there is nobody to wait for.
  EXPECT_TRUE(SentOf("video.pause").empty());
}

TEST_F(VideoScreenTest, WithoutAutoResumeNowPlayingAsks) {
  ScriptResume({Variant(false), Variant(int32_t{3725}), "/videos/a.avi", "", "-1"});
  // An explicit False is what turns the automatic answer off. A start that leaves the value out
  // would resume by itself.
  host->Send("video.now-playing", {{"auto-resume", Variant(false)}});
  EXPECT_TRUE(Shown(Dialog()));
  EXPECT_TRUE(SentOf("video.event.resume-automatically").empty());
}

// ---- Mends ----

// An answer with no question asked has nothing to resume.
TEST_F(VideoScreenTest, AnAnswerWithoutAQuestionOnlyPlays) {
  host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
  host->ClearSent();
  // No resume point was reported, so even "resume-yes" leads to a plain "video.play", with no time
  // and no bounds after it.
  host->Send("video.event.resume-automatically", {{"resume", Variant("resume-yes")}}, true);
  EXPECT_EQ(Subjects(), Strings{"video.play"});
}

// The host has shut down: the player's late reports touch nothing.
TEST_F(VideoScreenTest, AfterSystemClosingEventsAreIgnored) {
  host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
  // On this message the service gives up its screens and its hold on the host. Later messages end
  // at the first check in HandleMessage.
  host->Send("plugin.system-closing");
  host->ClearSent();
  host->Send("video.event.resume-video", {{"file", Variant("a.avi")}, {"time", Variant(int32_t{10})},
                                          {"dvd", Variant(false)}, {"part-id", Variant("-1")}}, true);
  host->Send("video.event.resume-automatically", {{"resume", Variant("resume-yes")}}, true);
  // A new start is ignored as well, not just the player's reports.
  host->Send("standard-action.video.play-file", {{"file", Variant("b.avi")}}, true);
  EXPECT_EQ(Subjects(), Strings{});
}

TEST_F(VideoScreenTest, TheDefaultsClearThePlaylistAndLeaveTheMusic) {
  // The settings were asked for at the load; the defaults apply.
  host->Send("standard-action.video.play-file", {{"file", Variant("a.avi")}});
  // SetUp() started the service without settings, so this closing shows the defaults of its
  // property table.
  host->ClearSent();
  VARIANT_BOOL closed = VARIANT_FALSE;
  OleCheck(Panel()->Close(VARIANT_TRUE, &closed));
  host->Deliver();
  EXPECT_FALSE(SentOf("media-module.refresh").empty());  // "clear-playlist" on by default
  EXPECT_TRUE(SentOf("music.start").empty());           // "shutdown-music" off by default
}

}  // namespace
