// The portal base service: at start it decides whether the portal edition is
// online (the version check), then it is the one gateway through which the
// portal plug-ins sign in and download, reached by "orvel-base.*" messages
// and answering each requester alone. Offline, the rest of the program runs
// as usual and the portal modules learn it from "orvel-base.get-status".
//
// Threading: the host's user-interface thread, inside message delivery; the
// version check blocks it during start-up. The downloads and the bandwidth
// test run on workers whose completions come back to that thread.
#include <memory>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/net/multi_downloader.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/text_utils.h"
#include "interfaces/global_properties.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/orvel_base_service.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/typelib/server_typelib.h"
#include "platform/ui/desktop_boxes.h"
#include "portal/service/bandwidth/bandwidth_tester.h"
#include "portal/service/web_api/web_api.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

// The hidden start-up switch ("-" and its text in braces on the command
// line): start online without asking the portal.
constexpr GUID kSkipVersionCheckSwitch = solvan::com::MakeGuid("{5F0C2A71-8E3B-4D96-A1C4-7B2E9D6F3A58}");

constexpr const char* kAgentPrefix = "Orvel! HEARTH TV ";

// Offline, only these reach the service when sent to everyone.
constexpr const char* kOfflineMasks[] = {"orvel-base.get-status", "orvel-base.add-user", "orvel-base.switch-user",
                                         "orvel-base.remove-users"};

enum TVersionResult : uint8_t { kUpToDate = 0, kNewerVersion = 1, kCheckFailed = 2, kServiceErrors = 3 };

class TOrvelBase final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TOrvelBase() : PluginBase(ISolvanPlugin::kIID, true) {}
  ~TOrvelBase() override { FreeWorkers(); }

  bool IsOnline() const { return VersionResult < kCheckFailed; }

 protected:
  // The first test that matches handles the message; none consumes it.
  bool HandleMessage(ISolvanMessage* message) override {
    VARIANT_BOOL loaded = VARIANT_FALSE, closing = VARIANT_FALSE;
    OleCheck(message->IsPluginLoaded(&loaded));
    if (!loaded) OleCheck(message->IsPluginClosing(&closing));
    if (loaded) {
      Start();
    } else if (closing) {
      Close();
    } else if (Is(message, "orvel-base.login")) {
      HandleLogin(message);
    } else if (Is(message, "orvel-base.add-user") || (Is(message, "orvel-base.switch-user") && NoTokenSaved())) {
      HandleAddUser(message);
    } else if (Is(message, "orvel-base.switch-user")) {
      HandleSwitchUser(message);
    } else if (Is(message, "orvel-base.remove-users")) {
      HandleRemoveUsers(message);
    } else if (Is(message, "osk.ok")) {
      HandleKeyboardOk(message);
    } else if (Is(message, "orvel-base.download")) {
      HandleDownload(message);
    } else if (Is(message, "orvel-base.generic-download")) {
      HandleGenericDownload(message);
    } else if (Is(message, "orvel-base.page-stamp")) {
      HandlePageStamp(message);
    } else if (Is(message, "orvel-base.get-bw-test-results")) {
      Reply(message, "orvel-base.response.bw-test-results", {{"KBps", Variant(BandwidthKBps)}});
    } else if (Is(message, "orvel-base.get-status")) {
      Reply(message, "orvel-base.response.status", {{"online", Variant(IsOnline())}});
    } else if (FromSignInScreen(message)) {
      HandleSignInScreen(message);
    }
    return false;
  }

 private:
  static bool Is(ISolvanMessage* message, const char* subject) {
    VARIANT_BOOL matches = VARIANT_FALSE;
    OleCheck(message->SubjectIs(subject, &matches));
    return matches != VARIANT_FALSE;
  }

  bool FromSignInScreen(ISolvanMessage* message) const {
    if (!SignInScreen) return false;
    VARIANT_BOOL from = VARIANT_FALSE;
    OleCheck(message->IsFromScreen(SignInScreen.get(), &from));
    return from != VARIANT_FALSE;
  }

  bool NoTokenSaved() const {
    int32_t count = 0;
    if (SavedTokens) OleCheck(SavedTokens->get_Count(&count));
    return count == 0;
  }

  void Start() {
    ISolvanSystem* system = System();
    CurrentUser.clear();
    CurrentToken.clear();
    ServiceDirectory = nullptr;
    OleCheck(system->NewItem(ServiceDirectory.put()));
    ServiceUrlLists = nullptr;
    OleCheck(system->NewItemList(ServiceUrlLists.put()));
    BandwidthKBps = -1;
    VersionPageFetched = false;

    Downloader = std::make_unique<TMultiDownloader>();
    Downloader->OnError = [this](TMultiDownloader&, ISolvanItem* item, const std::string& error) {
      OnDownloadFailed(item, error);
    };
    Downloader->OnComplete = [this](TMultiDownloader&, ISolvanItem* item, int status, std::shared_ptr<std::ostream>) {
      OnDownloadDone(item, status);
    };

    std::string version;
    OleCheck(system->get_AppVersion(&version));
    Downloader->Agent = kAgentPrefix + version;
    SetDefaultAgent(Downloader->Agent);

    GlobalProperties = nullptr;
    OleCheck(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                              reinterpret_cast<void**>(GlobalProperties.put())));
    SavedTokens = nullptr;
    OleCheck(system->NewItem(SavedTokens.put()));

    StartPageStamps();

    std::string note, info_url;
    if (HasSkipSwitch(system)) {
      VersionResult = kUpToDate;
      VersionPageFetched = true;
    } else {
      const solvan::portal::TVersionCheck check = solvan::portal::CheckVersion(version);
      VersionResult = static_cast<uint8_t>(check.Outcome);
      VersionPageFetched = check.PageFetched;
      note = check.Note;
      info_url = check.InfoUrl;
    }

    switch (VersionResult) {
      case kServiceErrors:
        ShowError(note);
        Send("system.shutdown");
        return;
      case kCheckFailed:
        for (const char* mask : kOfflineMasks) OleCheck(system->AddSubjectMask(mask));
        return;
      case kNewerVersion:
        VersionResult = kUpToDate;
        if (Confirm(note)) {
          OpenInformationUrl(info_url);
          Send("system.shutdown");
          return;
        }
        break;
      default:
        break;
    }
    OleCheck(system->AddSubjectMask("orvel-base.*"));
    SignInSavedUser();
    BandwidthTester = std::make_unique<TBandwidthTester>(
        solvan::portal::BandwidthTestUrl(), [this](TBandwidthTester& tester) { OnBandwidthMeasured(tester); });
  }

  static bool HasSkipSwitch(ISolvanSystem* system) {
    ComPtr<ISolvanItem> options;
    OleCheck(system->GetSystemInfo("command-line", options.put()));
    const std::string skip = solvan::com::GuidToString(kSkipVersionCheckSwitch);
    int32_t count = 0;
    if (options) OleCheck(options->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      OleCheck(options->get_Names(i, &name));
      if (name == skip) return true;
    }
    return false;
  }

  void Close() {
    FreeWorkers();
    PurgeDownloadCache();
  }

  void FreeWorkers() {
    Downloader.reset();
    BandwidthTester.reset();
  }

  void OnBandwidthMeasured(TBandwidthTester& tester) {
    if (tester.Failed) {
      DebugTrace("ORVEL BASE : Bandwidth test failed");
      BandwidthKBps = -2;
      return;
    }
    BandwidthKBps = tester.KBps;
    DebugTraceFmt("ORVEL BASE : Bandwidth is %d KB/s : size is %d KB : took %1.4n sec",
                  {tester.KBps, tester.SizeKB, tester.Seconds});
  }

  static constexpr const char* kBoxTitle = "Portal";
  static void ShowError(const std::string& text) { solvan::ui::ShowModalErrorBox(kBoxTitle, text); }
  static bool Confirm(const std::string& text) { return solvan::ui::ShowConfirmationBox(kBoxTitle, text); }

  // The address comes from the portal's reply and goes to the desktop's
  // handler, which opens any scheme or local path: only portal pages pass.
  void OpenInformationUrl(const std::string& url) const {
    const bool web = StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
    if (!web || CheckUrl(url) != 0) {
      Log("ORVEL BASE : Refused to open the information URL \"" + url + "\"");
      return;
    }
    std::string error;
    if (!solvan::ui::OpenWithDefaultHandler(url, &error))
      Log("ORVEL BASE : Failed to open the information URL \"" + url + "\" : " + error);
  }

  static bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return solvan::text::SameText(text.substr(0, std::string(prefix).size()), prefix);
  }

  // Sign-in and users; the download service and its cache: built apart.
  void HandleLogin(ISolvanMessage*) {}
  void HandleAddUser(ISolvanMessage*) {}
  void HandleSwitchUser(ISolvanMessage*) {}
  void HandleRemoveUsers(ISolvanMessage*) {}
  void HandleKeyboardOk(ISolvanMessage*) {}
  void HandleDownload(ISolvanMessage*) {}
  void HandleGenericDownload(ISolvanMessage*) {}
  void HandlePageStamp(ISolvanMessage*) {}
  void HandleSignInScreen(ISolvanMessage*) {}
  void StartPageStamps() {}
  void SignInSavedUser() {}
  void PurgeDownloadCache() {}
  void OnDownloadFailed(ISolvanItem*, const std::string&) {}
  void OnDownloadDone(ISolvanItem*, int) {}

  std::string CurrentUser;
  std::string CurrentToken;
  ComPtr<ISolvanItem> ServiceDirectory;
  ComPtr<ISolvanItemList> ServiceUrlLists;
  std::unique_ptr<TMultiDownloader> Downloader;
  ComPtr<ISolvanGlobalProperties> GlobalProperties;
  ComPtr<ISolvanItem> SavedTokens;
  ComPtr<ISolvanScreen> SignInScreen;
  ComPtr<ISolvanMenu> UserList;
  ComPtr<ISolvanMenu> RemoveList;
  ComPtr<ISolvanPages> Pages;
  ComPtr<ISolvanLabel> TypedText;
  ComPtr<ISolvanKeyboard> Keyboard;
  std::string Password;
  int32_t BandwidthKBps = -1;
  std::unique_ptr<TBandwidthTester> BandwidthTester;
  bool VersionPageFetched = false;
  uint8_t VersionResult = kCheckFailed;
};

const bool g_registered = (ComServerModule::Get().AddClass(CLSID_OrvelBase, "OrvelBase Object", "",
                                                           &ComCreateObject<TOrvelBase>, LIBID_OrvelBaseService),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("OrvelBaseService.tlb", OrvelBaseService)
