/*
 * Checks the program's start-up inputs: the command line, the general settings and the small
 * helpers that run while it loads. Command lines are parsed into an item whose names and values
 * are read back in order, so both the parsing and the order of options are compared. The settings
 * tests write a small configuration file, load it and read the settings back as text, number or
 * Boolean. The helper tests work on plain values, apart from the jump target test, which also
 * loads a configuration from a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "foundation/loggers.h"
#include "host/runtime/program/command_line.h"
#include "host/runtime/program/general_settings.h"
#include "host/runtime/program/loading_steps.h"
#include "host/runtime/bus/message.h"
#include "foundation/install_folders.h"
#include "testing/temp_folder.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Variant;
using solvan::files::kDebugSwitchArgument;
using solvan::bus::MessageValueText;
using solvan::program::ImageCacheCapacity;
using solvan::program::LanguageFileName;
using solvan::program::OptionInteger;
using solvan::program::TrimVersionZeros;

namespace {

// Reads the names by index and then looks each value up by its name, so the pairs come out in the
// item's own order and a test can compare order as well as content.
std::vector<std::pair<std::string, std::string>> Options(ISolvanItem* item) {
  std::vector<std::pair<std::string, std::string>> r;
  int32_t count = 0;
  item->get_Count(&count);
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    item->get_Names(i, &name);
    item->get_Values(Variant(name), &value);
    r.emplace_back(name, MessageValueText(value));
  }
  return r;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(CommandLine, ParsesOptionsAndValues) {
  // An argument equal to this switch must vanish from the parsed options without disturbing its
  // neighbours, which the case that puts it between -service and -debug checks.
  const std::string sw(kDebugSwitchArgument);
  // A leading dash makes an argument an option even when it looks like a number: "-start-delay -5"
  // gives start-delay no value and adds an option "5". A word before the first option is dropped,
  // and so is a second value, as "c" in "-a b c". Names match in either letter case: "-x 1 -Y -X
  // 2" keeps the first spelling and place of x but takes the later value 2.
  const struct {
    std::vector<std::string> args;
    Pairs expected;
  } cases[] = {
      {{"-service", "-debug"}, {{"service", ""}, {"debug", ""}}},
      {{"-config", "D:/test.xml", "-safe-mode"}, {{"config", "D:/test.xml"}, {"safe-mode", ""}}},
      {{"-start-delay", "-5"}, {{"start-delay", ""}, {"5", ""}}},
      {{"bare", "-a", "b", "c"}, {{"a", "b"}}},
      {{"-service", sw, "-debug"}, {{"service", ""}, {"debug", ""}}},
      {{"-x", "1", "-Y", "-X", "2"}, {{"x", "2"}, {"Y", ""}}},
      {{"-config", "a file.xml"}, {{"config", "a file.xml"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Options(ParseCommandLine(c.args).get()), c.expected) << c.args[0];
}

TEST(CommandLine, LogsOptionsAndSkipsEmptyLine) {
  TStringList lines;
  ComPtr<ILogger> logger = MakeCom<TStringsLogger>(&lines);
  LogCommandLine(ParseCommandLine({}).get(), logger.get());
  // An empty command line must not even leave the heading in the log.
  EXPECT_EQ(lines.Count(), 0);
  LogCommandLine(ParseCommandLine({"-service", "-config", "c.xml"}).get(), logger.get());
  // One heading and one line for each of the two options. An option without a value is written
  // without an equals sign.
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_NE(lines[0].find("Parameters"), std::string::npos);
  EXPECT_NE(lines[1].find("  -service"), std::string::npos);
  EXPECT_NE(lines[2].find("  -config = \"c.xml\""), std::string::npos);

  // Passwords and PINs stay out of the log whatever the option's letter case.
  LogCommandLine(ParseCommandLine({"-plugin-server-password", "s3cret", "-PIN", "4711", "-ping", "5"}).get(),
                 logger.get());
  // The second call adds a heading and three options to the three lines already there, so its
  // options stand at indexes 4 to 6.
  ASSERT_EQ(lines.Count(), 7);
  EXPECT_NE(lines[4].find("  -plugin-server-password = \"<masked>\""), std::string::npos);
  EXPECT_NE(lines[5].find("= \"<masked>\""), std::string::npos);
  // "ping" begins with "pin" but is no PIN, so its value must stay readable.
  EXPECT_NE(lines[6].find("  -ping = \"5\""), std::string::npos);
  // Searches the heading lines too, so a masked value cannot slip into the log by another line.
  for (int i = 0; i < lines.Count(); ++i) {
    EXPECT_EQ(lines[i].find("s3cret"), std::string::npos);
    EXPECT_EQ(lines[i].find("4711"), std::string::npos);
  }
}

// The fallback is only for an option that is absent. One that is present without a value, like b,
// or with text that is no whole number, like "x3", throws instead of quietly using the fallback.
TEST(CommandLine, WholeNumberOptions) {
  ComPtr<ISolvanItem> item = ParseCommandLine({"-a", "3", "-b", "-c", "x3"});
  EXPECT_EQ(OptionInteger(item.get(), "a", 50), 3);
  EXPECT_EQ(OptionInteger(item.get(), "missing", 50), 50);
  EXPECT_THROW(OptionInteger(item.get(), "b", 0), std::runtime_error);
  EXPECT_THROW(OptionInteger(item.get(), "c", 0), std::runtime_error);
}

class SettingsTest : public ::testing::Test {
 protected:
  // The folder object lives until the return expression has been evaluated, so the file is still
  // there while LoadConfiguration reads it.
  ComPtr<IConfiguration> Config(const std::string& general) {
    solvan::testing::TempFolder folder("ovtv-settings");
    return LoadConfiguration(folder.Write("settings.xml", "<?xml version=\"1.0\"?><configuration><general>"
                                                          "<plugin-properties>" + general +
                                                          "</plugin-properties></general><menu/><plugins/>"
                                                          "</configuration>"));
  }
};

TEST_F(SettingsTest, DefinitionsAndDefaultsOnEmptyConfiguration) {
  TGeneralSettings s;
  // The checks below go by index, so adding or moving a definition means changing this count and
  // the positions.
  ASSERT_EQ(s.Definitions().size(), 24u);
  EXPECT_EQ(s.Definitions()[0].Name, "language-file");
  EXPECT_EQ(s.Definitions()[23].Name, "service-enabled");
  EXPECT_EQ(s.Definitions()[16].DataType, "password");
  EXPECT_EQ(s.Definitions()[12].Choices, (std::vector<std::string>{"none", "primary", "secondary"}));
  // When the help text holds "size.", equal positions mean that its first occurrence is followed
  // by two spaces and "This", so the double space has been kept.
  EXPECT_EQ(s.Definitions()[11].HelpText.find("size.  This"), s.Definitions()[11].HelpText.find("size."));
  // The test lets go of the configuration at the end of this statement; the reads below go through
  // the settings object alone.
  s.Load(Config("").get());
  const struct {
    const char* name;
    const char* text;
  } defaults[] = {{"pointer-hide", "False"}, {"pointer-hide-time", "0"}, {"hot-track", "False"},
                  {"screen-left", "0"},      {"screen-height", "0"},     {"screen-sizable", "False"},
                  {"screen-ontop", "False"}, {"screen-xpad", ""},        {"screen-ypad", ""},
                  {"screen-monitor", "none"}, {"tray-icon", "True"},     {"plugin-server-enabled", "False"},
                  {"plugin-server-port", "7500"}, {"plugin-server-password", ""}, {"plugin-server-log", "True"},
                  {"url-image-timeout", "5"}, {"thumb-cache", "True"},   {"thumb-quality", "65"},
                  {"shutdown-last", "True"}, {"single-instance", "False"}, {"service-enabled", "False"}};
  for (const auto& d : defaults) EXPECT_EQ(MessageValueText(s.Value(d.name)), d.text) << d.name;
  VARIANT_BOOL exists = VARIANT_TRUE;
  s.Values()->Exists("language-file", &exists);
  EXPECT_EQ(exists, VARIANT_FALSE);
  int32_t count = 0;
  s.Values()->get_Count(&count);
  // 24 definitions less language-file, which has no value when it is not configured. Settings with
  // a blank default, such as screen-xpad, still count.
  EXPECT_EQ(count, 23);
}

TEST_F(SettingsTest, ConfiguredValuesConvertByType) {
  TGeneralSettings s;
  s.Load(Config("<plugin-property name=\"tray-icon\">true</plugin-property>"
                "<plugin-property name=\"THUMB-QUALITY\">abc</plugin-property>"
                "<plugin-property name=\"screen-monitor\">secondary</plugin-property>"
                "<plugin-property name=\"unknown\">1</plugin-property>"
                "<plugin-property name=\"service-enabled\">True</plugin-property>")
             .get());
  // Only the spelling matters here: lower-case "true" reads as False, although the default and the
  // fallback are both true, while "True" for service-enabled reads as True.
  EXPECT_FALSE(s.Bool("tray-icon", true));
  // The name matches in another letter case, and "abc" becomes 0 rather than the default 65 or the
  // fallback -1.
  EXPECT_EQ(s.Int("thumb-quality", -1), 0);
  EXPECT_EQ(s.Text("screen-monitor"), "secondary");
  EXPECT_TRUE(s.Bool("service-enabled", false));
  VARIANT_BOOL exists = VARIANT_TRUE;
  // A configured property without a definition is left out of the values.
  s.Values()->Exists("unknown", &exists);
  EXPECT_EQ(exists, VARIANT_FALSE);
}

TEST(LoadingHelpers, SmallRules) {
  // A capacity of 1 is raised to 2, while zero and negative numbers both give 0.
  EXPECT_EQ(ImageCacheCapacity(1), 2);
  EXPECT_EQ(ImageCacheCapacity(0), 0);
  EXPECT_EQ(ImageCacheCapacity(-3), 0);
  EXPECT_EQ(ImageCacheCapacity(50), 50);
  EXPECT_EQ(TrimVersionZeros("1.2.0.0"), "1.2");
  // Only zero parts at the end are cut; zeros before a non-zero part stay.
  EXPECT_EQ(TrimVersionZeros("3.0.0.7"), "3.0.0.7");
  EXPECT_EQ(LanguageFileName("", "/d/"), "/d/english.language");
  // A language file that does not exist falls back to the English one, just as a blank name does.
  EXPECT_EQ(LanguageFileName("missing.language", "/d/"), "/d/english.language");
}

TEST(LoadingHelpers, LaterJumpTargetWins) {
  solvan::testing::TempFolder folder("ovtv-jump-targets");
  const std::string file = folder.File("jump-targets.xml");
  // The stream is a temporary, so the file is closed at the end of this statement, before it is
  // loaded below.
  std::ofstream(file) << "<?xml version=\"1.0\"?><configuration><menu><menu-item id=\"1\"><menu-items>"
                         "<menu-item id=\"2\" jump-target=\"tv\"/><menu-item id=\"3\"><menu-items>"
                         "<menu-item id=\"4\" jump-target=\"TV\"/></menu-items></menu-item>"
                         "</menu-items></menu-item></menu></configuration>";
  ComPtr<IConfiguration> c = LoadConfiguration(file);
  ComPtr<TDictionary> targets = TDictionary::CreateCounted();
  AddJumpTargets(c->Get_Menu()->Get_Menuitem().get(), targets.get());
  Variant id;
  targets->get_Values(Variant("tv"), &id);
  // Items 2 and 4 claim the same target in different letter case. Item 4 is nested deeper but
  // comes later in the file, so it replaces item 2.
  EXPECT_EQ(MessageValueText(id), "4");
}

}  // namespace
