/*
 * Tests the changer that looks up infrared codes in an XML file and sends them through a driver
 * library loaded from the install root. A journal driver stands in the tuning folder and records
 * each call, so tests compare exact call lists, including whether the device was opened and
 * closed. The journal is read from a file, so a test that expects the closing call must destroy
 * the changer first. The last test starts the test program a second time to control the library
 * search path.
 */
#include "tv/tuner/library/changers/usbuirt_channel_changer.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tv/tuner/library/changers/tests/ir_changer_root.h"

// POSIX leaves the declaration of environ to the program; the child's environment is built from it
// below.
extern char** environ;

namespace {

using namespace solvan::tv::changers;
using Properties_t = std::vector<std::pair<std::string, std::string>>;

// A code file with a code per name: "C" and the digit, "CE" for ENTER.
std::string CodeFile(const std::vector<std::string>& names, const std::string& before = "") {
  // The extra element "other" must be passed over by the lookup.
  std::string text = before + "<remote>\n  <other>ignored</other>\n";
  // substr(7) drops the seven letters of "CHANNEL", so CHANNEL4 gets the code "C4". A name other
  // than ENTER must have at least seven characters, or substr throws.
  for (const std::string& name : names)
    text += "  <" + name + ">C" + (name == "ENTER" ? "E" : name.substr(7)) + "</" + name + ">\n";
  return text + "</remote>\n";
}

std::vector<std::string> AllCodes() {
  std::vector<std::string> names;
  for (char d = '0'; d <= '9'; ++d) names.push_back(std::string("CHANNEL") + d);
  // ENTER goes last, which lets a test remove it with pop_back.
  names.push_back("ENTER");
  return names;
}

// The journal line for one transmission: code, format, repeat count and wait, in the order the
// changer passes them. The 16 is in the place of USBUIRT_PRONTO_FORMAT.
std::string Sent(const std::string& code, int32_t repeat, int32_t wait) {
  return "UUIRTTransmitIR " + code + " 16 " + std::to_string(repeat) + " " + std::to_string(wait);
}

class UsbUirtChangerTest : public IrChangerTest {
 protected:
  // Takes the list by value because it adds the changer's name to it.
  solvan::com::ComPtr<ISTVChannelChanger> Changer(Properties_t values) {
    values.push_back({"channel-changer", "USBUIRT"});
    return CreateChannelChanger(Properties(values).get());
  }
  const std::string driver_ = ChangerRootEnvironment::Tuning() + USBUIRT_FILE_NAME;
  const std::string codes_ = Write("box.usbuirt", CodeFile(AllCodes()));
};

TEST_F(UsbUirtChangerTest, TransmitsEachDigitThenEnterInProntoFormat) {
  Place(USBUIRT_JOURNAL_DRIVER, USBUIRT_FILE_NAME);
  auto changer = Changer({{"code-file", codes_}, {"channel-digits", "2"}, {"change-delay", "70"},
                          {"repeat-count", "3"}});
  ASSERT_NE(dynamic_cast<TUSBUIRTChannelChanger*>(changer.get()), nullptr);
  changer->SetChannel(5);
  EXPECT_EQ(changer->GetChannel(), 5);
  // Destroying the changer writes UUIRTClose and unloads the library, so both checks below depend
  // on this step.
  changer = nullptr;
  // Channel 5 with two digits is "05", hence C0, C5 and then CE, each with the configured repeat
  // count and delay.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"UUIRTOpen", Sent("C0", 3, 70), Sent("C5", 3, 70),
                                                 Sent("CE", 3, 70), "UUIRTClose"}));
  EXPECT_FALSE(Mapped(driver_));
}

TEST_F(UsbUirtChangerTest, MissingCodesFailAtTheirDigitAndKeepTheChannel) {
  Place(USBUIRT_JOURNAL_DRIVER, USBUIRT_FILE_NAME);
  std::vector<std::string> without_enter = AllCodes();
  without_enter.pop_back();
  const std::string no_enter = Write("no-enter.usbuirt", CodeFile(without_enter));
  // Without send-enter the missing ENTER code is never looked up, so the same file works here and
  // fails for the next changer.
  auto quiet = Changer({{"code-file", no_enter}, {"channel-digits", "1"}, {"send-enter", "no"}});
  quiet->SetChannel(4);
  EXPECT_EQ(quiet->GetChannel(), 4);
  auto loud = Changer({{"code-file", no_enter}, {"channel-digits", "1"}});
  EXPECT_EQ(FailureOf([&] { loud->SetChannel(4); }), "Failed to find IR code for ENTER");
  // The digit was sent but the enter failed, so the change does not count and the channel stays at
  // -1.
  EXPECT_EQ(loud->GetChannel(), -1);

  const std::string no_five = Write("no-five.usbuirt", CodeFile({"CHANNEL0", "CHANNEL1", "ENTER"}));
  auto changer = Changer({{"code-file", no_five}, {"channel-digits", "2"}, {"change-delay", "0"}});
  changer->SetChannel(1);
  // Clears the opening calls and the transmissions of channel 1, leaving only what the failing
  // change sends.
  std::filesystem::remove(journal_);
  EXPECT_EQ(FailureOf([&] { changer->SetChannel(5); }), "Failed to find IR code for CHANNEL5");
  // Channel 5 is "05": C0 goes out before the lookup of CHANNEL5 fails, and the channel remains 1.
  EXPECT_EQ(Journal(), (std::vector<std::string>{Sent("C0", 1, 0)})) << "the digits before it stay sent";
  EXPECT_EQ(changer->GetChannel(), 1);
}

TEST_F(UsbUirtChangerTest, ConstructionFailures) {
  const std::string missing = ChangerRootEnvironment::Folder().File("missing.usbuirt");
  const std::string broken = Write("broken.usbuirt", "<remote><CHANNEL0>");
  struct Case {
    std::string code_file;
    bool driver;
    bool open_fails;
    std::string failure_start;
  } cases[] = {
      {missing, true, false, "Failed to open USBUIRT code file \"" + missing + "\" : No such file"},
      {broken, true, false, "Failed to open USBUIRT code file \"" + broken + "\" : "},
      {"", true, false, "Failed to open USBUIRT code file \"\" : "},
      {codes_, false, false, "Failed to load USBUIRT DLL \"" + driver_ + "\" : "},
      {codes_, true, true, "Failed to open the USBUIRT device"},
  };
  for (const Case& c : cases) {
    if (c.driver) Place(USBUIRT_JOURNAL_DRIVER, USBUIRT_FILE_NAME);
    else std::filesystem::remove(driver_);
    if (c.open_fails) ::setenv("CHANGER_TEST_OPEN_FAILS", "1", 1);
    const std::string failure = FailureOf([&] { Changer({{"code-file", c.code_file}}); });
    ::unsetenv("CHANGER_TEST_OPEN_FAILS");
    // Compares the beginning only, since the reason that follows comes from the system, the XML
    // parser or the loader.
    EXPECT_EQ(failure.rfind(c.failure_start, 0), 0u) << failure;
    EXPECT_FALSE(Mapped(driver_)) << failure;
  }
  // The journal is kept across all five cases, so a single UUIRTOpen also shows that the first
  // four never reached the device.
  EXPECT_EQ(Journal(), std::vector<std::string>{"UUIRTOpen"}) << "a failed open is not closed";
}

TEST_F(UsbUirtChangerTest, ExternalEntitiesBringInNothing) {
  Place(USBUIRT_JOURNAL_DRIVER, USBUIRT_FILE_NAME);
  const std::string secret = Write("secret.txt", "SECRET");
  const std::string doctype = "<!DOCTYPE remote [<!ENTITY outside SYSTEM \"file://" + secret + "\">]>\n";
  // The entity stands between two pieces of plain text, so a code of "AB" shows that it was
  // dropped while its surroundings were kept.
  const std::string file = Write("entity.usbuirt", doctype + "<remote><CHANNEL0>A&outside;B</CHANNEL0></remote>");
  auto changer = Changer({{"code-file", file}, {"channel-digits", "1"}, {"send-enter", "no"}});
  changer->SetChannel(0);
  // The changer is still alive, so there is no UUIRTClose yet; 1 and 100 are the default repeat
  // count and delay.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"UUIRTOpen", Sent("AB", 1, 100)}));
}

// The driver is taken from the root only: a library of that name that only
// the search path reaches is never run. The search path is read when a
// process starts, so this test runs itself again in a child process with a
// search path to such a library, and there expects the load to fail.
TEST_F(UsbUirtChangerTest, TheSearchPathIsNeverUsed) {
  // Set only for the child process, so the child takes this branch and returns instead of starting
  // another one. Its own install root is new and holds no driver.
  if (const char* codes = ::getenv("CHANGER_TEST_CHILD_CODES")) {
    const std::string failure = FailureOf([&] { Changer({{"code-file", codes}}); });
    EXPECT_EQ(failure.rfind("Failed to load USBUIRT DLL \"" + driver_ + "\" : ", 0), 0u) << failure;
    EXPECT_TRUE(Journal().empty()) << "the library on the search path ran";
    return;
  }
  const std::string elsewhere = ChangerRootEnvironment::Folder().Path() + "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::copy_file(USBUIRT_JOURNAL_DRIVER, elsewhere + "/" USBUIRT_FILE_NAME);
  // The child reads the code file this process wrote, which remains in place while the parent
  // waits, so a failure there can only concern the driver.
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + elsewhere, "CHANGER_TEST_CHILD_CODES=" + codes_};
  // Leaves out an inherited LD_LIBRARY_PATH, so the child sees just the one set above.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) env.push_back(*e);
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not grow or change from here until the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe is the running test program, and the filter limits the child to this one test.
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=UsbUirtChangerTest.TheSearchPathIsNeverUsed";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child's own expectations decide its exit code, so a zero status carries their result back.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
