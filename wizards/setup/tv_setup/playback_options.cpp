// The TV setup wizard's playback and recording pages: the TV player's
// decoders and display type, the recording folders, and whether the
// background service records. They are read from "configuration.xml" when
// the wizard is made and written back, as plug-in properties of the
// deliverables that use them, when the user leaves the last question.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "foundation/xml/configuration.h"
#include "platform/media/media.h"
#include "platform/oleauto/oleauto.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/tv_setup/tv_setup_wizard.h"
#include "wizards/setup/tv_setup/wizard_values.h"

namespace solvan::wizards {

namespace tvsetup {

using solvan::com::ComPtr;

// The text of the named property of the plug-in's element: empty when the
// plug-in or the property is missing, nothing when the property has no text.
std::optional<std::string> ReadPluginProperty(IConfiguration* config, const std::string& plugin_id,
                                              const std::string& name) {
  std::optional<std::string> value = std::string();
  try {
    ComPtr<IPlugins> plugins = config->Get_Plugins();
    for (int32_t i = 0; i < plugins->GetCount(); ++i) {
      ComPtr<IPlugin> plugin = plugins->Get_Item(i);
      // Ids are compared as whole strings. The constants further down must therefore match the
      // file's text exactly, or the plug-in counts as missing.
      if (plugin->Get_Pluginid() != plugin_id) continue;
      ComPtr<IPluginproperties> properties = plugin->Get_Pluginproperties();
      for (int32_t j = 0; j < properties->GetCount(); ++j) {
        ComPtr<IPluginproperty> property = properties->Get_Item(j);
        if (property->Get_Name() != name) continue;
        const std::string text = property->GetText();
        value = text.empty() ? std::nullopt : std::optional<std::string>(text);
      }
      // Ids are taken to be unique, so the search ends at the first element with this one.
      // FindPluginElement also settles on the first match, so reading and writing use the same
      // element.
      break;
    }
  } catch (const std::exception&) {
    // What was read so far stands.
  }
  return value;
}

// The plug-in's element, appended when there is none; either way enabled.
ComPtr<IPlugin> FindPluginElement(IConfiguration* config, const std::string& plugin_id) {
  ComPtr<IPlugins> plugins = config->Get_Plugins();
  ComPtr<IPlugin> found;
  // The test on found ends the loop at the first match, so a later element with the same id is
  // left alone.
  for (int32_t i = 0; i < plugins->GetCount() && !found; ++i) {
    ComPtr<IPlugin> plugin = plugins->Get_Item(i);
    if (plugin->Get_Pluginid() == plugin_id) found = plugin;
  }
  if (!found) {
    found = plugins->Add();
    // Without the id the new element could not be found again, and the next save would append
    // another one.
    found->Set_Pluginid(plugin_id);
  }
  // This also applies to an element that was already there. WriteSettings fetches four plug-ins
  // this way, so saving turns on each of the four, even one that had been disabled before.
  found->SetAttribute("enabled", "True");
  return found;
}

// The first property of that name gets the value, or one is appended. A
// property that cannot be set leaves the others to be written.
void SetPluginProperty(IPlugin* plugin, const std::string& name, const std::string& value) {
  // The caller is not told of a failure. WriteSettings goes on to its next property and still
  // saves the document, and the trace is the only sign of what was left out.
  try {
    ComPtr<IPluginproperties> properties = plugin->Get_Pluginproperties();
    for (int32_t i = 0; i < properties->GetCount(); ++i) {
      ComPtr<IPluginproperty> property = properties->Get_Item(i);
      if (property->Get_Name() != name) continue;
      property->SetText(value);
      DebugTrace("Property Set: " + name);
      // Leaving here keeps the code below from appending a second property with the same name.
      return;
    }
    ComPtr<IPluginproperty> property = properties->Add();
    property->Set_Name(name);
    property->SetText(value);
    DebugTrace("Added new property: " + name);
  } catch (const std::exception& e) {
    DebugTrace("Property " + name + " not set: " + e.what());
  }
}

// The installed decoders by long name, the TV player's own names for them.
void AddDecoderChoices(ISolvanWizardStepProperty* property, const std::vector<std::string>& decoders) {
  // The name serves as both caption and id, so the chosen id is the very text that is stored and
  // later compared with the stored decoder.
  for (const std::string& name : decoders) {
    ComPtr<ISolvanItem> choice;
    solvan::objects::OleCheck(property->AddChoice(name, solvan::oleauto::Variant(name), choice.put()));
  }
}

}  // namespace tvsetup

namespace {

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToBool;
using solvan::oleauto::VariantToInt32;
using solvan::oleauto::VariantToString;
using namespace solvan::wizards::pages;
using namespace solvan::wizards::tvsetup;

// The step type of the recording folders page, given to SetPage where the other pages here pass
// kProperties or kSingleChoice.
constexpr int32_t kMultipleFolders = 7;

// These ids pick the plug-in elements in the configuration. The first holds the recording mode and
// folders, the second the decoders and display type, and the last two receive only the recording
// mode.
constexpr char kTvService[] = "{FC34E51C-8703-47D9-925B-627B8F2062BA}";
constexpr char kTvPlayer[] = "{803BC870-C3AB-4812-95ED-79FCC79EFCA7}";
constexpr char kScheduleManager[] = "{BF713D65-4126-413B-B411-8CD5C38B1DC7}";
constexpr char kListingsImport[] = "{0E4E8D52-41E9-4EE3-97F2-F6735E621369}";

// The id of the default decoder while the pages run; stored as the empty text.
constexpr char kDefaultDecoder[] = "0";

// The spelling matters: LoadPreviousSettings compares the stored mode with "True" to decide
// whether the service records.
const char* BoolText(bool value) { return value ? "True" : "False"; }

// The error_code overload does not throw for a path that cannot be examined; such a path counts as
// no file, and so does a folder.
bool FileExists(const std::string& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

// An empty stored decoder is the default one.
std::string StoredDecoder(const std::optional<std::string>& stored) {
  // A property without text and an empty one both become "0", the id of the default choice, so the
  // page can show that choice as the current one.
  return stored && !stored->empty() ? *stored : kDefaultDecoder;
}

// The reverse of StoredDecoder: "0" is stored as empty text, which is read back as "0" next time.
// Any other decoder name passes through unchanged.
std::string DecoderToStore(const std::string& decoder) { return decoder == kDefaultDecoder ? "" : decoder; }

// The id keeps the type it is given. Decoder ids are text and display types are 32-bit integers,
// the same types as the current values passed to AddProperty.
void AddPropertyChoice(ISolvanWizardStepProperty* property, const std::string& caption, const Variant& id) {
  ComPtr<ISolvanItem> choice;
  OleCheck(property->AddChoice(caption, id, choice.put()));
}

// Properties are found by position, so the index has to follow the order in which PreparePlayback
// added them.
Variant PropertyValue(ISolvanWizardStep* step, int32_t index) {
  Variant value;
  OleCheck(PropertyAt(step, index)->GetValue(&value));
  return value;
}

}  // namespace

// The members are reset first and then overwritten one by one as the file is read. A failure part
// way through leaves the remaining members at these defaults, and the wizard can still start.
void TTVWizard::LoadPreviousSettings() {
  RunInService = true;
  RecordFolders.clear();
  VideoRenderer = 0;
  VideoDecoder = kDefaultDecoder;
  AudioDecoder = kDefaultDecoder;
  const std::string file = GetConfigurationFileName();
  try {
    // A missing file is not an error here, unlike in WriteSettings; the defaults above are kept.
    if (!FileExists(file)) return;
    ComPtr<IConfiguration> config = LoadConfiguration(file);
    // A property without text counts as on, a missing one as off.
    const std::optional<std::string> mode = ReadPluginProperty(config.get(), kTvService, "service-mode");
    // Once the file has loaded, this replaces the default of true. A missing property reads as
    // empty text, which is not "True", so the result is false; a property without text gives no
    // value, so the result is true.
    RunInService = !mode || solvan::text::SameText(*mode, "True");
    RecordFolders = ReadPluginProperty(config.get(), kTvService, "scheduled-folders").value_or("");
    VideoDecoder = StoredDecoder(ReadPluginProperty(config.get(), kTvPlayer, "video-decoder"));
    AudioDecoder = StoredDecoder(ReadPluginProperty(config.get(), kTvPlayer, "audio-decoder"));
    // The renderer is read last because it is the one value that can be rejected. With "abc"
    // stored, the mode, folders and decoders are already in place and only VideoRenderer stays at
    // 0.
    const std::optional<int32_t> renderer =
        WholeNumber(ReadPluginProperty(config.get(), kTvPlayer, "video-renderer").value_or(""));
    if (!renderer) throw std::runtime_error("The video renderer is not a number");
    VideoRenderer = *renderer;
    DebugTrace("Added previous settings");
  } catch (const std::exception&) {
    // What was read before the failure stands.
  }
}

// Changes are made to the loaded document and written by the Save at the end. An exception before
// that, such as the one for a missing file, goes to the caller and nothing is saved.
void TTVWizard::WriteSettings() {
  const std::string file = GetConfigurationFileName();
  if (!FileExists(file)) throw std::runtime_error("There is no existing configuration file.");
  // The file is loaded again rather than kept from LoadPreviousSettings, so the settings the
  // wizard does not touch are saved as they stand now.
  ComPtr<IConfiguration> config = LoadConfiguration(file);
  ComPtr<IPlugin> service = FindPluginElement(config.get(), kTvService);
  ComPtr<IPlugin> player = FindPluginElement(config.get(), kTvPlayer);
  ComPtr<IPlugin> schedules = FindPluginElement(config.get(), kScheduleManager);
  ComPtr<IPlugin> listings = FindPluginElement(config.get(), kListingsImport);
  DebugTrace(std::string("Run in service: ") + BoolText(RunInService));
  DebugTrace("Video Renderer: " + std::to_string(VideoRenderer));
  DebugTrace("Recording directories: " + RecordFolders);
  // The same mode goes to three plug-ins, here and in the two calls after the folders. A change to
  // how it is stored has to be made in all three.
  SetPluginProperty(service.get(), "service-mode", BoolText(RunInService));
  SetPluginProperty(service.get(), "scheduled-folders", RecordFolders);
  SetPluginProperty(schedules.get(), "service-mode", BoolText(RunInService));
  SetPluginProperty(listings.get(), "service-mode", BoolText(RunInService));
  // The general switch is only ever turned on here. Choosing to record only while the program is
  // open leaves its present value alone.
  if (RunInService) {
    try {
      // These properties belong to the general section and not to a plug-in element, so
      // SetPluginProperty, which takes a plug-in, cannot write them.
      ComPtr<IPluginproperties> general = config->Get_General()->Get_Pluginproperties();
      bool found = false;
      for (int32_t i = 0; i < general->GetCount(); ++i) {
        ComPtr<IPluginproperty> property = general->Get_Item(i);
        if (property->Get_Name() != "service-enabled") continue;
        property->SetText("True");
        // The loop does not stop here, so every property of this name is set, not just the first.
        found = true;
      }
      if (!found) {
        ComPtr<IPluginproperty> property = general->Add();
        property->Set_Name("service-enabled");
        property->SetText("True");
      }
    } catch (const std::exception& e) {
      // A failure here is only traced, so that the player's settings below are still written and
      // saved.
      DebugTrace(std::string("service-enabled not set: ") + e.what());
    }
  }
  SetPluginProperty(player.get(), "video-renderer", std::to_string(VideoRenderer));
  // An empty member is first taken as the default, so both "" and "0" end up stored as empty text.
  const std::string video = DecoderToStore(VideoDecoder.empty() ? kDefaultDecoder : VideoDecoder);
  const std::string audio = DecoderToStore(AudioDecoder.empty() ? kDefaultDecoder : AudioDecoder);
  SetPluginProperty(player.get(), "video-decoder", video);
  SetPluginProperty(player.get(), "audio-decoder", audio);
  DebugTrace("Video decoder: " + video);
  DebugTrace("Audio decoder: " + audio);
  config->GetOwnerDocument()->Save();
}

// Builds the named page from the current members and returns false for a name that is not one of
// its own. The pages run from the player settings through folders and recording mode to the
// closing page.
bool TTVWizard::PreparePlayback(ISolvanWizardStep* step, const std::string& name) {
  if (name == "config-tv-player") {
    SetPage(step, kProperties, 0, "Choose TV playback settings",
            "Choose the video and audio decoders, as well as the video display type you wish to use to watch TV. If "
            "you are unsure about these settings, leave their default values.",
            "config-record-directories");
    // ReadPlayback reads these by position: video is 0, audio 1 and display type 2. A property
    // added before or between them would shift the answers.
    ComPtr<ISolvanWizardStepProperty> video = AddProperty(step, "video-decoder", "Video", Variant(VideoDecoder));
    AddPropertyChoice(video.get(), "Default Video Decoder", Variant(kDefaultDecoder));
    AddDecoderChoices(video.get(), solvan::media::Mpeg2VideoDecoders());
    ComPtr<ISolvanWizardStepProperty> audio = AddProperty(step, "audio-decoder", "Audio", Variant(AudioDecoder));
    AddPropertyChoice(audio.get(), "Default Audio Decoder", Variant(kDefaultDecoder));
    AddDecoderChoices(audio.get(), solvan::media::MpegAudioDecoders());
    ComPtr<ISolvanWizardStepProperty> renderer =
        AddProperty(step, "video-renderer", "Display Type", Variant(VideoRenderer));
    // The ids do not follow the display order: the default comes first but is 3. The id is what
    // gets stored, so choosing VMR9 writes "2".
    for (const auto& [caption, id] : {std::pair{"Default Renderer", 3}, std::pair{"Overlay", 0},
                                      std::pair{"VMR7", 1}, std::pair{"VMR9", 2}})
      AddPropertyChoice(renderer.get(), caption, Variant(int32_t{id}));
  } else if (name == "config-record-directories") {
    SetPage(step, kMultipleFolders, 0, "Choose recording locations",
            "Please select one or more folders to store your recorded programs.", "config-run-in-service");
    // With no folders yet the page starts without a property, so ReadPlayback has to count before
    // it reads.
    if (!RecordFolders.empty()) AddProperty(step, "", "", Variant(RecordFolders));
  } else if (name == "config-run-in-service") {
    SetPage(step, kSingleChoice, 0, "Record programs in background",
            "Choose whether or not you want to record programs even when Solvan is not running, or only when Orvel! "
            "Hearth for TV is open.",
            "save-plugin-config");
    ComPtr<ISolvanItem> choice;
    // The two choices get opposite flags, so exactly one is selected when the page opens. Their
    // ids are the booleans that ReadPlayback puts into RunInService.
    OleCheck(step->AddChoiceEx("Record TV programs in the background", Variant(true),
                               solvan::oleauto::ToVariantBool(RunInService), choice.put()));
    OleCheck(step->AddChoiceEx("Record TV programs only when Orvel! Hearth for TV is open", Variant(false),
                               solvan::oleauto::ToVariantBool(!RunInService), choice.put()));
  } else if (name == "save-plugin-config") {
    // No next step is given for the page itself, because each of the two choices names its own.
    SetPage(step, kSingleChoice, 0, "Playback and recording options saved",
            std::string("Your playback and recording options have been saved.") + kParagraphBreak +
                "What would you like to do next?");
    AddChoice(step, "Go back to the start of the wizard", "start");
    AddChoice(step, "All done", "fini");
  } else {
    return false;
  }
  return true;
}

// Takes the page's answers into the members only; WriteSettings is what puts them into the file.
// The result tells whether the page belongs here, not whether the answer was accepted.
bool TTVWizard::ReadPlayback(ISolvanWizardStep* step, const std::string& name, VARIANT_BOOL* proceed) {
  if (name == "config-tv-player") {
    // All three answers are needed. With fewer, the members keep their earlier values.
    if (PropertyCount(step) > 2) {
      VideoDecoder = VariantToString(PropertyValue(step, 0));
      AudioDecoder = VariantToString(PropertyValue(step, 1));
      VideoRenderer = VariantToInt32(PropertyValue(step, 2));
    }
  } else if (name == "config-record-directories") {
    const std::string folders = PropertyCount(step) > 0 ? VariantToString(PropertyValue(step, 0)) : "";
    DebugTrace("Directories: " + folders);
    // Recordings need somewhere to go.
    if (folders.empty()) {
      *proceed = VARIANT_FALSE;
      // The page was handled, so the result is true even though the user is held back.
      // RecordFolders keeps its earlier value.
      return true;
    }
    RecordFolders = folders;
  } else if (name == "config-run-in-service") {
    // With nothing selected the earlier mode stays.
    if (ComPtr<ISolvanItem> choice = SelectedChoice(step)) RunInService = VariantToBool(ItemValue(choice.get(), "id"));
  } else {
    return false;
  }
  return true;
}

}  // namespace solvan::wizards
