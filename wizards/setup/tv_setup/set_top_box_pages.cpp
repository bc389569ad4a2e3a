// The TV setup wizard's pages for a card fed by a set-top box: every answer
// goes into DeviceValues under the tuner property the tuner service reads,
// and the test goes through the very changer the service will make.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/directory_scan.h"
#include "foundation/install_folders.h"
#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "platform/oleauto/oleauto.h"
#include "tv/tuner/library/changers/stv_channel_changer.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/common/setup_common.h"
#include "wizards/setup/tv_setup/tv_setup_wizard.h"
#include "wizards/setup/tv_setup/wizard_values.h"

namespace solvan::wizards {

namespace tvsetup {

namespace {
// A static inside a function is created on first use, so it is ready even if another file's static
// initialization asks for it. The reference lets UseComPortFolder replace the value in place.
std::string& ProbedFolder() {
  static std::string folder = "/dev/";
  return folder;
}
}  // namespace

// Returns the folder that was set before, so a caller can put it back afterwards. The setting is
// shared by the whole process and has no lock.
std::string UseComPortFolder(const std::string& folder) { return std::exchange(ProbedFolder(), folder); }
std::string ComPortFolder() { return ProbedFolder(); }

}  // namespace tvsetup

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using namespace solvan::wizards::pages;
using namespace solvan::wizards::tvsetup;

// The step type of the page that asks for the external executable.
constexpr int32_t kFile = 8;

// Where the USB-UIRT's drivers come from.
constexpr char kUsbUirtSite[] = "http://www.usbuirt.com/";

// Shared by the USB-UIRT page and the page for the two other infrared devices, which both end
// their text with it.
constexpr char kChooseCodes[] =
    "Please select the one that most closely matches the make and model of your set-top box.";

std::string Text(ISolvanItem* item, const std::string& name) { return VariantToString(ItemValue(item, name)); }

// Property 0's value as text; empty when the page has none.
std::string FirstPropertyText(ISolvanWizardStep* step) {
  // The count is checked first because PropertyAt must not be asked for a property the page does
  // not have.
  if (PropertyCount(step) < 1) return {};
  Variant value;
  OleCheck(PropertyAt(step, 0)->GetValue(&value));
  return VariantToString(value);
}

// One choice per code file of the mask in the root's codes folder, in name
// order; the id is the full path, selected when it is the current file.
void AddCodeFileChoices(ISolvanWizardStep* step, const std::string& mask, const std::string& current) {
  TDirectoryScan scan;
  // The folder is appended without a separator, so the root folder has to end in one.
  scan.Folders = {::GetRootFolder() + "tv/tuning/codes/"};
  scan.IncludeMasks = {mask};
  scan.Recursive = false;
  scan.FollowShortcuts = false;
  scan.Scan();
  std::vector<std::string> files;
  for (int i = 0; i < scan.Count(); ++i) files.push_back(scan.GetFile(i).FullPath);
  // A folder lists in no fixed order.
  std::sort(files.begin(), files.end());
  // The caption is the file name without folder or extension, so "codes/Example.tvr" shows as
  // "Example". The comparison uses the full path, so a file stored under another root folder is
  // not preselected.
  for (const std::string& file : files)
    PutValue(AddChoice(step, std::filesystem::path(file).stem().string(), "", file == current).get(), "id",
             Variant(file));
}

// The changer's choices: caption, next step, id.
const std::tuple<const char*, const char*, const char*> kChangers[] = {
    {"USB-UIRT", "usbuirt-tuning", "usbuirt"},
    {"ACTiSYS IR200L", "ir200l-tuning", "ir200l"},
    {"Quillon2", "quillon2-tuning", "quillon2"},
    {"PVR-150 IR Blaster", "external-tuner-props", "pvr150"},
    {"DirecTV receiver (serial)", "dtv-command-set", "dtv"},
    {"Motorola DCT2000 (serial)", "com-port", "motoroladct2000"},
    {"External executable", "exe-tuning", "exe"},
    {"None of the above", "none-tuning", "none"},
};

// Which device the serial-port page asks about.
std::string PortDevice(const std::string& changer) {
  // The ids are those of the changers in kChangers whose route passes through the serial port
  // page. Each text starts with a space and ends with a full stop because it completes that page's
  // sentence.
  if (changer == "ir200l") return " that the ACTiSYS IR200L is connected to.";
  if (changer == "quillon2") return " that the Quillon2 is connected to.";
  if (changer == "dtv") return " that the DirecTV receiver is connected to.";
  if (changer == "motoroladct2000") return " that the Motorola DCT2000 is connected to.";
  return {};
}

// Single-choice pages whose Next stores the chosen "id" under a property.
const std::pair<const char*, const char*> kChoiceValues[] = {
    {"start-external-tuning", "channel-changer"}, {"usbuirt-tuning", "code-file"},
    {"ir200l-tuning", "code-file"},               {"quillon2-tuning", "code-file"},
    {"dtv-command-set", "command-set"},           {"com-port", "serial-port"},
    {"external-tuner-connection", "connection-type"},
};

}  // namespace

// The dictionary is created on first use and then shared by all the pages here, which is how an
// answer from one reaches the others. DeviceValues holds the reference; callers only borrow the
// pointer and must not release it.
ISolvanItem* TTVWizard::Values() {
  if (!DeviceValues) DeviceValues = TDictionary::CreateCounted();
  return DeviceValues.get();
}

// Builds the named page, filling it from the stored values so that a user who goes back sees the
// earlier answers. Nothing is stored here; ReadSetTopBox does that. A name that is not one of
// these pages gives false.
bool TTVWizard::PrepareSetTopBox(ISolvanWizardStep* step, const std::string& name) {
  ISolvanItem* values = Values();
  // A choice per (caption, next step, id), selected when the property holds the id.
  auto add_choices = [&](const std::string& property,
                         std::initializer_list<std::tuple<const char*, const char*, const char*>> choices) {
    // Read once before the loop, since the same stored id is compared with each choice.
    const std::string current = Text(values, property);
    for (const auto& [caption, next, id] : choices)
      PutValue(AddChoice(step, caption, next, current == id).get(), "id", Variant(id));
  };
  if (name == "start-external-tuning") {
    // The page has no next step of its own. Each changer names the page that follows, so this
    // answer decides which of the later pages the user sees.
    SetPage(step, kSingleChoice, 0, "Changing channels on the set-top box",
            std::string("In order for Orvel! Hearth for TV to be able to change channels on your set-top box, you "
                        "will need to have a device or method that allows the PC to communicate with your set-top "
                        "box. This can be an infrared transmitter or a direct serial connection to the set-top box. "
                        "You may also need to know the make and model of your set-top box.") +
                kParagraphBreak + "Please select the device or method to be used for changing channels.");
    // The loop is written out because kChangers is an array, while add_choices takes an
    // initializer list.
    const std::string current = Text(values, "channel-changer");
    for (const auto& [caption, next, id] : kChangers)
      PutValue(AddChoice(step, caption, next, current == id).get(), "id", Variant(id));
  } else if (name == "usbuirt-tuning") {
    SetPage(step, kSingleChoice, 0, "Configure the USB-UIRT",
            std::string("Please make sure you have downloaded and installed the latest available drivers for the "
                        "USB-UIRT from \"") +
                kUsbUirtSite +
                "\". Use of the USB-UIRT requires a file that lists the infrared codes to send to the set-top box "
                "to change channels." +
                kParagraphBreak + kChooseCodes,
            "external-tuner-props");
    // The property "code-file" is shared with the pages for the other infrared devices, but the
    // file types differ. After a change from one of those devices, the stored path matches nothing
    // in this list and no file is preselected.
    AddCodeFileChoices(step, "*.usbuirt", Text(values, "code-file"));
  } else if (name == "ir200l-tuning" || name == "quillon2-tuning") {
    SetPage(step, kSingleChoice, 0, name == "ir200l-tuning" ? "Configure the ACTiSYS IR200L" : "Configure the Quillon2",
            std::string("To use this device, you need to have a file that lists the infrared codes to be sent to "
                        "the set-top box. These codes are specific to the type of set-top box you have.") +
                kParagraphBreak + kChooseCodes,
            "com-port");
    // Both devices use the same files and the same property, so a file chosen for one is still
    // selected after switching to the other.
    AddCodeFileChoices(step, "*.tvr", Text(values, "code-file"));
  } else if (name == "dtv-command-set") {
    SetPage(step, kSingleChoice, 0, "DirecTV receiver command set",
            "DirecTV receivers support two different types of communication protocols sometimes referred to as the "
            "\"new\" and \"old\" command sets. Since it is difficult to determine which one they support, you may "
            "need to find out by trial and error. Try one and if it doesn't work, come back to this step and try the "
            "other.",
            "com-port");
    // The choices leave their next step empty because both lead to the page's own, the serial
    // port.
    add_choices("command-set", {{"Use new command set", "", "new"}, {"Use old command set", "", "old"}});
  } else if (name == "no-com-ports") {
    // Back is the only button, so the user has to return and choose a way that needs no serial
    // port.
    SetPage(step, kPlainText, kBack, "No serial ports found",
            "The wizard did not find any serial (COM) ports installed on this computer.");
  } else if (name == "com-port") {
    // The device is taken from the changer chosen earlier, so with "dtv" the sentence ends "that
    // the DirecTV receiver is connected to."
    SetPage(step, kSingleChoice, 0, "Serial port",
            "Please specify the serial port (COM port)" + PortDevice(Text(values, "channel-changer")),
            "external-tuner-props");
    // The port is stored as a number, read as text and turned back into a number. A stored 3 thus
    // selects COM3, while a missing or unreadable value becomes 0, standing for no stored port.
    const std::string stored = Text(values, "serial-port");
    const int32_t current = WholeNumber(stored.empty() ? "0" : stored).value_or(0);
    for (const int32_t port : ComPorts)
      PutValue(AddChoice(step, "COM" + std::to_string(port), "external-tuner-props", port == current).get(), "id",
               Variant(port));
  } else if (name == "exe-tuning") {
    SetPage(step, kFile, 0, "External executable",
            "If you are using an external executable to tune channels, please specify the location of the "
            "executable now. In the next step you will be able to set its parameters.",
            "exe-tuning-parameters");
    // Starts with the path given earlier, so coming back to the page does not mean choosing the
    // program again.
    AddProperty(step, "", "", ItemValue(values, "exe-changer-file"));
  } else if (name == "exe-tuning-parameters") {
    SetPage(step, kFreeText, 0, "External executable parameters",
            "In the space provided below, enter the command-line parameters that the executable requires. In the "
            "space where the actual channel number should be inserted, please enter \"{channel}\" without the "
            "double quotes. When changing channels, Orvel! Hearth for TV will replace the {channel} portion of the "
            "parameters with the real channel number.",
            "external-tuner-props");
    // Only the file name is shown, so "/opt/tools/tune" appears as "tune" in the caption.
    AddProperty(step, "",
                "Command-line parameters for \"" +
                    std::filesystem::path(Text(values, "exe-changer-file")).filename().string() + "\"",
                ItemValue(values, "exe-changer-params"));
  } else if (name == "none-tuning") {
    // The settings and test pages are skipped because there is no changer to set up or try. The
    // route joins the others again at the connection page.
    SetPage(step, kPlainText, 0, "No way to change channels",
            "Since there is no method for Orvel! Hearth for TV to change channels on the set-top box, functionality "
            "will be very limited but you can continue to configure Orvel! Hearth for TV.",
            "external-tuner-connection");
  } else if (name == "external-tuner-props") {
    PrepareChangerProps(step);
  } else if (name == "external-tuner-test") {
    SetPage(step, kFreeText, 0, "Test channel changes",
            "You can now test channel changing by entering a channel number in the space provided below and "
            "clicking \"Next\". If you would like to skip this step, just leave the channel number empty to move on "
            "to the next step.",
            "external-tuner-test-ok");
    // The field starts empty each time, and TestChannelChange takes an empty field as a wish to
    // skip the test.
    AddProperty(step, "", "Enter channel number to test", Variant(""));
  } else if (name == "external-tuner-test-ok") {
    // The page is reached when SetChannel returned without an exception. That shows the command
    // went out, not that the box obeyed, so the user is asked to look. TestChannel still holds the
    // number that was sent.
    SetPage(step, kPlainText, 0, "Channel change sent",
            "The channel change was sent successfully. Check that your set-top box now shows channel \"" +
                std::to_string(TestChannel) + "\"." + kParagraphBreak +
                "If the channel did not change correctly, you can click \"Back\" to try again or change settings. "
                "Otherwise, click \"Next\" to continue.",
            "external-tuner-connection");
  } else if (name == "external-tuner-test-failed") {
    // ErrorMessage was set by TestChannelChange just before it chose this page. There is no Next;
    // the test can be skipped by going back and leaving the channel empty.
    SetPage(step, kPlainText, kBack, "Failed to change channels",
            "There was a problem attempting to change channels. This could be due to incorrect settings. The error "
            "message was \"" +
                ErrorMessage + "\"." + kParagraphBreak +
                "Click \"Back\" to try again, change settings or skip the test.");
  } else if (name == "external-tuner-connection") {
    SetPage(step, kSingleChoice, 0, "Set-top box connection",
            "Please specify how your set-top box is connected to this TV tuner card. It could be connected to the "
            "TV tuner card with a coax cable or to an alternative input on the tuner card such as composite, "
            "s-video or SCART.");
    // Only the coax route asks for an output channel, because only then does the card's own tuner
    // have to be set to the box's signal. The other route goes straight on to "device-props".
    add_choices("connection-type",
                {{"It is connected using a coax cable", "external-tuner-tuner-input", "tuner"},
                 {"It is connected to a different input", "device-props", "alt"}});
  } else if (name == "external-tuner-tuner-input") {
    SetPage(step, kFreeText, 0, "Set-top box output channel",
            "Since your set-top box is connected to the tuner on the TV tuner card, you must specify the channel that "
            "the TV tuner card must be set to in order to receive the signal from the set-top box. In a lot of cases, "
            "this is channel 3 or 4, but this can vary depending on your setup.",
            "device-props");
    // The page's property is called "tuner-channel" but the value is kept under "stb-channel".
    // ReadSetTopBox reads it by position, so the two names need not agree.
    AddProperty(step, "tuner-channel", "Enter set-top box output channel", ItemValue(values, "stb-channel"));
  } else {
    return false;
  }
  return true;
}

// Each property is named after the key it has in the values, because ReadSetTopBox copies this
// page as a whole instead of reading each answer by itself.
void TTVWizard::PrepareChangerProps(ISolvanWizardStep* step) {
  SetPage(step, kProperties, 0, "Additional settings",
          std::string("Below are some additional settings that you can change to ensure channel changes are handled "
                      "correctly. Since the optimal values for these settings can vary greatly, feel free to accept "
                      "the default values provided below.") +
              kParagraphBreak + "In the next step, you will have a chance to test these settings.",
          "external-tuner-test");
  ISolvanItem* values = Values();
  using TChoices = std::vector<std::pair<std::string, Variant>>;
  // Shows the stored value when there is one and the default otherwise. A default is only
  // displayed at this point; it reaches the stored values when the page is read.
  auto add = [&](const std::string& name, const std::string& caption, const TChoices& choices, const Variant& def) {
    ComPtr<ISolvanWizardStepProperty> property =
        AddProperty(step, name, caption, HasValue(values, name) ? ItemValue(values, name) : def);
    for (const auto& [text, id] : choices) {
      ComPtr<ISolvanItem> choice;
      OleCheck(property->AddChoice(text, id, choice.put()));
    }
  };
  TChoices digits, delays, repeats;
  // The ids are numbers, not the caption's text, to match the numeric defaults passed below.
  for (int32_t n = 1; n <= 5; ++n) digits.emplace_back(std::to_string(n), Variant(n));
  delays.emplace_back("None", Variant(int32_t{0}));
  // In steps of 50 ms up to 500, then 600: there is no 550.
  for (int32_t ms : {50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 600})
    delays.emplace_back(std::to_string(ms) + " ms", Variant(ms));
  // The first two captions are worded by hand and the loop supplies 3 to 10. The ids run from 1 to
  // 10 without a gap, and each is the number of times to send.
  repeats.emplace_back("Send once", Variant(int32_t{1}));
  repeats.emplace_back("Repeat twice", Variant(int32_t{2}));
  for (int32_t n = 3; n <= 10; ++n) repeats.emplace_back("Repeat " + std::to_string(n) + " times", Variant(n));
  // A default should be one of the ids in its own list, with the same type, to show up as a
  // choice: 3 lies within 1 to 5, and 100 is among the delays.
  add("channel-digits", "# of digits", digits, Variant(int32_t{3}));
  add("change-delay", "Delay", delays, Variant(int32_t{100}));
  add("send-enter", "Send ENTER", {{"Yes", Variant("yes")}, {"No", Variant("no")}}, Variant("yes"));
  // Only the USB-UIRT is offered a repeat count; with any other changer the page has three
  // settings.
  if (Text(values, "channel-changer") == "usbuirt") add("repeat-count", "Repeat Count", repeats, Variant(int32_t{1}));
}

// Stores the answers of the named page. An answer that cannot be used clears proceed and leaves
// the stored value as it was. A page without answers, such as "none-tuning", falls through with
// nothing stored.
void TTVWizard::ReadSetTopBox(ISolvanWizardStep* step, const std::string& name, VARIANT_BOOL* proceed) {
  ISolvanItem* values = Values();
  // The plain choice pages are handled by the table, so a new one needs only a row there. The
  // pages that need checks or special handling follow below.
  for (const auto& [page, property] : kChoiceValues)
    if (name == page) {
      // With nothing selected the stored value stays, and the user is not held back.
      if (ComPtr<ISolvanItem> choice = SelectedChoice(step)) PutValue(values, property, ItemValue(choice.get(), "id"));
      return;
    }
  if (name == "exe-tuning") {
    // Trimmed so that a field holding only blanks counts as empty.
    const std::string file = solvan::text::Trim(FirstPropertyText(step));
    // FirstPropertyText looks only at property 0, so the count is checked as well: exactly one
    // file has to be given.
    if (PropertyCount(step) != 1 || file.empty()) {
      *proceed = VARIANT_FALSE;
      return;
    }
    PutValue(values, "exe-changer-file", Variant(file));
  } else if (name == "exe-tuning-parameters") {
    // As typed: the changer splits the text into the program's arguments.
    PutValue(values, "exe-changer-params", Variant(FirstPropertyText(step)));
  } else if (name == "external-tuner-props") {
    // All the settings of the page are taken at once under their own names, so a setting added in
    // PrepareChangerProps needs no code here.
    CopyPropertiesInto(step, values);
  } else if (name == "external-tuner-test") {
    // Nothing is stored for this page. The call sends the channel and picks the page that follows.
    TestChannelChange(step, proceed);
  } else if (name == "external-tuner-tuner-input") {
    // Blanks around the number are ignored, and zero is allowed. " 3 " is stored as 3, while "abc"
    // or "-1" keeps the user on the page.
    const std::optional<int32_t> channel = WholeNumber(solvan::text::Trim(FirstPropertyText(step)));
    if (!channel || *channel < 0) {
      *proceed = VARIANT_FALSE;
      return;
    }
    PutValue(values, "stb-channel", Variant(*channel));
  }
}

// Has three outcomes: an empty field skips the test, an unusable number holds the user on the
// page, and a usable one is sent and leads to the success or the failure page.
void TTVWizard::TestChannelChange(ISolvanWizardStep* step, VARIANT_BOOL* proceed) {
  // Set anew on every try, so that a next step chosen by an earlier failed or skipped test does
  // not remain. The branches below change it only when they need another page.
  OleCheck(step->SetNextStep("external-tuner-test-ok"));
  const std::string text = solvan::text::Trim(FirstPropertyText(step));
  if (text.empty()) {
    // Goes past the result page, since nothing was sent that the user could check.
    OleCheck(step->SetNextStep("external-tuner-connection"));
    return;
  }
  // Text that is not a whole number becomes -1, so the one test below turns away both "abc" and
  // "-5". Zero passes.
  TestChannel = WholeNumber(text).value_or(-1);
  if (TestChannel < 0) {
    *proceed = VARIANT_FALSE;
    return;
  }
  // The changer is built from the answers stored so far, so the settings page must have been read
  // before this. Problems in creating it and in sending are both caught, and lead to a page
  // instead of ending the wizard.
  try {
    // Released at once, so the port is free for the next try and for the
    // tuner service.
    solvan::tv::changers::CreateChannelChanger(Values())->SetChannel(TestChannel);
  } catch (const std::exception& e) {
    // Kept in a member because the failure page is built later, by PrepareSetTopBox. Proceed is
    // left alone, since the user has to move on to that page to see the message.
    ErrorMessage = e.what();
    OleCheck(step->SetNextStep("external-tuner-test-failed"));
  }
}

}  // namespace solvan::wizards
