/*
 * Drives the TV setup pages, from choosing, changing or removing a tuner card to starting the
 * program at the end. PrepareStep fills a page by its name, OnStepButton stores what the user
 * chose there in members, and GetNextStepName may replace the name of the page that follows. The
 * loading, changing and saving of the tuner configuration happens in that last call, so the press
 * has to be read before the next name is asked for. TunerConfig, DeviceIndex, AddingDevice,
 * GraphName and DeviceValues carry the card being worked on from page to page. A failure in
 * configuration work becomes a problem page with its message.
 */
#include "wizards/setup/tv_setup/tv_setup_wizard.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "foundation/objects/item.h"
#include "foundation/text_utils.h"
#include "platform/com/com_runtime.h"
#include "platform/oleauto/oleauto.h"
#include "platform/serial/serial_port.h"
#include "tv/tuner/library/devices/stv_tuner_config.h"
#include "tv/tuner/library/inspection/stv_inspection.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/common/setup_common.h"
#include "wizards/setup/tv_setup/dialling_codes.h"
#include "wizards/setup/tv_setup/wizard_values.h"

namespace solvan::wizards {

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::text::SameText;
using solvan::tv::devices::GraphNameOf;
using solvan::tv::devices::TConfigForm;
using solvan::tv::devices::TSTVConfiguredDevice;
using solvan::tv::devices::TSTVTunerConfig;
using namespace solvan::wizards::pages;
using namespace solvan::wizards::tvsetup;

// Crossbar connector types the routing knows.
constexpr int32_t kVideoTunerIn = 1, kAudioTunerIn = 4096, kVideoDecoderOut = 12, kAudioDecoderOut = 4105;

// A configured tuner's caption: its graph, a blank, and its instance in
// brackets when above 0.
std::string TunerCaption(const TSTVConfiguredDevice& tuner) {
  const int32_t instance = tuner.GetInstance();
  // The blank is there for instance 0 too, so "file-dvbt " ends in one. RemoveCaption takes over
  // the caption with it.
  return tuner.GetGraph() + " " + (instance > 0 ? "(" + std::to_string(instance) + ")" : std::string());
}

// The help text of a problem page with its message, copied to the clipboard
// when there is a message.
std::string ConfigProblemText(const std::string& text, const std::string& message) {
  // With no message there is nothing worth copying, so the clipboard is left alone and the page
  // shows the text by itself.
  if (message.empty()) return text + kParagraphBreak;
  return CopiedProblemText(text + kParagraphBreak + "The error message was \"" + message + "\".");
}

}  // namespace

// The text opens with a paragraph break, so a caller can append it directly to its own sentence
// about what was found.
std::string tvsetup::RecommendedCardsText() {
  return std::string(kParagraphBreak) +
         "A TV tuner card is required to enjoy the TV features of Orvel! Hearth for TV such as"
         " watching live TV or recording TV programs. The following TV tuner cards are recommended:" +
         kParagraphBreak +
         "\u2022 ATI TV Wonder Elite\n\r\u2022 ATI HDTV Wonder\n\r\u2022 AverMedia UltraTV 1500 MCE\n\r\u2022 "
         "Hauppauge WinTV PVR USB2\n\r\u2022 NVidia DualTV MCE" +
         kParagraphBreak + "In upcoming releases, we will add support for more TV tuner cards.";
}

// The previous settings are loaded on creation, before a page can be prepared from them.
TTVWizard::TTVWizard() : TSolvanIntfImpl(ISolvanWizardPlugin::kIID, true) { LoadPreviousSettings(); }
TTVWizard::~TTVWizard() = default;

// The names compared here are those given to AddChoice as next steps or set by GetNextStepName, so
// a page renamed in one place has to be renamed in the others. The helpers for the set-top box,
// playback and report pages are asked last and answer whether the name was theirs; the first that
// says yes ends the search.
HRESULT TTVWizard::PrepareStep(ISolvanWizardStep* step) {
  return Safe([&] {
    const std::string name = StepName(step);
    if (name == "start") {
      PrepareStart(step);
    } else if (name == "config-create-error") {
      SetPage(step, kPlainText, kBack, "Configuration problem",
              ConfigProblemText("There was a problem loading the TV configuration file and detecting TV tuner cards. "
                                "Please contact technical support.",
                                ConfigErrorMessage));
    } else if (name == "device-config-error") {
      // A 0 for the buttons in SetPage does not take them away: the card lists pass 0 as well and
      // can still be left with Next. Hence the separate SetButtons call after it.
      SetPage(step, kPlainText, 0, "Device configuration problem",
              ConfigProblemText("There was a problem saving the configuration for the TV tuner card. Please contact "
                                "technical support.",
                                ConfigErrorMessage));
      // No way on: only the host can close the run.
      OleCheck(step->SetButtons(0));
    } else if (name == "no-devices") {
      SetPage(step, kPlainText, kBack, "No TV tuner cards detected",
              "The wizard was unable to detect any compatible TV tuner cards." + RecommendedCardsText());
    } else if (name == "configure-cards") {
      PrepareConfigureCards(step);
    } else if (name == "config-existing-card") {
      SetPage(step, kSingleChoice, 0, "Choose TV tuner card",
              "Choose one of the existing TV tuner cards to configure its properties.");
      // A card with a single graph goes straight to the connection question; one with several is
      // asked for its graph first.
      PrepareCardList(step, "choose-tuning-type", "choose-graph");
    } else if (name == "remove-config-card") {
      SetPage(step, kSingleChoice, 0, "Remove TV tuner card",
              "Choose which one of the existing cards you would like to remove from the configuration. You will be "
              "asked to confirm this decision later.");
      // Both names are the same because the number of graphs makes no difference to a removal.
      PrepareCardList(step, "confirm-remove", "confirm-remove");
    } else if (name == "confirm-remove") {
      SetPage(step, kSingleChoice, 0, "Confirm TV tuner card removal",
              "Are you sure you would like to remove the TV tuner card \"" + RemoveCaption +
                  "\" from the configuration?" + kParagraphBreak +
                  "If you already have programs scheduled to be recorded, they could be missed because this TV "
                  "tuner card is not available.");
      // Declining leads to a page for which GetNextStepName does nothing, so the configuration
      // stays untouched. The other choice names "device-config-done", and leaving this page for
      // that one is what removes the card.
      AddChoice(step, "No, do not remove this card", "start:");
      AddChoice(step, "Yes, remove this card", "device-config-done");
    } else if (name == "config-new-card") {
      PrepareNewCards(step);
    } else if (name == "choose-graph") {
      PrepareChooseGraph(step);
    } else if (name == "you-gotta-keep-em-separated") {
      // This page is reached when a card is added beside another and at least one of the two is
      // digital. If not both are, the other one must be analogue, so the second text covers the
      // remaining cases.
      SetPage(step, kPlainText, kBack, "Unsupported configuration",
              FirstIsDigital && NewIsDigital
                  ? "Orvel! Hearth for TV does not currently support a configuration with multiple digital TV tuner "
                    "cards."
                  : "Orvel! Hearth for TV does not currently support a configuration with a mixture of digital and "
                    "analog TV tuner cards.");
    } else if (name == "choose-tuning-type") {
      PrepareTuningType(step);
    } else if (name == "device-props") {
      PrepareDeviceProps(step);
    } else if (name == "device-config-done") {
      PrepareDone(step);
    } else if (name == "fini") {
      PrepareLastPage(step);
    } else if (PrepareSetTopBox(step, name) || PreparePlayback(step, name) || PrepareDeviceReport(step, name)) {
    } else if (name == "error-step") {
      // The title, text and message were set by whoever sent the run here, such as a failed save
      // of the playback settings. Next leads back to the start page.
      const std::string help = ProblemText(ErrorText, ErrorMessage);
      SetPage(step, kPlainText, kNext, ErrorTitle, ErrorMessage.empty() ? help : CopiedProblemText(help), "start:");
    }
    // Any other name keeps the page as the runner made it.
  });
}

void TTVWizard::PrepareStart(ISolvanWizardStep* step) {
  SetPage(step, kSingleChoice, kNext, "Welcome to the TV Setup Wizard of Orvel Hearth for TV",
          std::string("This wizard guides you through setting up the TV features of Orvel Hearth for TV.") +
              kParagraphBreak +
              "This wizard runs automatically during installation - if the installer detects that you already have "
              "a compatible TV tuner card.  You can run also this wizard manually at any time from Start > Programs "
              "> Orvel! Hearth for TV > TV Setup Wizard." +
              kParagraphBreak +
              "This wizard has three phases.  When you complete one phase, you can come back here to go on to any "
              "other phase, or to repeat a phase.");
  // The step named by a choice is where the run goes if nothing stands in the way. For the first
  // three, GetNextStepName loads the configuration and may put an error page or a page about
  // missing cards in its place.
  AddChoice(step, "Configure TV tuner cards (required to watch or record TV).", "configure-cards");
  AddChoice(step, "Configure TV listings and channels (required to see channel lineup and schedule).",
            kTvLineupWizardStep);
  AddChoice(step, "Configure TV playback and recording options (required to record or watch TV).",
            "config-tv-player");
  AddChoice(step, "All done - close wizard.", "fini");
}

void TTVWizard::PrepareConfigureCards(ISolvanWizardStep* step) {
  SetPage(step, kSingleChoice, kBack | kNext, "TV tuner card configuration", "What would you like to do next?");
  // RecreateConfig has normally filled TunerConfig on the way here. The choices follow its counts:
  // one configured card and no available one, for instance, gives changing and removing but not
  // adding.
  if (!TunerConfig) return;
  if (TunerConfig->AvailableCount() > 0) AddChoice(step, "Add an available TV tuner card", "config-new-card");
  if (TunerConfig->ConfiguredCount() > 0) {
    AddChoice(step, "Change properties for an existing TV tuner card", "config-existing-card");
    AddChoice(step, "Remove an existing TV tuner card from the configuration", "remove-config-card");
  }
  if (TunerConfig->UnsupportedCount() > 0)
    AddChoice(step, "Learn more about unsupported TV tuner cards", "incomp-devices");
}

// Lists the configured cards for both changing and removing. The "index" value is the position in
// TunerConfig's configured list and not the instance: instances 0 and 2 get the indexes 0 and 1.
// ChooseCard reads it back, so the configuration must not be loaded anew before the index has been
// used.
void TTVWizard::PrepareCardList(ISolvanWizardStep* step, const std::string& next_for_one,
                                const std::string& next_for_more) {
  if (!TunerConfig) return;
  for (int32_t i = 0; i < TunerConfig->ConfiguredCount(); ++i) {
    const TSTVConfiguredDevice& tuner = TunerConfig->Configured(i);
    ComPtr<ISolvanItem> choice =
        AddChoice(step, TunerCaption(tuner), tuner.GraphCount() > 1 ? next_for_more : next_for_one);
    PutValue(choice.get(), "index", Variant(i));
    PutValue(choice.get(), "graph", Variant(tuner.GetGraph()));
  }
}

// Offers each available card once for each graph that serves it, so a card with two graphs appears
// twice with the same index. The index counts in the available list here, not the configured one;
// AddingDevice records which list DeviceIndex refers to.
void TTVWizard::PrepareNewCards(ISolvanWizardStep* step) {
  SetPage(step, kSingleChoice, 0, "Add a TV tuner card",
          "Choose one of the available TV tuner cards to set its properties and add it to your configuration.");
  if (!TunerConfig) return;
  for (int32_t i = 0; i < TunerConfig->AvailableCount(); ++i)
    for (const std::string& file : TunerConfig->Available(i).Graphs) {
      // The card holds the names of graph files, while the configuration stores the bare graph
      // name, so the name is converted before it is shown and kept.
      const std::string graph = GraphNameOf(file);
      ComPtr<ISolvanItem> choice = AddChoice(step, graph, "choose-tuning-type");
      PutValue(choice.get(), "index", Variant(i));
      PutValue(choice.get(), "graph", Variant(graph));
    }
}

void TTVWizard::PrepareChooseGraph(ISolvanWizardStep* step) {
  SetPage(step, kSingleChoice, 0, "Choose TV tuner card settings",
          "This device can be configured in more than one way, choose the settings that are most appropriate. If "
          "you are unsure, leave the current settings as they are and continue to the next step.");
  // DeviceIndex is -1 when no card was chosen, and Configured must not be asked for that.
  if (!TunerConfig || DeviceIndex < 0) return;
  const TSTVConfiguredDevice& tuner = TunerConfig->Configured(DeviceIndex);
  // The current graph is preselected without regard to letter case, so a stored "FILE-DVBT" still
  // selects "file-dvbt". The value kept for the choice is the file's spelling, which replaces the
  // stored one on saving.
  for (int32_t j = 0; j < tuner.GraphCount(); ++j) {
    const std::string graph = GraphNameOf(tuner.GraphName(j));
    ComPtr<ISolvanItem> choice =
        AddChoice(step, graph, "choose-tuning-type", SameText(graph, tuner.GetGraph()));
    PutValue(choice.get(), "graph", Variant(graph));
  }
}

void TTVWizard::PrepareTuningType(ISolvanWizardStep* step) {
  // The values start over each time this page is prepared, so answers from an earlier pass or
  // another card do not reach the file. An existing card begins with its stored properties, a new
  // one with none.
  DeviceValues = TDictionary::CreateCounted();
  if (!AddingDevice && TunerConfig && DeviceIndex >= 0)
    OleCheck(DeviceValues->CopyFrom(TunerConfig->Configured(DeviceIndex).GetProperties().get()));
  SetPage(step, kSingleChoice, 0, "TV tuner card connection",
          std::string("Please specify how your TV tuner card is connected to the source TV signal. It can be "
                      "connected directly to the source or to a set-top box such as a cable TV receiver, a satellite "
                      "receiver or a VCR.") +
              kParagraphBreak + "Is your TV tuner card connected to a set-top box?");
  // The stored mode preselects its answer. A new card has no mode and a formerly digital one has
  // "BDA"; neither matches an id below, so nothing is preselected and the user has to choose.
  const std::string mode = VariantToString(ItemValue(DeviceValues.get(), "tuning-mode"));
  for (const auto& [caption, next, id] :
       {std::tuple{"Yes, it is connected to a set-top box", "start-external-tuning", "external"},
        std::tuple{"No, it is not", "device-props", "internal"}})
    PutValue(AddChoice(step, caption, next, mode == id).get(), "id", Variant(id));
}

// Settles the tuner type, the country and the crossbar inputs. What the code can decide goes
// straight into DeviceValues, and what the user must decide becomes a property of the step.
// SaveDevice later brings the two together, the step's answers last.
void TTVWizard::PrepareDeviceProps(ISolvanWizardStep* step) {
  SetPage(step, kProperties, 0, "TV tuner card properties",
          "Set additional properties for the TV tuner card. These will vary depending on the choices you made in "
          "previous steps of the wizard.");
  if (!TunerConfig || DeviceIndex < 0) return;
  if (!DeviceValues) DeviceValues = TDictionary::CreateCounted();
  // A new card is not in the configured list yet, so it has no earlier properties, and its
  // instance comes from the available list instead.
  TSTVConfiguredDevice* tuner = AddingDevice ? nullptr : &TunerConfig->Configured(DeviceIndex);
  const int32_t instance = tuner ? tuner->GetInstance() : TunerConfig->Available(DeviceIndex).Instance;
  ComPtr<ISolvanItem> current = tuner ? tuner->GetProperties() : nullptr;
  auto add_property = [&](const std::string& name, const std::string& caption) {
    ComPtr<ISolvanWizardStepProperty> property;
    OleCheck(step->AddProperty(name, property.put()));
    OleCheck(property->SetCaption(caption));
    // A stored value is shown as the current answer; without one the property stays unset rather
    // than getting an empty value.
    if (current && HasValue(current.get(), name)) OleCheck(property->SetValue(ItemValue(current.get(), name)));
    return property;
  };
  auto add_choice = [](ISolvanWizardStepProperty* property, const std::string& caption, const Variant& id) {
    ComPtr<ISolvanItem> choice;
    OleCheck(property->AddChoice(caption, id, choice.put()));
  };

  const std::string mode = VariantToString(ItemValue(DeviceValues.get(), "tuning-mode"));
  const std::string connection = VariantToString(ItemValue(DeviceValues.get(), "connection-type"));
  // The card's own tuner is in use when the source is connected directly, or when the set-top box
  // feeds the tuner input. In both cases its type and country have to be asked.
  if (mode != "internal" && connection != "tuner") {
    // A set-top box on another input: the card's own tuner is unused.
    PutValue(DeviceValues.get(), "tuner-input", Variant("none"));
    PutValue(DeviceValues.get(), "country-code", Variant(int32_t{0}));
  } else {
    ComPtr<ISolvanWizardStepProperty> input = add_property("tuner-input", "Tuner type");
    add_choice(input.get(), "Cable", Variant("cable"));
    add_choice(input.get(), "Antenna", Variant("antenna"));
    ComPtr<ISolvanWizardStepProperty> country = add_property("country-code", "Country");
    ComPtr<TDictionary> codes = TDictionary::CreateCounted();
    tvsetup::FillDiallingCodes(codes.get());
    int32_t rows = 0;
    OleCheck(codes->get_Count(&rows));
    // The name of the country is the value of the row and becomes the caption. The number saved is
    // worked out from the key, so Canada is stored as 1 and Spain as 34.
    for (int32_t i = 0; i < rows; ++i) {
      std::string key;
      OleCheck(codes->get_Names(i, &key));
      add_choice(country.get(), VariantToString(ItemValue(codes.get(), key)),
                 Variant(tvsetup::DiallingCodeOf(key)));
    }
  }

  // The crossbar is read for the graph chosen in this run and for this very instance, since the
  // inputs depend on the card.
  const solvan::tv::inspection::TSTVCrossbarOutputs outputs =
      solvan::tv::inspection::ReadGraphCrossbar(GraphName, instance);
  // At most two outputs are handled. A graph without a crossbar gives 0, and then nothing is
  // routed or asked.
  const size_t routed = std::min<size_t>(outputs.size(), 2);
  // With a set-top box on the "alt" connection the tuner inputs would be the wrong source, so the
  // search for them is skipped and the user is asked at once.
  bool manual = mode == "external" && connection == "alt";
  for (size_t i = 0; i < routed && !manual; ++i) {
    const int32_t type = outputs[i].Pin.ConnectorType;
    // The decoder's video output looks for the tuner's video input and its audio output for the
    // tuner's sound: type 12 wants 1 and type 4105 wants 4096. Another type gets 0, which matches
    // no input and so leads to the questions.
    const int32_t wanted = type == kVideoDecoderOut ? kVideoTunerIn : type == kAudioDecoderOut ? kAudioTunerIn : 0;
    const auto input = std::find_if(outputs[i].Inputs.begin(), outputs[i].Inputs.end(),
                                    [&](const auto& pin) { return wanted != 0 && pin.ConnectorType == wanted; });
    // One output without a tuner input is enough to ask about both. If the first was already
    // routed, its value stays in DeviceValues, but the answer from the page is copied after it and
    // takes its place. With tuner inputs 0 and 3, the result is "crossbar-0" = 0 and "crossbar-1"
    // = 3 and no question.
    if (input == outputs[i].Inputs.end())
      manual = true;
    else
      PutValue(DeviceValues.get(), "crossbar-" + std::to_string(i), Variant(input->Index));
  }
  if (!manual) return;
  for (size_t i = 0; i < routed; ++i) {
    const int32_t type = outputs[i].Pin.ConnectorType;
    ComPtr<ISolvanWizardStepProperty> property =
        add_property("crossbar-" + std::to_string(i), type == kVideoDecoderOut   ? "Video input"
                                                      : type == kAudioDecoderOut ? "Audio input"
                                                                                 : outputs[i].Pin.Name);
    // The value is the pin's index in the whole crossbar, not its place in this list. After two
    // video inputs the first audio input is 2.
    for (const auto& pin : outputs[i].Inputs) add_choice(property.get(), pin.Name, Variant(pin.Index));
  }
}

void TTVWizard::PrepareDone(ISolvanWizardStep* step) {
  // Removal is tested first: a card to be removed is chosen with AddingDevice false, so it would
  // otherwise be reported as an update.
  const char* title = DeviceRemoved  ? "TV tuner card removed"
                      : AddingDevice ? "TV tuner card added"
                                     : "Settings updated";
  const char* text = DeviceRemoved  ? "The TV tuner card was removed from the configuration."
                     : AddingDevice ? "The new TV tuner card has been added successfully."
                                    : "Settings for the TV tuner card have been updated successfully.";
  SetPage(step, kSingleChoice, kNext, title, std::string(text) + kParagraphBreak + "What would you like to do next?");
  if (!HasLineups()) AddChoice(step, "Create a TV lineup", kTvLineupWizardStep);
  // "config-new-card" is not a name that loads the configuration again, so the next list comes
  // from the one in memory, where the card just added is no longer available.
  if (AddingDevice && TunerConfig && TunerConfig->AvailableCount() > 0)
    AddChoice(step, "Add another TV tuner card", "config-new-card");
  AddChoice(step, "Go back to the start of the wizard", "start:");
  AddChoice(step, "All done", "fini");
}

bool TTVWizard::HasLineups() {
  // An engine that cannot answer hides the choice, as lineups would.
  try {
    auto engine = solvan::com::CreateComObject<ISolvanTVSystem>(CLSID_SolvanTVSystem);
    // The lineups of an earlier call are released before the engine puts the new ones in the same
    // pointer.
    Lineups = nullptr;
    OleCheck(engine->GetLineups(Lineups.put()));
    int32_t count = 0;
    OleCheck(Lineups->get_Count(&count));
    return count > 0;
  } catch (const std::exception&) {
    return true;
  }
}

// Stores what the user entered before the next page is worked out. A refused press sets proceed to
// false and changes no member.
HRESULT TTVWizard::OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) {
  return Safe(
      [&] {
        *proceed = VARIANT_TRUE;
        // A Next that lacks its one choice ends here, before ChooseCard could clear the card
        // chosen earlier.
        if (NextLacksOneChoice(step, button)) {
          *proceed = VARIANT_FALSE;
          return;
        }
        const std::string name = StepName(step);
        // Pages are read on Next alone, so Back leaves the values collected so far as they are.
        if (button == kNext) {
          if (name == "config-existing-card" || name == "remove-config-card") {
            // A removal needs the index as much as a change does, since RemoveDevice works on
            // DeviceIndex. The caption is kept besides, for the question on the confirmation page.
            ChooseCard(step, false);
            if (name == "remove-config-card")
              if (ComPtr<ISolvanItem> choice = SelectedChoice(step))
                RemoveCaption = VariantToString(ItemValue(choice.get(), "caption"));
          } else if (name == "config-new-card") {
            ChooseCard(step, true);
          } else if (name == "choose-graph") {
            // Only the graph changes here; DeviceIndex still points to the card picked on the list
            // before.
            if (ComPtr<ISolvanItem> choice = SelectedChoice(step))
              GraphName = VariantToString(ItemValue(choice.get(), "graph"));
          } else if (name == "choose-tuning-type") {
            // The id, "internal" or "external", becomes the tuning mode, which PrepareDeviceProps
            // reads to decide what to ask.
            if (!DeviceValues) DeviceValues = TDictionary::CreateCounted();
            if (ComPtr<ISolvanItem> choice = SelectedChoice(step))
              PutValue(DeviceValues.get(), "tuning-mode", ItemValue(choice.get(), "id"));
          } else if (!ReadPlayback(step, name, proceed)) {
            // The set-top box pages get their turn only if the step was not a playback page. Both
            // helpers are handed proceed, so they can hold the page back.
            ReadSetTopBox(step, name, proceed);
          }
        }
        if (button == kFinish && name == "fini") LaunchWhenChosen(step);
      },
      proceed);
}

// Everything about the former card is cleared before the choice is read. Without a choice
// DeviceIndex stays -1, which SaveDevice and RemoveDevice turn into an error, and DeviceRemoved is
// reset so that a later change is not reported as a removal.
void TTVWizard::ChooseCard(ISolvanWizardStep* step, bool adding) {
  DeviceIndex = -1;
  AddingDevice = adding;
  GraphName.clear();
  DeviceRemoved = false;
  if (ComPtr<ISolvanItem> choice = SelectedChoice(step)) {
    DeviceIndex = solvan::oleauto::VariantToInt32(ItemValue(choice.get(), "index"));
    GraphName = VariantToString(ItemValue(choice.get(), "graph"));
  }
}

// On entry the name is the step the choice asked for, on return the page to show. One branch at
// most runs, chosen by the wanted name or by the page being left, and the work done there decides
// whether the name stands. For a digital card, "choose-tuning-type" becomes "device-config-done"
// because the card is saved in this call.
HRESULT TTVWizard::GetNextStepName(ISolvanWizardStep* step, std::string* name) {
  return Safe([&] {
    const std::string leaving = StepName(step);
    if (*name == "configure-cards") {
      // If loading fails, RecreateConfig has already set the error page and left TunerConfig null.
      // The && then stops before the counts are read and keeps that name.
      if (RecreateConfig(*name) && TunerConfig->ConfiguredCount() == 0 && TunerConfig->AvailableCount() == 0)
        *name = TunerConfig->UnsupportedCount() > 0 ? "incomp-devices" : "no-devices";
    } else if (*name == kTvLineupWizardStep || *name == "config-tv-player") {
      // Neither the lineups nor the playback options mean anything without a card.
      if (RecreateConfig(*name) && TunerConfig->ConfiguredCount() == 0 && TunerConfig->AvailableCount() == 0)
        *name = "no-devices";
    } else if (*name == "choose-tuning-type") {
      DecideDigital(step, *name);
    } else if (leaving == "device-props") {
      // The card is saved on the way out of its last page, and SaveDevice replaces the name with
      // the page for success or failure.
      SaveDevice(step, *name);
    } else if (*name == "com-port") {
      // The ports are listed anew each time the page is due, so a port that has appeared since
      // then is offered.
      ComPorts = solvan::serial::EnumComPorts(tvsetup::ComPortFolder());
      if (ComPorts.empty()) *name = "no-com-ports";
    } else if (leaving == "confirm-remove" && *name == "device-config-done") {
      // Both names are needed: other pages lead to "device-config-done" as well, and leaving this
      // one by its other choice must not remove the card.
      RemoveDevice(*name);
    } else if (*name == "save-plugin-config") {
      // The failure is caught here so that the user gets a page with the reason instead of a
      // failed call. After a successful save the name is kept.
      try {
        WriteSettings();
      } catch (const std::exception& e) {
        ErrorMessage = e.what();
        ErrorTitle = "Problem saving settings";
        ErrorText = "There was a problem saving your playback and recording settings.";
        *name = "error-step";
      }
    }
  });
}

// Loads the configuration from scratch and answers whether that worked. The old one is dropped
// first, so after a failure TunerConfig is null and the pages that test for it show no outdated
// cards. Indexes taken from the former lists must not be used afterwards.
bool TTVWizard::RecreateConfig(std::string& name) {
  TunerConfig.reset();
  try {
    TunerConfig = std::make_unique<TSTVTunerConfig>(TConfigForm::Editing);
    return true;
  } catch (const std::exception& e) {
    ConfigErrorMessage = e.what();
    name = "config-create-error";
    return false;
  }
}

void TTVWizard::DecideDigital(ISolvanWizardStep* step, std::string& name) {
  if (!TunerConfig) return;
  // The graph chosen now decides, for a new card and an existing one alike:
  // the one stored is the one being replaced.
  const bool digital = solvan::tv::inspection::HasGraphFlag(GraphName, "BDA");
  NewIsDigital = AddingDevice && digital;
  // The count comes first because Configured(0) needs a card to be there.
  FirstIsDigital = TunerConfig->ConfiguredCount() > 0 && TunerConfig->Configured(0).HasGraphFlag("BDA");
  // A digital card is accepted only as the first one. Digital beside digital, digital beside
  // analogue and the reverse are refused; a second analogue card goes on to the connection
  // question. Changing an existing card is not stopped here.
  if (AddingDevice && TunerConfig->ConfiguredCount() > 0 && (FirstIsDigital || NewIsDigital)) {
    name = "you-gotta-keep-em-separated";
  } else if (digital) {
    // A digital card has no connection or input to ask about. The values are replaced by the
    // single mode "BDA", so an analogue mode copied or chosen earlier is not carried along, and
    // the card is saved at once.
    DeviceValues = TDictionary::CreateCounted();
    PutValue(DeviceValues.get(), "tuning-mode", Variant("BDA"));
    SaveDevice(step, name);
  }
}

// Writes the chosen card and sets the name to the page that reports the outcome. It serves both
// the properties page and digital cards, which come here directly from the page where the card or
// graph was chosen.
void TTVWizard::SaveDevice(ISolvanWizardStep* step, std::string& name) {
  try {
    if (!TunerConfig || DeviceIndex < 0) throw std::runtime_error("No TV tuner card is chosen.");
    // AddConfigured takes a position in the available list and answers the new one in the
    // configured list. An existing card's index already counts in the latter.
    const int32_t index = AddingDevice ? TunerConfig->AddConfigured(DeviceIndex) : DeviceIndex;
    TSTVConfiguredDevice& tuner = TunerConfig->Configured(index);
    tuner.SetGraph(GraphName);
    ComPtr<ISolvanItem> properties = tuner.GetProperties();
    // The collected values go in first and the answers on the page second, so for a name in both,
    // such as a crossbar input, the answer wins.
    if (DeviceValues) OleCheck(properties->CopyFrom(DeviceValues.get()));
    CopyPropertiesInto(step, properties.get());
    TunerConfig->Save();
    // The success page is named after Save has returned, so a failed write cannot be reported as
    // done.
    name = "device-config-done";
  } catch (const std::exception& e) {
    ConfigErrorMessage = e.what();
    name = "device-config-error";
  }
}

// Removes the card chosen on the removal list and saves. On success the name stays
// "device-config-done", and DeviceRemoved, set after the save, gives that page its title and text.
void TTVWizard::RemoveDevice(std::string& name) {
  try {
    if (!TunerConfig || DeviceIndex < 0) throw std::runtime_error("No TV tuner card is chosen.");
    TunerConfig->RemoveConfigured(DeviceIndex);
    TunerConfig->Save();
    DeviceRemoved = true;
  } catch (const std::exception& e) {
    ConfigErrorMessage = e.what();
    name = "device-config-error";
  }
}

HRESULT TTVWizard::ExecuteProgressStep(ISolvanWizardStep* step, VARIANT_BOOL* ok) {
  // Only the unsupported-card report has work.
  return Safe(
      [&] {
        *ok = VARIANT_TRUE;
        if (StepName(step) == "incomp-send-yes") SendDeviceReport(step);
      },
      ok);
}

// Reports each message as handled without looking at the step or the message.
HRESULT TTVWizard::OnMessage(ISolvanWizardStep*, ISolvanMessage*, VARIANT_BOOL* handled) {
  return Safe([&] { *handled = VARIANT_TRUE; }, handled);
}

}  // namespace solvan::wizards
