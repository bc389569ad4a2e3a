// The TV lineup wizard through the real runner, with the real TV engine over
// a test data folder, the English format settings (the tests run under
// LC_ALL=C.UTF-8) and a web listings host on 127.0.0.1 serving an archive
// that tvengine wrote. A scripted fixture wizard stands in for a wizard that
// hands over to this one.
#include <dlfcn.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/install_folders.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"
#include "platform/inifile/ini_file.h"
#include "platform/ui/clipboard.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"
#include "tv/tuner/devices/testing/section_writer.h"
#include "tv/tuner/library/channels/stv_channel.h"
#include "tv/tuner/devices/testing/test_v4l2.h"
#include "wizards/host/framework/tests/recording_host.h"
#include "wizards/host/framework/tests/wizard_test_env.h"
#include "wizards/setup/testing/setup_test_base.h"

// Handed to posix_spawn so that a child program starts with this process's environment as it
// stands at that moment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using Strings = std::vector<std::string>;

// The class that Start runs when a test names no other wizard. The two IDs after it are lineup
// plug-ins, and they decide what the first page offers: a lineup of kWebListings gets the download
// choice and a line about its last update, one of kAutoScan gets neither.
constexpr char kWizardId[] = "{11534277-7823-4E49-AFE6-587805632302}";
constexpr char kWebListings[] = "{ED730335-60B1-466C-8862-221A2160A810}";
constexpr char kAutoScan[] = "{E6A412CB-D61A-4787-8175-79C5B9C5465A}";
// The gap between two paragraphs of a help text. It is LF before CR, twice, and the tests compare
// it byte for byte, so the order matters.
constexpr char kBreak[] = "\n\r\n\r";
const std::string kLoadProblem = "There was a problem loading the existing lineup configuration.";
// Follows the quoted error message on a problem page when the clipboard took the text. The
// clipboard's own copy ends before this sentence.
const std::string kCopied = " This message has been copied to the clipboard.";

// Reads in binary so that line ends and archive bytes arrive unchanged. A file that cannot be
// opened gives an empty string, which a comparison with the expected text then shows.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program to its end and answers its exit code, or -1 if it could not be started or was
// ended by a signal. posix_spawn does not search PATH, so the first argument has to be a path. The
// argv pointers refer into args, which outlives the call.
int RunProgram(const Strings& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a lineup is saved with.
struct TLineupSpec {
  // The defaults describe a web listings lineup that was never updated: a last update of 0 and no
  // status. SaveLineup({}) therefore serves wherever a test needs just some lineup to exist.
  std::string name = "Home";
  std::string plugin = kWebListings;
  DATE last_update = 0;
  bool last_ok = false;
  std::string status;
};

// Drives the wizard as its host would: Start makes a runner over the recording host, the helpers
// fill in the page shown and press its buttons, and a test reads the outcome from the next page,
// the journal and the TV engine. The engine is not registered here, since some tests need it
// missing, so a test that needs it calls RegisterEngine before Start. The web service is likewise
// started only by the tests that use it.
class LineupWizardTest : public solvan::testing::TSetupWizardTestBase {
 protected:
  void SetUp() override {
    TSetupWizardTestBase::SetUp();
    host_ = std::make_unique<solvan::testing::TRecordingWizardHost>(journal_);
    InstallStagedWizard(LINEUP_WIZARD_FOLDER, "TvLineupWizard");
  }
  void TearDown() override {
    // Without this the runner would live until the fixture's destructor, after the base class has
    // already taken down the set-up the wizard runs in.
    runner_.reset();
    TSetupWizardTestBase::TearDown();
  }

  // Creates a TV system object at each call and keeps none in the fixture, so the tests look at
  // lineups through an object of their own and not through one the wizard hands them.
  ComPtr<ITVLineups> EngineLineups() {
    auto tv = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    ComPtr<ITVLineups> lineups;
    OleCheck(tv->GetLineups(lineups.put()));
    return lineups;
  }
  // Makes a lineup straight through the engine, without the wizard, and answers its ID. The
  // plug-in properties are filled in before Save so that they are stored with the lineup. The
  // check is an EXPECT because gtest's ASSERT macros can only be used in functions that return
  // nothing.
  int32_t SaveLineup(const TLineupSpec& spec, const std::vector<std::pair<std::string, std::string>>& props = {}) {
    ComPtr<ITVLineup> lineup;
    OleCheck(EngineLineups()->NewLineup(lineup.put()));
    OleCheck(lineup->put_Name(spec.name));
    OleCheck(lineup->put_PluginID(spec.plugin));
    OleCheck(lineup->put_LastUpdateTime(spec.last_update));
    OleCheck(lineup->put_LastUpdateOK(solvan::oleauto::ToVariantBool(spec.last_ok)));
    OleCheck(lineup->put_LastUpdateStatus(spec.status));
    ComPtr<ISolvanItem> values;
    OleCheck(lineup->get_PluginProperties(values.put()));
    for (const auto& [name, value] : props) OleCheck(values->put_Values(Variant(name), Variant(value)));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    EXPECT_TRUE(saved) << error;
    int32_t id = 0;
    OleCheck(lineup->get_ID(&id));
    return id;
  }
  int32_t LineupCount() {
    int32_t count = 0;
    OleCheck(EngineLineups()->get_Count(&count));
    return count;
  }
  // The listings database of one lineup; number 1 gives "tv/listings.1.dat" below the data folder.
  std::string ListingsFile(int32_t id) const { return data_ + "tv/listings." + std::to_string(id) + ".dat"; }

  // A web listings lineup whose host is served here.
  int32_t SaveWebLineup() {
    return SaveLineup({}, {{"headend-id", "PA12345"}, {"device-id", "X"}, {"country", "us"}});
  }
  // Serves an archive of two channels at the schedule's path, whatever the query says. The handler
  // reads status_ at each request, so a test can turn the answer into an error between two runs
  // without restarting the server.
  void ServeListings(int status = 200) {
    MakeArchive(2);
    status_ = status;
    server_http_.Get("/V0_1/tribune", [this](const httplib::Request&, httplib::Response& response) {
      response.status = status_;
      if (status_ == 200)
        response.set_content(body_, "application/zip");
      else
        response.set_content("Not Found", "text/plain");
    });
    Listen();
  }
  void MakeArchive(int channels) {
    // The engine's own command line tool writes the archive, with a fixed seed so that runs get
    // the same content. An ASSERT in a helper leaves just the helper: a failure is recorded and
    // body_ stays as it was.
    const std::string made = registry_.folder() + "made.zip";
    ASSERT_EQ(RunProgram({TVENGINE_PROGRAM, "make-web-listings", made, "--channels", std::to_string(channels),
                          "--days", "1", "--seed", "3"}),
              0);
    body_ = FileBytes(made);
  }
  void Listen() {
    // The port is bound before the thread starts, so its number is known here and can be written
    // as the listings host. The wait that follows keeps a request, or the destructor's stop, from
    // coming before the server is running.
    const int port = server_http_.bind_to_any_port("127.0.0.1");
    http_thread_ = std::thread([this] { server_http_.listen_after_bind(); });
    while (!server_http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetListingsHost("127.0.0.1:" + std::to_string(port));
  }
  // The listings service: the provider and channel replies as set, the
  // archive for the schedule; each request logged as its target and the
  // headers that matter.
  void ServeService() {
    // The handler runs on the server's threads, so the log is written under the mutex that
    // Requests also takes. providers_, channels_ and chunked_ are read at each request; a test
    // sets them before the page step that downloads. The mode parameter tells the three requests
    // apart: tv_headend for providers, schedule for the archive, and anything else gets the
    // channels.
    server_http_.Get("/V0_1/tribune", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      requests_.push_back(request.target + " agent=" + request.get_header_value("User-Agent") +
                          " cache=" + request.get_header_value("Cache-Control"));
      const std::string mode = request.get_param_value("mode");
      if (mode == "schedule")
        response.set_content(body_, "application/zip");
      else if (mode == "tv_headend" && chunked_)
        response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
          // A chunked reply carries no length, which is how a test brings about the -1 position in
          // the progress reports. The whole text goes out in one write and done ends the reply.
          sink.write(providers_.data(), providers_.size());
          sink.done();
          return true;
        });
      else
        response.set_content(mode == "tv_headend" ? providers_ : channels_, "text/plain");
    });
    Listen();
  }
  Strings Requests() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return requests_;
  }
  // From the first page to the provider page (or wherever the zip leads).
  void ToProviders(const std::string& zip = "12345") {
    // Begins a new run each time, so a test may call this in a loop with other replies set.
    // TypeNext leaves the zip page only if the zip is accepted, and the provider request goes out
    // on the way to the next page.
    Start();
    ChooseNext("Using Orvel! Hearth for TV listings");
    ChooseNext("USA");
    TypeNext(zip);
  }
  void ToChannels(const std::string& provider) {
    ToProviders();
    ChooseNext(provider);
  }
  // The message of the problem page.
  std::string ProblemMessage() const {
    // Cuts the text between the lead and the first quote that a full stop follows, so quotes
    // inside a message are kept when something else comes after them. 'The error message was "Bad
    // zip".' gives "Bad zip". Without the lead the whole help text is answered after "(none) ", so
    // that a failed comparison shows which page came instead.
    const std::string help = Help();
    const std::string lead = "The error message was \"";
    const size_t at = help.find(lead);
    if (at == std::string::npos) return "(none) " + help;
    const size_t end = help.find("\".", at + lead.size());
    return help.substr(at + lead.size(), end - at - lead.size());
  }
  void SetListingsHost(const std::string& host) {
    // Writes the host where the program looks for it, below its install key. An empty string
    // counts as no host being set.
    RegKey::Create(RegRoot::LocalMachine, std::string(solvan::files::kInstallKeyPath)).SetString("listings-host", host);
  }
  ~LineupWizardTest() override {
    // The thread is joined here because destroying a joinable std::thread ends the program. It
    // also has to stop before the members go, since the handlers use the reply texts, the log and
    // its mutex. Tests that served nothing have no thread to join.
    if (http_thread_.joinable()) {
      server_http_.stop();
      http_thread_.join();
    }
  }

  // ---- The run ----
  void Start(const std::string& id = kWizardId) {
    // The new runner is created before the assignment releases the previous one. A test that needs
    // the earlier wizard gone first, for instance because it holds a tuner, resets runner_ itself.
    runner_ = CreateWizardRunner(host_.get(), id, plugins_);
  }
  // The pointer belongs to the host and stands for the page shown now. Ask again after a button,
  // since another page may have taken its place.
  TSolvanWizardStep* Shown() const { return host_->Shown.get(); }
  std::string Name() const { return Shown()->Name(); }
  std::string Help() const {
    std::string help;
    OleCheck(Shown()->GetHelpText(&help));
    return help;
  }
  ComPtr<ISolvanItemList> ChoiceList() const {
    ComPtr<ISolvanItemList> list;
    OleCheck(Shown()->GetChoices(list.put()));
    return list;
  }
  // A choice without a value of that name gives an empty string, the same as one whose value is
  // empty.
  std::string ChoiceValue(int32_t index, const char* name) const {
    ComPtr<ISolvanItem> choice;
    OleCheck(ChoiceList()->get_Items(index, choice.put()));
    Variant value;
    OleCheck(choice->GetValueDef(name, Variant(""), &value));
    return solvan::oleauto::VariantToString(value);
  }
  Strings Choices() const {
    int32_t count = 0;
    OleCheck(ChoiceList()->get_Count(&count));
    Strings out;
    for (int32_t i = 0; i < count; ++i) out.push_back(ChoiceValue(i, "caption"));
    return out;
  }
  // Selects the choice of that caption alone ("" selects none).
  void Choose(const std::string& caption) {
    // The caption is looked up first so that a misspelt one fails with the list of real captions
    // instead of silently selecting nothing. The loop then writes "selected" on all choices, true
    // or false, because a page may open with a choice already selected.
    const Strings captions = Choices();
    ASSERT_TRUE(caption.empty() || std::find(captions.begin(), captions.end(), caption) != captions.end())
        << caption << " not among " << ::testing::PrintToString(captions);
    for (int32_t i = 0; i < static_cast<int32_t>(captions.size()); ++i) {
      ComPtr<ISolvanItem> choice;
      OleCheck(ChoiceList()->get_Items(i, choice.put()));
      OleCheck(choice->put_Values(Variant("selected"), Variant(solvan::oleauto::ToVariantBool(captions[i] == caption))));
    }
  }
  bool Press(int32_t button) { return runner_->PressButton(button); }
  // The value of the page's first property, as the host would write it.
  std::string PropertyValue() const {
    ComPtr<ISolvanWizardStepProperty> property;
    OleCheck(Shown()->GetProperty(0, property.put()));
    Variant value;
    OleCheck(property->GetValue(&value));
    return solvan::oleauto::VariantToString(value);
  }
  // Puts the text into the page's first property and presses Next. A value the page refuses shows
  // in the page staying, so callers check Name() afterwards.
  void TypeNext(const std::string& value) {
    ComPtr<ISolvanWizardStepProperty> property;
    OleCheck(Shown()->GetProperty(0, property.put()));
    OleCheck(property->SetValue(Variant(value)));
    Press(WizardButton::Next);
  }
  // The saved lineup's plug-in properties, "name=value" in name order.
  Strings LineupProperties(ITVLineup* lineup) {
    ComPtr<ISolvanItem> values;
    OleCheck(lineup->get_PluginProperties(values.put()));
    int32_t count = 0;
    OleCheck(values->get_Count(&count));
    Strings out;
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(values->get_Names(i, &name));
      Variant value;
      OleCheck(values->get_Values(Variant(name), &value));
      out.push_back(name + "=" + solvan::oleauto::VariantToString(value));
    }
    // Sorting makes the comparison independent of the order in which the engine lists the
    // properties. It also puts "ignored-channels" last among the four of a web listings lineup,
    // which one test relies on.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The channels the engine lists for the lineup.
  static int32_t EngineChannelCount(ITVLineup* lineup) {
    // Counts through the engine's listings object instead of reading the database file, so it
    // shows what the rest of the program would see.
    ComPtr<ITVListings> listings;
    OleCheck(lineup->GetListings(listings.put()));
    ComPtr<ITVChannelList> channels;
    OleCheck(listings->GetAllChannels(channels.put()));
    int32_t count = 0;
    OleCheck(channels->get_Count(&count));
    return count;
  }
  // Item 0 of the engine's list. There has to be a lineup, so tests first check the count or that
  // the wizard reached a page that follows a successful save.
  ComPtr<ITVLineup> FirstLineup() {
    ComPtr<ITVLineup> lineup;
    OleCheck(EngineLineups()->get_Items(0, lineup.put()));
    return lineup;
  }
  void ChooseNext(const std::string& caption) {
    Choose(caption);
    Press(WizardButton::Next);
  }
  // Picks the host's progress reports out of the journal, in the order they came. The journal
  // grows over all runs of a test, so ClearJournal is called before the step whose reports are to
  // be compared.
  Strings ProgressLines() const {
    Strings out;
    for (const std::string& line : Journal())
      if (line.rfind("host Progress", 0) == 0) out.push_back(line);
    return out;
  }

  // The runner was given a bare pointer to host_, so it is declared after it and thereby destroyed
  // before it.
  std::unique_ptr<solvan::testing::TRecordingWizardHost> host_;
  std::unique_ptr<IWizardRunner> runner_;
  httplib::Server server_http_;
  std::thread http_thread_;
  std::string body_;
  int status_ = 200;
  // Guards requests_, which the server's threads append to while the test thread copies it in
  // Requests.
  std::mutex log_mutex_;
  Strings requests_;
  std::string providers_, channels_;
  bool chunked_ = false;
};

// Each row puts the engine into one state and expects the whole first page for it: title, help
// text and choices. The rows share one engine, so the lineups of the row before are deleted first.
// The row with two lineups expects the page to speak of "Home", the one saved first.
TEST_F(LineupWizardTest, TheFirstPageFollowsTheEngineAndTheLineup) {
  // 15:15 on 14 December 2026, which the English format settings turn into "12/14/2026 3:15:00 PM"
  // in the expected texts.
  const DATE fixed = solvan::oleauto::DateFromParts(2026, 12, 14, 15, 15);
  const std::string configured = "You have an existing lineup called \"Home\". What would you like to do?";
  const Strings with_download = {"Download listings for this lineup", "Delete this lineup", "All done"};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string title, help;
    Strings choices;
  };
  const std::vector<Case> cases = {
      {"no lineup", [] {}, "Create a lineup",
       std::string("A lineup contains a list of available TV channels and, in most cases, program guide "
                   "information. There are several ways to create a lineup and they are listed below. Each one is "
                   "explained in more detail in the next step.") +
           kBreak + "Choose how you would like to create a lineup.",
       {"Using Orvel! Hearth for TV listings", "Using an automatic scan of available channels",
        "Using XMLTV for TV listings", "I don't want to create a lineup now"}},
      {"updated OK", [&] { SaveLineup({"Home", kWebListings, fixed, true, ""}); },
       "Configure lineup",
       configured + kBreak + "Listings for this lineup were last updated 12/14/2026 3:15:00 PM. That update was successful.",
       with_download},
      {"updated with a failure",
       [&] { SaveLineup({"Home", kWebListings, fixed, false, "Host not found"}); },
       "Configure lineup",
       configured + kBreak +
           "Listings for this lineup were last updated 12/14/2026 3:15:00 PM. That update was not successful. The "
           "error message was \"Host not found\".",
       with_download},
      {"never updated", [this] { SaveLineup({}); }, "Configure lineup",
       configured + kBreak + "Listings have not been downloaded for this lineup.", with_download},
      {"automatic scan", [&] { SaveLineup({"Home", kAutoScan, fixed, true, ""}); },
       "Configure lineup", configured, {"Delete this lineup", "All done"}},
      {"two lineups",
       [this] {
         SaveLineup({});
         SaveLineup({"Second", kWebListings, 0, false, ""});
       },
       "Configure lineup", configured + kBreak + "Listings have not been downloaded for this lineup.", with_download},
  };
  RegisterEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list shrinks with each deletion, so item 0 is taken as many times as there were lineups
    // at the start.
    for (int32_t n = LineupCount(); n > 0; --n) {
      ComPtr<ITVLineup> first;
      OleCheck(EngineLineups()->get_Items(0, first.put()));
      int32_t id = 0;
      OleCheck(first->get_ID(&id));
      VARIANT_BOOL deleted = VARIANT_FALSE;
      OleCheck(EngineLineups()->DeleteLineup(id, &deleted));
    }
    c.arrange();
    Start();
    EXPECT_EQ(Name(), "start");
    EXPECT_EQ(Shown()->Title(), c.title);
    EXPECT_EQ(Shown()->StepType(), WizardStepType::SingleChoice);
    EXPECT_EQ(Help(), c.help);
    EXPECT_EQ(Choices(), c.choices);
    // Next with nothing chosen keeps the page.
    Choose("");
    Press(WizardButton::Next);
    EXPECT_EQ(Name(), "start");
  }
}

// RegisterEngine is left out on purpose, so creating the TV system fails and the wizard opens on
// its problem page. The page is run with a clipboard and without one, since the last sentence of
// its text depends on that.
TEST_F(LineupWizardTest, AnUnregisteredEngineGivesTheProblemPageOnTheClipboard) {
  // The message is the engine's creation error, whatever its words.
  for (const bool clipboard : {true, false}) {
    SCOPED_TRACE(clipboard ? "clipboard" : "no clipboard");
    // Empties the clipboard before its availability is set, so the text of the first round cannot
    // pass for a result of the second.
    solvan::ui::SetHeadlessClipboardText(std::nullopt);
    solvan::ui::SetHeadlessClipboardAvailable(clipboard);
    Start();
    EXPECT_EQ(Shown()->Title(), "Problem with lineups");
    EXPECT_EQ(Shown()->StepType(), WizardStepType::Plain);
    EXPECT_EQ(Shown()->Buttons(), WizardButton::Finish);
    const std::string help = Help();
    EXPECT_EQ(help.rfind(kLoadProblem + kBreak + "The error message was \"", 0), 0u) << help;
    // The help text must end right after the quoted message, with the copied sentence added only
    // when there was a clipboard to copy to.
    const std::string sentence_end = std::string("\".") + (clipboard ? kCopied : "");
    EXPECT_EQ(help.substr(help.size() - sentence_end.size()), sentence_end) << help;
    // The clipboard holds the page's text up to the copied sentence, which is why that sentence's
    // length is taken off before comparing.
    EXPECT_EQ(solvan::ui::ClipboardText(),
              clipboard ? std::optional<std::string>(help.substr(0, help.size() - kCopied.size())) : std::nullopt);
  }
}

TEST_F(LineupWizardTest, HandedOverTheWizardKeepsNextAndRootReturnsToTheFirstWizard) {
  // The fixture wizard's script has one page with one choice that leads to "wizard:" and this
  // wizard's ID. Spaces in the caption are written as %20. The choice is already selected there,
  // as the test goes on with Next alone.
  InstallWizard(solvan::testing::WizardFixture::Early, "Setup",
                std::string("label setup\nstep start type=2 choice=Create%20a%20TV%20lineup>wizard:") + kWizardId +
                    ">1\n");
  const std::string setup = solvan::testing::WizardFixtureId(solvan::testing::WizardFixture::Early);
  // Without the engine: the problem page is not the run's first, so Next.
  Start(setup);
  Press(WizardButton::Next);
  EXPECT_EQ(Name(), "start");
  EXPECT_EQ(Shown()->Title(), "Problem with lineups");
  // As a run's first page the same problem page offers Finish. Here a wizard came before it, so
  // the user must be able to go on.
  EXPECT_EQ(Shown()->Buttons(), WizardButton::Next);
  // With a lineup: this wizard's first page, its last choice for a page that
  // is not the run's first.
  RegisterEngine();
  SaveLineup({});
  Start(setup);
  Press(WizardButton::Next);
  EXPECT_EQ(Shown()->Title(), "Configure lineup");
  // At the start of a run this choice reads "All done". After a handover it only declines changes,
  // because the first wizard carries on.
  EXPECT_EQ(Choices().back(), "I don't want to make any changes");
  EXPECT_EQ(runner_->GetTitle(), "TV Lineup Wizard");
  ChooseNext("Delete this lineup");
  // Declining leads back to the root of the run with the lineup untouched, which the count of 1
  // shows.
  ChooseNext("No, not at this time");
  EXPECT_EQ(Name(), "start");
  EXPECT_EQ(LineupCount(), 1);
}

TEST_F(LineupWizardTest, DeletingRemovesTheLineupAndItsListings) {
  RegisterEngine();
  const int32_t id = SaveLineup({});
  {
    // Opens the lineup's listings so that their database file is there to be deleted. The inner
    // block releases the listings and the lineup again, so the test itself holds neither while the
    // wizard deletes them.
    ComPtr<ITVLineup> lineup;
    OleCheck(EngineLineups()->GetLineup(id, lineup.put()));
    ComPtr<ITVListings> listings;
    OleCheck(lineup->GetListings(listings.put()));
  }
  ASSERT_TRUE(fs::exists(ListingsFile(id)));
  Start();
  ChooseNext("Delete this lineup");
  EXPECT_EQ(Name(), "delete-lineup");
  EXPECT_EQ(Help(),
            std::string("Are you sure you would like to delete the lineup \"Home\"?") + kBreak +
                "If you delete this lineup, you will lose all program guide information and any recordings you may "
                "have scheduled for the future. You will not lose any programs you have already recorded.");
  EXPECT_EQ(Choices(), (Strings{"No, not at this time", "Yes, delete this lineup now"}));
  ChooseNext("Yes, delete this lineup now");
  EXPECT_EQ(Name(), "lineup-deleted");
  EXPECT_EQ(Help(), "The lineup was successfully deleted.");
  EXPECT_EQ(LineupCount(), 0);
  // Deleting has to take the database file along with the lineup's entry, so both are checked.
  EXPECT_FALSE(fs::exists(ListingsFile(id)));
  // The first page is built anew and finds no lineup, so it now offers to create one.
  Press(WizardButton::Next);
  EXPECT_EQ(Shown()->Title(), "Create a lineup");
}

// The lineup disappears while the confirmation page is up, as if another program had deleted it.
// The order counts: the wizard must already have found the lineup at Start and reach its own
// deletion only after the engine's.
TEST_F(LineupWizardTest, ALineupDeletedMeanwhileGivesTheDeleteProblem) {
  RegisterEngine();
  const int32_t id = SaveLineup({});
  Start();
  ChooseNext("Delete this lineup");
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(EngineLineups()->DeleteLineup(id, &deleted));
  ASSERT_TRUE(deleted);
  ChooseNext("Yes, delete this lineup now");
  EXPECT_EQ(Name(), "error");
  EXPECT_EQ(Shown()->Title(), "Problem deleting lineup");
  EXPECT_EQ(Help(), std::string("There was a problem deleting the lineup.") + kBreak +
                        "The error message was \"The delete operation failed.\"." + kCopied);
  // Next on the problem page leads to the first page, which looks at the engine again and sees
  // that there is no lineup left.
  Press(WizardButton::Next);
  EXPECT_EQ(Shown()->Title(), "Create a lineup");
}

// The whole path of an update: the wizard asks the engine to import, the engine fetches the
// archive from the local server, and its progress reaches the host through the page. The checks
// then follow the result from the page to the engine and back to the first page's text.
TEST_F(LineupWizardTest, GettingListingsImportsTheArchiveWithProgress) {
  RegisterEngine();
  ServeListings();
  const int32_t id = SaveWebLineup();
  Start();
  // Drops what the start of the run wrote, so the progress lines compared below come from the
  // download alone.
  ClearJournal();
  ChooseNext("Download listings for this lineup");
  EXPECT_EQ(Name(), "get-listings-done");
  EXPECT_EQ(Choices(), (Strings{"Go back to the start of the wizard", "All done"}));
  const Strings progress = ProgressLines();
  ASSERT_FALSE(progress.empty());
  for (const std::string& line : progress)
    EXPECT_EQ(line.rfind("host Progress get-listings Downloading and importing TV listings... ", 0), 0u) << line;
  ComPtr<ITVLineup> lineup;
  OleCheck(EngineLineups()->GetLineup(id, lineup.put()));
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(lineup->get_LastUpdateOK(&ok));
  EXPECT_TRUE(ok);
  // The archive ServeListings makes has two channels, and both must have been imported.
  EXPECT_EQ(EngineChannelCount(lineup.get()), 2);
  ChooseNext("Go back to the start of the wizard");
  EXPECT_NE(Help().find("That update was successful."), std::string::npos) << Help();
}

TEST_F(LineupWizardTest, AFailedImportShowsTheEnginesTextAndKeepsTheLineup) {
  struct Case {
    const char* name;
    int status;
    bool empty_host;
    bool cancel;
  };
  const Case cases[] = {
      {"404", 404, false, false},
      {"no host", 200, true, false},
      {"cancelled", 200, false, true},
  };
  RegisterEngine();
  ServeListings();
  SaveWebLineup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_ = c.status;
    if (c.empty_host) SetListingsHost("");
    host_->ProgressAnswer = !c.cancel;
    Start();
    ChooseNext("Download listings for this lineup");
    EXPECT_EQ(Name(), "error");
    EXPECT_EQ(Shown()->Title(), "Problem downloading TV listings");
    const std::string help = Help();
    const std::string lead = std::string("There was a problem downloading TV listings. If the problem persists, "
                                         "please contact technical support.") +
                             kBreak + "The error message was \"";
    EXPECT_EQ(help.rfind(lead, 0), 0u) << help;
    // Between the lead and the copied sentence stand at least the closing quote and the full stop,
    // two characters. A longer text means that the engine did supply a message, whose words are
    // left open here.
    EXPECT_GT(help.size(), lead.size() + 2 + kCopied.size()) << "the engine's text is missing";
    EXPECT_EQ(LineupCount(), 1);
    // The lineup is still there, and the first page has to report the failed update that the
    // engine recorded for it.
    Press(WizardButton::Next);
    EXPECT_EQ(Shown()->Title(), "Configure lineup");
    EXPECT_NE(Help().find("That update was not successful."), std::string::npos) << Help();
  }
}

TEST_F(LineupWizardTest, FinishLaunchesTheProgramOnlyWhenAskedTo) {
  const std::string launched = root_ + "launched.txt";
  // A shell script stands in for the program. It writes its working folder and arguments to
  // another name and then renames the file, so once launched.txt exists its content is complete.
  std::ofstream(root_ + "OVTV") << "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" >> launched.part\n"
                                   "mv launched.part launched.txt\n";
  fs::permissions(root_ + "OVTV", fs::perms::owner_all);
  // Without the engine the first page's Finish ends the run, launching nothing.
  RegisterEngine();
  Start();
  ChooseNext("I don't want to create a lineup now");
  EXPECT_EQ(Name(), "fini");
  EXPECT_EQ(Shown()->Title(), "Thank you!");
  EXPECT_EQ(Shown()->Buttons(), WizardButton::Finish);
  // Launching is offered first and already selected, so a user who just presses Finish gets the
  // program started.
  EXPECT_EQ(ChoiceValue(0, "launch"), "yes");
  EXPECT_EQ(ChoiceValue(0, "selected"), "True");
  Choose("No thanks - I will launch it later");
  Press(WizardButton::Finish);
  EXPECT_FALSE(fs::exists(launched));
  // Then a run that launches: its one start is all the file holds.
  Start();
  ChooseNext("I don't want to create a lineup now");
  Choose("Yes - launch it now");
  Press(WizardButton::Finish);
  // The launched program is a process of its own that Finish does not wait for, so the file is
  // polled for up to 3000 times 10 ms, 30 seconds.
  for (int i = 0; i < 3000 && !fs::exists(launched); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(launched));
  // The script's first line is its working folder. root_ ends with a slash, and parent_path takes
  // just that off to match what the shell prints in PWD. The arguments follow, one to a line.
  EXPECT_EQ(FileBytes(launched), fs::path(root_).parent_path().string() + "\n-start-delay\n2\n");
}

// ---- The XMLTV pages ----

TEST_F(LineupWizardTest, AnXmltvFolderLineupIsSavedWithItsAnswersAndImports) {
  RegisterEngine();
  // The folder keeps its closing slash, since the same text is typed into the page and expected
  // back in the lineup's "dir" property.
  const std::string guides = registry_.folder() + "guides/";
  fs::create_directories(guides);
  ASSERT_EQ(RunProgram({TVENGINE_PROGRAM, "make-xmltv", guides + "week.xml", "--channels", "2", "--days", "1",
                        "--seed", "5"}),
            0);
  Start();
  ChooseNext("Using XMLTV for TV listings");
  EXPECT_EQ(Shown()->Title(), "Create an XMLTV lineup");
  ChooseNext("Begin creating the lineup");
  EXPECT_EQ(Name(), "lineup-name");
  EXPECT_EQ(PropertyValue(), "XMLTV Lineup");
  // An empty name is refused; the trimmed text is kept.
  TypeNext("   ");
  EXPECT_EQ(Name(), "lineup-name");
  TypeNext("  Antenna  ");
  ChooseNext("Import existing files");
  EXPECT_EQ(Name(), "choose-import-dir");
  TypeNext(guides);
  // Stored as "after-import=nothing". The last check of the test shows its effect: the guide file
  // is still there after the import.
  ChooseNext("Leave the files as they are");
  EXPECT_EQ(Name(), "timezone");
  // The time zone page already holds a usable value, so Next alone accepts it and it is saved as
  // "timezone=Local".
  EXPECT_EQ(PropertyValue(), "Local");
  Press(WizardButton::Next);
  EXPECT_EQ(Name(), "language");
  TypeNext("");  // may stay empty
  EXPECT_EQ(Name(), "lineup-was-saved");
  ASSERT_EQ(LineupCount(), 1);
  ComPtr<ITVLineup> lineup = FirstLineup();
  std::string name, plugin, frequency;
  OleCheck(lineup->get_Name(&name));
  OleCheck(lineup->get_PluginID(&plugin));
  OleCheck(lineup->get_UpdateFrequency(&frequency));
  EXPECT_EQ(name, "Antenna");
  EXPECT_EQ(plugin, "{B20AD294-96B6-4EE5-8A54-5CC4469C319F}");
  EXPECT_EQ(frequency, "auto");
  // The answers of the pages as they were saved. "mode=I" stands for importing existing files,
  // where the grabber test has "mode=R", and the empty language is stored as an empty value, not
  // left out.
  EXPECT_EQ(LineupProperties(lineup.get()), (Strings{"after-import=nothing", "dir=" + guides, "lang=",
                                                     "lineup-name=Antenna", "mode=I", "timezone=Local"}));
  // Its first import reads the folder through the engine's XMLTV importer.
  ChooseNext("Yes, download TV listings now");
  EXPECT_EQ(Name(), "get-listings-done") << Help();
  EXPECT_TRUE(fs::exists(guides + "week.xml"));
}

TEST_F(LineupWizardTest, TheGrabberPagesListTheFoldersGrabbersAndRunTheConfiguration) {
  RegisterEngine();
  const std::string grabbers = registry_.folder() + "grabbers/";
  fs::create_directories(grabbers);
  // Each grabber notes how it was run; "tv_grab_fi" fails its configuration.
  auto grabber = [&](const std::string& name, int exit_code, bool executable = true) {
    // The script writes its working folder and its arguments to a file beside the grabbers'
    // folder, named after the grabber with ".ran", and ends with the wanted exit code. The
    // wizard's command line can then be checked exactly.
    std::ofstream(grabbers + name) << "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"" << registry_.folder()
                                   << name << ".ran\"\nexit " << exit_code << "\n";
    fs::permissions(grabbers + name, executable ? fs::perms::owner_all : fs::perms::owner_read);
  };
  grabber("tv_grab_zz_local", 0);
  grabber("tv_grab_fi", 3);
  // Without the execute permission this one must be missing from the choices.
  grabber("tv_grab_no", 0, false);
  grabber("tv_grab_aa_other", 0);
  Start();
  ChooseNext("Using XMLTV for TV listings");
  ChooseNext("Begin creating the lineup");
  TypeNext("Grabbed");
  ChooseNext("Run XMLTV, create and import the listings");
  EXPECT_EQ(Name(), "find-exe");
  EXPECT_EQ(PropertyValue(), "/usr/bin");
  TypeNext(grabbers);
  EXPECT_EQ(Name(), "choose-grabber");
  // The grabber whose country the wizard knows comes first under that country's name. The others
  // go by their file names in alphabetical order, whatever order they were created in, and
  // "Other..." closes the list.
  EXPECT_EQ(Choices(), (Strings{"Finland (tv_grab_fi)", "tv_grab_aa_other", "tv_grab_zz_local", "Other..."}));
  // A failed configuration: the problem page with Back only, back to the choice.
  ChooseNext("Finland (tv_grab_fi)");
  TypeNext("");
  EXPECT_EQ(Name(), "days-and-runtime");
  EXPECT_EQ(Choices().size(), 14u);
  // The choices run from one day upwards, so index 6 is "7 days", and that is the one selected
  // beforehand.
  EXPECT_EQ(ChoiceValue(6, "selected"), "True");
  EXPECT_EQ(ChoiceValue(6, "caption"), "7 days");
  Press(WizardButton::Next);
  ChooseNext("Configure grabber using experimental windows interface");
  EXPECT_EQ(Name(), "config-failed");
  EXPECT_EQ(Shown()->Buttons(), WizardButton::Back);
  EXPECT_NE(Help().find("The XMLTV grabber configuration returned the error code 3"), std::string::npos) << Help();
  // The grabber runs in its own folder, and the experimental interface adds "--gui" to
  // "--configure".
  EXPECT_EQ(FileBytes(registry_.folder() + "tv_grab_fi.ran"),
            fs::path(grabbers).parent_path().string() + "\n--configure\n--gui\n");
  Press(WizardButton::Back);
  EXPECT_EQ(Name(), "run-config");
  // Back to the grabbers: another one, configured on the command line.
  for (int i = 0; i < 3; ++i) Press(WizardButton::Back);
  EXPECT_EQ(Name(), "choose-grabber");
  ChooseNext("tv_grab_zz_local");
  TypeNext("--quiet");
  ChooseNext("3 days");
  ChooseNext("Configure grabber using command line");
  EXPECT_EQ(Name(), "config-done");
  // The typed "--quiet" is absent here: the parameters are saved with the lineup but not passed to
  // the configuration run.
  EXPECT_EQ(FileBytes(registry_.folder() + "tv_grab_zz_local.ran"),
            fs::path(grabbers).parent_path().string() + "\n--configure\n");
  // The first Next leaves "config-done" for the time zone page and the second accepts the value it
  // holds, so the text typed next goes to the language page.
  Press(WizardButton::Next);
  Press(WizardButton::Next);
  TypeNext("en");
  EXPECT_EQ(Name(), "lineup-was-saved");
  // "exe" is the full path of the second grabber chosen, so nothing of the failed first choice may
  // remain. "days=3" comes from the days page, and "grabber" stays empty.
  EXPECT_EQ(LineupProperties(FirstLineup().get()),
            (Strings{"days=3", "exe=" + grabbers + "tv_grab_zz_local", "grabber=", "lang=en", "lineup-name=Grabbed",
                     "mode=R", "params=--quiet", "timezone=Local"}));
}

TEST_F(LineupWizardTest, SavingAnXmltvLineupWhileOneExistsFails) {
  RegisterEngine();
  Start();
  ChooseNext("Using XMLTV for TV listings");
  ChooseNext("Begin creating the lineup");
  TypeNext("Late");
  ChooseNext("Import existing files");
  TypeNext(registry_.folder());
  ChooseNext("Rename the files");
  Press(WizardButton::Next);
  // Saved after the wizard has left its first page and just before its last answer. The wizard
  // found no lineup at the start, so it has to notice this one when it saves.
  SaveLineup({});  // another program's, meanwhile
  TypeNext("");
  EXPECT_EQ(Name(), "error");
  EXPECT_EQ(Shown()->Title(), "Problem saving the lineup");
  EXPECT_NE(Help().find("The error message was \"A lineup already exists.\"."), std::string::npos) << Help();
  EXPECT_EQ(LineupCount(), 1);
}

}  // namespace

// ---- The web listings pages over a listings service on 127.0.0.1 ----

const std::string kAgent = "{7B1E5C09-D24A-4B6F-93C8-A05E6D2B17C4}";
// The first record has a text for the brackets, the second leaves that field empty. Their captions
// are "Cable Co (Q) - Cable A" and "Dish Net - Digital". The "&" in the second record's ID would
// split the query if it were sent as it is.
const std::string kTwoProviders = "BEGIN\n1|Q|Cable Co|A\na&b||Dish Net|X\nEND\n";
// CR LF lines this time, giving the captions "A 1 - C - B", "B 1 - x" and "C - z - y".
const std::string kThreeChannels = "BEGIN\r\n2|I10001|A 1|B|C\r\n3|I10002|B 1|x|x\r\n4|I10003|C|y|z\r\nEND\r\n";

TEST_F(LineupWizardTest, TheListRequestsCarryTheClientIdentifierAndEncodedValues) {
  RegisterEngine();
  providers_ = kTwoProviders;
  channels_ = kThreeChannels;
  ServeService();
  ToChannels("Dish Net - Digital");
  EXPECT_EQ(Name(), "solvan-lineup-choose-channels");
  // The log must hold these two requests and nothing else, in this order. The provider's ID
  // arrives as "a%26b" and the device as the letter X from the record, not as the name shown in
  // the caption.
  EXPECT_EQ(Requests(),
            (Strings{"/V0_1/tribune?mode=tv_headend&zip=12345&country=us agent=" + kAgent + " cache=no-cache",
                     "/V0_1/tribune?mode=tv_provider&provider=a%26b&device=X&country=us agent=" + kAgent +
                         " cache=no-cache"}));
}

// Each row serves one provider reply and expects one of three pages: the problem page with a text,
// the page for no providers, or the choices with the captions in the reply's order. A reply
// without a single byte fails in the download, so its text is not the one about the number of
// lines.
TEST_F(LineupWizardTest, ProviderRepliesGiveTheirCaptionsOrTheirTexts) {
  const std::string corrupt = "The list of providers appears to be corrupt : ";
  struct Case {
    const char* name;
    std::string reply;
    Strings captions;   // the provider page's choices
    std::string error;  // or the problem page's message
  };
  const std::vector<Case> cases = {
      {"empty list", "BEGIN\nEND\n", {}, ""},
      {"lines after END", "BEGIN\n1||One|A\nEND\nlater|x|y|z\n", {"One - Cable A"}, ""},
      {"a second END", "BEGIN\n1||One|A\nEND\n2||Two|A\nEND\n", {"One - Cable A"}, ""},
      {"a spaced END", "BEGIN\n1||One|A\n\t END \n", {"One - Cable A"}, ""},
      {"error reply", "ERROR Bad zip\n", {}, "Bad zip"},
      {"error reply in small letters", "error  Bad zip \n", {}, "Bad zip"},
      {"empty body", "", {}, "Failed to download file, it has zero length"},
      {"one blank line", "\n", {}, corrupt + "It has 1 lines"},
      {"no BEGIN", "START\n1||One|A\nEND\n", {}, corrupt + "It has no BEGIN marker"},
      {"no END", "BEGIN\n1||One|A\n", {}, corrupt + "It has no END marker"},
      {"captions",
       "begin\n1|Q|Cable Co|A\n2||Plain|B\n3||Two Letters|AB\n4||Small|z\n5||Digit|7\n6|||Z\n7|R\nEND",
       {"Cable Co (Q) - Cable A", "Plain - Cable B", "Two Letters", "Small", "Digit", " - Zenith", " (R)"}, ""},
      {"code page 437 name", "BEGIN\n1||Caf\x82 T\x94le|W\nEND\n", {"Café Töle - Scientific-Atlanta"}, ""},
  };
  RegisterEngine();
  ServeService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server reads the reply at each request, so one server does for all rows, and ToProviders
    // starts a new run that fetches it.
    providers_ = c.reply;
    ToProviders();
    if (!c.error.empty()) {
      EXPECT_EQ(Name(), "error");
      EXPECT_EQ(Shown()->Title(), "Problem downloading TV providers");
      EXPECT_EQ(ProblemMessage(), c.error);
    } else if (c.captions.empty()) {
      EXPECT_EQ(Name(), "solvan-lineup-no-providers");
    } else {
      EXPECT_EQ(Name(), "solvan-lineup-choose-providers");
      EXPECT_EQ(Choices(), c.captions);
    }
  }
}

// The provider reply stays the same and the channel reply changes with each row. "Short" has
// neither of its last two fields; they count as equal, so the caption is "Short - ". An empty
// list, which gives the provider step its own page, is a problem here, because a lineup needs
// channels.
TEST_F(LineupWizardTest, ChannelRepliesGiveTheirCaptionsOrTheirTexts) {
  struct Case {
    const char* name;
    std::string reply;
    Strings captions;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"names", "BEGIN\nx|42|A|B|C\nx|43|A|B|B\nx|44|Short\nEND\n", {"A - C - B", "A - B", "Short - "}, ""},
      {"LF and CR LF lines", "BEGIN\r\nx|42|A|B|C\nx|43|D|E|E\r\nEND", {"A - C - B", "D - E"}, ""},
      {"empty list", "BEGIN\nEND\n", {}, "No channels were found for this provider"},
      {"error reply", "ERROR No such provider", {}, "No such provider"},
      {"no END", "BEGIN\nx|42|A|B|C\n", {}, "The list of channels appears to be corrupt : It has no END marker"},
  };
  RegisterEngine();
  providers_ = kTwoProviders;
  ServeService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channels_ = c.reply;
    ToChannels("Cable Co (Q) - Cable A");
    if (c.error.empty()) {
      EXPECT_EQ(Name(), "solvan-lineup-choose-channels");
      EXPECT_EQ(Shown()->StepType(), WizardStepType::MultipleChoice);
      EXPECT_EQ(Choices(), c.captions);
    } else {
      EXPECT_EQ(Name(), "error");
      EXPECT_EQ(Shown()->Title(), "Problem downloading TV channels");
      EXPECT_EQ(ProblemMessage(), c.error);
    }
  }
}

TEST_F(LineupWizardTest, TheDownloadsReportTheirStatesAndACancelEmptiesTheList) {
  // The text the progress lines begin with: the page that reports, then the title of the download.
  // The position and the subtitle come after it.
  const std::string title = "host Progress solvan-lineup-get-providers Retrieving list of available providers ";
  // Large enough that its length counts in kilobytes.
  std::string reply = "BEGIN\n";
  while (reply.size() < 4096) reply += "1||Cable Co|A\n";
  reply += "END\n";
  struct Case {
    const char* name;
    bool chunked;
    std::string downloading;  // the last report
  };
  const std::vector<Case> cases = {{"with a length", false, title + "100 Downloading list..."},
                                   {"without a length", true, title + "-1 Downloading list..."}};
  RegisterEngine();
  providers_ = reply;
  channels_ = kThreeChannels;
  ServeService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chunked_ = c.chunked;
    ClearJournal();
    ToProviders();
    EXPECT_EQ(Name(), "solvan-lineup-choose-providers");
    Strings progress = ProgressLines();
    // One report at least for connecting, waiting and receiving. How many come while receiving
    // depends on how the data arrives, so the test fixes the first and last report and the form of
    // those between.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), title + "0 Connecting...");
    EXPECT_NE(std::find(progress.begin(), progress.end(), title + "0 Waiting for response..."), progress.end());
    // With a length the last report is at 100; a chunked reply has no length to compare with, so
    // the position remains -1.
    EXPECT_EQ(progress.back(), c.downloading);
    for (const std::string& line : progress)
      EXPECT_TRUE(line == title + "0 Connecting..." || line == title + "0 Waiting for response..." ||
                  (line.rfind(title, 0) == 0 && line.find(" Downloading list...") != std::string::npos))
          << line;
  }
  // The page answering "stop": no providers, and no channels.
  chunked_ = false;
  providers_ = kTwoProviders;
  // The host now answers "stop" to each progress report. The cancelled list is empty and is
  // treated like an empty reply, so the page for no providers appears and not the problem page.
  host_->ProgressAnswer = false;
  ToProviders();
  EXPECT_EQ(Name(), "solvan-lineup-no-providers");
  // The provider list has to arrive in full before the channel download can be cancelled, so the
  // answer is switched back for the first download and off again for the second.
  host_->ProgressAnswer = true;
  ToProviders();
  host_->ProgressAnswer = false;
  ChooseNext("Cable Co (Q) - Cable A");
  EXPECT_EQ(Name(), "error");
  EXPECT_EQ(Shown()->Title(), "Problem downloading TV channels");
  EXPECT_EQ(ProblemMessage(), "No channels were found for this provider");
}

TEST_F(LineupWizardTest, TheZipPageTakesFiveCharactersAndTheProviderPageFetchesAnew) {
  RegisterEngine();
  providers_ = "BEGIN\nEND\n";
  ServeService();
  Start();
  ChooseNext("Using Orvel! Hearth for TV listings");
  EXPECT_EQ(Name(), "start-solvan-lineup");
  EXPECT_EQ(ChoiceValue(0, "id"), "usa");
  ChooseNext("USA");
  EXPECT_EQ(Name(), "solvan-lineup-zip");
  EXPECT_EQ(Shown()->StepType(), WizardStepType::FreeText);
  // Too short, too long, empty and blank. The page must stay up for all four, and the empty
  // request log below shows that none of them reached the service.
  for (const char* refused : {"1234", "123456", "", "  "}) {
    TypeNext(refused);
    EXPECT_EQ(Name(), "solvan-lineup-zip") << refused;
  }
  EXPECT_TRUE(Requests().empty());
  // White space is taken out wherever it stands, inside as well as at the ends, so this counts as
  // the five characters "12345", which the next page's text also shows.
  TypeNext(" 1 2 3\t4 5 ");
  EXPECT_EQ(Name(), "solvan-lineup-no-providers");
  EXPECT_EQ(Shown()->Buttons(), WizardButton::Back);
  EXPECT_EQ(Help(), "No TV providers were found for \"12345\". Click \"Back\" to try again with a different zip code.");
  EXPECT_EQ(Requests().size(), 1u);

  // The service now has providers for the same zip code. They can show up only if going forward
  // again asks the service instead of reusing the first answer.
  providers_ = kTwoProviders;
  Press(WizardButton::Back);
  EXPECT_EQ(Name(), "solvan-lineup-zip");
  TypeNext("12345");
  EXPECT_EQ(Name(), "solvan-lineup-choose-providers");
  // Nothing chosen keeps the page.
  ChooseNext("");
  EXPECT_EQ(Name(), "solvan-lineup-choose-providers");
  Press(WizardButton::Back);
  EXPECT_EQ(Name(), "solvan-lineup-zip");
  TypeNext("12345");
  EXPECT_EQ(Name(), "solvan-lineup-choose-providers");
  // One request for each time the provider step was entered: with no providers, after the first
  // Back and after the second. Pressing Next with nothing chosen sent none.
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(LineupWizardTest, ARefusedConnectionGivesTheProviderProblem) {
  RegisterEngine();
  // A port bound and closed without listening: connections are refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so bind picks a free one and getsockname tells which. After close
  // nothing listens there, and the loopback interface refuses a connection at once instead of
  // letting it time out.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(fd);
  SetListingsHost("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  ToProviders();
  EXPECT_EQ(Name(), "error");
  EXPECT_EQ(Shown()->Title(), "Problem downloading TV providers");
  EXPECT_EQ(ProblemMessage(), "Connect failed");
  // No host at all: the importer's text.
  SetListingsHost("");
  ToProviders();
  // The request is not attempted without a host; the text comes up through the same problem page
  // as a failed connection.
  EXPECT_EQ(ProblemMessage(), "No host is set for the web listings service");
}

// Follows unchecked channels from the page into the saved "ignored-channels" property and from
// there into the import. Channels start out checked, so a save that unchecks nothing leaves the
// property empty.
TEST_F(LineupWizardTest, TheSavedLineupHoldsTheProviderAndTheUncheckedChannelsAndImports) {
  RegisterEngine();
  MakeArchive(3);
  providers_ = "BEGIN\nPA12345||Cable Co|A\nEND\n";
  ServeService();
  // Saves a lineup with the channels of those captions unchecked; answers
  // its plug-in properties.
  auto save = [&](const Strings& unchecked) {
    ToChannels("Cable Co - Cable A");
    EXPECT_EQ(Shown()->Title(), "Select channels you receive");
    const Strings captions = Choices();
    for (int32_t i = 0; i < static_cast<int32_t>(captions.size()); ++i) {
      // Channels that are to stay checked are passed over, which leaves them as the page set them.
      if (std::find(unchecked.begin(), unchecked.end(), captions[i]) == unchecked.end()) continue;
      ComPtr<ISolvanItem> choice;
      OleCheck(ChoiceList()->get_Items(i, choice.put()));
      OleCheck(choice->put_Values(Variant("selected"), Variant(false)));
    }
    Press(WizardButton::Next);
    EXPECT_EQ(Name(), "lineup-was-saved");
    return LineupProperties(FirstLineup().get());
  };
  // The wizard refuses to save while a lineup exists, so each round's lineup has to go before the
  // next one is made.
  auto remove = [&] {
    int32_t id = 0;
    OleCheck(FirstLineup()->get_ID(&id));
    VARIANT_BOOL deleted = VARIANT_FALSE;
    OleCheck(EngineLineups()->DeleteLineup(id, &deleted));
  };
  // The captions are "A 1 - C - B", "B 1 - x", "C - z - y" and "D - y". The second record's ID has
  // a space in it, and the last record's ID is the "C" that is a name in the third, so mixing up
  // IDs and names would show.
  channels_ = "BEGIN\n2|I10001|A 1|B|C\n3|B 1|B 1|x|x\n4|I10002|C|y|z\n5|C|D|y|y\nEND\n";
  EXPECT_EQ(save({}), (Strings{"country=us", "device-id=A", "headend-id=PA12345", "ignored-channels="}));
  std::string name;
  OleCheck(FirstLineup()->get_Name(&name));
  EXPECT_EQ(name, "Cable Co - Cable A");
  remove();
  // The captions are given in the reverse of the page's order. The property holds the IDs in the
  // page's order, separated by commas, and the one with a space is put in quotes.
  EXPECT_EQ(save({"D - y", "B 1 - x"}),
            (Strings{"country=us", "device-id=A", "headend-id=PA12345", "ignored-channels=\"B 1\",C"}));
  remove();

  // The import offered next skips the unchecked channel of the archive.
  channels_ = "BEGIN\n2|I10001|A|B|C\n3|I10002|B|x|x\n4|I10003|C|y|z\nEND\n";
  // The properties are sorted by name, so the ignored channels are the last of the four. "B - x"
  // belongs to I10002.
  EXPECT_EQ(save({"B - x"}).back(), "ignored-channels=I10002");
  ChooseNext("Yes, download TV listings now");
  EXPECT_EQ(Name(), "get-listings-done");
  // The last request is the engine's own. It uses the provider and device that the wizard saved,
  // which ties the two halves together.
  EXPECT_EQ(Requests().back().rfind("/V0_1/tribune?mode=schedule&provider=PA12345&device=A&country=us ", 0), 0u);
  ComPtr<ITVListings> listings;
  OleCheck(FirstLineup()->GetListings(listings.put()));
  ComPtr<ITVChannelList> channels;
  OleCheck(listings->GetAllChannels(channels.put()));
  Strings ids;
  // The comma expression reads the count before each comparison, which gives n its value before i
  // is first compared with it.
  for (int32_t i = 0, n = 0; OleCheck(channels->get_Count(&n)), i < n; ++i) {
    ComPtr<ITVChannel> channel;
    OleCheck(channels->get_Items(i, channel.put()));
    std::string id;
    OleCheck(channel->get_ExternalID(&id));
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  // The archive has three channels, and the ignored I10002 must be the one missing.
  EXPECT_EQ(ids, (Strings{"I10001", "I10003"}));
}

TEST_F(LineupWizardTest, SavingAWebListingsLineupWhileOneExistsFails) {
  RegisterEngine();
  providers_ = kTwoProviders;
  channels_ = kThreeChannels;
  ServeService();
  ToChannels("Cable Co (Q) - Cable A");
  ASSERT_EQ(Name(), "solvan-lineup-choose-channels");
  // The channel page is already up, so this lineup appears between the wizard's start and its
  // save.
  SaveWebLineup();
  Press(WizardButton::Next);
  EXPECT_EQ(Name(), "error");
  EXPECT_EQ(Shown()->Title(), "Problem saving lineup");
  EXPECT_EQ(Help().rfind("There was a problem saving the lineup." + std::string(kBreak) +
                             "The error message was \"A lineup already exists.\".",
                         0),
            0u)
      << Help();
  EXPECT_EQ(LineupCount(), 1);
}

// ---- The automatic scan ----
// File-backed tuners over multiplexes of the section writer, the staged graph
// files, frequency lists written here, and the V4L2 test card put inside the
// wizard's own module (which holds its own device layer). Listings are read
// back with the sqlite3 program; the tuners' time-shift stubs go to a
// temporary folder of the test.

using solvan::tv::testing::TTestV4L2;
using solvan::tv::testing::TTestV4L2Card;

const std::string kScanChoice = "Using an automatic scan of available channels";
const std::string kScanProblemText =
    "There was a problem performing the automatic channel scan and saving the results. Please contact technical "
    "support.";

// The test cards, counting the nodes open now: a card is free at 0.
class TOpenCountingV4L2 : public TTestV4L2 {
 public:
  using TTestV4L2::TTestV4L2;
  // Counts a node only if it did open, so a failed open needs no Close to balance the number.
  int Open(const std::string& node) override {
    const int fd = TTestV4L2::Open(node);
    if (fd >= 0) ++open_now;
    return fd;
  }
  void Close(int fd) override {
    --open_now;
    TTestV4L2::Close(fd);
  }
  std::atomic<int> open_now{0};
};

// Adds what a channel scan needs to the wizard's fixture: graph files, frequency lists and stream
// files below root_, and a tuner configuration below data_. A test stages these before it goes
// past the scan's warning page, because that is where the tuner is prepared. Whether a tuner is
// held can be told from the stub in the temporary folder, or from the open nodes of a test card.
class AutoScanTest : public LineupWizardTest {
 protected:
  void SetUp() override {
    LineupWizardTest::SetUp();
    for (const char* f : {"tv/graphs", "tv/tuning", "tv/streams"}) fs::create_directories(root_ + f);
    tmp_ = registry_.folder() + "tmp/";
    fs::create_directories(tmp_);
    // The stub of a tuner goes to TMPDIR, and a folder of the test's own lets TempFiles count it
    // without other programs' files getting in the way.
    setenv("TMPDIR", tmp_.c_str(), 1);
    RegisterEngine();
  }
  void TearDown() override {
    // The order matters. The wizard goes first, since it may still hold a card; then the module
    // gets its earlier device layer back; and dlclose comes last, because use_io_ points to code
    // inside the module.
    runner_.reset();
    if (use_io_ != nullptr) use_io_(io_before_);
    if (module_ != nullptr) dlclose(module_);
    unsetenv("TMPDIR");
    LineupWizardTest::TearDown();
  }

  void StageGraph(const std::string& name) {
    fs::copy_file(std::string(SOLVAN_STAGED_GRAPHS) + name + ".stv-graph", root_ + "tv/graphs/" + name + ".stv-graph",
                  fs::copy_options::overwrite_existing);
  }
  // A multiplex in a file tuner's folder: its services numbered from first.
  void WriteMultiplex(const std::string& folder, int frequency, uint16_t tsid, const Strings& names, uint16_t first) {
    using namespace solvan::tv::testing;
    // The services get consecutive numbers, so three names from 4 on become 4, 5 and 6. The file
    // is named after the frequency, as in "506000.ts"; a frequency without such a file has no
    // signal. The programme table goes out on PID 0 and the service descriptions with names and
    // provider on PID 0x11, as DVB has it.
    std::vector<Program> programs;
    std::vector<Service> services;
    for (size_t i = 0; i < names.size(); ++i) {
      const uint16_t sid = static_cast<uint16_t>(first + i);
      programs.push_back({sid, static_cast<uint16_t>(0x100 + sid)});
      services.push_back({.sid = sid, .provider = "P", .name = names[i]});
    }
    fs::create_directories(root_ + "tv/streams/" + folder);
    WriteBytes(root_ + "tv/streams/" + folder + "/" + std::to_string(frequency) + ".ts",
               SectionMultiplex({{0x00, PatSection(tsid, programs)}, {0x11, SdtSection(tsid, 0x2114, services)}}, 500));
  }
  void WriteList(const std::string& name, const std::string& text) {
    std::ofstream(root_ + "tv/tuning/" + name) << text;
  }
  // File tuners as configured: (instance, graph) each.
  void WriteConfig(const std::vector<std::pair<int, std::string>>& tuners) {
    // Tuners are written in the order given, which is also the order in which the wizard tries
    // them.
    std::string text = "<tuner-config><group lineup=\"1\">";
    for (const auto& [instance, graph] : tuners)
      text += "<tuner device=\"Solvan File Tuner\" instance=\"" + std::to_string(instance) + "\" graph=\"" + graph +
              "\" id=\"file-tuner\"><tuner-properties><tuner-property name=\"tuning-mode\">BDA</tuner-property>"
              "</tuner-properties></tuner>";
    WriteConfigText(text + "</group></tuner-config>");
  }
  void WriteConfigText(const std::string& text) { std::ofstream(data_ + "tuner-configuration.xml") << text; }
  // Two multiplexes of three services and a frequency without a file.
  void StageDvbt() {
    // Three steps to scan: 506000 with three services, 538000 with no file behind it, and 522000
    // with three more. The second source of the list has no entries at all and its name has spaces
    // around it, which must survive into the choice.
    StageGraph("file-dvbt");
    WriteMultiplex("a", 506000, 1, {"One", "Two", "Three"}, 1);
    WriteMultiplex("a", 522000, 2, {"Four", "Five", "Six"}, 4);
    WriteList("t.dvbt", "<frequencies><source name='T'><f cf='506000'/><f cf='538000'/><f cf='522000'/></source>"
                        "<source name=' Empty '/></frequencies>");
    WriteConfig({{0, "file-dvbt"}});
  }
  // From the first page onto the page after the warning.
  void ToTuner() {
    // Stops wherever Next on the warning page leads: the frequency lists if there are some,
    // otherwise the end of the scan or a problem page. The caller checks which it is.
    Start();
    ChooseNext(kScanChoice);
    ASSERT_EQ(Name(), "auto-scan-warning");
    Press(WizardButton::Next);
  }
  void ScanList(const std::string& list) {
    ToTuner();
    ASSERT_EQ(Name(), "auto-scan-choices");
    ChooseNext(list);
  }

  // The query's rows as sqlite3 prints them, "|" between fields.
  static std::string Sql(const std::string& file, const std::string& query) {
    // The command goes through the shell with the file in single quotes and the query in double
    // quotes, so neither may contain its own kind of quote, nor the query a "$" or a backquote.
    // Reading with a separate program checks what really is in the file.
    const std::string command = "sqlite3 '" + file + "' \"" + query + "\"";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
  }
  // Ordered by channel_id, so the rows are compared in the order of their keys and not of their
  // channel numbers.
  std::string Rows(int32_t id) {
    return Sql(ListingsFile(id), "select external_id, number, short_name, long_name, frequency, wanted from channels "
                                 "order by channel_id");
  }
  std::string IniFile() const { return registry_.folder() + "library/tv/autoscan.ini"; }
  // What the temporary folder holds: a tuner's stub while it lives.
  size_t TempFiles() const { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_), {})); }

  // The test cards in the wizard module's device layer.
  std::shared_ptr<TOpenCountingV4L2> UseCards(std::vector<TTestV4L2Card> cards) {
    const std::string module = plugins_ + "TvLineupWizard/TvLineupWizard.so";
    // The loader gives one copy of a library however often its path is opened, so the device layer
    // replaced here is the one the wizard will use. Cards must be put in before the scan prepares
    // its tuner. The handle is kept for TearDown.
    module_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module_, nullptr) << dlerror();
    // dlsym knows C++ functions by their mangled names, so this text has to follow any change to
    // the function's namespace or parameter. The function answers the device layer it replaces,
    // which is kept to be put back.
    use_io_ = reinterpret_cast<UseIo>(dlsym(module_, "_ZN6solvan2tv7devices9UseV4L2IoESt10shared_ptrINS1_7TV4L2IoEE"));
    EXPECT_NE(use_io_, nullptr) << dlerror();
    auto io = std::make_shared<TOpenCountingV4L2>(std::move(cards));
    if (use_io_ != nullptr) io_before_ = use_io_(io);
    return io;
  }

  std::string tmp_;
  using UseIo = std::shared_ptr<solvan::tv::devices::TV4L2Io> (*)(std::shared_ptr<solvan::tv::devices::TV4L2Io>);
  void* module_ = nullptr;
  UseIo use_io_ = nullptr;
  std::shared_ptr<solvan::tv::devices::TV4L2Io> io_before_;
};

// The full scan from the list page to the saved result. It compares the progress reports, the done
// page, the lineup's fields, the database rows and the INI record, which must all tell of the same
// six channels.
TEST_F(AutoScanTest, ADvbtScanOverTheChosenListMakesTheLineupItsRowsAndTheIniFile) {
  StageDvbt();
  ToTuner();
  ASSERT_EQ(Name(), "auto-scan-choices") << Help();
  EXPECT_EQ(Shown()->Title(), "Channel scan frequency list");
  EXPECT_EQ(Choices(), (Strings{"T", " Empty "}));
  // The tuner is held from here: its stub lies in the temporary folder.
  EXPECT_EQ(TempFiles(), 1u);
  ClearJournal();
  ChooseNext("T");
  const std::string scanning = "host Progress auto-scan Scanning on \"file-dvbt\" ";
  // Three frequencies make the positions 0, 33 and 66, a hundred times the finished steps divided
  // by 3. A frequency is first reported as not found and then once more for each service found on
  // it, with the running total.
  EXPECT_EQ(ProgressLines(), (Strings{
                                 scanning + "0 Channel 506000 not found. No channels found so far.",
                                 scanning + "0 Channel 506000 found. One channel found so far.",
                                 scanning + "0 Channel 506000 found. 2 channels found so far.",
                                 scanning + "0 Channel 506000 found. 3 channels found so far.",
                                 scanning + "33 Channel 538000 not found. 3 channels found so far.",
                                 scanning + "66 Channel 522000 not found. 3 channels found so far.",
                                 scanning + "66 Channel 522000 found. 4 channels found so far.",
                                 scanning + "66 Channel 522000 found. 5 channels found so far.",
                                 scanning + "66 Channel 522000 found. 6 channels found so far.",
                                 "host Progress auto-scan Creating lineup... 100 ",
                                 "host Progress auto-scan Finished 100 ",
                             }));
  ASSERT_EQ(Name(), "auto-scan-done");
  EXPECT_EQ(Shown()->Title(), "Channel lineup created");
  EXPECT_EQ(Shown()->StepType(), WizardStepType::SingleChoice);
  EXPECT_EQ(Help(), std::string("The automatic channel scan completed successfully and found 6 channel(s). A new TV "
                                "lineup containing information about those channels was created and saved "
                                "successfully.") +
                        kBreak + "What would you like to do next?");
  EXPECT_EQ(Choices(), (Strings{"Go back to the start of the wizard", "All done"}));
  EXPECT_EQ(ChoiceValue(0, "next-step"), "root:");
  EXPECT_EQ(ChoiceValue(1, "next-step"), "fini");
  // The card is free again and the scan left nothing behind.
  EXPECT_EQ(TempFiles(), 0u);

  ASSERT_EQ(LineupCount(), 1);
  ComPtr<ITVLineup> lineup = FirstLineup();
  std::string name, plugin, status;
  OleCheck(lineup->get_Name(&name));
  OleCheck(lineup->get_PluginID(&plugin));
  OleCheck(lineup->get_LastUpdateStatus(&status));
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(lineup->get_LastUpdateOK(&ok));
  DATE updated = 0;
  OleCheck(lineup->get_LastUpdateTime(&updated));
  EXPECT_EQ(name, "Auto-scan on file-dvbt");
  EXPECT_EQ(plugin, kAutoScan);
  EXPECT_EQ(status, "6 channels found.");
  EXPECT_TRUE(ok);
  EXPECT_GT(updated, 0);
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  // The rest of the tuning text, the same for all six channels. In the part before it, 8468 is the
  // 0x2114 that WriteMultiplex puts into the service descriptions.
  const std::string tuned = ":-1:-1:-1:-1:-1:0:-1:-1:-1:-1:-1:-1";
  struct Row {
    int number;
    const char* name;
    int frequency, tsid, sid;
  };
  // The numbers jump from 3 to 5 across the frequency without a file, so a channel's number is not
  // its place in the list and must be stored with it.
  const Row rows[] = {{1, "One", 506000, 1, 1},  {2, "Two", 506000, 1, 2},  {3, "Three", 506000, 1, 3},
                      {5, "Four", 522000, 2, 4}, {6, "Five", 522000, 2, 5}, {7, "Six", 522000, 2, 6}};
  std::string expected;
  for (const Row& r : rows) {
    const std::string text = "dvbt:" + std::to_string(r.frequency) + ":8:8468:" + std::to_string(r.tsid) + ":" +
                             std::to_string(r.sid) + tuned;
    expected += std::to_string(r.number) + "|" + std::to_string(r.number) + "|" + r.name + "|" + r.name + " (P)|" +
                text + "|1\n";
    // The tuning text is the one the tuner library reads back.
    ComPtr<ISTVChannel> parsed = ParseChannel(text);
    // A stored text is of use only if it can be tuned later, so it is parsed and written out again
    // and must come back unchanged.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->GetText(), text);
  }
  EXPECT_EQ(Rows(id), expected);
  // The record of the scan, a section per channel in the order found.
  const solvan::ini::TIniDocument ini = solvan::ini::LoadIniFile(IniFile());
  // The sections are named by channel number, so 4 is missing here as well.
  EXPECT_EQ(ini.SectionNames(), (Strings{"1", "2", "3", "5", "6", "7"}));
  EXPECT_EQ(ini.KeyNames("5"), (Strings{"freq", "name", "long-name"}));
  EXPECT_EQ(ini.ReadString("5", "freq", ""), "dvbt:522000:8:8468:2:4" + tuned);
  EXPECT_EQ(ini.ReadString("5", "name", ""), "Four");
  EXPECT_EQ(ini.ReadString("5", "long-name", ""), "Four (P)");

  // The engine lists the channels; the lineup's first page offers no import.
  EXPECT_EQ(EngineChannelCount(lineup.get()), 6);
  ChooseNext("Go back to the start of the wizard");
  EXPECT_EQ(Shown()->Title(), "Configure lineup");
  // A scanned lineup has no listings to fetch, so the download choice must be missing.
  EXPECT_EQ(Choices(), (Strings{"Delete this lineup", "All done"}));
}

TEST_F(AutoScanTest, FailuresShowTheirPagesAndLeaveNoLineupBehind) {
  const std::string staged = FileBytes(std::string(SOLVAN_STAGED_GRAPHS) + "file-dvbt.stv-graph");
  // The file-backed DVB-T graph with a filter whose class nobody provides.
  auto write_broken_graph = [&] {
    std::string text = staged;
    // A filter is added to the valid graph just before its sink section ends. Its class is not
    // registered, so the file can be read but the graph cannot be built.
    text.insert(text.find("  </sink>"), "    <filter id=\"NOSUCH\" category=\"BDA-TIF\" "
                                         "clsid=\"{0BADF11E-0000-4000-8000-000000000001}\"/>\n");
    std::ofstream(root_ + "tv/graphs/file-broken.stv-graph") << text;
  };
  const std::string broken = "Failed to create filter (using custom clsid) with ID \"NOSUCH\" category \"BDA-TIF\"";
  // Its one frequency has no stream file in the rows that use it, so a scan over it ends without a
  // channel.
  const std::string lone = "<frequencies><source name='N'><f cf='538000'/></source></frequencies>";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> before_scan;  // on the frequency list page
    std::string page, title, message;   // message: the start of the problem's message
    int32_t lineups;
    std::string lineup;
  };
  // Each row starts from empty folders and no lineup. The two rows with a broken graph belong
  // together: with a second, working tuner the scan moves on to it and succeeds, and without one
  // the error of the broken tuner is shown.
  const std::vector<Case> cases = {
      {"no channel found", [&] { StageGraph("file-dvbt"); WriteMultiplex("a", 506000, 1, {"One"}, 1);
                                 WriteList("n.dvbt", lone); WriteConfig({{0, "file-dvbt"}}); },
       {}, "auto-scan-done", "No channels found", "", 0, ""},
      {"a lineup made meanwhile", [&] { StageDvbt(); }, [&] { SaveLineup({}); },
       "error", "Channel scan problem", "A lineup already exists.", 1, "Home"},
      {"the first tuner's graph cannot be built",
       [&] { StageGraph("file-dvbt"); write_broken_graph(); WriteMultiplex("a", 506000, 1, {"One"}, 1);
             WriteMultiplex("b", 506000, 1, {"One"}, 1); WriteList("n.dvbt", "<frequencies><source name='N'>"
                                                                         "<f cf='506000'/></source></frequencies>");
             WriteConfig({{0, "file-broken"}, {1, "file-dvbt"}}); },
       {}, "auto-scan-done", "Channel lineup created", "", 1, "Auto-scan on file-dvbt"},
      {"no tuner can be prepared",
       [&] { StageGraph("file-dvbt"); write_broken_graph(); WriteMultiplex("a", 506000, 1, {"One"}, 1);
             WriteList("n.dvbt", lone); WriteConfig({{0, "file-broken"}}); },
       {}, "error", "Channel scan problem",
       "Failed to find and prepare a tuner for scanning : Class not registered : " + broken, 0, ""},
      {"no configured tuner", [] {}, {}, "start-autoscan-lineup", "No TV capture cards configured", "", 0, ""},
      {"a malformed configuration", [&] { WriteConfigText("<tuner-config><group"); }, {}, "error",
       "Problem with capture card configuration", "Failed to load tuner configuration file \"" +
           data_ + "tuner-configuration.xml\" : ", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Releases the wizard of the row before, and any tuner with it, before the files it works on
    // are removed.
    runner_.reset();
    for (const char* f : {"tv/graphs", "tv/tuning", "tv/streams"}) {
      fs::remove_all(root_ + f);
      fs::create_directories(root_ + f);
    }
    fs::remove(data_ + "tuner-configuration.xml");
    for (int32_t n = LineupCount(); n > 0; --n) {
      int32_t id = 0;
      OleCheck(FirstLineup()->get_ID(&id));
      VARIANT_BOOL deleted = VARIANT_FALSE;
      OleCheck(EngineLineups()->DeleteLineup(id, &deleted));
    }
    c.arrange();
    Start();
    ChooseNext(kScanChoice);
    // The rows leave the usual path at different pages, so a step is taken only if its page did
    // come up. What was reached is checked below.
    if (Name() == "auto-scan-warning") Press(WizardButton::Next);
    if (Name() == "auto-scan-choices") {
      // Runs while the frequency page waits, after the wizard has found that there is no lineup
      // and before it tries to save one.
      if (c.before_scan) c.before_scan();
      ChooseNext(Choices().front());
    }
    EXPECT_EQ(Name(), c.page);
    EXPECT_EQ(Shown()->Title(), c.title) << Help();
    if (c.page == "error") {
      // Compares just the start, because for a malformed configuration the parser's own words
      // follow.
      EXPECT_EQ(ProblemMessage().substr(0, c.message.size()), c.message) << ProblemMessage();
      EXPECT_EQ(Shown()->NextStep(), "start:");
    } else if (c.title == "No channels found") {
      EXPECT_EQ(Shown()->StepType(), WizardStepType::Plain);
      EXPECT_EQ(Help(), std::string("The automatic scan completed successfully, but no channels were found. This "
                                    "could be due to a configuration problem, weak TV signal or an issue with the "
                                    "TV source connection to the TV capture card.") +
                            kBreak + "A lineup was not created.");
      EXPECT_EQ(Shown()->NextStep(), "start:");
    } else if (c.page == "start-autoscan-lineup") {
      EXPECT_EQ(Shown()->Buttons(), WizardButton::Back);
    }
    ASSERT_EQ(LineupCount(), c.lineups);
    if (c.lineups > 0) {
      std::string name;
      OleCheck(FirstLineup()->get_Name(&name));
      EXPECT_EQ(name, c.lineup);
    }
    // The INI record goes with a lineup made by a scan. A failed scan, or a lineup that someone
    // else made, must not leave one.
    EXPECT_EQ(fs::exists(IniFile()), c.lineup.rfind("Auto-scan", 0) == 0);
    fs::remove(IniFile());
    // Whatever the outcome, the tuner has to be released by the time the last page is shown.
    EXPECT_EQ(TempFiles(), 0u);
  }
}

TEST_F(AutoScanTest, TheMendedFaults) {
  // A frequency source without entries has no steps: the scan ends, found nothing.
  StageDvbt();
  ScanList(" Empty ");
  EXPECT_EQ(Name(), "auto-scan-done");
  EXPECT_EQ(Shown()->Title(), "No channels found");
  // With no entries in the source there must be no report of a channel at position 0 either, since
  // no step was made.
  for (const std::string& line : ProgressLines()) EXPECT_EQ(line.find(" 0 Channel"), std::string::npos) << line;

  // A listings file that cannot be made takes its lineup with it, so a new
  // scan can make one.
  // (The first lineup of a new lineups file is number 1.)
  fs::create_directories(ListingsFile(1) + "/taken");
  // A folder with something in it stands where the listings file should be, so the database cannot
  // be opened. By then the lineup itself has been saved, and it has to be taken back; otherwise
  // the next scan would fail on an existing lineup.
  ScanList("T");
  EXPECT_EQ(Name(), "error");
  EXPECT_EQ(Shown()->Title(), "Channel scan problem");
  EXPECT_EQ(LineupCount(), 0);
  EXPECT_FALSE(fs::exists(IniFile()));
  // With the folder gone the same scan must work, which shows that nothing of the failed one is in
  // the way.
  fs::remove_all(ListingsFile(1));
  ScanList("T");
  EXPECT_EQ(Name(), "auto-scan-done");
  ASSERT_EQ(LineupCount(), 1);

  // Quotes are stored as broadcast, control characters left out.
  int32_t id = 0;
  OleCheck(FirstLineup()->get_ID(&id));
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(EngineLineups()->DeleteLineup(id, &deleted));
  // Replaces the stream of the first frequency. One name holds both kinds of quotes, which would
  // break SQL or INI text that was put together carelessly, and a control character, which must be
  // left out. The other is an ordinary word, stored as it is.
  WriteMultiplex("a", 506000, 1, {"Say \"hi\"\x01 it's", "number"}, 1);
  ScanList("T");
  ASSERT_EQ(Name(), "auto-scan-done");
  OleCheck(FirstLineup()->get_ID(&id));
  // The new stream has two services and comes first in the scan, so the numbers up to 2 pick out
  // just these.
  EXPECT_EQ(Sql(ListingsFile(id), "select short_name, long_name from channels where number <= 2 order by number"),
            "Say \"hi\" it's|Say \"hi\" it's (P)\nnumber|number (P)\n");
  EXPECT_EQ(solvan::ini::ReadIniString(IniFile(), "1", "name", ""), "Say \"hi\" it's");
}

// The signal table is keyed by V4L2's frequency unit of 62.5 kHz: 61.25 MHz is 980 and 77.25 MHz
// is 1236. The analogue path has no service names to read, so the channel number serves as the
// name.
TEST_F(AutoScanTest, AnAnalogueScanKeepsTheChannelsWithASignalAndFreesTheCard) {
  // Off-air North America, 2 to 69: a picture on 3 and 5 (61.25 and 77.25 MHz).
  auto cards = UseCards({{.Signal = {{980, 20000}, {1236, 20000}}}});
  StageGraph("v4l2-mpeg");
  solvan::tv::testing::InstallChannelPlans(root_);
  WriteConfigText("<tuner-config><group lineup=\"1\"><tuner device=\"Linux analogue TV capture (MPEG)\" instance=\"0\" "
                  "graph=\"v4l2-mpeg\" id=\"v4l2\"><tuner-properties>"
                  "<tuner-property name=\"tuning-mode\">internal</tuner-property>"
                  "<tuner-property name=\"tuner-input\">antenna</tuner-property>"
                  "<tuner-property name=\"country-code\">1</tuner-property>"
                  "</tuner-properties></tuner></group></tuner-config>");
  ClearJournal();
  ToTuner();
  // No frequency lists: the scan follows the warning at once.
  ASSERT_EQ(Name(), "auto-scan-done") << Help();
  EXPECT_EQ(Shown()->Title(), "Channel lineup created");
  const Strings progress = ProgressLines();
  // Channels 2 to 69 give 68 reports, one each, and "Creating lineup..." and "Finished" make 70.
  // The position is the number of finished channels in percent: 3 of 68 gives 4 for channel 5, and
  // 67 of 68 gives 98 for channel 69.
  ASSERT_EQ(progress.size(), 70u);
  const std::string scanning = "host Progress auto-scan Scanning on \"v4l2-mpeg\" ";
  EXPECT_EQ(progress[0], scanning + "0 Channel 2 not found. No channels found so far.");
  EXPECT_EQ(progress[1], scanning + "1 Channel 3 found. One channel found so far.");
  EXPECT_EQ(progress[3], scanning + "4 Channel 5 found. 2 channels found so far.");
  EXPECT_EQ(progress[67], scanning + "98 Channel 69 not found. 2 channels found so far.");
  // The first check makes sure that the scan went through the test card at all; without it the
  // zero open nodes on the next line would prove nothing.
  EXPECT_GT(cards->Card(0).OpenCount, 0);
  EXPECT_EQ(cards->open_now, 0);
  ComPtr<ITVLineup> lineup = FirstLineup();
  std::string name;
  OleCheck(lineup->get_Name(&name));
  EXPECT_EQ(name, "Auto-scan on v4l2-mpeg");
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  EXPECT_EQ(Sql(ListingsFile(id), "select external_id, number, short_name, long_name, wanted from channels"),
            "3|3|3|3|1\n5|5|5|5|1\n");
}

TEST_F(AutoScanTest, ClosingTheWizardInTheMiddleFreesTheCard) {
  StageDvbt();
  ToTuner();
  ASSERT_EQ(Name(), "auto-scan-choices");
  EXPECT_EQ(TempFiles(), 1u);
  // Stands for the user closing the wizard on the list page. The tuner's stub has to disappear
  // with the runner, although no scan was ever started.
  runner_.reset();
  EXPECT_EQ(TempFiles(), 0u);
  // Back from the list page and on again: the card is prepared anew.
  ToTuner();
  Press(WizardButton::Back);
  EXPECT_EQ(Name(), "auto-scan-warning");
  Press(WizardButton::Next);
  ASSERT_EQ(Name(), "auto-scan-choices");
  // Still one stub: Back gave the first tuner up, or there would be two now.
  EXPECT_EQ(TempFiles(), 1u);
  ChooseNext("T");
  EXPECT_EQ(Name(), "auto-scan-done");
  EXPECT_EQ(TempFiles(), 0u);
}

// As a new user would: the TV setup wizard adds the sample file tuner of the
// staged tree (the two multiplexes scripts/run makes) and hands over, and the
// scan over the list the build stages for them makes the lineup.
TEST_F(AutoScanTest, ANewInstallationScansItsSampleStreamsIntoALineup) {
  // Two real wizards are in play here, the run starting in the setup wizard, so both have to be
  // installed.
  InstallStagedWizard(SETUP_WIZARD_FOLDER, "TvSetupWizard");
  StageGraph("file-dvbt");
  fs::copy_file(std::string(SOLVAN_STAGE_DIR) + "/tv/tuning/sample-streams.dvbt", root_ + "tv/tuning/sample-streams.dvbt");
  for (uint16_t tsid : {1, 2})
    solvan::tv::testing::MakeMultiplex(root_ + "tv/streams/sample",
                                       {.frequency_khz = tsid == 1 ? 506000u : 522000u, .services = 3, .tsid = tsid});
  Start("{34DCD6B6-DF35-410B-B618-3BFC55CCF7CB}");
  ChooseNext("Configure TV tuner cards (required to watch or record TV).");
  ChooseNext("Add an available TV tuner card");
  ChooseNext("file-dvbt");
  ASSERT_EQ(Shown()->Title(), "TV tuner card added");
  // This choice hands the run over to the lineup wizard, which reads the tuner configuration that
  // the setup wizard has just written.
  ChooseNext("Create a TV lineup");
  ChooseNext(kScanChoice);
  Press(WizardButton::Next);
  ASSERT_EQ(Name(), "auto-scan-choices");
  // The staged list is the only one in the tuning folder, so it has to be the only choice.
  EXPECT_EQ(Choices(), Strings{"Solvan sample streams"});
  ChooseNext("Solvan sample streams");
  ASSERT_EQ(Shown()->Title(), "Channel lineup created") << Help();
  ComPtr<ITVLineup> lineup = FirstLineup();
  EXPECT_EQ(EngineChannelCount(lineup.get()), 6);
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  // The made-up names carry the multiplex and the service, so "2.1" is the first service of the
  // second frequency. Sorting by number shows that the channels were numbered in scanning order.
  EXPECT_EQ(Sql(ListingsFile(id), "select short_name from channels order by number"),
            "Solvan 1.1\nSolvan 1.2\nSolvan 1.3\nSolvan 2.1\nSolvan 2.2\nSolvan 2.3\n");
}
