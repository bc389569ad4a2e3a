/*
 * Runs the personalization wizard as a set of pages known by name. PrepareStep fills a page,
 * OnStepButton takes over the user's input on Next, and GetNextStepName does the work between
 * pages: "sign-in" and "capture-cards" are not pages but requests, replaced there by the page that
 * fits the outcome. Folders, UserId, Password and Token carry the state along, so "start" has to
 * be prepared first to give the folders their defaults. The configuration is written at the start
 * if there is none, and over the existing one before the tuner cards are counted.
 */
#include "wizards/setup/first_run/orvel_config.h"

#include <chrono>
#include <exception>
#include <random>
#include <sstream>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "interfaces/global_properties.h"
#include "platform/com/com_runtime.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/oleauto/oleauto.h"
#include "platform/ui/desktop_boxes.h"
#include "portal/service/web_api/web_api.h"
#include "tv/runtime/recording_folder_rules.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/common/setup_common.h"

namespace solvan::wizards {

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using namespace solvan::wizards::pages;

// A step type beyond those listed in the page helpers; its page holds two properties.
constexpr int32_t kUserIdAndPassword = 10;
constexpr int kSignInTimeoutMs = 20000;
// Much shorter than the sign-in's limit, because the hits are sent while the first page is being
// prepared and that page waits for them.
constexpr int kClickTimeoutMs = 2000;
// The limit itself can be drawn too, as uniform_int_distribution includes both ends.
constexpr int kClickRandomLimit = 333332;
// The random number is appended straight after "rand=". A path may have at most 31 characters plus
// the closing zero; a longer one does not compile.
constexpr char kClickPaths[][32] = {"/p/s=97417267/lng=us/rand=", "/p/s=97417268/lng=us/rand="};
constexpr char kTraceLead[] = "SOLVAN:ORVEL WIZARD:";
// One line break, in the character order of kParagraphBreak, which is this pair twice.
constexpr char kLine[] = "\n\r";
constexpr char kBullet[] = "\u2022 ";
constexpr char kBackAndNext[] = "Click Back to return to the previous page, or Next to continue.";
constexpr char kLearnTitle[] = "About entering your Orvel! ID in Orvel! Hearth for TV";

// The portal's site with the path; empty when no portal is set.
std::string PortalSite(const std::string& path) {
  const solvan::portal::TPortalAddress portal = solvan::portal::GetPortalAddress();
  if (portal.Authority.empty()) return "";
  // No slash is put in between, so a path has to bring its own, as "/hearth/tv" does.
  return portal.Scheme + "://" + portal.Authority + path;
}

std::string ShownFolder(const std::string& folder) { return folder.empty() ? "(no folder)" : "\"" + folder + "\""; }

// The two click-tracking hits, each with a fresh random number; the reply
// is of no use, and the second goes only after the first went through.
void ReportClicks() {
  const std::string site = PortalSite("");
  if (site.empty()) return;
  // Made anew on each call and seeded from the clock, so that one start of the wizard does not
  // repeat the numbers of another.
  std::mt19937 random(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(0, kClickRandomLimit);
  for (const char* path : kClickPaths) {
    std::ostringstream discarded;
    try {
      // A status other than 200 ends the reporting just as an exception does; neither reaches
      // PrepareStart, so the first page does not depend on the hits.
      if (DownloadUrl(site + path + std::to_string(pick(random)), discarded, kClickTimeoutMs) != 200) return;
    } catch (const std::exception&) {
      return;
    }
  }
}

// The index follows the order in which AddProperty was called for the page, starting at 0.
Variant PropertyValue(ISolvanWizardStep* step, int32_t index) {
  ComPtr<ISolvanWizardStepProperty> property;
  OleCheck(step->GetProperty(index, property.put()));
  Variant value;
  OleCheck(property->GetValue(&value));
  return value;
}

// The value is a pointer so that "no value" differs from an empty one: null leaves the property
// unset, while an empty string is set as such.
void AddProperty(ISolvanWizardStep* step, const std::string& name, const std::string& caption,
                 const std::string* value = nullptr) {
  ComPtr<ISolvanWizardStepProperty> property;
  OleCheck(step->AddProperty(name, property.put()));
  OleCheck(property->SetCaption(caption));
  if (value != nullptr) OleCheck(property->SetValue(Variant(*value)));
}

void PutChoiceValue(ISolvanItem* choice, const char* name) {
  OleCheck(choice->put_Values(Variant(name), Variant("yes")));
}

// A choice that was never given this value answers "", so callers need only compare with "yes".
std::string ChoiceValue(ISolvanItem* choice, const char* name) {
  Variant value;
  OleCheck(choice->GetValueDef(name, Variant(""), &value));
  return VariantToString(value);
}

}  // namespace

TOrvelConfig::TOrvelConfig() : TSolvanIntfImpl(ISolvanWizardPlugin::kIID, true) {}
TOrvelConfig::~TOrvelConfig() = default;

// Picks the page by its name. Pages with choices pass no next step to SetPage, since each choice
// names its own; the other pages name it there. That name may also be one of the two requests
// GetNextStepName resolves, so renaming one means changing both places.
HRESULT TOrvelConfig::PrepareStep(ISolvanWizardStep* step) {
  return Safe([&] {
    const std::string name = StepName(step);
    if (name == "start") {
      PrepareStart(step);
    } else if (name == "now-or-later") {
      SetPage(step, kSingleChoice, 0, "Do you want to enter your Orvel! ID?",
              std::string("You can enter your Orvel! ID now or later.") + kParagraphBreak +
                  "If you enter it now, your Orvel! ID stays associated with Orvel! Hearth for TV on this computer "
                  "until you remove it with User Settings > Remove User." +
                  kParagraphBreak +
                  "Accounts you add later can be remembered by the program or used for one session only.");
      AddChoice(step, "Now - I will enter my Orvel! ID now.", "enter-oid", true);
      AddChoice(step, "Later -  I will enter my Orvel! ID later.", "folders");
      AddChoice(step, "Learn more - I would like more explanation of this option.", "learn-more");
    } else if (name == "learn-more") {
      SetPage(step, kPlainText, 0, kLearnTitle,
              std::string("Entering your Orvel! ID now is optional.") + kParagraphBreak +
                  "Now: the link between Orvel! Hearth for TV and your Orvel! account is remembered, and you are "
                  "signed in each time the program starts. Anyone with access to this computer can then see your "
                  "personal content." +
                  kParagraphBreak +
                  "Later: you sign in when you need your account, and the link lasts for that session only. A "
                  "temporary link is more secure." +
                  kParagraphBreak + "(Continued on next page)" + kParagraphBreak + kBackAndNext,
              "learn-even-more");
    } else if (name == "learn-even-more") {
      SetPage(step, kPlainText, 0, kLearnTitle,
              std::string("(Continued from previous page)") + kParagraphBreak +
                  "You can add and remove accounts at any time in User Settings on the home menu." + kParagraphBreak +
                  "Remove your accounts before this computer changes owner, so that the next owner cannot reach "
                  "your personal content." +
                  kParagraphBreak +
                  "Orvel! keeps your account information safe as its security notice describes: only the sign-in "
                  "token is kept on this computer, never your password." +
                  kParagraphBreak + kBackAndNext,
              "now-or-later");
    } else if (name == "enter-oid") {
      SetPage(step, kUserIdAndPassword, 0, "Enter your Orvel! ID",
              std::string("Your Orvel! ID is a link between Orvel! Hearth for TV and your Orvel! account.") +
                  kParagraphBreak +
                  "The program remembers your Orvel! ID and signs you in automatically each time it starts. Anyone "
                  "with access to this computer can see the content linked to your account. You can remove the "
                  "link at any time with User Settings > Remove User." +
                  kParagraphBreak +
                  "By signing in you agree to the Orvel! terms of service and privacy policy.",
              "sign-in");
      // The order matters: TakeInput reads the ID at position 0 and the password at position 1.
      AddProperty(step, "oid", "Orvel! ID");
      AddProperty(step, "pwd", "Password");
    } else if (name == "sign-in-failed") {
      SetPage(step, kPlainText, 0, "Unable to sign in",
              std::string("There was a problem signing you into Orvel!") + kParagraphBreak +
                  "You can click Back to try again or continue the wizard without entering your Orvel! ID",
              "folders");
    } else if (name == "folders") {
      // Shows the folders as they stand now, the defaults from "start" or what the user has chosen
      // since; an empty one appears as "(no folder)".
      SetPage(step, kSingleChoice, 0, "Change folders for photos, music and video",
              "By default, Orvel! Hearth for TV looks for your photos in " + ShownFolder(Folders.Pictures) +
                  ", for your music in " + ShownFolder(Folders.Music) + " and for your video files in " +
                  ShownFolder(Folders.Movies) + "." + kParagraphBreak +
                  "Do you want to change these default folder locations?");
      // Skips the three folder pages but meets their path again at "capture-cards", where the
      // configuration is written in either case.
      AddChoice(step, "No - I keep my files in the default folders.", "capture-cards", true);
      AddChoice(step, "Yes - I want to choose different folders.", "pictures");
    } else if (name == "pictures") {
      // The folder pages form a chain from pictures to music to movies. Each shows its member of
      // Folders and TakeInput writes the answer back, so a page prepared again shows the last
      // choice.
      PrepareFolderPage(step, {"photos", "photos", "photos"}, "pics", "Select your photos folder", Folders.Pictures,
                        "music");
    } else if (name == "music") {
      PrepareFolderPage(step, {"music files", "music", "music files"}, "music", "Select your music folder", Folders.Music,
                        "movies");
    } else if (name == "movies") {
      PrepareFolderPage(step, {"video files", "video files", "videos"}, "movies", "Select your videos folder",
                        Folders.Movies, "capture-cards");
    } else if (name == "no-cards") {
      const std::string site = PortalSite("/hearth/tv");
      std::string help = std::string("Sorry, we can't detect any supported TV tuner cards installed on this "
                                     "computer.") +
                         kParagraphBreak +
                         "A TV tuner card is needed to watch live TV and to record TV programs. The list of "
                         "supported TV tuner cards is on the Orvel! Hearth for TV web site:" +
                         kParagraphBreak;
      // Without a portal the address paragraph is left out.
      if (!site.empty()) help += site + kParagraphBreak;
      help += "To continue with the personalization wizard and begin using Orvel! Hearth for TV, please click Next";
      SetPage(step, kPlainText, 0, "No TV tuner card detected", help, "el-fin");
    } else if (name == "some-cards") {
      SetPage(step, kSingleChoice, 0, "Would you like to set-up TV recording options?",
              std::string("The wizard detected that you have at least one compatible TV tuner card.") +
                  kParagraphBreak +
                  "To watch and record TV, the card needs some more configuration. You can do this now, or later "
                  "with the TV Setup Wizard from the \"TV Setup\" entry of the home menu." +
                  kParagraphBreak + "Would you like to configure TV options now?");
      AddChoice(step, "No - I will do this later.", "el-fin", true);
      AddChoice(step, "Yes - I would like to run the TV Setup Wizard now.", kTvSetupWizardStep);
    } else if (name == "el-fin") {
      SetPage(step, kSingleChoice, kFinish, "Thank you!",
              std::string("You are now ready to begin enjoying Orvel! Hearth for TV.") + kParagraphBreak +
                  "You can change your TV tuner cards, the channel lineup and the recording options later on the "
                  "Orvel! Hearth for TV web site, or with the TV Setup Wizard from the \"TV Setup\" entry of the "
                  "home menu." +
                  kParagraphBreak + "Would you like to launch Orvel! Hearth for TV now?");
      // Finish looks for the values "launch" and "site"; the third choice carries neither, so it
      // only ends the wizard. The pointer AddChoice returns is a temporary that lives until the
      // end of the statement, long enough for get().
      PutChoiceValue(AddChoice(step, "Yes, launch Orvel! Hearth for TV now.", "", true).get(), "launch");
      PutChoiceValue(
          AddChoice(step, "Take me to the Orvel! Hearth for TV website to learn how to connect my TV to my PC.", "")
              .get(),
          "site");
      AddChoice(step, "Take me to my desktop; I will start Orvel! Hearth for TV later.", "");
    } else if (name == "uh-oh") {
      // Reached when CaptureCards could not write the configuration. Finish has no effect of its
      // own here, because OnStepButton acts on that button only for "el-fin".
      SetPage(step, kPlainText, kFinish, "Uh-oh!", "There was a problem saving the configuration.");
    }
    // Any other name keeps the page as the runner made it.
  });
}

// Does more than fill the page: it sets the folders to the user's special folders, makes a first
// configuration and reports the clicks. All of this happens each time the page is prepared, so
// folders chosen before are replaced by the defaults.
void TOrvelConfig::PrepareStart(ISolvanWizardStep* step) {
  SetPage(step, kPlainText, 0, "Personalizing Orvel! Hearth for TV",
          std::string("All of these steps are optional:") + kParagraphBreak + kBullet +
              "Enter your Orvel! ID and password." + kLine + kBullet +
              "Choose your own folders for pictures, music and videos." + kLine + kBullet +
              "Configure a TV tuner card." + kLine + kBullet +
              "Identify your TV provider. A TV tuner card is required for the TV features." + kParagraphBreak +
              "Click Next to get started.",
          "now-or-later");
  // Must come before WriteConfiguration, which puts these folders into the template.
  Folders.Pictures = solvan::tv::GetSpecialFolder(solvan::tv::kSpecialFolderMyPictures);
  Folders.Music = solvan::tv::GetSpecialFolder(solvan::tv::kSpecialFolderMyMusic);
  Folders.Movies = solvan::tv::GetSpecialFolder(solvan::tv::kSpecialFolderMyVideo);
  // A configuration that is there stays; one that cannot be made now is
  // made again on the way to the cards.
  try {
    WriteConfiguration(::GetRootFolder(), ::GetDataFolder(), Folders, false);
  } catch (const std::exception&) {
  }
  // Comes last, because it may wait for the network and the configuration should not have to.
  ReportClicks();
}

// Takes several wordings because one does not fit all sentences: the title asks where you keep
// your "music files", while the text speaks of all of the "music" you have.
void TOrvelConfig::PrepareFolderPage(ISolvanWizardStep* step, const TFolderWords& words, const std::string& property,
                                     const std::string& caption, const std::string& folder, const std::string& next) {
  SetPage(step, kFolder, 0, std::string("Where do you keep your ") + words.Title + "?",
          std::string("With Orvel! Hearth for TV you can enjoy all of the ") + words.Enjoy +
              " you already have on your PC." + kParagraphBreak + "Please choose the folder where you keep your " +
              words.Keep + ", or click Next to accept the default folder.",
          next);
  // The current folder is the property's value, so Next without a change hands the same folder
  // back to TakeInput.
  AddProperty(step, property, caption, &folder);
}

// Decides first whether the wizard may move on, and only then takes the input, so a refused Next
// changes none of the fields.
HRESULT TOrvelConfig::OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) {
  return Safe(
      [&] {
        *proceed = VARIANT_TRUE;
        int32_t type = 0;
        OleCheck(step->GetStepType(&type));
        // Only Next is held back by a missing choice; Finish goes through, and the method Finish
        // copes with an empty selection itself.
        if (button == kNext && type == kSingleChoice && CountOf(SelectedChoices(step).get()) == 0)
          *proceed = VARIANT_FALSE;
        const std::string name = StepName(step);
        // The plain test works on a VARIANT_BOOL, as VARIANT_FALSE is 0 and VARIANT_TRUE is -1.
        if (button == kNext && *proceed) TakeInput(step, name);
        if (button == kFinish && name == "el-fin") Finish(step);
      },
      proceed);
}

// Pages not named here have nothing to keep. SignIn and CaptureCards use these fields, so the Next
// button has to be handled before the next step's name is asked for.
void TOrvelConfig::TakeInput(ISolvanWizardStep* step, const std::string& name) {
  if (name == "enter-oid") {
    UserId = VariantToString(PropertyValue(step, 0));
    Password = VariantToString(PropertyValue(step, 1));
  } else if (name == "pictures") {
    Folders.Pictures = VariantToString(PropertyValue(step, 0));
  } else if (name == "music") {
    Folders.Music = VariantToString(PropertyValue(step, 0));
  } else if (name == "movies") {
    Folders.Movies = VariantToString(PropertyValue(step, 0));
  }
}

// Does nothing unless exactly one choice is selected. "launch" is looked at before "site".
void TOrvelConfig::Finish(ISolvanWizardStep* step) {
  ComPtr<ISolvanItemList> selected = SelectedChoices(step);
  if (CountOf(selected.get()) != 1) return;
  ComPtr<ISolvanItem> choice;
  OleCheck(selected->get_Items(0, choice.put()));
  if (ChoiceValue(choice.get(), "launch") == "yes") {
    StartMainProgram(::GetRootFolder(), {});
  } else if (ChoiceValue(choice.get(), "site") == "yes") {
    // A desktop that opens nothing is the user's to see.
    const std::string site = PortalSite("/hearth/tv");
    if (!site.empty()) solvan::ui::OpenWithDefaultHandler(site);
  }
}

// The name comes in as the planned next step and goes out as the one to show; names other than the
// two requests pass through unchanged.
HRESULT TOrvelConfig::GetNextStepName(ISolvanWizardStep*, std::string* name) {
  return Safe([&] {
    if (*name == "sign-in")
      SignIn(*name);
    else if (*name == "capture-cards")
      CaptureCards(*name);
  });
}

void TOrvelConfig::SignIn(std::string& name) {
  if (RequestPasswordToken(UserId, Password, Token, kSignInTimeoutMs)) {
    name = "folders";
  } else {
    // A token from an earlier successful sign-in must not remain, or CaptureCards would store it
    // under the ID that has just failed.
    Token.clear();
    name = "sign-in-failed";
  }
}

// Stores the token, writes the configuration and then looks for cards, in that order. A
// configuration that cannot be written therefore ends at "uh-oh" with the token already kept and
// the cards not counted.
void TOrvelConfig::CaptureCards(std::string& name) {
  // Both are needed, since the token is filed under the user's ID; a user who never signed in has
  // neither.
  if (!UserId.empty() && !Token.empty()) StoreToken();
  try {
    // Overwrites, unlike the call in PrepareStart, so that the chosen folders replace the defaults
    // written there.
    WriteConfiguration(::GetRootFolder(), ::GetDataFolder(), Folders, true);
  } catch (const std::exception& e) {
    DebugTrace(std::string(kTraceLead) + e.what());
    name = "uh-oh";
    return;
  }
  // Set before counting, so that an exception while reading the tuner configuration leads to the
  // same page as finding no card.
  name = "no-cards";
  // Only counted: the configuration is never saved from here.
  try {
    const solvan::tv::devices::TSTVTunerConfig config(solvan::tv::devices::TConfigForm::Reading);
    if (config.AvailableCount() > 0) name = "some-cards";
  } catch (const std::exception&) {
  }
}

// The portal base service signs in with the kept token at later starts; the
// token is kept protected, never in clear. Without the store the user signs
// in then.
void TOrvelConfig::StoreToken() {
  // Creating the store, protecting the token and saving it share one handler: if one of them
  // fails, no token is kept and the wizard goes on.
  try {
    ComPtr<ISolvanGlobalProperties> store;
    OleCheck(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                              reinterpret_cast<void**>(store.put())));
    OleCheck(store->SetValue(kLoginTokensProperty, UserId, solvan::dataprotect::Protect(Token)));
  } catch (const std::exception&) {
  }
}

// None of the pages prepared here has the progress type, so there is no work to do and the answer
// is success.
HRESULT TOrvelConfig::ExecuteProgressStep(ISolvanWizardStep*, VARIANT_BOOL* ok) {
  return Safe([&] { *ok = VARIANT_TRUE; }, ok);
}

// Reports each message as handled without looking at it.
HRESULT TOrvelConfig::OnMessage(ISolvanWizardStep*, ISolvanMessage*, VARIANT_BOOL* handled) {
  return Safe([&] { *handled = VARIANT_TRUE; }, handled);
}

}  // namespace solvan::wizards
