// The DVD decoder dialog's logic on the headless controls: the graph-folder
// listing, the presets from the value, the check box, the speaker button
// and the answers of OK and Cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "players/video/plugin/dvd_decoder_form.h"
#include "testing/temp_folder.h"

using solvan::testing::TempFolder;
using Strings = std::vector<std::string>;

namespace {

// Drives the decoder dialog through its public steps, with no window shown. A test builds a form
// over a temporary graph folder, usually calls Prepare with a value, then clicks and types on the
// controls. It reads the outcome from the controls, from Finish or from the OnDecoderSelected
// callback. The same listing feeds several tests: its first entry, "D.GRF", is the graph preset
// wherever the value names no graph file.
class DVDDecoderFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names include pairs that differ only in case, so the folder has to lie on a
    // case-sensitive file system; elsewhere "MediaFiles.solgraph" and "mediafiles.solgraph" would
    // be one file and the expected listing could not come out.
    for (const char* name : {"a.solgraph", "b.sograph", "c.grf", "D.GRF", "e.Grf", "MediaFiles.solgraph",
                             "mediafiles.solgraph", "notes.txt", "f.grf.bak"})
      std::ofstream(folder_.File(name)) << "[graph]\n";
    // A folder whose name has an accepted ending shows that the listing looks at the kind of entry
    // as well as its name.
    std::filesystem::create_directory(folder_.File("folder.grf"));
  }
  TempFolder folder_{"solvan-dvd-decoder-form"};
};

TEST_F(DVDDecoderFormTest, ListsTheGraphFilesByTheirEndingsWithCaseButNotThePlayersOwn) {
  TTDVDDecoderForm form(folder_.Path());
  form.Prepare("");
  // The order is by byte value, so the capital "D" comes before "a"; a listing sorted without case
  // would put "D.GRF" after "c.grf".
  EXPECT_EQ(form.cmbGraphFile().Items(),
            (Strings{"D.GRF", "a.solgraph", "b.sograph", "c.grf", "mediafiles.solgraph"}))
      << "\"e.Grf\", the folder, \"notes.txt\" and \"MediaFiles.solgraph\" are left out";
}

// The value fills one side and the other side gets its default. "e.Grf" lands on the decoder side
// because its ending is matched with case, while the legacy text ticks the box but names no file,
// so the graph falls back to "D.GRF".
TEST_F(DVDDecoderFormTest, OpensOnTheSideTheValueNames) {
  const struct {
    const char* value;
    bool checked;
    const char *decoder_text, *graph_text;
  } cases[] = {
      {"c.grf", true, "Default Decoder", "c.grf"},
      {"other.solgraph", true, "Default Decoder", "other.solgraph"},  // kept even when not listed
      {"e.Grf", false, "e.Grf", "D.GRF"},
      {"", false, "Default Decoder", "D.GRF"},
      {"PowerDVD", false, "PowerDVD", "D.GRF"},
      {"typed by hand", false, "typed by hand", "D.GRF"},
      {TTDVDDecoderForm::kLegacyCustomGraph, true, "Default Decoder", "D.GRF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TTDVDDecoderForm form(folder_.Path());
    form.Prepare(c.value);
    EXPECT_EQ(form.CheckBox1().Checked(), c.checked);
    EXPECT_EQ(form.cmbDVDDecoder().Text(), c.decoder_text);
    EXPECT_EQ(form.cmbGraphFile().Text(), c.graph_text);
    EXPECT_EQ(form.cmbDVDDecoder().Enabled(), !c.checked);
    EXPECT_EQ(form.cmbGraphFile().Enabled(), c.checked);
  }
}

TEST_F(DVDDecoderFormTest, TheCheckBoxSwitchesSidesAndOkAnswersTheSideShown) {
  TTDVDDecoderForm form(folder_.Path());
  form.Prepare("WinDVD");
  form.CheckBox1().Click();
  EXPECT_TRUE(form.CheckBox1().Checked());
  EXPECT_FALSE(form.cmbDVDDecoder().Enabled());
  EXPECT_TRUE(form.cmbGraphFile().Enabled());
  form.cmbGraphFile().SetText("c.grf");
  std::string value = "WinDVD";
  EXPECT_TRUE(form.Finish(true, value));
  EXPECT_EQ(value, "c.grf");

  // The graph text is still "c.grf" after this click, but the answer follows the check box. The
  // value holds "c.grf" too, so getting "WinDVD" back proves that the decoder text outlived being
  // disabled.
  form.CheckBox1().Click();
  EXPECT_TRUE(form.cmbDVDDecoder().Enabled());
  EXPECT_FALSE(form.cmbGraphFile().Enabled());
  EXPECT_TRUE(form.Finish(true, value));
  EXPECT_EQ(value, "WinDVD");
}

TEST_F(DVDDecoderFormTest, CancelKeepsTheValue) {
  TTDVDDecoderForm form(folder_.Path());
  form.Prepare("NVDVD");
  // Both sides are changed before the cancel, so a leak from either one would show in the value.
  form.cmbDVDDecoder().SetText("SnapStream");
  form.CheckBox1().Click();
  form.cmbGraphFile().SetText("b.sograph");
  std::string value = "NVDVD";
  EXPECT_FALSE(form.Finish(false, value));
  EXPECT_EQ(value, "NVDVD");
}

TEST_F(DVDDecoderFormTest, WithoutADisplayExecuteFailsAndKeepsTheValue) {
  TTDVDDecoderForm form(folder_.Path());
  std::string value = "c.grf";
  EXPECT_FALSE(form.Execute(value));
  EXPECT_EQ(value, "c.grf");
}

// On the graph side the file name is searched for known words without regard to case, and no match
// raises nothing; on the decoder side the text is passed on as typed.
TEST_F(DVDDecoderFormTest, TheSpeakerButtonNamesTheDecoderOnce) {
  const struct {
    bool graph;
    const char* text;
    Strings raised;
  } cases[] = {
      {true, "my windvd.grf", {"WinDVD"}},
      {true, "My WinDVD and PowerDVD.grf", {"WinDVD"}},  // the first word of the list wins
      {true, "POWERDVD6.solgraph", {"PowerDVD"}},
      {true, "nvdvd.grf", {"NVDVD"}},
      {true, "sonic.grf", {"Sonic Cinemaster"}},
      {true, "CineMaster.grf", {"Sonic Cinemaster"}},
      {true, "c.grf", {}},
      {false, "SnapStream", {"SnapStream"}},
      {false, "anything typed", {"anything typed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTDVDDecoderForm form(folder_.Path());
    Strings raised;
    // Collecting the names in a list, not a single string, makes a second call for one click
    // visible.
    form.OnDecoderSelected = [&](TTDVDDecoderForm* sender, const std::string& decoder) {
      EXPECT_EQ(sender, &form);
      raised.push_back(decoder);
    };
    form.Prepare(c.graph ? "c.grf" : "");
    (c.graph ? form.cmbGraphFile() : form.cmbDVDDecoder()).SetText(c.text);
    form.btnConfigureSound().Click();
    EXPECT_EQ(raised, c.raised);
  }
  TTDVDDecoderForm unset(folder_.Path());
  unset.Prepare("");
  // Calling an empty std::function throws, so the click passes only if the handler is tested
  // first.
  unset.btnConfigureSound().Click();  // no handler: nothing happens
}

TEST_F(DVDDecoderFormTest, TheControlsCarryTheirTexts) {
  TTDVDDecoderForm form(folder_.Path());
  EXPECT_EQ(form.Form().Caption(), "DVD Decoder Selection");
  EXPECT_EQ(form.Form().ClientSize().width, 456);
  EXPECT_EQ(form.Form().ClientSize().height, 274);
  EXPECT_EQ(form.Label1().Text(), "Select the DVD Decoder to use.  To use a custom graph file, check the box.");
  EXPECT_EQ(form.Label2().Text(), "OR");
  EXPECT_EQ(form.CheckBox1().Caption(), "Use custom Graph File?");
  EXPECT_EQ(form.cmbDVDDecoder().Items(), (Strings{"Default Decoder", "WinDVD", "PowerDVD", "NVDVD",
                                                   "Sonic Cinemaster", "PowerDVD (ATI)", "PowerDVD (Dell)",
                                                   "SnapStream"}));
  EXPECT_EQ(form.btnConfigureSound().Caption(), "Configure Speaker Output Mode");
  EXPECT_EQ(form.btnConfigureSound().Hint(),
            "This will allow you to setup the Audio decoder for using SP/DIF or whichever sound output mode you wish "
            "to use.");
  EXPECT_EQ(form.btnOK().Caption(), "OK");
  EXPECT_EQ(form.btnCancel().Caption(), "Cancel");
  EXPECT_EQ(form.Panel1().Color(), 0x000000u);
}

}  // namespace
