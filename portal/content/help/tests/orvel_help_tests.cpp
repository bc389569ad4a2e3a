// The information documents plug-in as the host launches it, on the
// headless screen engine with the default theme. The test plays the portal
// base service: it answers the plug-in's generic downloads itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/orvel_help.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/typelib/typelib.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/help/help_document.h"
#include "portal/service/web_api/web_api.h"
#include "testing/plugin_host.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::testing::PluginTestHost;
using Message = PluginTestHost::Message;
namespace help = solvan::portal::content::help;
namespace util = solvan::portal::content::util;

namespace {

// Serves both to load the plug-in and as the text expected in the registry, so it must match the
// class identifier in form as well as in value.
const char* const kHelpId = "{82AF0630-F572-4858-AF03-6708839DB44E}";
// The host value written in SetUp followed by the plug-in's services path; it has to change with
// either of them.
const char* const kServices = "http://portal.test/CE/hearthtv/V1/listInfoServices";
// Written out again instead of shared with the plug-in, so a change of the wording has to be made
// in both places.
const char* const kNetworkText =
    "We're sorry. Orvel! Hearth for TV was unable to fetch\nthe requested information from Orvel!\n\n"
    "Please check that your internet connection is active.\nIf so, please try your request again in a few minutes.";

std::string ServiceList() {
  std::string list = "<o:Services xmlns:o='urn:orvel' xmlns:pqm='urn:orvel:pqm'>";
  for (const char* id : {"listFAQ", "listTOS", "listIP", "listPolicy"})
    list += std::string("<o:Service pqm:id='") + id + "'><o:Url>http://docs.test/" + id + "</o:Url><o:Desc>About " +
            id + "</o:Desc></o:Service>";
  // An entry without a document address.
  list += "<o:Service pqm:id='listNoUrl'><o:Desc>Nothing</o:Desc></o:Service>";
  return list + "</o:Services>";
}

// Each paragraph has its purpose: VERSION alone is replaced, VERSION in a bul_list is not, both
// bullet depths occur, and the last one carries UTF-8 characters of two, three and four bytes.
const char* const kDocument =
    "<Doc><LegalDocument><p>Intro</p><p>VERSION</p><bul_list>Point</bul_list><subbul_list>Sub</subbul_list>"
    "<bul_list>VERSION</bul_list><p>Caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5</p></LegalDocument></Doc>";

// Plays the portal's side by hand. Launch starts the plug-in, Downloads tells what it asked for,
// and Answer or Fail replies under the same sequence number. Both drop the earlier messages before
// replying, so whatever Find, Downloads or Closed sees afterwards was sent in reaction to that
// reply.
class HelpTest : public ::testing::Test {
 protected:
  // Some tests also call this themselves to start over with a new host and a newly loaded plug-in.
  void SetUp() override {
    host_.reset();  // one host at a time: each takes over the process's loggers
    host_ = std::make_unique<PluginTestHost>("", true);
    // Has to stand before Launch, because the plug-in's first request begins with this address.
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString(std::string(solvan::portal::kPortalHostValue), "http://portal.test");
    host_->SetAppVersion("2.1.7.0");
    ASSERT_TRUE(host_->Load(kHelpId)) << ::testing::PrintToString(host_->MainLog());
    // Drops what was sent during loading, so that the tests count only what follows a launch.
    host_->ClearSent();
  }
  // "plugin.loaded" with a launch item, as the home menu launches it.
  void Launch(const std::string& mode) {
    // These are the two values _init reads: the mode chooses service and stamp, the caption
    // becomes the screen's subtitle.
    host_->Send("plugin.loaded", {{"launch-mode", Variant(mode)}, {"sub.caption", Variant("Terms")}});
  }
  // The generic downloads asked for since the last call: (url, sequence).
  std::vector<std::pair<std::string, std::string>> Downloads() {
    // Reading does not empty the host's list; ClearSent does. Two calls in a row therefore give
    // the same downloads, and the result is a copy that outlives the list.
    std::vector<std::pair<std::string, std::string>> out;
    for (const Message& m : host_->Sent())
      if (m.subject == "orvel-base.generic-download") out.emplace_back(m.Value("url"), m.Value("sequence"));
    return out;
  }
  // Returns the first match, or null. The pointer refers to an entry of the host's list, so use it
  // before the next ClearSent, Answer or Fail.
  const Message* Find(const std::string& subject) {
    for (const Message& m : host_->Sent())
      if (m.subject == subject) return &m;
    return nullptr;
  }
  // The sequence ties the reply to its request. It is read as text from the request and goes back
  // as a 32-bit number.
  void Answer(const std::string& sequence, const std::string& result) {
    host_->ClearSent();
    host_->Send("orvel-base.response.generic-download-ok",
                {{"sequence", Variant(static_cast<uint32_t>(std::stoul(sequence)))}, {"result", Variant(result)}});
  }
  // The counterpart of Answer: the same pairing by sequence, with no result to hand over.
  void Fail(const std::string& sequence) {
    host_->ClearSent();
    host_->Send("orvel-base.response.generic-download-failed",
                {{"sequence", Variant(static_cast<uint32_t>(std::stoul(sequence)))}});
  }
  // A screen that was never made gives a text no test expects, so the comparison fails readably
  // instead of using a null pointer.
  std::string Data(const char* key) {
    ComPtr<ISolvanScreen> screen = host_->MadeScreen("OrvelHelp");
    if (!screen) return "(no screen)";
    ComPtr<ISolvanItem> data;
    EXPECT_EQ(screen->get_Data(data.put()), S_OK);
    Variant v;
    EXPECT_EQ(data->get_Values(Variant(key), &v), S_OK);
    return solvan::oleauto::VariantToString(v);
  }
  std::string Page() {
    ComPtr<ISolvanScreen> screen = host_->MadeScreen("OrvelHelp");
    std::string page;
    EXPECT_EQ(util::get_control<ISolvanPages>(screen.get(), "root_pages")->get_Page(&page), S_OK);
    return page;
  }
  // Judged by the message sent, not by the life of the object, so it turns false again once the
  // sent messages are cleared.
  bool Closed() { return Find("plugin.close") != nullptr; }

  std::unique_ptr<PluginTestHost> host_;
};

TEST_F(HelpTest, ALaunchModeFetchesItsServiceAndShowsTheDocument) {
  Launch("listTOS");
  auto asked = Downloads();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, kServices);
  ASSERT_TRUE(Find("orvel-base.page-stamp"));
  EXPECT_EQ(Find("orvel-base.page-stamp")->Value("space-id"), "2015050081");
  EXPECT_EQ(Data("subtitle"), "Terms");
  // The list has only been asked for at this point: stamp and subtitle are already set, but the
  // page changes first in _load.
  EXPECT_EQ(Page(), "loading");

  Answer(asked[0].second, ServiceList());
  auto document = Downloads();
  // The request for the list is gone from the sent messages since Answer cleared them, so the one
  // left is for the document.
  ASSERT_EQ(document.size(), 1u);
  EXPECT_EQ(document[0].first, "http://docs.test/listTOS");
  // Set as soon as the entry is found, while the document itself is still awaited.
  EXPECT_EQ(Data("active-subtitle"), "About listTOS");

  Answer(document[0].second, kDocument);
  // Six paragraphs, each closed by two line feeds. The second became the version text, while the
  // fifth kept its word behind the bullet.
  EXPECT_EQ(Data("helpText"),
            "Intro\n\nVersion 2.1.7.0 Beta\n\n \xC2\xB7 Point\n\n   \xC2\xB7 Sub\n\n \xC2\xB7 VERSION\n\n"
            "Caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5\n\n");
  EXPECT_EQ(Page(), "help");
  EXPECT_FALSE(Closed());
}

TEST_F(HelpTest, WhatCannotBeFetchedOrFoundShowsNetworkProblemAndCloses) {
  struct Case {
    const char* what;
    const char* mode;
    bool list_fails;
  };
  // The mode with a quote would select the listTOS entry if it were pasted into the expression
  // between quotes. Compared as a value it equals no id, so it ends like any unknown mode.
  const Case cases[] = {
      {"the list fails", "listFAQ", true},
      {"a mode not listed", "listNone", false},
      {"a mode holding a quote", "x']|//o:Service[@pqm:id='listTOS", false},
      {"an entry without Url", "listNoUrl", false},
  };
  for (const Case& c : cases) {
    // Each case ends with the plug-in closed, so the next one needs a fresh host. For the first
    // case this repeats the setup the test framework has already done.
    SetUp();
    Launch(c.mode);
    auto asked = Downloads();
    ASSERT_EQ(asked.size(), 1u) << c.what;
    if (c.list_fails) Fail(asked[0].second);
    else Answer(asked[0].second, ServiceList());
    // No document may be requested once the list has failed or has no usable entry.
    EXPECT_TRUE(Downloads().empty()) << c.what;
    const Message* dialog = Find("dialogbox.show");
    ASSERT_TRUE(dialog) << c.what;
    EXPECT_EQ(dialog->Value("caption"), "Network Problem");
    EXPECT_EQ(dialog->Value("description"), kNetworkText);
    EXPECT_TRUE(Closed()) << c.what;
  }
}

TEST_F(HelpTest, AReplyThatIsNoXmlShowsInfoErrorAndThePluginStays) {
  Launch("listIP");
  // The element is never closed, so parsing raises inside find_service. The error is reported
  // under the plug-in's own caption and does not pass through _show_error_and_close, which is why
  // the plug-in stays open.
  Answer(Downloads()[0].second, "<o:Services><unclosed>");
  const Message* dialog = Find("dialogbox.show");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->Value("caption"), "Info Error");
  // Only the beginning is compared, since the rest of the text depends on the error raised.
  EXPECT_EQ(dialog->Value("description").rfind("ERROR: ", 0), 0u) << dialog->Value("description");
  EXPECT_FALSE(Closed());
  // A document without LegalDocument: an empty text, the page still shown.
  host_->ClearSent();
  // Launches the same object a second time, which works because the error above did not close it.
  Launch("listIP");
  Answer(Downloads()[0].second, ServiceList());
  // The first download in the list is now the document's, as the Answer before it cleared the
  // request for the service list.
  Answer(Downloads()[0].second, "<Doc><Other>x</Other></Doc>");
  EXPECT_EQ(Data("helpText"), "");
  EXPECT_EQ(Page(), "help");
}

TEST_F(HelpTest, BackOnTheLeftMenuAndTheKeyboardsCloseEndIt) {
  Launch("listPolicy");
  EXPECT_EQ(Find("orvel-base.page-stamp")->Value("space-id"), "2015050083");
  Answer(Downloads()[0].second, ServiceList());
  Answer(Downloads()[0].second, kDocument);
  host_->ClearSent();
  // BACK from anywhere but the left menu does nothing here.
  host_->Send("command", {{"command", Variant("BACK")}});
  // The message sent by hand does not come from the left menu, so the handler's from_control
  // condition is not met.
  EXPECT_FALSE(Closed());
  // The BACK below counts only when it comes from this menu, so the focus is checked first.
  EXPECT_EQ(host_->FocusedControl(), "left-hand-back-menu");
  host_->Command("BACK");
  EXPECT_TRUE(Closed());

  // The plug-in was closed above, so the second way of closing needs a new one.
  SetUp();
  Launch("");
  // An empty mode has no stamp of its own, yet the request is still sent, with an empty space-id.
  EXPECT_EQ(Find("orvel-base.page-stamp")->Value("space-id"), "");
  host_->ClearSent();
  host_->Send("osk.close");
  // Collected only for the failure text: what was sent instead of the close, and with which
  // description.
  std::vector<std::string> subjects;
  for (const Message& m : host_->Sent()) subjects.push_back(m.subject + ":" + m.Value("description"));
  EXPECT_TRUE(Closed()) << ::testing::PrintToString(subjects) << ::testing::PrintToString(host_->MainLog());
}

// The document's page holds the text itself: RIGHT on the left menu moves
// into it and LEFT at its edge back, while the menu's own edge says nothing.
TEST_F(HelpTest, TheArrowsMoveBetweenTheLeftMenuAndTheDocument) {
  Launch("listTOS");
  Answer(Downloads()[0].second, ServiceList());
  Answer(Downloads()[0].second, kDocument);
  // The moves below mean something only from this state, so the test stops here if the page or the
  // focus is different.
  ASSERT_EQ(Page(), "help");
  ASSERT_EQ(host_->FocusedControl(), "left-hand-back-menu");
  // Leaves only the messages RIGHT causes, so an older out-of-bounds cannot spoil the check below.
  host_->ClearSent();
  host_->Command("RIGHT");
  EXPECT_EQ(host_->FocusedControl(), "help-text");
  EXPECT_EQ(Find("control.menu.out-of-bounds"), nullptr);
  host_->Command("LEFT");
  EXPECT_EQ(host_->FocusedControl(), "left-hand-back-menu");
}

// The staged server's registration, undone and done again, and an object it
// makes answering IDispatch from the plug-in's own library.
TEST_F(HelpTest, TheObjectAnswersItsOwnInterfaceAndRegistersItsNames) {
  const std::string server = std::string(std::getenv("SOLVAN_STAGE_DIR")) + "/plugins/OrvelHelp/OrvelHelp.so";
  // RTLD_NOW resolves all symbols here, so a missing one fails this call with a readable text and
  // not a later one.
  void* library = ::dlopen(server.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Export = HRESULT (*)();
  auto registration = reinterpret_cast<Export>(::dlsym(library, "DllRegisterServer"));
  auto unregistration = reinterpret_cast<Export>(::dlsym(library, "DllUnregisterServer"));
  ASSERT_NE(registration, nullptr);
  ASSERT_NE(unregistration, nullptr);
  using solvan::registry::RegRoot;
  // An absent key or value reads as "(none)", which lets the same comparison serve for names that
  // must be gone and names that must be there.
  auto read = [](const std::string& key, const std::string& value = "") {
    return solvan::registry::RegistryReadString(RegRoot::ClassesRoot, key, value).value_or("(none)");
  };
  const std::string cls = std::string("CLSID\\") + kHelpId;
  const std::pair<std::string, std::string> names[] = {
      {cls, ""},
      {"OrvelHelp.OrvelHelpPlugin.1\\CLSID", ""},
      {"OrvelHelp.OrvelHelpPlugin\\CLSID", ""},
      {std::string("AppID\\") + kHelpId, ""},
  };
  // Unregistering first makes sure that the values read further down were written by the
  // registration in this test and not left over from an earlier one.
  ASSERT_EQ(unregistration(), S_OK);
  for (const auto& [key, value] : names) EXPECT_EQ(read(key, value), "(none)") << key;
  ComPtr<ITypeLib> lib;
  // The type library has to go as well, not only the names of the class.
  EXPECT_FALSE(SUCCEEDED(LoadRegTypeLib(LIBID_OrvelHelpLib, 1, 0, 0, lib.put())));

  ASSERT_EQ(registration(), S_OK);
  EXPECT_EQ(read(cls), "OrvelHelpPlugin Class");
  EXPECT_EQ(read(cls + "\\ProgID"), "OrvelHelp.OrvelHelpPlugin.1");
  EXPECT_EQ(read(cls + "\\VersionIndependentProgID"), "OrvelHelp.OrvelHelpPlugin");
  EXPECT_EQ(read(cls, "AppID"), kHelpId);
  EXPECT_EQ(read(std::string("AppID\\") + kHelpId), "OrvelHelp");
  EXPECT_EQ(read("OrvelHelp.OrvelHelpPlugin\\CLSID"), kHelpId);
  EXPECT_EQ(read("OrvelHelp.OrvelHelpPlugin\\CurVer"), "OrvelHelp.OrvelHelpPlugin.1");
  EXPECT_EQ(read("OrvelHelp.OrvelHelpPlugin.1\\CLSID"), kHelpId);
  EXPECT_EQ(read(cls + "\\TypeLib"), "{AC749581-23AE-4DB2-881F-190D9CC12157}");

  // Comes after the registration, because creating an object by class identifier needs the class
  // registered.
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvelHelpPlugin, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIID,
                             reinterpret_cast<void**>(dispatch.put())),
            S_OK);
  ComPtr<IOrvelHelpPlugin> own;
  EXPECT_EQ(dispatch->QueryInterface(IOrvelHelpPlugin::kIID, own.put_void()), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, info.put()), S_OK);
  const solvan::typelib::TypeAttr* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The description behind IDispatch must be that of the plug-in's own interface, not of a general
  // one such as ISolvanPlugin.
  EXPECT_EQ(attr->guid, IOrvelHelpPlugin::kIID);
  ComPtr<ITypeLib> containing;
  ASSERT_EQ(info->GetContainingTypeLib(containing.put()), S_OK);
  std::string name;
  EXPECT_EQ(containing->GetName(&name), S_OK);
  EXPECT_EQ(name, "OrvelHelpLib");
}

// Calls the readers directly, without a host or a screen, so a failure here lies in the reading
// and not in the plug-in's message handling.
TEST(HelpDocument, ServiceEntriesAreFoundByValue) {
  std::string url, description;
  EXPECT_TRUE(help::find_service(ServiceList(), "listFAQ", url, description));
  EXPECT_EQ(url, "http://docs.test/listFAQ");
  EXPECT_EQ(description, "About listFAQ");
  // The modes are an empty one, one in the wrong case, an entry without Url, and two that hold
  // pieces of an expression. All must simply find nothing, without raising.
  for (const char* mode : {"", "listfaq", "listNoUrl", "' or '1'='1", "x']|//*['"})
    EXPECT_FALSE(help::find_service(ServiceList(), mode, url, description)) << mode;
  EXPECT_EQ(help::page_stamp("listFAQ"), "2015050080");
  EXPECT_EQ(help::page_stamp("listIP"), "2015050082");
  // The stamps are compared by case too, as the service ids are.
  EXPECT_EQ(help::page_stamp("LISTFAQ"), "");
}

}  // namespace
