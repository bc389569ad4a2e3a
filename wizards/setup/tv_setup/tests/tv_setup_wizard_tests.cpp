// The TV setup wizard through the real runner and the scripted host, in a
// test installation: graph files written here and the analogue ones the
// build ships, file-backed tuner folders and V4L2 test cards as the cards,
// and the real TV engine for the lineup question.
#include "wizards/setup/tv_setup/tests/tv_setup_wizard_test.h"

// GLib replaces its first quark block once GStreamer's names outgrow it and
// never frees the old one.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace {

// The cases share one installation and are arranged in turn, so the folder added for the second
// one stays. "no device" therefore has to come first, and a case added later starts with folder
// "a" already there.
TEST_F(TvSetupWizardTest, TheFirstPageLeadsToTheCardsOnlyWhenThereAreSome) {
  // With no card at all, the recommendation page as the user reads it.
  Start();
  ChooseNext(kCards);
  EXPECT_EQ(Shown().Title, "No TV tuner cards detected");
  EXPECT_EQ(Shown().Buttons, WizardButton::Back);
  EXPECT_EQ(Shown().Help,
            std::string("The wizard was unable to detect any compatible TV tuner cards.") + kBreak +
                "A TV tuner card is required to enjoy the TV features of Orvel! Hearth for TV such as watching live "
                "TV or recording TV programs. The following TV tuner cards are recommended:" +
                kBreak +
                "\u2022 ATI TV Wonder Elite\n\r\u2022 ATI HDTV Wonder\n\r\u2022 AverMedia UltraTV 1500 MCE\n\r\u2022 "
                "Hauppauge WinTV PVR USB2\n\r\u2022 NVidia DualTV MCE" +
                kBreak + "In upcoming releases, we will add support for more TV tuner cards.");
  // The name "configure-cards" was replaced by "no-devices" before a page was made of it, so Back
  // lands on the start page and not on an empty card page.
  Run("back");
  EXPECT_EQ(Name(), "start");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string cards, listings, playback;
  };
  // The cards choice tells an unsupported card apart from none, while the listings and playback
  // choices give "no-devices" for both. That is why the second row differs in its first column
  // alone.
  const std::vector<Case> cases = {
      {"no device", [] {}, "no-devices", "no-devices", "no-devices"},
      // A file tuner no graph file serves is an unsupported card.
      {"only an unsupported device", [this] { AddFileTuners({"a"}); }, "incomp-devices", "no-devices",
       "no-devices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Listings and playback are tried as well as cards, because GetNextStepName has separate
    // branches for them and each of the three choices loads the configuration anew.
    for (const auto& [choice, expected] :
         {std::pair{kCards, c.cards}, std::pair{kListings, c.listings}, std::pair{kPlayback, c.playback}}) {
      Start();
      EXPECT_EQ(Shown().Title, "Welcome to the TV Setup Wizard of Orvel Hearth for TV");
      EXPECT_EQ(Shown().Buttons, WizardButton::Next);
      EXPECT_EQ(Shown().Captions(), (Strings{kCards, kListings, kPlayback, "All done - close wizard."}));
      EXPECT_TRUE(Shown().SelectedCaptions().empty());
      ExpectNextNeedsAChoice();
      ChooseNext(choice);
      EXPECT_EQ(Name(), expected) << choice;
    }
  }
}

// A usable card and a graph that serves it are in place, so the broken file is the one thing that
// can keep the three choices from their pages. Each must end on the error page, because each loads
// the configuration first.
TEST_F(TvSetupWizardTest, AMalformedConfigurationShowsItsLoadMessageAndCopiesIt) {
  AddFileTuners({"a"});
  WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  // The text stops inside a tag, so it is not well-formed XML and the configuration cannot be
  // built from it.
  std::ofstream(ConfigFile()) << "<tuner-config><group";
  const std::string lead =
      std::string("There was a problem loading the TV configuration file and detecting TV tuner cards. Please "
                  "contact technical support.") +
      kBreak + "The error message was \"Failed to load tuner configuration file \"" + ConfigFile() + "\" : ";
  for (const bool clipboard : {true, false}) {
    SCOPED_TRACE(clipboard ? "clipboard" : "no clipboard");
    // The clipboard is emptied for each round. Without that, the text copied in the first round
    // would still be there in the second, where none is expected.
    solvan::ui::SetHeadlessClipboardText(std::nullopt);
    solvan::ui::SetHeadlessClipboardAvailable(clipboard);
    for (const std::string& choice : {kCards, kListings, kPlayback}) {
      Start();
      ChooseNext(choice);
      ASSERT_EQ(Name(), "config-create-error") << choice;
      EXPECT_EQ(Shown().Title, "Configuration problem");
      EXPECT_EQ(Shown().Buttons, WizardButton::Back);
      const std::string help = Shown().Help;
      // The page is compared by its beginning here and its end below. The reason that stands
      // between them comes from loading the file and is not pinned down.
      EXPECT_EQ(help.rfind(lead, 0), 0u) << help;
      const std::string copied = clipboard ? kCopied : "";
      // With a clipboard the page ends in a quote, a full stop and the sentence about copying;
      // without one it ends at the full stop.
      const std::string end = "\"." + copied;
      ASSERT_GT(help.size(), end.size());
      EXPECT_EQ(help.substr(help.size() - end.size()), end) << help;
      // What went to the clipboard is the page's text without the sentence.
      EXPECT_EQ(solvan::ui::ClipboardText(),
                clipboard ? std::optional<std::string>(help.substr(0, help.size() - copied.size())) : std::nullopt);
    }
  }
  // The file the user has is left as it was.
  EXPECT_EQ(FileBytes(ConfigFile()), "<tuner-config><group");
}

// A digital card has no questions to answer: choosing its graph writes the file and leads straight
// to the closing page. The cases vary what the TV engine can say about lineups, which decides
// whether that page offers to create one.
TEST_F(TvSetupWizardTest, AFirstFileTunerIsSavedAtOnceAsDigital) {
  AddFileTuners({"a", "b"});
  WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  WriteGraph("file-dvbc", GraphFile("BDA DVB-C"));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool offers_lineup;
  };
  // The order matters, since the engine registered by the second case is the one the third saves
  // its lineup with. An engine that cannot be created counts as having lineups, so the first case
  // offers none to create, just like the third.
  const std::vector<Case> cases = {
      {"engine not registered", [] {}, false},
      {"no lineup", [this] { RegisterEngine(); }, true},
      {"a lineup", [this] { SaveLineup(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs an empty configuration. With the tuner of the round before still in it, the
    // new card would be refused as a second digital one.
    fs::remove(ConfigFile());
    c.arrange();
    ToCardPage(kAdd);
    ASSERT_EQ(Name(), "config-new-card");
    EXPECT_EQ(Shown().Title, "Add a TV tuner card");
    // Each card once per graph file, in the catalogue's order.
    EXPECT_EQ(Shown().Captions(), (Strings{"file-dvbc", "file-dvbt", "file-dvbc", "file-dvbt"}));
    // The captions repeat, so the values tell the choices apart. Two cards with two graphs give
    // four choices with the indexes 0, 0, 1, 1; choice 1 is the first card with "file-dvbt" and
    // choice 3 the second card with the same graph.
    EXPECT_EQ(Shown().Choices[1].Value("index"), "0");
    EXPECT_EQ(Shown().Choices[3].Value("index"), "1");
    EXPECT_EQ(Shown().Choices[3].Value("graph"), "file-dvbt");
    ExpectNextNeedsAChoice();
    // This caption fits choices 1 and 3. The saved instance 0 checked below shows that the first
    // of them is taken.
    ChooseNext("file-dvbt");
    ASSERT_EQ(Name(), "device-config-done");
    EXPECT_EQ(Shown().Title, "TV tuner card added");
    EXPECT_EQ(Shown().Help, std::string("The new TV tuner card has been added successfully.") + kBreak +
                                "What would you like to do next?");
    // "Add another TV tuner card" is expected because the card of folder "b" is still available
    // after the first one was added.
    Strings choices = {"Add another TV tuner card", "Go back to the start of the wizard", "All done"};
    if (c.offers_lineup) choices.insert(choices.begin(), "Create a TV lineup");
    EXPECT_EQ(Shown().Captions(), choices);
    if (c.offers_lineup) {
      EXPECT_EQ(Shown().Choice("Create a TV lineup").Value("next-step"),
                "wizard:{11534277-7823-4E49-AFE6-587805632302}");
    }
    ExpectNextNeedsAChoice();
    EXPECT_EQ(SavedTuners(ConfigFile()), (std::vector<TSavedTuner>{FileTuner(0, "file-dvbt", {"tuning-mode=BDA"})}));
  }
}

// The configuration already holds a digital file tuner, and both a second file tuner and an
// analogue card are available. Adding the former makes two digital cards and adding the latter a
// mixture, and each has its own text on the same page.
TEST_F(TvSetupWizardTest, ASecondCardBesideADigitalOneIsRefusedWithTheReason) {
  AddFileTuners({"a", "b"});
  WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  InstallAnalogueGraphs();
  UseCards({TunerCard()});
  WriteConfig({{0, "file-dvbt"}});
  const std::string before = FileBytes(ConfigFile());
  for (const auto& [graph, text] :
       {std::pair{"file-dvbt", "multiple digital TV tuner cards."},
        std::pair{"v4l2-mpeg", "a mixture of digital and analog TV tuner cards."}}) {
    SCOPED_TRACE(graph);
    AddCard(graph);
    EXPECT_EQ(Name(), "you-gotta-keep-em-separated");
    EXPECT_EQ(Shown().Title, "Unsupported configuration");
    EXPECT_EQ(Shown().Buttons, WizardButton::Back);
    EXPECT_EQ(Shown().Help, std::string("Orvel! Hearth for TV does not currently support a configuration with ") + text);
  }
  // The refusal comes before anything is added or saved, so two attempts must leave the file byte
  // for byte as it was.
  EXPECT_EQ(FileBytes(ConfigFile()), before);
}

// An analogue card is asked for its connection and then its properties. Where both crossbar
// outputs have a tuner input, the routing is stored without a question; where they have none, the
// user picks the inputs.
TEST_F(TvSetupWizardTest, AnAnalogueCardIsRoutedToItsTunerOrAskedForItsInputs) {
  InstallAnalogueGraphs();
  // Only the video inputs are replaced. Without a tuner to carry sound for, both audio inputs
  // count as line inputs, and with two video inputs ahead of them they get the indexes 2 and 3.
  TTestV4L2Card no_tuner = TunerCard();
  no_tuner.Inputs = {{.Name = "Composite 1"}, {.Name = "S-Video"}};
  struct Case {
    const char* name;
    TTestV4L2Card card;
    Strings properties;
    std::vector<std::pair<std::string, std::string>> picks;
    Strings saved;
  };
  // The first card is routed to video input 0 and audio input 3, the tuner's picture and sound,
  // with no crossbar question. On the second, "SVideo In" is video input 1 and "Line In (1)" is
  // input 3, and those indexes are what gets saved.
  const std::vector<Case> cases = {
      {"tuner input", TunerCard(), {"tuner-input", "country-code"}, {{"tuner-input", "Antenna"}, {"country-code", "Canada"}},
       {"tuning-mode=internal", "crossbar-0=0", "crossbar-1=3", "tuner-input=antenna", "country-code=1"}},
      {"no tuner input", no_tuner, {"tuner-input", "country-code", "crossbar-0", "crossbar-1"},
       {{"tuner-input", "Cable"}, {"country-code", "Spain"}, {"crossbar-0", "SVideo In"}, {"crossbar-1", "Line In (1)"}},
       {"tuning-mode=internal", "tuner-input=cable", "country-code=34", "crossbar-0=1", "crossbar-1=3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ConfigFile());
    UseCards({c.card});
    AddCard("v4l2-mpeg");
    ASSERT_EQ(Name(), "choose-tuning-type");
    EXPECT_EQ(Shown().Captions(), (Strings{"Yes, it is connected to a set-top box", kNotExternal}));
    EXPECT_TRUE(Shown().SelectedCaptions().empty());
    EXPECT_EQ(Shown().Choice(kNotExternal).Value("id"), "internal");
    ExpectNextNeedsAChoice();
    ChooseNext(kNotExternal);
    ASSERT_EQ(Name(), "device-props");
    EXPECT_EQ(Shown().Type, WizardStepType::Properties);
    EXPECT_EQ(Shown().PropertyNames(), c.properties);
    EXPECT_EQ(Shown().Property("tuner-input").Caption, "Tuner type");
    const auto& countries = Shown().Property("country-code").Choices;
    ASSERT_EQ(countries.size(), 218u);
    // The second value of the pair is what is stored for the country: Canada becomes 1 and Spain
    // 34 in the saved properties.
    EXPECT_EQ(countries[1], (std::pair<std::string, std::string>{"Canada", "1"}));
    // More than two expected properties means that the crossbar questions are on the page too.
    if (c.properties.size() > 2) {
      EXPECT_EQ(Shown().Property("crossbar-0").Caption, "Video input");
      EXPECT_EQ(Shown().Property("crossbar-0").Choices,
                (std::vector<std::pair<std::string, std::string>>{{"Composite In", "0"}, {"SVideo In", "1"}}));
      EXPECT_EQ(Shown().Property("crossbar-1").Caption, "Audio input");
      EXPECT_EQ(Shown().Property("crossbar-1").Choices,
                (std::vector<std::pair<std::string, std::string>>{{"Line In", "2"}, {"Line In (1)", "3"}}));
    }
    for (const auto& [property, caption] : c.picks) host_->Pick(property, caption);
    Run("next");
    ASSERT_EQ(Name(), "device-config-done");
    EXPECT_EQ(Shown().Title, "TV tuner card added");
    TSavedTuner expected = {"device=" + kAnalogueCard, "instance=0", "graph=v4l2-mpeg", "id=v4l2"};
    expected.insert(expected.end(), c.saved.begin(), c.saved.end());
    const std::vector<TSavedTuner> saved = SavedTuners(ConfigFile());
    ASSERT_EQ(saved.size(), 1u);
    // The order of the properties is the item's; compare as sets.
    EXPECT_EQ(Strings(saved[0].begin(), saved[0].begin() + 4), Strings(expected.begin(), expected.begin() + 4));
    // The first four entries are the attributes, which SavedTuners puts in a fixed order; only
    // what follows them is sorted before it is compared.
    Strings got(saved[0].begin() + 4, saved[0].end()), want(expected.begin() + 4, expected.end());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// The configured instances are 0 and 2, so position and instance differ. The second choice must
// carry index 1, its place in the configuration, although its caption says "(2)". The caption for
// instance 0 ends in a blank.
TEST_F(TvSetupWizardTest, ExistingCardsAreListedByGraphAndInstance) {
  AddFileTuners({"a", "b", "c"});
  WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  WriteConfig({{0, "file-dvbt"}, {2, "file-dvbt"}});
  for (const std::string& page : {kChange, kRemove}) {
    ToCardPage(page);
    EXPECT_EQ(Shown().Captions(), (Strings{"file-dvbt ", "file-dvbt (2)"})) << page;
    EXPECT_EQ(Shown().Choices[1].Value("index"), "1");
    EXPECT_EQ(Shown().Choices[1].Value("graph"), "file-dvbt");
    ExpectNextNeedsAChoice();
  }
  // With one graph the settings page is skipped; a digital card is saved at once.
  ToCardPage(kChange);
  // The choice names the connection page, yet the run goes on to the closing page: on the way
  // there the graph is found to be digital and the card is saved.
  EXPECT_EQ(Shown().Choice("file-dvbt (2)").Value("next-step"), "choose-tuning-type");
  ChooseNext("file-dvbt (2)");
  EXPECT_EQ(Name(), "device-config-done");
  EXPECT_EQ(Shown().Title, "Settings updated");
  // Another card is not offered although folder "b" is unused, since that choice belongs to
  // adding. The lineup choice is missing because no engine is registered here.
  EXPECT_EQ(Shown().Captions(), (Strings{"Go back to the start of the wizard", "All done"}));
}

// Each case moves the card from one kind of graph to the other, so judging by the stored graph
// would lead to the wrong page both times.
TEST_F(TvSetupWizardTest, TheChosenGraphDecidesWhetherAnExistingCardIsDigital) {
  AddFileTuners({"a"});
  WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  WriteGraph("file-analog", GraphFile("analog"));
  // Stored in another letter case: the current graph is still preselected.
  struct Case {
    const char* stored;
    const char* current;
    const char* chosen;
    std::string next;
  };
  for (const Case& c : {Case{"FILE-DVBT", "file-dvbt", "file-analog", "choose-tuning-type"},
                        Case{"File-Analog", "file-analog", "file-dvbt", "device-config-done"}}) {
    SCOPED_TRACE(c.stored);
    WriteConfig({{0, c.stored}});
    ToCardPage(kChange);
    // The card list shows the graph as it is stored, with the blank of instance 0 behind it. The
    // next page shows the names of the graph files instead.
    ChooseNext(std::string(c.stored) + " ");
    ASSERT_EQ(Name(), "choose-graph");
    EXPECT_EQ(Shown().Captions(), (Strings{"file-analog", "file-dvbt"}));
    EXPECT_EQ(Shown().SelectedCaptions(), Strings{c.current});
    ExpectNextNeedsAChoice();
    ChooseNext(c.chosen);
    EXPECT_EQ(Name(), c.next);
    if (c.next == "choose-tuning-type") {
      // The stored "BDA" is no tuning mode of an analogue card.
      EXPECT_TRUE(Shown().SelectedCaptions().empty());
      ChooseNext(kNotExternal);
      ASSERT_EQ(Name(), "device-props");
      // WriteConfig stored the mode "BDA", which must be replaced by "internal" in the file. No
      // crossbar entry is expected, as the file tuner has no crossbar to route.
      Run("pick tuner-input=Cable\npick country-code=United Kingdom\nnext");
      EXPECT_EQ(SavedTuners(ConfigFile()), (std::vector<TSavedTuner>{FileTuner(
                                               0, "file-analog",
                                               {"tuning-mode=internal", "tuner-input=cable", "country-code=44"})}));
    } else {
      EXPECT_EQ(SavedTuners(ConfigFile()), (std::vector<TSavedTuner>{FileTuner(0, "file-dvbt", {"tuning-mode=BDA"})}));
    }
  }
}

// Two runs against one file: the first declines and must not write at all, the second confirms and
// must leave no tuner behind.
TEST_F(TvSetupWizardTest, RemovingACardAsksFirstAndOffersTheCardAgain) {
  AddFileTuners({"a"});
  WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  WriteConfig({{0, "file-dvbt"}});
  const std::string before = FileBytes(ConfigFile());
  // The time of the last write is kept along with the bytes, because saving the same content again
  // would leave the bytes equal.
  const auto written = fs::last_write_time(ConfigFile());
  ToCardPage(kRemove);
  ChooseNext("file-dvbt ");
  ASSERT_EQ(Name(), "confirm-remove");
  EXPECT_EQ(Shown().Help, std::string("Are you sure you would like to remove the TV tuner card \"file-dvbt \" from the "
                                      "configuration?") +
                              kBreak +
                              "If you already have programs scheduled to be recorded, they could be missed because "
                              "this TV tuner card is not available.");
  ExpectNextNeedsAChoice();
  ChooseNext("No, do not remove this card");
  EXPECT_EQ(host_->Current()->Name(), "start");
  EXPECT_EQ(FileBytes(ConfigFile()), before);
  EXPECT_EQ(fs::last_write_time(ConfigFile()), written);

  ToCardPage(kRemove);
  ChooseNext("file-dvbt ");
  ChooseNext("Yes, remove this card");
  ASSERT_EQ(Name(), "device-config-done");
  EXPECT_EQ(Shown().Title, "TV tuner card removed");
  EXPECT_TRUE(SavedTuners(ConfigFile()).empty());
  ChooseNext("Go back to the start of the wizard");
  // Going back to the cards reads the file again. It now has no configured tuner and one available
  // card, so adding is the sole choice.
  ChooseNext(kCards);
  EXPECT_EQ(Shown().Captions(), Strings{kAdd});
  ChooseNext(kAdd);
  EXPECT_EQ(Shown().Captions(), Strings{"file-dvbt"});
}

TEST_F(TvSetupWizardTest, ASaveThatFailsEndsOnTheDeviceProblemPage) {
  AddFileTuners({"a"});
  WriteGraph("file-dvbt", GraphFile("BDA DVB-T"));
  ToCardPage(kAdd);
  ASSERT_EQ(Name(), "config-new-card");
  // The data folder takes no new file (a folder where the new file would
  // go, since permissions do not hold back the super-user).
  const std::string before = FileBytes(ConfigFile());
  // The folder's name has to match the temporary name the save uses, built of the configuration
  // file's path, ".tmp-" and the process id.
  fs::create_directories(ConfigFile() + ".tmp-" + std::to_string(getpid()));
  // TearDown gives the owner all rights on the data folder again.
  fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
  ChooseNext("file-dvbt");
  ASSERT_EQ(Name(), "device-config-error");
  EXPECT_EQ(Shown().Title, "Device configuration problem");
  EXPECT_EQ(Shown().Buttons, 0);
  const std::string lead = std::string("There was a problem saving the configuration for the TV tuner card. Please "
                                       "contact technical support.") +
                           kBreak + "The error message was \"Failed to write \"" + ConfigFile() + "\"";
  // The message continues with the cause of the failure, so only its beginning and the sentence at
  // its end are compared.
  EXPECT_EQ(Shown().Help.rfind(lead, 0), 0u) << Shown().Help;
  EXPECT_EQ(Shown().Help.substr(Shown().Help.size() - std::string(kCopied).size()), kCopied);
  // No configuration was written in this test, and FileBytes answers an empty string for a file
  // that is not there.
  EXPECT_EQ(FileBytes(ConfigFile()), before);
}

// A small shell script takes the place of the program and notes its working folder and arguments.
// Declining and choosing nothing must both leave it unstarted; the preselected choice must start
// it.
TEST_F(TvSetupWizardTest, FinishStartsTheProgramOnlyWhenAskedTo) {
  const std::string launched = root_ + "launched.txt";
  // The script writes to a second file and renames it when done, so the wait below cannot find a
  // half-written "launched.txt". Both names are relative, so the file turns up in the expected
  // place only if the program is started in the installation folder.
  std::ofstream(root_ + "OVTV") << "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" >> launched.part\n"
                                   "mv launched.part launched.txt\n";
  fs::permissions(root_ + "OVTV", fs::perms::owner_all);
  for (const std::string& choice : {std::string("No thanks - I will launch it later"), std::string()}) {
    Start();
    ChooseNext("All done - close wizard.");
    ASSERT_EQ(Name(), "fini");
    EXPECT_EQ(Shown().Title, "Thank you!");
    EXPECT_EQ(Shown().Buttons, WizardButton::Finish);
    EXPECT_EQ(Shown().SelectedCaptions(), Strings{"Yes - launch it now"});
    EXPECT_EQ(Shown().Choice("Yes - launch it now").Value("launch"), "yes");
    // An empty caption takes the preselected choice away, so the second round finishes with
    // nothing chosen.
    Run("choose " + choice + "\nfinish");
  }
  // Nothing was started: a start now is the file's only one.
  Start();
  ChooseNext("All done - close wizard.");
  Run("finish");
  // The program runs on its own after Finish, so the test looks for its file every 10 ms, up to
  // 3000 times, which is about 30 seconds.
  for (int i = 0; i < 3000 && !fs::exists(launched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(launched));
  // The root path ends in a slash, and parent_path() takes just that slash off, which gives the
  // form $PWD has. The two arguments follow, one to a line.
  EXPECT_EQ(FileBytes(launched), fs::path(root_).parent_path().string() + "\n-start-delay\n2\n");
}

}  // namespace
