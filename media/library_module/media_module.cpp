// The library browsing module: a screen module that opens the configured
// media library section and its main screen, and hands both to its screen
// logic (TMediaModuleClass), which lives from "plugin.loaded" to
// "plugin.closing" and keeps the user's search choices in the state file.
//
// Threading: the host's user-interface thread, inside message delivery.
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/variant_utils.h"
#include "interfaces/library_module.h"
#include "media/common/common_extensions.h"
#include "media/library_module/media_module_class.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::kit::PropertyTable;
using solvan::mediamodules::TMediaModuleClass;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

// Rows are addressed by position, counted from one: GetProperty picks out 2, 3 and 5, so a row
// inserted above "detail-screen" shifts those numbers. The names in the first column are read
// again as plain strings by SettingText's callers and by TMediaModuleClass::ReadSettings.
const PropertyTable kProperties{
    {"section", "Media library section", "section", Variant("Media"),
     "Enter the name of the media library section which contains information about your media files.", true},
    {"screen", "Alternate screen", "screen-file", Variant("Media"),
     "If you would like to use an alternate screen file for this media module, specify it here."},
    {"default-image", "Default cover image", "image-file", Variant::Null(),
     "Specify a default image to use when your media doesn't otherwise have cover art."},
    {"unknown-text", "Blank tag text", "string", Variant("[unknown]"),
     "This text will be displayed when a tag in the library is blank."},
    {"detail-screen", "Detail screen file", "screen-file", Variant("Movie"),
     "This setting allows you to specify an alternative screen file for use as the details screen for this media "
     "module. If you are not sure what this is use the default value."},
    {"subtitle-tag", "Subtitle tag", "string", Variant("subtitle"),
     "Enter the name of a media library tag that will be shown as the item's subtitle in the detail screen."},
    {"default-view", "Default View", "string", Variant(""),
     "Enter the name of a view from the Media library that you want to be displayed first."},
    {"skip-single", "Skip single choices", "bool", Variant(true),
     "Check this property if you would like to skip single choices while navigating a view."},
    {"select-plays", "Selecting an item plays it", "bool", Variant(false),
     "If checked, the module will play an item when it is selected instead of opening the details screen."},
    {"launcher", "Item launching options", "launcher", Variant(""),
     "Specify how items will be played. If left blank, they will be played with the settings in the detail screen."},
    {"play-action", "Play action name", "string", Variant("play"),
     "Specify the name of the action that plays the item in the details screen."},
    {"detail-screen-tag", "Library detail screen tag", "string", Variant(""),
     "If you would like to use different detail screens for different media items,you can put the name of the "
     "detail screen inside a tag in the library and specify the name of the tag here.If the tag is empty or does "
     "not exist, the default detail screen file specified above will be used."},
    {"delete-recyclebin", "Delete files to the recycle bin?", "bool", Variant(false),
     "If checked, when a file is deleted it will be sent to the recycle bin, otherwise it is just deleted "
     "normally."},
};

// Without settings the variant stays empty and the default is returned. The default also stands in
// for a null or unconvertible value, but an empty text that was really configured is returned as
// it is.
std::string SettingText(ISolvanItem* settings, const std::string& name, const std::string& default_text) {
  Variant value;
  if (settings) OleCheck(settings->GetValueDef(name, Variant(default_text), &value));
  try {
    return value.IsNull() || value.IsEmpty() ? default_text : VariantToString(value);
  } catch (const solvan::oleauto::VariantConversionError&) {
    return default_text;
  }
}

// The logic object exists only between a Start that opened both screen and section and the
// matching Close; code here has to test logic_ before use. Settings may be absent as well, in
// which case the defaults given to SettingText apply.
class TMediaModule final : public solvan::kit::PluginBase<> {
 public:
  TMediaModule() : PluginBase(ISolvanPlugin::kIID, true) {}

  // The table's definition, with the file-dialog filters of the file settings.
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override {
    return Safe(
        [&] {
          const bool described = kProperties.Describe(index, property);
          *more = solvan::oleauto::ToVariantBool(described);
          // Counted from one, 2 is "screen", 5 is "detail-screen" and 3 is "default-image".
          if (index == 2 || index == 5) OleCheck(property->put_Choices(solvan::mediamodules::ScreenFileFilters()));
          if (index == 3) OleCheck(property->put_Choices(solvan::mediamodules::ImageFileFilters()));
        },
        more);
  }
  // A copy of every configured value, as the screen logic reads them.
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override {
    return Safe(
        [&] {
          // Without values the copy is an empty dictionary. settings_ is replaced only after the
          // copying has succeeded, so a failure keeps the former settings. A running logic object
          // is not told: it reads its settings once, in Start.
          ComPtr<TDictionary> copy = TDictionary::CreateCounted();
          if (values) OleCheck(static_cast<ISolvanItem*>(copy.get())->CopyFrom(values));
          settings_ = ComPtr<ISolvanItem>(static_cast<ISolvanItem*>(copy.get()));
          error_text->clear();
          *ok = VARIANT_TRUE;
        },
        error_text, ok);
  }

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  // The loaded and closing messages are dealt with here and do not reach the logic object.
  // Everything else goes to it while it exists, and what it leaves in pass_on is not used.
  bool HandleMessage(ISolvanMessage* message) override {
    VARIANT_BOOL yes = VARIANT_FALSE;
    OleCheck(message->IsPluginLoaded(&yes));
    if (yes) {
      Start();
      return false;
    }
    OleCheck(message->IsPluginClosing(&yes));
    if (yes) {
      Close();
      return false;
    }
    if (logic_) {
      bool pass_on = true;
      logic_->HandleMessage(System(), message, &pass_on);
    }
    return false;  // never consumed
  }

 private:
  // The order matters: the section and the screen first, then the state, then the logic object,
  // which needs all three. Show comes last so that the screen appears already filled, with either
  // the views or the notice about the section.
  void Start() {
    ISolvanSystem* system = System();
    const std::string section_name = SettingText(settings_.get(), "section", "Media");
    // A library that cannot be reached is a section that cannot be opened.
    ComPtr<ISolvanLibrary> library;
    if (FAILED(system->get_MediaLibrary(library.put()))) library = nullptr;
    // A failure leaves section_ null instead of throwing, and the screen below then says which
    // section was not found.
    if (library && FAILED(library->OpenSection(section_name, VARIANT_TRUE, section_.put()))) section_ = nullptr;

    OpenScreen(SettingText(settings_.get(), "screen", "Media"));
    // Subscribed before Show, because the logic waits for the first "screen.show" to learn that
    // start-up is over; it removes the mask again itself.
    OleCheck(system->AddSubjectMask("screen.show"));
    // The stock screen is the second try when the configured one cannot be opened.
    if (!screen_) OpenScreen("Media");
    if (!screen_) {
      OleCheck(system->CloseMe());
      return;
    }
    OleCheck(system->LoadState(state_.put()));

    if (section_) {
      int32_t views = 0;
      OleCheck(section_->get_ViewCount(&views));
      // Must come before the logic starts, since that reads the number of views to fill its view
      // chooser.
      if (views == 0) CreateDefaultView();
      logic_ = std::make_unique<TMediaModuleClass>(system);
      // Settings and state go in before Start, which already uses them: the search type and tag,
      // the default view, the blank text and the skipping of single choices.
      logic_->ReadSettings(settings_.get());
      logic_->LoadState(state_.get());
      logic_->Start(section_.get(), screen_.get());
    } else {
      std::string text, not_found;
      OleCheck(system->Translate("Section", &text));
      OleCheck(system->Translate("not found", &not_found));
      ComPtr<ISolvanItem> data;
      OleCheck(screen_->get_Data(data.put()));
      // For a section named Films the untranslated subtitle reads: Section "Films" not found.
      OleCheck(data->put_Values(Variant("subtitle"), Variant(text + " \"" + section_name + "\" " + not_found)));
    }
    OleCheck(screen_->Show());
  }

  // Failure is reported only through a null screen_, which Start tests after each try.
  void OpenScreen(const std::string& name) {
    if (FAILED(System()->NewScreen(name, nullptr, screen_.put()))) screen_ = nullptr;
  }

  // A section without views is browsed through one view of all its items.
  void CreateDefaultView() {
    try {
      std::string name;
      OleCheck(System()->Translate("All", &name));
      ComPtr<ISLView> view;
      OleCheck(section_->AddView(name, view.put()));
      ComPtr<ISLViewStep> step;
      OleCheck(view->AddStep("", step.put()));
      // This step carries its own mode; the logic's Start sets "list" as the navigator's default.
      OleCheck(step->put_Mode("images"));
    } catch (...) {
      // Without it the section shows no views, which is no reason to stop.
    }
  }

  // Does nothing if the logic never started or was already closed. The state is collected before
  // the logic is released, because the logic asks its main screen for the current search type.
  void Close() {
    if (!logic_) return;
    if (state_) {
      logic_->SaveState(state_.get());
      OleCheck(System()->SaveState(state_.get()));
    }
    logic_.reset();
  }

  ComPtr<ISLSection> section_;
  ComPtr<ISolvanScreen> screen_;
  ComPtr<ISolvanItem> settings_;
  // Loaded once in Start and written back in Close. The logic overwrites only its two search
  // entries, so other values in the item go back as they came.
  ComPtr<ISolvanItem> state_;
  // Declared last and so destroyed first, while the section, screen and state above are still
  // held.
  std::unique_ptr<TMediaModuleClass> logic_;
};

// The comma expression registers the class while the library's static objects are initialised, and
// then yields true; the constant exists only to have somewhere to run that call.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_MediaModule, "MediaModule Object", "",
                                                            &ComCreateObject<TMediaModule>, LIBID_ModulePlugins),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("LibraryModule.tlb", ModulePlugins)
