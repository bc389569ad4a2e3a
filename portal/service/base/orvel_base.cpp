// The portal base service: at start it decides whether the portal edition is
// online (the version check), then it is the one gateway through which the
// portal plug-ins sign in and download, reached by "orvel-base.*" messages
// and answering each requester alone. Offline, the rest of the program runs
// as usual and the portal modules learn it from "orvel-base.get-status".
//
// Sign-in: the saved tokens live in the global-properties store, protected
// with the user's key; passwords and tokens stay inside this object (the
// sign-in screen's data and items carry portal IDs only, the password is
// typed while the screen's data says "entering-pwd", which keeps the typing
// out of the logs).
//
// Threading: the host's user-interface thread, inside message delivery; the
// version check (at start), the token calls (up to 20 s each) and the service
// lists fetched after a token sign-in (up to 5 s each) block it.
// The downloads and the bandwidth test run on workers whose completions come
// back to that thread.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/net/multi_downloader.h"
#include "foundation/player_utils.h"
#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "interfaces/global_properties.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/orvel_base_service.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/com/com_server.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/typelib/server_typelib.h"
#include "platform/ui/desktop_boxes.h"
#include "portal/service/bandwidth/bandwidth_tester.h"
#include "portal/service/flat_list/flat_list_parser.h"
#include "portal/service/web_api/web_api.h"

using solvan::com::ComCreateObject;
using solvan::com::ComPtr;
using solvan::com::ComServerModule;
using solvan::objects::OleCheck;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::portal::AddressWithoutQuery;

namespace {

// The hidden start-up switch ("-" and its text in braces on the command
// line): start online without asking the portal.
constexpr GUID kSkipVersionCheckSwitch = solvan::com::MakeGuid("{5F0C2A71-8E3B-4D96-A1C4-7B2E9D6F3A58}");

// Start appends the application's version, so the space at the end belongs to the agent text.
constexpr const char* kAgentPrefix = "Orvel! HEARTH TV ";

// Offline, only these reach the service when sent to everyone.
constexpr const char* kOfflineMasks[] = {"orvel-base.get-status", "orvel-base.add-user", "orvel-base.switch-user",
                                         "orvel-base.remove-users"};

// The order matters: IsOnline takes the values below kCheckFailed as online. The numbers must also
// agree with the version check's Outcome, which Start casts to them.
enum TVersionResult : uint8_t { kUpToDate = 0, kNewerVersion = 1, kCheckFailed = 2, kServiceErrors = 3 };

// One object holds the sign-in state, the open sign-in screen and the running downloads.
// HandleMessage is the way in: the loaded message runs Start, which creates the state the other
// handlers use, and the closing message runs Close. Downloads report back through OnDownloadDone
// and OnDownloadFailed, which find the matching entry in Jobs.
class TOrvelBase final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TOrvelBase() : PluginBase(ISolvanPlugin::kIID, true) {}
  // The workers' callbacks hold a plain pointer to this object, so they must be gone before its
  // members are. After Close this finds nothing left to free.
  ~TOrvelBase() override { FreeWorkers(); }

  bool IsOnline() const { return VersionResult < kCheckFailed; }

 protected:
  // The first test that matches handles the message; none consumes it.
  bool HandleMessage(ISolvanMessage* message) override {
    // Whether the plug-in is closing is asked only when the message is not the loaded one.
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
      // Switching makes no sense without a saved user, so it is treated as adding one; this test
      // must stand before the plain switch-user test. The handler asks for the subject again to
      // choose its caption.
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
      // Tested last: a message whose subject matched above is not looked at as screen input.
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

  // Before Start there is no SavedTokens item, which counts as no token.
  bool NoTokenSaved() const {
    int32_t count = 0;
    if (SavedTokens) OleCheck(SavedTokens->get_Count(&count));
    return count == 0;
  }

  // Sets up the whole state, then chooses between four ends: shut down on service errors, stay
  // with the offline messages when the check failed, shut down when the user accepts a newer
  // version, or go online. The order of the steps matters: the downloader must exist before the
  // page stamps, and the agent must be set before the first request.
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
    // Both callbacks go to methods that look up the job by handle, so the downloader needs to know
    // nothing of job kinds or requesters.
    Downloader->OnError = [this](TMultiDownloader&, ISolvanItem* item, const std::string& error) {
      OnDownloadFailed(item, error);
    };
    Downloader->OnComplete = [this](TMultiDownloader&, ISolvanItem* item, int status,
                                    std::shared_ptr<std::ostream> stream) { OnDownloadDone(item, status, stream); };

    std::string version;
    OleCheck(system->get_AppVersion(&version));
    Downloader->Agent = kAgentPrefix + version;
    // The default agent serves requests that do not go through Downloader, such as those of the
    // bandwidth test.
    SetDefaultAgent(Downloader->Agent);

    GlobalProperties = nullptr;
    OleCheck(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                              reinterpret_cast<void**>(GlobalProperties.put())));
    SavedTokens = nullptr;
    // Starts out empty and is filled by SignInSavedUser, which runs only online. Offline, a
    // switch-user request therefore finds no token and goes to HandleAddUser, which still answers
    // with the caption "Switch User".
    OleCheck(system->NewItem(SavedTokens.put()));

    // Done before the version check, so the old cache is purged and the stamps are sent even when
    // the service then stays offline.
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
        // No subject mask is added on this path, and nobody is signed in: the program is about to
        // end.
        ShowError(note);
        Send("system.shutdown");
        return;
      case kCheckFailed:
        // The service stays reachable for the status and user requests, so that it can say it is
        // offline; sign-in and the bandwidth test are left out.
        for (const char* mask : kOfflineMasks) OleCheck(system->AddSubjectMask(mask));
        return;
      case kNewerVersion:
        // A user who declines the newer version goes on online like one who is up to date. Only an
        // accepted offer opens the page and shuts the program down.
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
    // Sign-in blocks until its calls are over, so the bandwidth test created after it does not
    // share the line with them.
    SignInSavedUser();
    BandwidthTester = std::make_unique<TBandwidthTester>(
        solvan::portal::BandwidthTestUrl(), [this](TBandwidthTester& tester) { OnBandwidthMeasured(tester); });
  }

  // Looks for the switch among the names of the command line's options, as an exact match with the
  // GUID's text. No options item means no switch.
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
    // The workers go first: a download still running could otherwise write into the cache while it
    // is purged.
    FreeWorkers();
    PurgeDownloadCache();
  }

  // Used by Close and by the destructor, and harmless when repeated. The downloader goes before
  // the jobs its completions would look up. With Downloader null, later download requests are
  // answered as offline and page stamps are not started.
  void FreeWorkers() {
    Downloader.reset();
    Jobs.clear();
    BandwidthTester.reset();
  }

  void OnBandwidthMeasured(TBandwidthTester& tester) {
    if (tester.Failed) {
      DebugTrace("ORVEL BASE : Bandwidth test failed");
      // -2 tells a requester that the test has run and failed, unlike the -1 of a test without a
      // result so far.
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

  // ---- Sign-in and users ----
  void HandleLogin(ISolvanMessage* message);
  void HandleAddUser(ISolvanMessage* message);
  void HandleSwitchUser(ISolvanMessage* message);
  void HandleRemoveUsers(ISolvanMessage* message);
  void HandleKeyboardOk(ISolvanMessage* message);
  void HandleSignInScreen(ISolvanMessage* message);
  void HandleScreenAction(const std::string& action, const std::string& state);
  void SignInSavedUser();
  bool SendOfflineCaption(const char* caption);

  void LoadLoginTokens();
  std::string RequestToken(const std::string& portal_id, const std::string& password);
  void LoginWithToken(const std::string& portal_id, const std::string& token);
  void SendLoginOk(const std::string& portal_id, const std::string& token, int32_t caller);
  void SendLoginFailed(const std::string& reason, int32_t caller);
  void SendUserChanged();
  void RemoveUser(const std::string& portal_id);
  void SaveToken(const std::string& portal_id, const std::string& token);
  void ShowUserScreen(int32_t caller, const std::string& portal_id, bool switching);
  void ShowUserPicker(bool switching, int32_t caller);
  void CloseSignInScreen();
  void CancelSignIn();
  void SignIn();
  void SelectLinkedUser();
  void SelectUserToRemove();

  bool SavedTokenOf(const std::string& portal_id, std::string& token) const;
  // Null when no screen is open or the theme has no control of that name, so callers test the
  // result before using it.
  template <class I>
  ComPtr<I> Control(const std::string& name) const {
    ComPtr<ISolvanControl> control;
    if (!SignInScreen || FAILED(SignInScreen->get_Controls(name, control.put())) || !control) return nullptr;
    return control.template As<I>();
  }
  void LookUpControls();
  void ShowPage(const std::string& page);
  void Focus(const std::string& control) const;
  void ShowActions(std::initializer_list<const char*> actions, bool visible) const;
  void SetData(const std::string& name, const Variant& value) const;
  Variant DataValue(const std::string& name) const;
  std::string DataText(const std::string& name) const;
  void SetTitles(const std::string& subtitle, const std::string& title) const;
  void ShowScreen() const { OleCheck(SignInScreen->Show()); }
  void FreeSignInScreen();

  // ---- The download service and its cache ----
  enum class TJobKind : uint8_t { kService, kGeneric, kPageStamp, kBeacon };
  // What the service itself knows of a running download: no request value
  // can set it (the download item carries the reply values only).
  struct TJob {
    TJobKind Kind = TJobKind::kService;
    // The handle of the plug-in that gets the reply. Page stamps and beacons leave it at 0, and
    // nothing is sent for them.
    int32_t Caller = 0;
    int32_t Pass = 0;                  // re-login passes made
    std::string OwnFile;               // the file this download writes, deleted on failure
    std::string CacheFile;             // where a complete service reply is renamed to
    // The reply stays in memory and goes out as the message's "result" value; no file is made and
    // the cache is not used.
    bool AsString = false;
    ComPtr<ISolvanItem> Request;       // the request's values, for a re-login pass
  };
  void HandleDownload(ISolvanMessage* message);
  void HandleGenericDownload(ISolvanMessage* message);
  void HandlePageStamp(ISolvanMessage* message);
  void StartPageStamps();
  void StartServiceDownload(const ComPtr<ISolvanItem>& request, int32_t caller, int32_t pass);
  void StartGenericDownload(const ComPtr<ISolvanItem>& request, int32_t caller);
  void StartPageStamp(const std::string& space_id);
  void StartBeacon(const std::string& reply);
  void OnDownloadDone(ISolvanItem* item, int status, const std::shared_ptr<std::ostream>& stream);
  void OnDownloadFailed(ISolvanItem* item, const std::string& reason);
  void FailJob(TJob& job, ISolvanItem* item, const std::string& reason);
  void SendValues(const char* subject, ISolvanItem* values, int32_t caller, solvan::kit::MessageValues extra);
  ComPtr<ISolvanItem> RequestValues(ISolvanMessage* message) const;
  ComPtr<ISolvanItem> CopyItem(ISolvanItem* source) const;
  std::string CacheFolder(const std::string& sub_folder = "") const;
  void PurgeDownloadCache() const;
  int32_t Queue(const std::string& url, std::shared_ptr<std::ostream> stream, int timeout_ms, ISolvanItem* item,
                bool accept_any, TJob job);
  bool LoadServiceList();
  ComPtr<ISolvanItem> GetServiceUrls(const std::string& family);

  // Queue adds an entry, and the completion or failure takes it out again. A callback whose handle
  // is not here is ignored.
  std::map<int32_t, TJob> Jobs;  // by download handle

  // Empty while nobody is signed in. The name is also the first part of the cache file names,
  // which keeps the copies of different users apart.
  std::string CurrentUser;
  // The token of CurrentUser, kept so that a download refused by the portal can sign in again
  // without asking.
  std::string CurrentToken;
  // Family name to the address of that family's service list; LoadServiceList fills it.
  ComPtr<ISolvanItem> ServiceDirectory;
  // One item for each family fetched so far: "service-id" holds the family, the other names are
  // calls with their addresses.
  ComPtr<ISolvanItemList> ServiceUrlLists;
  std::unique_ptr<TMultiDownloader> Downloader;
  ComPtr<ISolvanGlobalProperties> GlobalProperties;
  // Portal ID to token, in plain form and in memory only; the store keeps the protected form.
  // SaveToken and RemoveUser change both.
  ComPtr<ISolvanItem> SavedTokens;
  // Null means that no sign-in screen is open. The controls below belong to this screen and are
  // replaced or dropped together with it.
  ComPtr<ISolvanScreen> SignInScreen;
  ComPtr<ISolvanMenu> UserList;
  ComPtr<ISolvanMenu> RemoveList;
  ComPtr<ISolvanPages> Pages;
  ComPtr<ISolvanLabel> TypedText;
  ComPtr<ISolvanKeyboard> Keyboard;
  // The text typed last while "entering-pwd" is set; wiped when the screen is freed or starts
  // again with the ID.
  std::string Password;
  // The token of a new ID signed in on the screen, until the user says
  // whether to keep it. Tokens stay here, never in the screen's data or items.
  std::string PendingToken;
  // -1 while there is no result, -2 after a failed test, otherwise the measured rate. Requesters
  // get the number as it is.
  int32_t BandwidthKBps = -1;
  std::unique_ptr<TBandwidthTester> BandwidthTester;
  bool VersionPageFetched = false;
  // Starts as a failed check, so the service counts as offline until Start has decided.
  uint8_t VersionResult = kCheckFailed;
};

// ---- Sign-in and users -------------------------------------------------------

constexpr const char* kTokensProperty = "orvel-base.login-tokens";
constexpr const char* kSignInScreen = "OrvelBase";
constexpr int kTokenTimeoutMs = 20000;
constexpr const char* kSignIntoPortal = "Sign into Orvel!";
constexpr const char* kAskToStartTitle = "Select Continue to enter your Orvel! ID";
constexpr const char* kEnterIdTitle = "Enter your Orvel! ID";
constexpr const char* kEnterPasswordTitle = "Enter your Orvel! password";
constexpr const char* kChooseUserTitle = "Choose a user from the list below";
constexpr const char* kRemovalWarning =
    "If you do, you will no longer have access to your personalized information from this application. You can "
    "still access your Orvel! account using your Internet browser.";

// One "*" per character (code point) of the text.
std::string Stars(const std::string& text) {
  std::string out;
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx and add no star. "é" is C3
  // A9: C3 counts, A9 is skipped, and one star comes out.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) out += '*';
  return out;
}

void TOrvelBase::SendLoginFailed(const std::string& reason, int32_t caller) {
  OleCheck(NewMessage("orvel-base.response.login-failed", {{"reason", Variant(reason)}})->SendTo(caller));
}

// The requester gets its answer first. The change event follows only when the user is a different
// one, compared without case, so a repeated sign-in causes none. The token is stored in any case,
// since the same user may have been given a new one.
void TOrvelBase::SendLoginOk(const std::string& portal_id, const std::string& token, int32_t caller) {
  OleCheck(NewMessage("orvel-base.response.login-ok", {{"user", Variant(portal_id)}})->SendTo(caller));
  if (!solvan::text::SameText(portal_id, CurrentUser)) {
    CurrentUser = portal_id;
    SendUserChanged();
  }
  CurrentToken = token;
}

// Tells the change twice, as a message and as published data. An empty user means that nobody is
// signed in any more.
void TOrvelBase::SendUserChanged() {
  Send("orvel-base.event.user-changed", {{"user", Variant(CurrentUser)}});
  ComPtr<ISolvanItem> feed;
  OleCheck(System()->NewItem(feed.put()));
  OleCheck(feed->put_Values(Variant("oid"), Variant(CurrentUser)));
  OleCheck(System()->PublishData("orvel-base.user-changed", feed.get()));
}

// Stored values are protected; one that does not verify with the user's key
// is no token and is left out.
void TOrvelBase::LoadLoginTokens() {
  // The list is built in a new item and put in place at the end, so an error on the way leaves the
  // former SavedTokens as it was. An empty store gives an empty item, not null.
  ComPtr<ISolvanItem> stored, tokens;
  OleCheck(GlobalProperties->GetValues(kTokensProperty, stored.put()));
  OleCheck(System()->NewItem(tokens.put()));
  int32_t count = 0;
  if (stored) OleCheck(stored->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    Variant value;
    OleCheck(stored->get_Names(i, &name));
    // Read by position, with a number as the index; the other lookups in this class pass the name
    // as text.
    OleCheck(stored->get_Values(Variant(i), &value));
    if (std::optional<std::string> token = solvan::dataprotect::Unprotect(solvan::oleauto::VariantToString(value)))
      OleCheck(tokens->put_Values(Variant(name), Variant(*token)));
  }
  SavedTokens = tokens;
}

// Answers whether the ID has a saved token. When it has none, token is left untouched.
bool TOrvelBase::SavedTokenOf(const std::string& portal_id, std::string& token) const {
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (!SavedTokens) return false;
  OleCheck(SavedTokens->Exists(portal_id, &exists));
  if (!exists) return false;
  Variant value;
  OleCheck(SavedTokens->get_Values(Variant(portal_id), &value));
  token = solvan::oleauto::VariantToString(value);
  return true;
}

// The plain token goes into memory and the protected one into the store, so LoadLoginTokens can
// read it back at the next start.
void TOrvelBase::SaveToken(const std::string& portal_id, const std::string& token) {
  OleCheck(SavedTokens->put_Values(Variant(portal_id), Variant(token)));
  OleCheck(GlobalProperties->SetValue(kTokensProperty, portal_id, solvan::dataprotect::Protect(token)));
}

// An empty ID stands for all users: the "unlink-all" action leaves "remove-user" empty to ask for
// that. The whole property is deleted then, and whoever is signed in is signed out.
void TOrvelBase::RemoveUser(const std::string& portal_id) {
  if (portal_id.empty()) {
    OleCheck(GlobalProperties->DeleteProperty(kTokensProperty));
    OleCheck(SavedTokens->Clear());
    CurrentUser.clear();
    CurrentToken.clear();
    SendUserChanged();
    return;
  }
  OleCheck(GlobalProperties->DeleteValue(kTokensProperty, portal_id));
  // Reading the store again brings SavedTokens in line with what is left there.
  LoadLoginTokens();
  // Removing another user's token leaves the present sign-in alone and sends no event.
  if (CurrentUser == portal_id) {
    CurrentUser.clear();
    CurrentToken.clear();
    SendUserChanged();
  }
}

// Turns a password into a token and signs in with it at once, so a token that is returned has
// already been accepted. Both a refused password and a failed sign-in throw; the caller decides
// what the screen shows.
std::string TOrvelBase::RequestToken(const std::string& portal_id, const std::string& password) {
  try {
    DebugTraceFmt("ORVEL BASE : Getting token for \"%s\"", {portal_id});
    std::string token;
    if (!RequestPasswordToken(portal_id, password, token, kTokenTimeoutMs))
      throw std::runtime_error(Format("Failed to get token for %s", {portal_id}));
    DebugTrace("ORVEL BASE : Got new token");
    LoginWithToken(portal_id, token);
    return token;
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : %s", {e.what()});
    // Thrown on unchanged after the trace, so the caller still sees the original exception type
    // and text.
    throw;
  }
}

// Signs in at the portal, then makes sure the service addresses are there. It changes neither
// CurrentUser nor CurrentToken; callers do that through SendLoginOk once this has returned without
// an exception.
void TOrvelBase::LoginWithToken(const std::string& portal_id, const std::string& token) {
  try {
    DebugTraceFmt("ORVEL BASE : Logging in as \"%s\"", {portal_id});
    if (!TokenLogin(token, kTokenTimeoutMs))
      throw std::runtime_error(Format("Failed to login with token for %s", {portal_id}));
    // Without the service list no service download could find its address, so a sign-in without it
    // counts as failed.
    if (!LoadServiceList()) throw std::runtime_error("Failed to load service list");
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : %s", {e.what()});
    throw;
  }
}

// Start-up: the only saved user is signed in for everyone; a failure leaves
// nobody signed in.
void TOrvelBase::SignInSavedUser() {
  try {
    LoadLoginTokens();
    int32_t count = 0;
    OleCheck(SavedTokens->get_Count(&count));
    // With no saved user there is nobody to sign in, and with several the choice is left to the
    // user picker that a login request opens.
    if (count != 1) return;
    std::string portal_id, token;
    OleCheck(SavedTokens->get_Names(0, &portal_id));
    SavedTokenOf(portal_id, token);
    LoginWithToken(portal_id, token);
    SendLoginOk(portal_id, token, 0);
  } catch (const std::exception&) {
    // Traced where it failed.
  }
}

// Answers a login request in the cheapest way that works: at once when a user is signed in, by the
// one saved token, or else by a screen. When a screen opens, the final reply comes later from the
// screen's handlers, which read the requester from the screen's data.
void TOrvelBase::HandleLogin(ISolvanMessage* message) {
  int32_t requester = 0;
  OleCheck(message->get_SourceHandle(&requester));
  if (!IsOnline()) {
    SendLoginFailed("Application is offline", requester);
    return;
  }
  // Logging out does not end the request: it goes on as a fresh login. With one saved token, the
  // same user is therefore signed in again, and the change event follows because CurrentUser was
  // empty.
  if (VarToBoolDef(solvan::kit::Value(message, "logout"), false)) {
    CurrentUser.clear();
    CurrentToken.clear();
  }
  // "switch" counts only while somebody is signed in; otherwise the request is an ordinary login
  // with its usual replies.
  const bool switching = !CurrentUser.empty() && VarToBoolDef(solvan::kit::Value(message, "switch"), false);
  if (!CurrentUser.empty() && !switching) {
    SendLoginOk(CurrentUser, CurrentToken, requester);
    return;
  }
  // Tells the requester that the answer may take a while, since blocking calls or a screen follow.
  // Requests to switch get no such message.
  if (!switching) OleCheck(NewMessage("orvel-base.response.login-started")->SendTo(requester));
  int32_t count = 0;
  OleCheck(SavedTokens->get_Count(&count));
  if (count == 0) {
    // Nobody to pick from, so the screen starts with the entry of a new ID.
    ShowUserScreen(requester, "", switching);
    return;
  }
  if (count == 1 && !switching) {
    std::string portal_id, token;
    OleCheck(SavedTokens->get_Names(0, &portal_id));
    SavedTokenOf(portal_id, token);
    try {
      LoginWithToken(portal_id, token);
    } catch (const std::exception&) {
      // The saved token was not accepted: the user is asked to sign in by password, with the ID
      // already filled in.
      ShowUserScreen(requester, portal_id, false);
      return;
    }
    SendLoginOk(portal_id, token, requester);
    return;
  }
  ShowUserPicker(switching, requester);
  // ShowUserPicker reports a failure by leaving SignInScreen null; without this reply the
  // requester would go on waiting.
  if (!SignInScreen) {
    SendLoginFailed("Unable to create user selection screen", requester);
    return;
  }
  SetTitles(kSignIntoPortal, kChooseUserTitle);
  ShowScreen();
}

// Offline, the user-management requests ask the home menu to say so.
bool TOrvelBase::SendOfflineCaption(const char* caption) {
  if (IsOnline()) return false;
  Send("orvel-main-group.show-offline", {{"sub.caption", Variant(caption)}});
  return true;
}

void TOrvelBase::HandleAddUser(ISolvanMessage* message) {
  // This handler also takes switch-user requests that found no saved token, and the titles must
  // fit what the user chose.
  const char* caption = Is(message, "orvel-base.switch-user") ? "Switch User" : "Add User";
  if (SendOfflineCaption(caption)) return;
  // Caller 0 with switching set: nobody asked for a login here, so cancelling sends no failure,
  // and a successful sign-in is told to everyone. The picker is built first and then turned to
  // another page.
  ShowUserPicker(true, 0);
  if (!SignInScreen) return;
  SetTitles(caption, kAskToStartTitle);
  ShowPage("before-add-user");
  ShowScreen();
  Focus("before-add-user-menu");
}

void TOrvelBase::HandleSwitchUser(ISolvanMessage*) {
  if (SendOfflineCaption("Switch User")) return;
  ShowUserPicker(true, 0);
  if (!SignInScreen) return;
  SetTitles("Switch User", kChooseUserTitle);
  ShowScreen();
}

void TOrvelBase::HandleRemoveUsers(ISolvanMessage*) {
  if (SendOfflineCaption("Remove Users")) return;
  ShowUserPicker(true, 0);
  if (!SignInScreen) return;
  // Tested after the screen is made, because the notice that there is nobody to remove is a page
  // of the same screen.
  if (NoTokenSaved()) {
    SetTitles("Remove Users", "There are no users to remove");
    ShowPage("remove-no-users");
    ShowScreen();
    return;
  }
  SetTitles("Remove Users", "Choose a user to remove");
  ShowPage("remove-user");
  ShowScreen();
  Focus("remove-linked");
}

// A portal ID typed on the host's keyboard: its password is asked for next.
void TOrvelBase::HandleKeyboardOk(ISolvanMessage* message) {
  // The password keyboard shown below carries the context "PWD", so its own "osk.ok" returns here
  // and does not open a third keyboard. The typed ID travels on as "user", and the first message's
  // "caller" is passed along.
  if (solvan::kit::TextValue(message, "context") != "ID") return;
  Send("osk.show", {{"required", Variant(true)},
                    {"title", Variant("Enter your Orvel! Password")},
                    {"context", Variant("PWD")},
                    {"password", Variant(true)},
                    {"caller", solvan::kit::Value(message, "caller")},
                    {"user", Variant(solvan::kit::TextValue(message, "text"))}});
}

// Opens the screen at the entry of an ID, or turns the open one back to it. The second case serves
// a new try after a failed sign-in and a saved user whose token no longer works. Everything left
// from an earlier try is put back, because the same screen may have been in password mode.
void TOrvelBase::ShowUserScreen(int32_t caller, const std::string& portal_id, bool switching) {
  if (!SignInScreen) {
    OleCheck(System()->NewScreen(kSignInScreen, nullptr, SignInScreen.put()));
    // Without a screen the requester would wait for ever.
    if (!SignInScreen) {
      if (!switching) SendLoginFailed("Unable to create user selection screen", caller);
      return;
    }
    LookUpControls();
    SetData("subtitle", Variant(kSignIntoPortal));
  }
  ShowPage("before-add-user");
  // The ID goes into both the label and the keyboard: "enter-pwd" reads the label, while further
  // typing starts from the keyboard's text.
  if (ComPtr<ISolvanLabel> text = Control<ISolvanLabel>("text")) OleCheck(text->put_Caption(portal_id));
  if (ComPtr<ISolvanKeyboard> keyboard = Control<ISolvanKeyboard>("keyboard")) OleCheck(keyboard->put_Text(portal_id));
  // A password or token of an earlier try must not reach the next ID.
  Password.clear();
  PendingToken.clear();
  SetData("entering-pwd", Variant(false));
  SetData("title", Variant(kAskToStartTitle));
  SetData("user", Variant(""));
  // Messages from the screen do not name the original requester, so it is kept in the screen's
  // data, together with the switch flag, for the handlers that answer later.
  SetData("caller", Variant(caller));
  SetData("switch", Variant(switching));
  // The buttons of the ID step are shown and those of the password step hidden; "enter-pwd" turns
  // this round.
  ShowActions({"enter-pwd", "no-oid", "cancel-oid"}, true);
  ShowActions({"forgot-pwd", "sign-in"}, false);
  ShowScreen();
  Focus("before-add-user-menu");
}

// A fresh screen on the page "pick-user", not shown yet; none when it could
// not be made. A screen still open is closed first: once forgotten it could
// not be closed any more.
void TOrvelBase::ShowUserPicker(bool switching, int32_t caller) {
  if (SignInScreen) CloseSignInScreen();
  // A failure part of the way closes the half-made screen. Callers then find SignInScreen null and
  // must test it before setting titles or pages.
  try {
    OleCheck(System()->NewScreen(kSignInScreen, nullptr, SignInScreen.put()));
    if (!SignInScreen) return;
    LookUpControls();
    ShowPage("pick-user");
    int32_t count = 0;
    OleCheck(SavedTokens->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string portal_id;
      OleCheck(SavedTokens->get_Names(i, &portal_id));
      // One screen serves both picking and removing, so both menus get the same users. A theme may
      // lack either menu.
      for (ISolvanMenu* menu : {UserList.get(), RemoveList.get()}) {
        if (!menu) continue;
        ComPtr<ISolvanItem> item;
        OleCheck(menu->Add(item.put()));
        OleCheck(item->put_Values(Variant("caption"), Variant(portal_id)));
      }
    }
    SetData("title", Variant(""));
    SetData("subtitle", Variant(kSignIntoPortal));
    SetData("caller", Variant(caller));
    SetData("switch", Variant(switching));
  } catch (const std::exception&) {
    if (SignInScreen) CloseSignInScreen();
    FreeSignInScreen();
  }
}

// The screen's data, Password and PendingToken are gone afterwards, so callers read what they need
// and send their replies before this call.
void TOrvelBase::CloseSignInScreen() {
  if (SignInScreen) {
    VARIANT_BOOL closed = VARIANT_FALSE;
    OleCheck(SignInScreen->Close(VARIANT_TRUE, &closed));
  }
  FreeSignInScreen();
}

// Screen and controls are dropped together; a control kept from an old screen would be compared
// with messages of the next one.
void TOrvelBase::FreeSignInScreen() {
  SignInScreen = nullptr;
  UserList = nullptr;
  RemoveList = nullptr;
  Pages = nullptr;
  TypedText = nullptr;
  Keyboard = nullptr;
  Password.clear();
  PendingToken.clear();
}

void TOrvelBase::CancelSignIn() {
  // A request to switch expects no failure message, as the user signed in before stays signed in.
  // Missing data counts as an ordinary login with caller 0.
  if (!VarToBoolDef(DataValue("switch"), false))
    SendLoginFailed("Canceled", VarToIntDef(DataValue("caller"), 0));
  CloseSignInScreen();
}

// Must follow each creation of a screen. Controls the theme does not have stay null, and their
// users test for that.
void TOrvelBase::LookUpControls() {
  UserList = Control<ISolvanMenu>("linked");
  RemoveList = Control<ISolvanMenu>("remove-linked");
  Pages = Control<ISolvanPages>("pages");
  TypedText = Control<ISolvanLabel>("text");
  Keyboard = Control<ISolvanKeyboard>("keyboard");
}

void TOrvelBase::ShowPage(const std::string& page) {
  Pages = Control<ISolvanPages>("pages");
  if (Pages) OleCheck(Pages->put_Page(page));
}

// The theme may lack the control, or it may not take the focus now.
void TOrvelBase::Focus(const std::string& control) const {
  if (ComPtr<ISolvanControl> c = Control<ISolvanControl>(control)) c->SetFocus();
}

void TOrvelBase::ShowActions(std::initializer_list<const char*> actions, bool visible) const {
  for (const char* action : actions) OleCheck(SignInScreen->put_ActionVisible(action, ToVariantBool(visible)));
}

// Needs an open screen, as do DataValue and ShowActions: SignInScreen is used without a test. The
// data belongs to the screen and is lost with it.
void TOrvelBase::SetData(const std::string& name, const Variant& value) const {
  ComPtr<ISolvanItem> data;
  OleCheck(SignInScreen->get_Data(data.put()));
  OleCheck(data->put_Values(Variant(name), value));
}

// A name that is not there gives an empty value, which callers turn into false, 0 or an empty
// text.
Variant TOrvelBase::DataValue(const std::string& name) const {
  ComPtr<ISolvanItem> data;
  OleCheck(SignInScreen->get_Data(data.put()));
  Variant value;
  OleCheck(data->GetValueDef(name, Variant(), &value));
  return value;
}

std::string TOrvelBase::DataText(const std::string& name) const {
  const Variant value = DataValue(name);
  return value.IsEmpty() ? std::string() : solvan::oleauto::VariantToString(value);
}

void TOrvelBase::SetTitles(const std::string& subtitle, const std::string& title) const {
  SetData("subtitle", Variant(subtitle));
  SetData("title", Variant(title));
}

// Sorts what comes from the screen: actions first, then typing on the keyboard control, then a
// selection in one of the two user menus. Other messages are left alone.
void TOrvelBase::HandleSignInScreen(ISolvanMessage* message) {
  VARIANT_BOOL yes = VARIANT_FALSE;
  if (OleCheck(message->IsAction(&yes)); yes) {
    HandleScreenAction(solvan::kit::TextValue(message, "action"), solvan::kit::TextValue(message, "state"));
    return;
  }
  // A control the theme lacks is null and never counts as the sender.
  auto from = [&](ISolvanControl* control) {
    VARIANT_BOOL is = VARIANT_FALSE;
    if (control) OleCheck(message->IsFromControl(control, &is));
    return is != VARIANT_FALSE;
  };
  if (from(Keyboard.get()) && Is(message, "control.*.text")) {
    const std::string text = solvan::kit::TextValue(message, "text");
    // The same keyboard takes ID and password, and this flag tells which one is being typed. A
    // password goes into Password and shows as stars; an ID goes into the label as it is, where
    // "enter-pwd" picks it up.
    const bool password = VarToBoolDef(DataValue("entering-pwd"), false);
    if (password) Password = text;
    if (TypedText) OleCheck(TypedText->put_Caption(password ? Stars(text) : text));
    return;
  }
  OleCheck(message->IsCommand("select", &yes));
  if (!yes) return;
  if (from(UserList.get())) {
    SelectLinkedUser();
  } else if (from(RemoveList.get())) {
    SelectUserToRemove();
  }
}

void TOrvelBase::HandleScreenAction(const std::string& action, const std::string& state) {
  // Read before the branches, since many of them close the screen and its data with it.
  const int32_t caller = VarToIntDef(DataValue("caller"), 0);
  const bool switching = VarToBoolDef(DataValue("switch"), false);
  const std::string user = DataText("user");
  if (action == "cancel") {
    // The button has the same action name throughout, and its state tells what cancelling means at
    // this point. SignIn sets "link-no" once the sign-in has worked.
    if (state == "cancel") {
      if (!switching) SendLoginFailed("Canceled ", caller);
    } else if (state == "link-no") {
      // Declining to be remembered is no failure: the user is signed in for this run, and the
      // token is not saved.
      SendLoginOk(user, PendingToken, caller);
    }
    CloseSignInScreen();
  } else if (action == "before-add-user-cancel") {
    if (!switching) SendLoginFailed("Canceled", caller);
    CloseSignInScreen();
  } else if (action == "cancel-oid") {
    CancelSignIn();
  } else if (action == "before-add-user-continue") {
    ShowPage("keyboard");
    SetData("title", Variant(kEnterIdTitle));
    Focus("keyboard");
    // There is no password to sign in with yet; "enter-pwd" shows this button again.
    ShowActions({"sign-in"}, false);
  } else if (action == "new-user") {
    SetData("title", Variant(kAskToStartTitle));
    ShowPage("before-add-user");
    Focus("before-add-user-menu");
  } else if (action == "no-oid") {
    ShowPage("get-a-oid");
    SetData("subtitle", Variant("Get a Orvel! ID"));
  } else if (action == "back-to-enter-oid") {
    ShowPage("keyboard");
    SetData("title", Variant(kEnterIdTitle));
  } else if (action == "forgot-pwd") {
    ShowPage("forgot-pwd");
    SetData("subtitle", Variant("Forgot your password?"));
  } else if (action == "back-to-enter-pwd") {
    ShowPage("keyboard");
    SetData("title", Variant(kEnterPasswordTitle));
  } else if (action == "try-sign-in-again") {
    // Goes back to the ID step on the same screen, with the ID that failed filled in and the
    // requester kept.
    ShowUserScreen(caller, user, switching);
  } else if (action == "enter-pwd") {
    std::string typed;
    if (TypedText) OleCheck(TypedText->get_Caption(&typed));
    // A blank ID leaves the user on the page with nothing changed.
    if (solvan::text::Trim(typed).empty()) return;
    SetData("user", Variant(typed));
    // The keyboard is used again for the password, so the ID is cleared from it and from the
    // label. After that the flag makes HandleSignInScreen keep the typed text in Password and show
    // stars.
    if (Keyboard) OleCheck(Keyboard->ClearText());
    if (TypedText) OleCheck(TypedText->put_Caption(""));
    SetData("entering-pwd", Variant(true));
    SetData("title", Variant(kEnterPasswordTitle));
    ShowActions({"sign-in", "forgot-pwd", "cancel-oid"}, true);
    ShowActions({"enter-pwd", "no-oid"}, false);
    Focus("keyboard");
  } else if (action == "sign-in") {
    SignIn();
  } else if (action == "link-yes") {
    // The order matters: closing the screen wipes PendingToken, so saving and answering must come
    // first.
    SaveToken(user, PendingToken);
    SendLoginOk(user, PendingToken, caller);
    CloseSignInScreen();
  } else if (action == "unlink-all") {
    SetData("title", Variant("Remove all users?"));
    SetData("confirm-remove-message", Variant(kRemovalWarning));
    // The empty ID is what RemoveUser takes as a request to remove all users.
    SetData("remove-user", Variant(""));
    ShowPage("confirm-remove-users");
    Focus("confirm-remove-menu");
  } else if (action == "remove-user-yes") {
    RemoveUser(DataText("remove-user"));
    CloseSignInScreen();
  }
  // "learn-more" and "visit-get-a-oid" are the theme's.
}

// Signs in with the typed ID and password. A known ID is finished here; a new one leads to the
// question whether to remember it, and the login reply waits for that answer.
void TOrvelBase::SignIn() {
  const int32_t caller = VarToIntDef(DataValue("caller"), 0);
  const std::string portal_id = DataText("user");
  try {
    const std::string token = RequestToken(portal_id, Password);
    std::string saved;
    if (SavedTokenOf(portal_id, saved)) {
      // The user agreed to be remembered earlier, so a changed token replaces the saved one
      // without asking again.
      if (saved != token) SaveToken(portal_id, token);
      SendLoginOk(portal_id, token, caller);
      CloseSignInScreen();
      return;
    }
    ShowPage("confirm-link");
    Focus("linked-yes-no");
    // From here on the cancel button means "do not remember", not "give up"; HandleScreenAction
    // reads this state.
    OleCheck(SignInScreen->put_ActionState("cancel", "link-no"));
    SetData("caller", Variant(caller));
    SetData("title", Variant("Remember Orvel! ID?"));
    SetData("user", Variant(portal_id));
    // Kept here until "link-yes" saves it or "link-no" uses it for this run.
    PendingToken = token;
  } catch (const std::exception&) {
    // The requester gets no failure yet: from this page the user can try again or cancel, and
    // cancelling sends the reply.
    SetData("title", Variant("Sign in failed"));
    ShowPage("sign-in-failed");
  }
}

void TOrvelBase::SelectLinkedUser() {
  const int32_t caller = VarToIntDef(DataValue("caller"), 0);
  const bool switching = VarToBoolDef(DataValue("switch"), false);
  ComPtr<ISolvanItem> selected;
  OleCheck(UserList->get_Selected(selected.put()));
  Variant caption;
  OleCheck(selected->GetValueDef("caption", Variant(""), &caption));
  const std::string portal_id = solvan::oleauto::VariantToString(caption);
  std::string token;
  try {
    // Thrown into the handler below, so a missing token and a refused one end the same way: the
    // user is asked for the password, with the ID filled in.
    if (!SavedTokenOf(portal_id, token)) throw std::runtime_error("No saved token");
    LoginWithToken(portal_id, token);
  } catch (const std::exception&) {
    ShowUserScreen(caller, portal_id, switching);
    return;
  }
  SendLoginOk(portal_id, token, caller);
  CloseSignInScreen();
}

// Asks for confirmation and removes nothing yet. The ID is put into "remove-user", where the
// action "remove-user-yes" finds it.
void TOrvelBase::SelectUserToRemove() {
  ComPtr<ISolvanItem> selected;
  OleCheck(RemoveList->get_Selected(selected.put()));
  Variant caption;
  OleCheck(selected->GetValueDef("caption", Variant(""), &caption));
  const std::string portal_id = solvan::oleauto::VariantToString(caption);
  SetData("remove-user", Variant(portal_id));
  SetData("title", Variant("Remove " + portal_id + "?"));
  SetData("confirm-remove-message", Variant(kRemovalWarning));
  ShowPage("confirm-remove-users");
  Focus("confirm-remove-menu");
}

// ---- The download service and its cache -------------------------------------

constexpr int kServiceListTimeoutMs = 5000;
constexpr int kPageStampTimeoutMs = 5000;
// The largest int32_t. Being above 0, it makes a canned copy a cache hit whatever age the request
// allows.
constexpr int32_t kCannedAge = 2147483647;
constexpr const char* kOffline = "Application is offline";

// A missing, empty or null value gives an empty text, so callers need a single test.
std::string TextOf(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(), &value));
  return value.IsEmpty() || value.IsNull() ? std::string() : solvan::oleauto::VariantToString(value);
}

Variant ValueOf(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->GetValueDef(name, Variant(), &value));
  return value;
}

void Put(ISolvanItem* item, const std::string& name, const Variant& value) {
  OleCheck(item->put_Values(Variant(name), value));
}

// The characters that cannot stand in a file name (and every separator).
std::string CacheName(const std::string& user, const std::string& family, const std::string& call,
                      const std::string& params) {
  std::string name;
  // The listed characters are dropped, not replaced, and without separators the result stays one
  // file name. User "bench", family "photo", call "listAlbums" and no parameters give
  // "bench_photo_listAlbums_.tmp".
  for (char c : user + "_" + family + "_" + call + "_" + params + ".tmp")
    if (std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos) name += c;
  return name;
}

bool FileExists(const std::string& path) {
  // With an error code the test does not throw; a path that cannot be examined counts as no file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void DeleteFile(const std::string& path) {
  // A file that is already gone, or cannot be removed, is passed over without an exception.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::string BodyOf(const std::shared_ptr<std::ostream>& stream) {
  // Works for replies kept in memory. For a reply written to a file the result is empty, and the
  // file has to be read instead.
  auto* text = dynamic_cast<std::ostringstream*>(stream.get());
  return text ? text->str() : std::string();
}

void CloseStream(const std::shared_ptr<std::ostream>& stream) {
  // Closing writes out what is still buffered, which must happen before the file is read, renamed
  // or announced. A stream in memory is left as it is.
  if (auto* file = dynamic_cast<std::ofstream*>(stream.get())) file->close();
}

// Changes to the copy do not reach the source, so a job's original request stays usable for
// another pass. A null source gives an empty item.
ComPtr<ISolvanItem> TOrvelBase::CopyItem(ISolvanItem* source) const {
  ComPtr<ISolvanItem> copy;
  OleCheck(System()->NewItem(copy.put()));
  if (source) OleCheck(copy->CopyFrom(source));
  return copy;
}

ComPtr<ISolvanItem> TOrvelBase::RequestValues(ISolvanMessage* message) const {
  ComPtr<ISolvanItem> values;
  OleCheck(System()->NewItem(values.put()));
  int32_t count = 0;
  OleCheck(message->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(message->get_Names(i, &name));
    Variant value;
    OleCheck(message->get_Values(Variant(name), &value));
    Put(values.get(), name, value);
  }
  int32_t caller = 0;
  OleCheck(message->get_SourceHandle(&caller));
  // Written after the message's own values, so the real sender replaces any "caller" the message
  // brought, and replies go to whoever asked.
  Put(values.get(), "caller", Variant(caller));
  return values;
}

// Sends the request's values back with the reply, so the requester can tell its downloads apart.
// The extra values are set last and win over copied ones: a failure's empty "file" replaces the
// path in the item.
void TOrvelBase::SendValues(const char* subject, ISolvanItem* values, int32_t caller,
                            solvan::kit::MessageValues extra) {
  ComPtr<ISolvanMessage> reply = NewMessage(subject);
  int32_t count = 0;
  OleCheck(values->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(values->get_Names(i, &name));
    Variant value;
    OleCheck(values->get_Values(Variant(name), &value));
    OleCheck(reply->put_Values(Variant(name), value));
  }
  solvan::kit::SetValues(reply.get(), extra);
  OleCheck(reply->SendTo(caller));
}

// The data folder's "ocache" (or a sub-folder of it), made when missing.
std::string TOrvelBase::CacheFolder(const std::string& sub_folder) const {
  std::string folder;
  OleCheck(System()->GetDataFolder(sub_folder.empty() ? "ocache" : "ocache/" + sub_folder, &folder));
  // Callers append file names directly, so the folder must end with a separator.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Copies placed in "canned" beforehand are kept; links are not followed.
void TOrvelBase::PurgeDownloadCache() const {
  namespace fs = std::filesystem;
  std::string root;
  if (FAILED(System()->GetDataFolder("ocache", &root))) return;
  const fs::path canned = fs::path(root) / "canned";
  std::error_code ec;
  // Errors go into ec and end the walk without an exception; what could not be reached is left in
  // place.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec)) continue;
    if (it->is_directory(entry_ec)) {
      // The folder is still visited as an entry, but the walk does not go down into it.
      if (it->path() == canned) it.disable_recursion_pending();
      continue;
    }
    const fs::path& path = it->path();
    // Only files ending in ".tmp" go. The marker file "nocache" has no such ending and survives
    // the purge.
    if (path.extension() == ".tmp") fs::remove(path, entry_ec);
  }
}

// Starts a transfer and records what the service knows about it. If Download throws, no job is
// left behind.
int32_t TOrvelBase::Queue(const std::string& url, std::shared_ptr<std::ostream> stream, int timeout_ms,
                          ISolvanItem* item, bool accept_any, TJob job) {
  const int32_t handle = Downloader->Download(url, std::move(stream), timeout_ms, item, accept_any, false);
  // Completions are delivered on this same thread, so none can look for the job between the two
  // statements.
  Jobs[handle] = std::move(job);
  return handle;
}

void TOrvelBase::HandleDownload(ISolvanMessage* message) {
  ComPtr<ISolvanItem> request = RequestValues(message);
  const int32_t caller = VarToIntDef(ValueOf(request.get(), "caller"), 0);
  // Downloader is null after Close, so a request that comes that late gets the offline answer too.
  if (!IsOnline() || !Downloader) {
    SendValues("orvel-base.response.download-failed", request.get(), caller,
               {{"reason", Variant(kOffline)}, {"file", Variant("")}});
    return;
  }
  StartServiceDownload(request, caller, 0);
}

void TOrvelBase::HandleGenericDownload(ISolvanMessage* message) {
  ComPtr<ISolvanItem> request = RequestValues(message);
  const int32_t caller = VarToIntDef(ValueOf(request.get(), "caller"), 0);
  if (!IsOnline() || !Downloader) {
    SendValues("orvel-base.response.generic-download-failed", request.get(), caller,
               {{"reason", Variant(kOffline)}, {"file", Variant("")}});
    return;
  }
  StartGenericDownload(request, caller);
}

void TOrvelBase::HandlePageStamp(ISolvanMessage* message) {
  if (!IsOnline()) return;  // dropped
  const std::string space_id = solvan::text::Trim(solvan::kit::TextValue(message, "space-id"));
  if (!space_id.empty()) StartPageStamp(space_id);
}

// Start-up: two stamps around the purge, in the background.
void TOrvelBase::StartPageStamps() {
  StartPageStamp("2015050015");
  // The first stamp may still be running here, but its reply is kept in memory, so the purge
  // cannot take a file from it.
  PurgeDownloadCache();
  StartPageStamp("2015050086");
}

// Answers a service request from the cache or queues its download. It resolves "family.call" to an
// address, looks for a usable copy, and otherwise writes to a file of its own that OnDownloadDone
// renames. Errors up to the queueing are caught and answered here, so the requester hears of them.
// A pass above 0 marks a repeat after signing in again.
void TOrvelBase::StartServiceDownload(const ComPtr<ISolvanItem>& request, int32_t caller, int32_t pass) {
  try {
    const std::string service = solvan::text::Trim(TextOf(request.get(), "service"));
    if (service.empty()) throw std::runtime_error("Service parameter is empty");
    const std::string params = TextOf(request.get(), "params");
    const int timeout = VarToIntDef(ValueOf(request.get(), "timeout"), 10000);
    const bool as_string = VarToBoolDef(ValueOf(request.get(), "result-as-string"), false);
    // A reply wanted as text never comes from the cache, so its age is 0 from the start.
    int32_t age = as_string ? 0 : VarToIntDef(ValueOf(request.get(), "age"), 0);
    DebugTraceFmt("ORVEL BASE : Starting download for \"%s\" with age %d", {service, age});

    // Split at the first dot: "photo.listAlbums" gives "photo" and "listAlbums", while "a.b.c"
    // gives "a" and "b.c". Without a dot both parts are empty, and the request is refused.
    const size_t dot = service.find('.');
    const std::string family = dot == std::string::npos ? "" : solvan::text::Trim(service.substr(0, dot));
    const std::string call = dot == std::string::npos ? "" : solvan::text::Trim(service.substr(dot + 1));
    if (family.empty() || call.empty()) throw std::runtime_error(Format("Invalid service parameter \"%s\"", {service}));

    ComPtr<ISolvanItem> urls = GetServiceUrls(family);
    if (!urls) throw std::runtime_error(Format("Failed to get URLs for service \"%s\"", {family}));
    std::string url = TextOf(urls.get(), call);
    // Only web addresses: the download layer would also read local files.
    if (url.empty() || (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")))
      throw std::runtime_error(Format("Failed to get service URL for %s.%s", {family, call}));
    if (!params.empty()) {
      // Joins the parameters to whatever the address ends with. With "a=1", "/list" becomes
      // "/list?a=1", "/list?" becomes "/list?a=1", and "/list?k=2" becomes "/list?k=2&a=1".
      const size_t question = url.rfind('?');
      if (question == std::string::npos)
        url += "?";
      else if (question + 1 != url.size())
        url += "&";
      url += params;
    }

    TJob job;
    job.Kind = TJobKind::kService;
    job.Caller = caller;
    job.Pass = pass;
    job.AsString = as_string;
    job.Request = request;
    std::string file;
    if (!as_string) {
      const std::string name = CacheName(CurrentUser, family, call, params);
      const std::string folder = CacheFolder();
      const std::string canned = folder + "canned/" + name;
      // A canned copy is used before anything else: neither the requested age nor "nocache"
      // applies to it.
      if (FileExists(canned)) {
        file = canned;
        age = kCannedAge;
      } else {
        file = folder + name;
        // A file named "nocache" in the cache folder forces a fresh download for the ordinary
        // copies.
        if (FileExists(folder + "nocache")) age = 0;
        if (FileExists(file) && age > 0) {
          std::error_code ec;
          const auto written = std::filesystem::last_write_time(file, ec);
          const auto now = std::filesystem::file_time_type::clock::now();
          const auto minutes = ec ? age : std::chrono::duration_cast<std::chrono::minutes>(now - written).count();
          // From here age is no longer the limit in minutes but the copy's own age, with 0 for
          // "download". With a limit of 10, a copy of 3 minutes gives 3, one of 0 minutes gives 1
          // so that it still counts as a hit, and one of 10 gives 0. An unreadable time counts as
          // too old.
          age = minutes < age ? std::max<int32_t>(1, static_cast<int32_t>(std::max<int64_t>(minutes, 0))) : 0;
        }
        if (FileExists(file) && age == 0) {
          DebugTraceFmt("ORVEL BASE : Deleting cached copy \"%s\"", {name});
          // A copy that is too old goes before the download starts, so a failed download leaves no
          // stale copy for later requests.
          DeleteFile(file);
        }
        if (!FileExists(file)) age = 0;
      }
    }

    // The item carries the request's values plus the results and comes back with the completion,
    // so the requester sees them in its reply. "file" names the final cache file, not the one
    // being written.
    ComPtr<ISolvanItem> item = CopyItem(request.get());
    Put(item.get(), "url", Variant(url));
    if (!as_string) Put(item.get(), "file", Variant(file));
    Put(item.get(), "age", Variant(age));
    if (pass > 0) Put(item.get(), "error-pass", Variant(pass));

    if (age > 0) {
      DebugTraceFmt("ORVEL BASE : Returned from cache : copy is %d min old", {age});
      SendValues("orvel-base.response.download-ok", item.get(), caller, {{"from-cache", Variant("yes")}});
      return;
    }
    DebugTraceFmt("ORVEL BASE : Beginning download from \"%s\"", {AddressWithoutQuery(url)});
    std::shared_ptr<std::ostream> stream;
    if (as_string) {
      stream = std::make_shared<std::ostringstream>();
    } else {
      // A fresh name of its own: a reader of the cache name never sees a
      // half-written reply, and a failure deletes only this file.
      job.CacheFile = file;
      job.OwnFile = MakeUniqueFileName(CacheFolder(), "tmp");
      auto target = std::make_shared<std::ofstream>(job.OwnFile, std::ios::binary | std::ios::trunc);
      if (!*target) {
        // The job is not queued yet, so FailJob will not clean up for it.
        DeleteFile(job.OwnFile);
        throw std::runtime_error(Format("Unable to create \"%s\"", {job.OwnFile}));
      }
      stream = target;
    }
    // Any status is accepted, because OnDownloadDone judges service replies itself and reads the
    // error list in the body of a 400. The other kinds pass false.
    Queue(url, stream, timeout, item.get(), true, std::move(job));
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : Failed to download : %s", {e.what()});
    SendValues("orvel-base.response.download-failed", request.get(), caller, {{"reason", Variant(e.what())}});
  }
}

// Fetches an address the requester names, without the service list and without looking for a
// cached copy. The file lies in "generic" under a name of its own; after success it is left for
// the requester, until the next purge.
void TOrvelBase::StartGenericDownload(const ComPtr<ISolvanItem>& request, int32_t caller) {
  // Declared outside the try block so that the handler can delete a file made before the failure.
  std::string own_file;
  try {
    const std::string url = solvan::text::Trim(TextOf(request.get(), "url"));
    DebugTraceFmt("ORVEL BASE : Starting generic download : %s", {AddressWithoutQuery(url)});
    // CheckUrl answers 0 for an address that may be fetched; other codes go into the reason.
    if (const int code = CheckUrl(url); code != 0) throw std::runtime_error(Format("URL failed check : %d", {code}));
    const int timeout = VarToIntDef(ValueOf(request.get(), "timeout"), 5000);
    const bool as_string = VarToBoolDef(ValueOf(request.get(), "result-as-string"), false);
    std::shared_ptr<std::ostream> stream;
    if (as_string) {
      stream = std::make_shared<std::ostringstream>();
    } else {
      own_file = MakeUniqueFileName(CacheFolder("generic"), "tmp");
      auto target = std::make_shared<std::ofstream>(own_file, std::ios::binary | std::ios::trunc);
      if (!*target) throw std::runtime_error(Format("Unable to create \"%s\"", {own_file}));
      stream = target;
    }
    ComPtr<ISolvanItem> item = CopyItem(request.get());
    Put(item.get(), "is-generic", Variant(true));
    // Replaces a "file" value the request may have brought. It is empty when the reply is wanted
    // as text.
    Put(item.get(), "file", Variant(own_file));
    TJob job;
    job.Kind = TJobKind::kGeneric;
    job.Caller = caller;
    job.AsString = as_string;
    job.OwnFile = own_file;
    Queue(url, stream, timeout, item.get(), false, std::move(job));
  } catch (const std::exception& e) {
    if (!own_file.empty()) DeleteFile(own_file);
    DebugTraceFmt("ORVEL BASE : Generic download failed to start : %s", {e.what()});
    SendValues("orvel-base.response.generic-download-failed", request.get(), caller,
               {{"reason", Variant(e.what())}, {"file", Variant("")}});
  }
}

// The reply is kept in memory because OnDownloadDone searches it for a beacon address. Nobody
// waits for a stamp, so failures are traced and not reported.
void TOrvelBase::StartPageStamp(const std::string& space_id) {
  if (space_id.empty() || !Downloader) return;
  try {
    const std::string url = solvan::portal::PageStampUrl(space_id);
    ComPtr<ISolvanItem> item;
    OleCheck(System()->NewItem(item.put()));
    Put(item.get(), "url", Variant(url));
    DebugTraceFmt("ORVEL BASE : Starting page stamp : %s", {url});
    TJob job;
    job.Kind = TJobKind::kPageStamp;
    Queue(url, std::make_shared<std::ostringstream>(), kPageStampTimeoutMs, item.get(), false, std::move(job));
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : Page stamp call failed : %s", {e.what()});
  }
}

// The beacon address comes from the portal's reply: fetched only when it
// passes the check every requester's address passes.
void TOrvelBase::StartBeacon(const std::string& reply) {
  try {
    const std::string url = ExtractBeaconUrl(reply);
    DebugTraceFmt("ORVEL BASE : Extracted beacon URL : \"%s\"", {url});
    // A reply without a beacon address is normal and ends here.
    if (url.empty()) return;
    if (const int code = CheckUrl(url); code != 0) {
      DebugTraceFmt("ORVEL BASE : Beacon URL failed check : %d", {code});
      return;
    }
    ComPtr<ISolvanItem> item;
    OleCheck(System()->NewItem(item.put()));
    Put(item.get(), "url", Variant(url));
    TJob job;
    // The reply to a beacon is not examined, so a beacon cannot start another one.
    job.Kind = TJobKind::kBeacon;
    Queue(url, std::make_shared<std::ostringstream>(), kPageStampTimeoutMs, item.get(), false, std::move(job));
  } catch (const std::exception&) {
    // A beacon is best effort.
  }
}

// Finishes a transfer that brought a reply. Stamps, beacons and generic downloads are done
// quickly; a service reply is judged by its status: 200 is delivered, a 400 may lead to a new
// sign-in and another pass, and the rest fail with a reason.
void TOrvelBase::OnDownloadDone(ISolvanItem* item, int status, const std::shared_ptr<std::ostream>& stream) {
  const int32_t handle = VarToIntDef(ValueOf(item, ".download-handle"), 0);
  auto found = Jobs.find(handle);
  if (found == Jobs.end()) return;
  // The job is moved out and its entry erased first, because another pass adds new entries to Jobs
  // further down. The handle is also used up then, so a second callback for it would be ignored.
  TJob job = std::move(found->second);
  Jobs.erase(found);
  const std::string url = TextOf(item, "url");
  DebugTraceFmt("ORVEL BASE : Download done for \"%s\" : %d : %s",
                {TextOf(item, "service"), status, AddressWithoutQuery(url)});
  switch (job.Kind) {
    case TJobKind::kPageStamp:
      StartBeacon(BodyOf(stream));
      return;
    case TJobKind::kBeacon:
      return;
    case TJobKind::kGeneric: {
      // The file must be complete on disk before the requester is told about it.
      CloseStream(stream);
      if (job.AsString)
        SendValues("orvel-base.response.generic-download-ok", item, job.Caller, {{"result", Variant(BodyOf(stream))}});
      else
        SendValues("orvel-base.response.generic-download-ok", item, job.Caller, {});
      return;
    }
    case TJobKind::kService:
      break;
  }

  std::string reason;
  bool relogin = false;
  if (status == 400) {
    std::string body = BodyOf(stream);
    if (!job.AsString) {
      CloseStream(stream);
      // The reply went into the file, so the error list has to be read back from there, after
      // closing has written out the last part.
      std::ifstream in(job.OwnFile, std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ComPtr<TDictionary> errors = ReadPortalErrors(body);
    int32_t count = 0;
    OleCheck(errors->get_Count(&count));
    if (count > 0) {
      DebugTraceFmt("ORVEL BASE : Download failed : HTTP code %d : %s", {status, AddressWithoutQuery(url)});
      // Names are the error codes and values their descriptions. The descriptions are joined with
      // " : ", so two errors "a" and "b" give the reason "a : b".
      for (int32_t i = 0; i < count; ++i) {
        std::string code;
        OleCheck(errors->get_Names(i, &code));
        const std::string desc = TextOf(errors.get(), code);
        DebugTraceFmt("ORVEL BASE :    O Error %s : %s", {code, desc});
        reason += (i ? " : " : "") + desc;
      }
    } else {
      DebugTraceFmt("ORVEL BASE : Download failed : HTTP code %d : No O errors : %s",
                    {status, AddressWithoutQuery(url)});
      DebugTraceFmt("ORVEL BASE :  STREAM CONTENTS : %s", {body});
    }
    auto has = [&](const char* code) {
      VARIANT_BOOL exists = VARIANT_FALSE;
      OleCheck(errors->Exists(code, &exists));
      return exists != VARIANT_FALSE;
    };
    // Errors "5" or "3" alone, or "4" together with "1002", lead to a new sign-in. Passes 0 and 1
    // may do so and pass 2 may not, so one request is fetched at most three times.
    relogin = job.Pass < 2 && (has("5") || has("3") || (has("4") && has("1002")));
  }
  if (relogin) {
    try {
      DebugTrace("ORVEL BASE : Attempting to login again with saved token");
      // Throws when the portal refuses the token; the old download is then reported as failed
      // below, with the sign-in's error added to the reason.
      LoginWithToken(CurrentUser, CurrentToken);
      DebugTrace("ORVEL BASE : Login OK, starting original download again");
      CloseStream(stream);
      DeleteFile(job.OwnFile);
      // Starts again from the original request, not from the item, which already holds an address,
      // file and age. Age 0 asks for a fresh download.
      ComPtr<ISolvanItem> again = CopyItem(job.Request.get());
      Put(again.get(), "age", Variant(0));
      Put(again.get(), "error-pass", Variant(job.Pass + 1));
      StartServiceDownload(again, job.Caller, job.Pass + 1);
      // StartServiceDownload has queued the new pass or answered by itself, so a reply from here
      // would be a second one.
      return;
    } catch (const std::exception& e) {
      reason += (reason.empty() ? "" : " : ") + std::string(e.what());
    }
  }
  if (status == 200) {
    if (job.AsString) {
      SendValues("orvel-base.response.download-ok", item, job.Caller,
                 {{"from-cache", Variant("no")}, {"result", Variant(BodyOf(stream))}});
      return;
    }
    // Closed before the rename, so that the cache name never stands for a file with data still in
    // the buffer.
    CloseStream(stream);
    std::error_code ec;
    // Both names lie in the cache folder, so the rename replaces an existing copy in one step: a
    // reader finds the old file or the complete new one.
    std::filesystem::rename(job.OwnFile, job.CacheFile, ec);
    if (ec) {
      FailJob(job, item, Format("Unable to create \"%s\" : %s", {job.CacheFile, ec.message()}));
      return;
    }
    SendValues("orvel-base.response.download-ok", item, job.Caller, {{"from-cache", Variant("no")}});
    return;
  }
  // Without a text from the portal the status is the reason, as in "HTTP CODE 404".
  if (reason.empty()) reason = Format("HTTP CODE %d", {status});
  CloseStream(stream);
  FailJob(job, item, reason);
}

// Takes the transfers that brought no usable reply. As in OnDownloadDone, the job leaves Jobs
// before it is handled.
void TOrvelBase::OnDownloadFailed(ISolvanItem* item, const std::string& reason) {
  const int32_t handle = VarToIntDef(ValueOf(item, ".download-handle"), 0);
  auto found = Jobs.find(handle);
  if (found == Jobs.end()) return;
  TJob job = std::move(found->second);
  Jobs.erase(found);
  FailJob(job, item, reason);
}

// The common end of failed downloads: removes the partial file, then tells the requester if the
// kind has one. "file" is sent empty, since the path in the item leads to nothing usable.
void TOrvelBase::FailJob(TJob& job, ISolvanItem* item, const std::string& reason) {
  // Only the file this download made; a "file" the request brought is not ours.
  if (!job.OwnFile.empty()) DeleteFile(job.OwnFile);
  DebugTraceFmt("ORVEL BASE : Download failed : %s", {reason});
  switch (job.Kind) {
    case TJobKind::kPageStamp:
      DebugTrace("ORVEL BASE : Page stamp call failed");
      return;
    case TJobKind::kBeacon:
      DebugTrace("ORVEL BASE : Page stamp beacon call failed");
      return;
    case TJobKind::kGeneric:
      SendValues("orvel-base.response.generic-download-failed", item, job.Caller,
                 {{"reason", Variant(reason)}, {"file", Variant("")}});
      return;
    case TJobKind::kService:
      SendValues("orvel-base.response.download-failed", item, job.Caller,
                 {{"reason", Variant(reason)}, {"file", Variant("")}});
      return;
  }
}

// Once per process; a failed fetch is tried again at the next sign-in.
bool TOrvelBase::LoadServiceList() {
  int32_t count = 0;
  OleCheck(ServiceDirectory->get_Count(&count));
  // An entry from an earlier sign-in is enough, so signing in as another user does not fetch the
  // list again.
  if (count > 0) return true;
  DebugTrace("ORVEL BASE : Getting service list");
  const std::optional<std::string> reply = FetchServiceDirectory(kServiceListTimeoutMs);
  // LoginWithToken turns this into a failed sign-in.
  if (!reply) return false;
  ComPtr<ISolvanItemList> records;
  try {
    std::istringstream in(*reply);
    ParseFlatList(in, "Service", records);
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : %s", {e.what()});
  }
  // After a parse error records may be null; the records that are there are used, and no records
  // leave the directory empty, so the next sign-in fetches it again.
  int32_t records_count = 0;
  if (records) OleCheck(records->get_Count(&records_count));
  for (int32_t i = 0; i < records_count; ++i) {
    ComPtr<ISolvanItem> record;
    OleCheck(records->get_Items(i, record.put()));
    const std::string id = TextOf(record.get(), "id"), url = TextOf(record.get(), "url");
    if (id.empty() || url.empty()) continue;
    // Must come before GetServiceUrls, which reads the family's address from this directory.
    Put(ServiceDirectory.get(), id, Variant(url));
    try {
      // Fetched now so that the first download of the family does not have to wait for its list.
      // The result is kept in ServiceUrlLists, so it is not needed here.
      GetServiceUrls(id);
    } catch (const std::exception&) {
      // Listed again on first use.
    }
  }
  return true;
}

// Gives the calls and addresses of one family, from ServiceUrlLists or from the portal with a
// blocking fetch. A family other than "photo" gives null; a missing list address or a failed fetch
// throws. StartServiceDownload turns both into a failed reply.
ComPtr<ISolvanItem> TOrvelBase::GetServiceUrls(const std::string& family) {
  if (!solvan::text::SameText(family, "photo")) return nullptr;
  int32_t count = 0;
  OleCheck(ServiceUrlLists->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> list;
    OleCheck(ServiceUrlLists->get_Items(i, list.put()));
    if (TextOf(list.get(), "service-id") == family) return list;
  }
  DebugTraceFmt("ORVEL BASE : Getting service URLs for \"%s\"", {family});
  const std::string list_url = TextOf(ServiceDirectory.get(), family);
  if (list_url.empty()) throw std::runtime_error(Format("Service list URL for \"%s\" not available", {family}));
  const std::optional<std::string> reply = FetchToMemoryStream(list_url, kServiceListTimeoutMs);
  if (!reply) throw std::runtime_error(Format("Failed to download service list for \"%s\"", {family}));
  ComPtr<ISolvanItemList> records;
  try {
    std::istringstream in(*reply);
    ParseFlatList(in, "Service", records);
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : %s", {e.what()});
  }
  ComPtr<ISolvanItem> list;
  OleCheck(System()->NewItem(list.put()));
  Put(list.get(), "service-id", Variant(family));
  int32_t records_count = 0;
  if (records) OleCheck(records->get_Count(&records_count));
  for (int32_t i = 0; i < records_count; ++i) {
    ComPtr<ISolvanItem> record;
    OleCheck(records->get_Items(i, record.put()));
    const std::string id = TextOf(record.get(), "id");
    // The records of this list spell the field "Url", while those of the directory use "url".
    if (!id.empty()) Put(list.get(), id, Variant(TextOf(record.get(), "Url")));
  }
  // Only reached after a successful fetch, so a failed one is tried again at the next request for
  // the family.
  OleCheck(ServiceUrlLists->Add(list.get()));
  return list;
}

// The initializer runs when the library is loaded and registers the class by its ID, before anyone
// can ask for an object. The comma expression throws away AddClass's result and yields true, just
// to have a value to store.
const bool g_registered = (ComServerModule::Get().AddClass(CLSID_OrvelBase, "OrvelBase Object", "",
                                                           &ComCreateObject<TOrvelBase>, LIBID_OrvelBaseService),
                           true);

}  // namespace

SOLVAN_COM_SERVER_EXPORTS_WITH_TYPELIB("OrvelBaseService.tlb", OrvelBaseService)
