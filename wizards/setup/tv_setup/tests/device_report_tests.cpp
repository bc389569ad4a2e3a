// The TV setup wizard's unsupported-card pages through the real runner and
// the scripted host, with the https loopback portal as the support site.
#include <glib.h>

#include <set>

#include "portal/testing/loopback_portal.h"
#include "wizards/setup/tv_setup/tests/tv_setup_wizard_test.h"

namespace {

using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoggedRequest;
using solvan::portal::testing::TLoopbackPortal;

// The scripted answer and the filter in Reports() share this path, so a test counts the very
// requests it answers.
constexpr char kReportPath[] = "/support/tvdevices/report.php";
// Compared byte for byte, CRLF line ends included. The empty list is a self-closing element, while
// an inventory with a card opens with "<filters>".
constexpr char kNoDevices[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<filters/>\r\n";

std::string Base64Decoded(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// Every file and folder below the folder.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) out.insert(entry.path().string());
  return out;
}

class DeviceReportTest : public TvSetupWizardTest {
 protected:
  void SetUp() override {
    TvSetupWizardTest::SetUp();
    // The portal was built with the fixture object, so its port and CA file are known here. The
    // variable and the registry value are both set before a test calls Start().
    setenv("SOLVAN_TEST_CA_FILE", portal_.CaFile().c_str(), 1);
    SetPortalHost("localhost:" + std::to_string(portal_.Port()));
    // A card that no graph file serves.
    AddFileTuners({"a"});
  }
  void TearDown() override {
    // Environment variables belong to the whole process, so one left behind would reach the tests
    // that run later.
    unsetenv("SOLVAN_TEST_CA_FILE");
    TvSetupWizardTest::TearDown();
  }
  // Written to the registry and not handed to the wizard, so a test can change it between two
  // runs. An empty text stands for no portal.
  void SetPortalHost(const std::string& host) {
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine,
                                     std::string(solvan::files::kInstallKeyPath))
        .SetString("portal-host", host);
  }
  void Answer(const std::string& reply) {
    TFixture fixture;
    fixture.Body = reply;
    fixture.ContentType = "text/plain";
    portal_.Set(kReportPath, fixture);
  }
  // The single tuner "a" has no graph file, so choosing the cards leads to the unsupported page.
  // ASSERT_EQ needs a function that returns void.
  void ToUnsupportedCards() {
    Start();
    ChooseNext(kCards);
    ASSERT_EQ(Name(), "incomp-devices");
  }
  std::vector<TLoggedRequest> Reports() const {
    std::vector<TLoggedRequest> out;
    for (const TLoggedRequest& r : portal_.Log())
      if (r.Path == kReportPath) out.push_back(r);
    return out;
  }

  TLoopbackPortal portal_{true};
};

TEST_F(DeviceReportTest, TheUserIsToldAndMaySendTheInventory) {
  ToUnsupportedCards();
  EXPECT_EQ(Shown().Title, "Unsupported TV tuner cards");
  EXPECT_EQ(Shown().Type, WizardStepType::Plain);
  EXPECT_EQ(Shown().Buttons, WizardButton::Back | WizardButton::Next);
  const std::string help = Shown().Help;
  // rfind with position 0 tries just the start of the text, so a result of 0 means that the help
  // begins with this wording.
  EXPECT_EQ(help.rfind("The wizard has detected that this system has at least one TV tuner card that is not "
                       "currently supported." +
                           std::string(kBreak) + "A TV tuner card is required",
                       0),
            0u)
      << help;
  EXPECT_NE(help.find("In upcoming releases, we will add support for more TV tuner cards." + std::string(kBreak) +
                      "Click Next to send us a report about the unsupported device(s)."),
            std::string::npos)
      << help;
  // Showing the page sends nothing; the report goes out on Next. Back must therefore leave the
  // page without a trace.
  EXPECT_TRUE(Reports().empty());
  Run("back");
  EXPECT_EQ(Name(), "start");
  ChooseNext(kCards);
  ASSERT_EQ(Name(), "incomp-devices");

  Answer("ok");
  ClearJournal();
  // Taken after the journal is cleared and just before the send, so that the later comparison
  // shows what the send itself leaves behind.
  const std::set<std::string> before = Tree(registry_.folder());
  Run("next");
  ASSERT_EQ(Name(), "incomp-send-done");
  // The progress page moves on by itself, so by now it is the last but one recorded step: of five
  // steps it would be index 3.
  const TShownStep& progress = host_->Steps()[host_->Steps().size() - 2];
  EXPECT_EQ(progress.Name, "incomp-send-yes");
  EXPECT_EQ(progress.Title, "Unsupported device report");
  EXPECT_EQ(progress.Type, WizardStepType::Progress);
  EXPECT_EQ(progress.Help,
            "The wizard will now attempt to send us technical details about the unsupported device(s). This could "
            "take a few seconds, please wait.");
  const Strings journal = Journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "host Progress incomp-send-yes  100 Finished"), journal.end());
  EXPECT_EQ(Shown().Title, "Report sent");
  EXPECT_EQ(Shown().Type, WizardStepType::Plain);
  EXPECT_EQ(Shown().Buttons, WizardButton::Next);
  EXPECT_EQ(Shown().Help,
            "Thank you for taking the time to send us this information. It was sent successfully and we will use it "
            "to improve our product.");

  // One upload of the unique inventory, as the default upload sends a file.
  const std::vector<TLoggedRequest> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Method, "POST");
  ASSERT_EQ(reports[0].Parts.size(), 1u);
  EXPECT_EQ(reports[0].Parts[0].Name, "userfile");
  EXPECT_EQ(reports[0].Parts[0].ContentType, "application/octet-stream");
  const std::string inventory = Base64Decoded(reports[0].Parts[0].Content);
  EXPECT_EQ(inventory.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<filters>", 0), 0u) << inventory;
  const std::string device = root_ + "tv/streams/a/";
  const size_t first = inventory.find(device);
  EXPECT_NE(first, std::string::npos) << inventory;
  // The second search starts one character after the first hit. Had the first found nothing, npos
  // + 1 wraps to 0 and the whole text is searched again.
  EXPECT_EQ(inventory.find(device, first + 1), std::string::npos) << "reported once: " << inventory;
  // Nothing of it is kept.
  std::set<std::string> after = Tree(registry_.folder());
  // The journal is the test's own record and is written during the run, so it does not count as
  // left by the report. Tree() compares paths, not contents.
  after.erase(journal_);
  EXPECT_EQ(after, before);

  Run("next");
  EXPECT_EQ(Name(), "start");
}

TEST_F(DeviceReportTest, OnlyTheAnswerOkCountsAsSent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"ok", [this] { Answer("ok"); }, true},
      // The upload trims the answer.
      {"ok and a line break", [this] { Answer("ok\r\n"); }, true},
      {"OK", [this] { Answer("OK"); }, false},
      {"failed", [this] { Answer("failed"); }, false},
      {"refused connection", [this] { SetPortalHost("localhost:" + std::to_string(TLoopbackPortal::RefusedPort())); },
       false},
      {"no portal", [this] { SetPortalHost(""); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the working portal, since the last two change the host. arrange() has
    // to run after this line, or its host would be overwritten.
    SetPortalHost("localhost:" + std::to_string(portal_.Port()));
    c.arrange();
    ToUnsupportedCards();
    Run("next");
    ASSERT_EQ(Name(), "incomp-send-done");
    EXPECT_EQ(Shown().Title, c.sent ? "Report sent" : "Report failed");
    EXPECT_EQ(Shown().Help, std::string("Thank you for taking the time to send us this information.") +
                                (c.sent ? " It was sent successfully and we will use it to improve our product."
                                        : " Unfortunately, there was a problem transmitting it."));
  }
}

// The page is reached while the card still exists, and the inventory is read afresh on Next. It
// then finds nothing, and the empty list is still uploaded and counts as sent.
TEST_F(DeviceReportTest, AMachineWithoutCaptureDevicesSendsAnEmptyInventory) {
  ToUnsupportedCards();
  // The card goes before the report is made.
  fs::remove_all(root_ + "tv/streams");
  Answer("ok");
  Run("next");
  ASSERT_EQ(Name(), "incomp-send-done");
  EXPECT_EQ(Shown().Title, "Report sent");
  const std::vector<TLoggedRequest> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].Parts.size(), 1u);
  EXPECT_EQ(Base64Decoded(reports[0].Parts[0].Content), kNoDevices);
}

}  // namespace
