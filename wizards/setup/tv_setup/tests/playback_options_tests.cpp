// The TV setup wizard's playback and recording pages through the real
// runner and the scripted host: configuration files written here, the
// options read from them and written back, the real GStreamer registry's
// decoders, and the folders read back as the tuner service reads them.
#include <map>
#include <optional>

#include "foundation/loggers.h"
#include "foundation/text_utils.h"
#include "platform/media/media.h"
#include "tv/player/graph/sbe_tv_player.h"
#include "tv/tuner/service/recording_folders.h"
#include "wizards/setup/tv_setup/tests/tv_setup_wizard_test.h"

namespace {

using solvan::testing::TShownProperty;
using TChoice = std::pair<std::string, std::string>;

// Ids by which the tests write and look up plug-in elements. A save puts the service mode into the
// service, the schedules and the listings, the folders into the service alone, and the decoders
// and the display type into the player.
constexpr char kServiceId[] = "{FC34E51C-8703-47D9-925B-627B8F2062BA}";
constexpr char kPlayerId[] = "{803BC870-C3AB-4812-95ED-79FCC79EFCA7}";
constexpr char kSchedulesId[] = "{BF713D65-4126-413B-B411-8CD5C38B1DC7}";
constexpr char kListingsId[] = "{0E4E8D52-41E9-4EE3-97F2-F6735E621369}";
// Each serves as the caption to choose and as the caption expected to be selected. The first is
// saved as service-enabled and service-mode "True", the second as "False".
const std::string kBackground = "Record TV programs in the background";
const std::string kWhileOpen = "Record TV programs only when Orvel! Hearth for TV is open";

// A property as (name, text); a text of nullopt writes the element empty.
using TProperty = std::pair<std::string, std::optional<std::string>>;

// Names and texts go in unescaped, so they must already be valid XML. {"a", "1"} gives an element
// with the content 1, {"a", nullopt} a self-closing one, which the wizard has to read as an empty
// text.
std::string PropertiesText(const std::vector<TProperty>& properties) {
  std::string text = "<plugin-properties>";
  for (const auto& [name, value] : properties)
    text += value ? "<plugin-property name=\"" + name + "\">" + *value + "</plugin-property>"
                  : "<plugin-property name=\"" + name + "\"/>";
  return text + "</plugin-properties>";
}

std::string Plugin(const std::string& id, const std::vector<TProperty>& properties) {
  return "<plugin plugin-id=\"" + id + "\">" + PropertiesText(properties) + "</plugin>";
}

// A configuration with the general settings (none: no "general" element)
// and the plug-in elements.
std::string Configuration(const std::optional<std::vector<TProperty>>& general, const Strings& plugins) {
  // The theme is a setting these pages do not offer. A test looks for it after a save to see that
  // the rest of the file is kept.
  std::string text = "<?xml version=\"1.0\"?>\n<configuration><theme>{T}</theme>";
  if (general) text += "<general>" + PropertiesText(*general) + "</general>";
  text += "<plugins>";
  for (const std::string& p : plugins) text += p;
  return text + "</plugins></configuration>";
}

// Each plug-in element by its id ("enabled=..." first when it has the
// attribute, then "name=value" per property) and the general settings under
// "general".
std::map<std::string, Strings> SavedOptions(const std::string& file) {
  // Properties keep their order in the file and repeated names stay repeated, so a comparison
  // notices a moved, lost or doubled property. A file that cannot be parsed gives an empty map.
  std::map<std::string, Strings> out;
  xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (doc == nullptr) return out;
  auto named = [](xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
  };
  auto properties = [&](xmlNode* owner, Strings& into) {
    for (xmlNode* list = owner->children; list; list = list->next)
      if (named(list, "plugin-properties"))
        for (xmlNode* p = list->children; p; p = p->next)
          if (named(p, "plugin-property")) {
            // libxml2 allocates the content for the caller, so it is copied into the string and
            // then freed. An element without text comes out as "name=".
            xmlChar* text = xmlNodeGetContent(p);
            into.push_back(Attribute(p, "name") + "=" + (text ? reinterpret_cast<const char*>(text) : ""));
            xmlFree(text);
          }
  };
  for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
    // operator[] makes the entry as soon as the element is seen, so an element without properties
    // appears with an empty list and an absent one not at all.
    if (named(n, "general")) properties(n, out["general"]);
    if (!named(n, "plugins")) continue;
    for (xmlNode* plugin = n->children; plugin; plugin = plugin->next) {
      if (!named(plugin, "plugin")) continue;
      Strings& entry = out[Attribute(plugin, "plugin-id")];
      if (xmlHasProp(plugin, reinterpret_cast<const xmlChar*>("enabled")))
        entry.push_back("enabled=" + Attribute(plugin, "enabled"));
      properties(plugin, entry);
    }
  }
  xmlFreeDoc(doc);
  return out;
}

class PlaybackOptionsTest : public TvSetupWizardTest {
 protected:
  void SetUp() override {
    TvSetupWizardTest::SetUp();
    // The phase wants a card to exist.
    AddFileTuners({"a"});
    WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  }
  std::string OptionsFile() const { return data_ + "configuration.xml"; }
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // wizard reads it. Opening it truncates a file from an earlier round.
  void WriteOptions(const std::string& text) const { std::ofstream(OptionsFile()) << text; }

  void ToPlayback() {
    Start();
    ChooseNext(kPlayback);
    ASSERT_EQ(Name(), "config-tv-player");
  }
  // Through the three pages: the picks ("pick ..." lines), the folders typed
  // (nullopt: as shown) and the recording choice.
  void Choose(const std::string& picks, const std::optional<std::string>& folders, const std::string& recording) {
    // A pick line has to bring its own line break, because "next" is appended directly: "pick
    // video-renderer=VMR9\n" gives two commands, an empty text just "next".
    ToPlayback();
    Run(picks + "next");
    ASSERT_EQ(Name(), "config-record-directories");
    Run((folders ? "type " + *folders + "\n" : std::string()) + "next");
    ASSERT_EQ(Name(), "config-run-in-service");
    // The save happens on this last Next. The page reached is not checked here, since it may be
    // "save-plugin-config" or "error-step"; the callers look at it themselves.
    ChooseNext(recording);
  }
};

TEST_F(PlaybackOptionsTest, WithoutAConfigurationTheDefaultsShowAndSavingFails) {
  ToPlayback();
  EXPECT_EQ(Shown().Title, "Choose TV playback settings");
  EXPECT_EQ(Shown().Type, WizardStepType::Properties);
  EXPECT_EQ(Shown().Help,
            "Choose the video and audio decoders, as well as the video display type you wish to use to watch TV. If "
            "you are unsure about these settings, leave their default values.");
  EXPECT_EQ(Shown().PropertyNames(), (Strings{"video-decoder", "audio-decoder", "video-renderer"}));
  EXPECT_EQ(Shown().Property("video-decoder").Caption, "Video");
  EXPECT_EQ(Shown().Property("audio-decoder").Caption, "Audio");
  EXPECT_EQ(Shown().Property("video-decoder").Value, "0");
  EXPECT_EQ(Shown().Property("audio-decoder").Value, "0");
  const TShownProperty& renderer = Shown().Property("video-renderer");
  EXPECT_EQ(renderer.Caption, "Display Type");
  // The stored number is not the position in the list: Default Renderer comes first but has 3, and
  // the initial 0 selects Overlay.
  EXPECT_EQ(renderer.Choices, (std::vector<TChoice>{
                                  {"Default Renderer", "3"}, {"Overlay", "0"}, {"VMR7", "1"}, {"VMR9", "2"}}));
  EXPECT_EQ(renderer.Value, "0");
  Run("next");
  EXPECT_EQ(Shown().Title, "Choose recording locations");
  EXPECT_EQ(Shown().Type, WizardStepType::MultipleFolder);
  EXPECT_EQ(Shown().Help, "Please select one or more folders to store your recorded programs.");
  EXPECT_TRUE(Shown().Properties.empty());
  // Recordings need a folder: an empty list keeps the page.
  Run("type \nnext");
  EXPECT_EQ(Name(), "config-record-directories");
  Run("type /srv/rec\nnext");
  ASSERT_EQ(Name(), "config-run-in-service");
  EXPECT_EQ(Shown().Title, "Record programs in background");
  EXPECT_EQ(Shown().Help,
            "Choose whether or not you want to record programs even when Solvan is not running, or only when Orvel! "
            "Hearth for TV is open.");
  EXPECT_EQ(Shown().Captions(), (Strings{kBackground, kWhileOpen}));
  EXPECT_EQ(Shown().SelectedCaptions(), Strings{kBackground});
  ExpectNextNeedsAChoice();
  ChooseNext(kBackground);
  // The missing file has not stopped the pages so far. The save is what needs an existing
  // configuration, and it reports the lack instead of creating one.
  ASSERT_EQ(Name(), "error-step");
  EXPECT_EQ(Shown().Title, "Problem saving settings");
  EXPECT_EQ(Shown().Help.rfind(std::string("There was a problem saving your playback and recording settings.") +
                                   kBreak + "The error message was \"There is no existing configuration file.\".",
                               0),
            0u)
      << Shown().Help;
  EXPECT_FALSE(fs::exists(OptionsFile()));
  Run("next");
  EXPECT_EQ(Name(), "start");

  // A file that cannot be loaded shows the load's message and stays as it was.
  WriteOptions("<configuration><plugins>");
  Choose("", "/rec", kWhileOpen);
  ASSERT_EQ(Name(), "error-step");
  EXPECT_EQ(Shown().Title, "Problem saving settings");
  EXPECT_NE(Shown().Help.find("The error message was \""), std::string::npos) << Shown().Help;
  // The text leaves two elements open, so loading it fails. The file must come out byte for byte
  // as it went in, with nothing saved in its place.
  EXPECT_EQ(FileBytes(OptionsFile()), "<configuration><plugins>");
}

TEST_F(PlaybackOptionsTest, TheOptionsAreWrittenIntoThePluginsThatUseThem) {
  const std::vector<std::string> audio = solvan::media::MpegAudioDecoders();
  // The second case uses audio.front(), which must not be called on an empty list, so the test is
  // skipped before the cases are built.
  if (audio.empty()) GTEST_SKIP() << "no MPEG audio decoder installed";
  // An element that the save has no options for: it must come back with its one property and
  // without an "enabled" attribute.
  const std::string other = Plugin("{0THER}", {{"a", "1"}});
  const std::string service = Plugin(kServiceId, {{"service-mode", "False"}, {"scheduled-folders", "/old"}});
  const std::string player =
      Plugin(kPlayerId, {{"video-decoder", "Old Video"}, {"audio-decoder", "Old Audio"}, {"video-renderer", "1"}});
  // Plugin() writes no such attribute, so its presence in the saved file shows that the save added
  // it.
  const std::string appended = "enabled=True";
  struct Case {
    const char* name;
    std::string configuration, picks, recording;
    std::map<std::string, Strings> saved;
  };
  // In the first case VMR9 is stored as 2, the default decoders as empty texts, and the missing
  // schedules and listings elements are created. In the second no display type is picked, so 1
  // stays. In the third both service-enabled settings are changed and the language between them is
  // left alone. In the last the player element is created, with the display type ahead of the
  // decoders, while x keeps its place after the service mode.
  const std::vector<Case> cases = {
      {"both default decoders, one setting switched on",
       Configuration(std::vector<TProperty>{{"service-enabled", "False"}}, {other, service, player}),
       "pick video-decoder=Default Video Decoder\npick audio-decoder=Default Audio Decoder\n"
       "pick video-renderer=VMR9\n",
       kBackground,
       {{"general", {"service-enabled=True"}},
        {"{0THER}", {"a=1"}},
        {kServiceId, {appended, "service-mode=True", "scheduled-folders=/rec"}},
        {kPlayerId, {appended, "video-decoder=", "audio-decoder=", "video-renderer=2"}},
        {kSchedulesId, {appended, "service-mode=True"}},
        {kListingsId, {appended, "service-mode=True"}}}},
      {"a named audio decoder, recording only while open",
       Configuration(std::vector<TProperty>{{"service-enabled", "False"}}, {service, player}),
       "pick video-decoder=Default Video Decoder\npick audio-decoder=" + audio.front() + "\n", kWhileOpen,
       {{"general", {"service-enabled=False"}},
        {kServiceId, {appended, "service-mode=False", "scheduled-folders=/rec"}},
        {kPlayerId, {appended, "video-decoder=", "audio-decoder=" + audio.front(), "video-renderer=1"}},
        {kSchedulesId, {appended, "service-mode=False"}},
        {kListingsId, {appended, "service-mode=False"}}}},
      {"two settings both switched on",
       Configuration(std::vector<TProperty>{{"service-enabled", "False"}, {"language", "en"}, {"service-enabled", std::nullopt}},
                     {service, player}),
       "", kBackground,
       {{"general", {"service-enabled=True", "language=en", "service-enabled=True"}},
        {kServiceId, {appended, "service-mode=True", "scheduled-folders=/rec"}},
        {kPlayerId, {appended, "video-decoder=Old Video", "audio-decoder=Old Audio", "video-renderer=1"}},
        {kSchedulesId, {appended, "service-mode=True"}},
        {kListingsId, {appended, "service-mode=True"}}}},
      {"no general settings, no TV player, an element of every other plug-in",
       Configuration(std::nullopt, {Plugin(kSchedulesId, {{"service-mode", "False"}, {"x", "y"}}),
                                    Plugin(kListingsId, {}), Plugin(kServiceId, {})}),
       "", kBackground,
       {{"general", {"service-enabled=True"}},
        {kSchedulesId, {appended, "service-mode=True", "x=y"}},
        {kListingsId, {appended, "service-mode=True"}},
        {kServiceId, {appended, "service-mode=True", "scheduled-folders=/rec"}},
        {kPlayerId, {appended, "video-renderer=0", "video-decoder=", "audio-decoder="}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOptions(c.configuration);
    Choose(c.picks, "/rec", c.recording);
    ASSERT_EQ(Name(), "save-plugin-config");
    EXPECT_EQ(Shown().Title, "Playback and recording options saved");
    EXPECT_EQ(Shown().Help, std::string("Your playback and recording options have been saved.") + kBreak +
                                "What would you like to do next?");
    EXPECT_EQ(SavedOptions(OptionsFile()), c.saved);
    EXPECT_NE(FileBytes(OptionsFile()).find("<theme>{T}</theme>"), std::string::npos);
  }
  // Back and Next again write again; the page leads back to the start or to the end.
  std::filesystem::remove(OptionsFile());
  // Going back keeps the same wizard run. With the file now gone, the next save must fail, which
  // shows that the page writes again and does not repeat its earlier result.
  Run("back");
  ASSERT_EQ(Name(), "config-run-in-service");
  ChooseNext(kBackground);
  EXPECT_EQ(Name(), "error-step");
  WriteOptions(Configuration(std::nullopt, {}));
  Choose("", "/rec", kBackground);
  ASSERT_EQ(Name(), "save-plugin-config");
  ChooseNext("Go back to the start of the wizard");
  EXPECT_EQ(Name(), "start");
  Choose("", "/rec", kBackground);
  ChooseNext("All done");
  EXPECT_EQ(Name(), "fini");
}

TEST_F(PlaybackOptionsTest, ThePagesStartFromTheStoredOptions) {
  struct Case {
    const char* name;
    std::optional<std::string> configuration;
    std::string video, audio, renderer, folders;
    bool background;
  };
  const std::string player = Plugin(kPlayerId, {{"video-decoder", "V"}, {"audio-decoder", "A"}, {"video-renderer", "2"}});
  // The folders are in comma text, with quotes around the one that holds a blank: /a and /b c. A
  // mode of nullopt writes the element with no text, which is not the same as leaving it out.
  auto with_mode = [&](std::optional<std::string> mode) {
    return Configuration(std::nullopt, {Plugin(kServiceId, {{"scheduled-folders", "/a,\"/b c\""}, {"service-mode", mode}}),
                                        player});
  };
  // The recording choice has two fallbacks. Without a file, or with one that cannot be loaded,
  // recording in the background is preselected. Once a file is loaded, a missing service mode
  // means recording only while open. A mode that is present but empty counts as switched on, and
  // so do both "True" and "true".
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, "0", "0", "0", "", true},
      {"\"True\"", with_mode("True"), "V", "A", "2", "/a,\"/b c\"", true},
      {"\"true\"", with_mode("true"), "V", "A", "2", "/a,\"/b c\"", true},
      {"no text", with_mode(std::nullopt), "V", "A", "2", "/a,\"/b c\"", true},
      {"\"False\"", with_mode("False"), "V", "A", "2", "/a,\"/b c\"", false},
      {"no service mode", Configuration(std::nullopt, {Plugin(kServiceId, {}), player}), "V", "A", "2", "", false},
      {"no TV service", Configuration(std::nullopt, {player}), "V", "A", "2", "", false},
      // Stored empty, as the default decoders are written: the defaults.
      {"empty decoders",
       Configuration(std::nullopt,
                     {Plugin(kPlayerId, {{"video-decoder", std::nullopt}, {"audio-decoder", std::nullopt}})}),
       "0", "0", "0", "", false},
      // Reading stops at a renderer that is no number; what came before stays.
      {"renderer not a number",
       Configuration(std::nullopt, {Plugin(kPlayerId, {{"video-decoder", "V"}, {"video-renderer", "VMR9"}})}), "V",
       "0", "0", "", false},
      {"unreadable file", "<configuration>", "0", "0", "0", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the round before, since a case without a configuration writes none.
    // Removing a file that does not exist is no error, so the first round passes too.
    fs::remove(OptionsFile());
    if (c.configuration) WriteOptions(*c.configuration);
    ToPlayback();
    EXPECT_EQ(Shown().Property("video-decoder").Value, c.video);
    EXPECT_EQ(Shown().Property("audio-decoder").Value, c.audio);
    EXPECT_EQ(Shown().Property("video-renderer").Value, c.renderer);
    Run("next");
    ASSERT_EQ(Name(), "config-record-directories");
    // With no stored folders the page has nothing to offer and will not let Next through, so a
    // folder is typed. Otherwise Next alone is enough, which shows that the stored list counts as
    // chosen.
    if (c.folders.empty()) {
      EXPECT_TRUE(Shown().Properties.empty());
      Run("type /rec\nnext");
    } else {
      ASSERT_EQ(Shown().Properties.size(), 1u);
      // The list is shown as a single unnamed property that holds the whole comma text, not as one
      // property per folder.
      EXPECT_EQ(Shown().Properties[0].Name, "");
      EXPECT_EQ(Shown().Properties[0].Value, c.folders);
      Run("next");
    }
    ASSERT_EQ(Name(), "config-run-in-service");
    EXPECT_EQ(Shown().SelectedCaptions(), Strings{c.background ? kBackground : kWhileOpen});
  }
}

// Default decoders are stored empty; a later run that changes only the
// folders must still write them.
TEST_F(PlaybackOptionsTest, AnEmptyStoredDecoderStillLetsTheNextRunSave) {
  WriteOptions(Configuration(std::nullopt, {Plugin(kServiceId, {{"service-mode", "True"}, {"scheduled-folders", "/old"}}),
                                            Plugin(kPlayerId, {{"video-decoder", std::nullopt},
                                                             {"audio-decoder", std::nullopt},
                                                             {"video-renderer", "0"}})}));
  // No picks are made, so the decoders go from the empty text to the page's "0" and back. They
  // have to be saved as empty again, not as a decoder called "0".
  Choose("", "/new", kBackground);
  ASSERT_EQ(Name(), "save-plugin-config");
  const std::map<std::string, Strings> saved = SavedOptions(OptionsFile());
  EXPECT_EQ(saved.at(kServiceId), (Strings{"enabled=True", "service-mode=True", "scheduled-folders=/new"}));
  EXPECT_EQ(saved.at(kPlayerId), (Strings{"enabled=True", "video-decoder=", "audio-decoder=", "video-renderer=0"}));
}

TEST_F(PlaybackOptionsTest, TheDecodersAreTheInstalledOnesTheTvPlayerFinds) {
  ToPlayback();
  const TShownProperty video = Shown().Property("video-decoder");
  const TShownProperty audio = Shown().Property("audio-decoder");
  ASSERT_FALSE(video.Choices.empty());
  ASSERT_FALSE(audio.Choices.empty());
  EXPECT_EQ(video.Choices.front(), TChoice("Default Video Decoder", "0"));
  EXPECT_EQ(audio.Choices.front(), TChoice("Default Audio Decoder", "0"));
  auto names = [](const TShownProperty& p) {
    Strings out;
    // Starts at 1 to leave out the default entry, whose value "0" differs from its caption. For an
    // installed decoder the caption is also the value, so the name shown is the name stored.
    for (size_t i = 1; i < p.Choices.size(); ++i) {
      EXPECT_EQ(p.Choices[i].first, p.Choices[i].second);
      out.push_back(p.Choices[i].first);
    }
    return out;
  };
  const Strings videos = names(video), audios = names(audio);
  auto holds = [](const Strings& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  // Where installed, by their factories' long names; nothing that cannot
  // take the stream.
  for (const auto& [factory, long_name] : {std::pair{"mpeg2dec", "mpeg1 and mpeg2 video decoder"},
                                           std::pair{"avdec_mpeg2video", "libav MPEG-2 video decoder"}}) {
    // Compares two truth values, so the check works on a machine with the decoder and on one
    // without it: it must be listed exactly when its element is installed.
    EXPECT_EQ(holds(videos, long_name), solvan::media::HasElement(factory)) << factory;
    EXPECT_FALSE(holds(audios, long_name)) << factory;
  }
  EXPECT_EQ(holds(audios, "libav MP2 (MPEG audio layer 2) decoder"), solvan::media::HasElement("avdec_mp2float"));
  EXPECT_FALSE(holds(videos, "libav H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 decoder"));
  EXPECT_FALSE(holds(videos, "libav MP2 (MPEG audio layer 2) decoder"));
  if (videos.empty() || audios.empty()) GTEST_SKIP() << "no MPEG decoders installed";

  // What is chosen here is what the TV player's graph builds with.
  WriteOptions(Configuration(std::nullopt, {}));
  Choose("pick video-decoder=" + videos.back() + "\npick audio-decoder=" + audios.back() + "\n", "/rec", kBackground);
  ASSERT_EQ(Name(), "save-plugin-config");
  const Strings saved = SavedOptions(OptionsFile()).at(kPlayerId);
  ASSERT_EQ(saved.size(), 4u);
  // The player element did not exist before, so its entry is enabled, video-renderer,
  // video-decoder, audio-decoder, and the decoders are at 2 and 3. Cutting at the first "=" keeps
  // a later one inside a long name.
  const std::string stored_video = saved[2].substr(saved[2].find('=') + 1);
  const std::string stored_audio = saved[3].substr(saved[3].find('=') + 1);
  EXPECT_EQ(stored_video, videos.back());
  EXPECT_EQ(stored_audio, audios.back());
  solvan::com::ComPtr<ILogger> log(new TNullLogger());
  auto tv = solvan::tv::player::TSBETVPlayer::Create(log.get());
  ASSERT_TRUE(tv);
  tv->VideoDecoder = stored_video;
  tv->AudioDecoder = stored_audio;
  // The stored names are handed to the player as they are and must arrive unchanged in the options
  // for the graph, so that the wizard and the player agree on how a decoder is named.
  const solvan::media::PlayerOptions options = tv->GraphOptions("recording.dvr-ms");
  EXPECT_EQ(options.video_decoder, stored_video);
  EXPECT_EQ(options.audio_decoder, stored_audio);
}

TEST_F(PlaybackOptionsTest, FoldersWithABlankAndACommaReachTheTunerServiceAsChosen) {
  // One path has a blank, the other a comma as well. Split at plain commas, "TV, news" would turn
  // into two folders and the count below would be 3.
  const std::string blank = registry_.folder() + "My Recordings", comma = registry_.folder() + "TV, news";
  fs::create_directories(blank);
  fs::create_directories(comma);
  WriteOptions(Configuration(std::nullopt, {}));
  // As the hosts hand over a folder list.
  Choose("", solvan::text::JoinCommaText({blank, comma}), kBackground);
  ASSERT_EQ(Name(), "save-plugin-config");
  std::string stored;
  const std::map<std::string, Strings> saved = SavedOptions(OptionsFile());
  for (const std::string& p : saved.at(kServiceId))
    if (p.rfind("scheduled-folders=", 0) == 0) stored = p.substr(p.find('=') + 1);
  solvan::com::ComPtr<ILogger> log(new TNullLogger());
  solvan::tv::service::TRecordingFolders folders(log.get());
  folders.Build("", stored);
  ASSERT_EQ(folders.Count(), 2) << stored;
  // The closing slash is added on the tuner service's side; the folders were typed without it.
  EXPECT_EQ(folders.Folder(0), blank + "/");
  EXPECT_EQ(folders.Folder(1), comma + "/");
}

}  // namespace
