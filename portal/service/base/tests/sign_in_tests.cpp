// Portal sign-in in the plug-in test host: the base service against a
// loopback portal over https (token calls), on the default theme's screen
// "OrvelBase" and the headless screen engine, with the test's own record as
// the requester and the real global-properties store. Screen actions are
// pressed on their buttons as the remote presses them; typing goes through
// the keyboard control, which reports it as typed keys do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "interfaces/global_properties.h"
#include "interfaces/menu.h"
#include "interfaces/menu_keyboard.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "platform/com/com_runtime.h"
#include "platform/dataprotect/data_protect.h"
#include "platform/registry/registry.h"
#include "portal/service/web_api/web_api.h"
#include "portal/testing/loopback_portal.h"
#include "testing/plugin_host.h"
#include "testing/screen_probe.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::testing::PluginTestHost;

namespace {

// Signs users in, switches, adds and removes them through the service's screen, and compares the
// replies, events, feeds, stored tokens and portal requests that result. Start fills the registry,
// the token store and the portal's replies, loads the service and sets its start-up messages
// apart. A test then sets the portal's next replies, sends a request, walks the screen with Press,
// Choose and Type, and reads Replies and StoredTokens. Sent messages pile up until ClearSent, so a
// test clears them where its count begins. Traces ends the stderr capture that Start opens and has
// to run before the next Start.
constexpr const char* kBaseService = "{164DF71C-B2AF-4F66-8A80-99D351422A70}";
constexpr const char* kTokens = "orvel-base.login-tokens";
// The reply's first line is a code, "0" for success with the token on the second line: "0\ntokNew"
// yields tokNew. The tests use "1" for a refusal.
constexpr const char* kGetToken = "/config/pwtoken_get";
constexpr const char* kTokenLogin = "/config/pwtoken_login";
// Compared as a whole with the screen's "confirm-remove-message", so wording and spacing must
// match the service's text exactly.
constexpr const char* kWarning =
    "If you do, you will no longer have access to your personalized information from this application. You can "
    "still access your Orvel! account using your Internet browser.";

using Pairs = std::vector<std::pair<std::string, std::string>>;

TFixture Body(const std::string& body) {
  TFixture f;
  f.Body = body;
  f.ContentType = "text/plain";
  return f;
}

class SignIn : public ::testing::Test {
 protected:
  // The portal speaks https with a certificate from its own authority. The variable has to be set
  // before Start, because the service already contacts the portal while it loads.
  void SetUp() override { setenv("SOLVAN_TEST_CA_FILE", portal_.CaFile().c_str(), 1); }
  void TearDown() override {
    Traces();  // a case that read no traces still ends the capture
    // The held screen came from the host, so it is let go first; the loops over cases keep the
    // same order.
    screen_ = nullptr;
    host_.reset();
    unsetenv("SOLVAN_TEST_CA_FILE");
  }

  // The service started with these saved tokens (stored protected), its
  // start-up token login answered `startup_login`; offline: the portal
  // refuses connections.
  void Start(const Pairs& saved, const std::string& startup_login = "0", bool offline = false) {
    // All that the service reads at start-up has to be in place before Load: the portal address,
    // the debug switch, the saved tokens and the portal's replies.
    host_ = std::make_unique<PluginTestHost>("", true);
    solvan::com::RegisterInprocServer(CLSID_GlobalProperties, GLOBAL_PROPERTIES_SERVER, "GlobalProperties Object");
    auto key = solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine,
                                                solvan::files::kInstallKeyPath);
    const int port = offline ? TLoopbackPortal::RefusedPort() : portal_.Port();
    key.SetString(std::string(solvan::portal::kPortalHostValue), "localhost:" + std::to_string(port));
    key.SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));  // the service's traces
    // Needs the registration above, which lets the class be created. The test writes and reads the
    // tokens through this object, in the store the service uses.
    OleCheck(CoCreateInstance(CLSID_GlobalProperties, nullptr, CLSCTX_INPROC_SERVER, ISolvanGlobalProperties::kIID,
                              reinterpret_cast<void**>(store_.put())));
    // The store's file is the process's: what an earlier case left goes.
    OleCheck(store_->DeleteProperty(kTokens));
    // The order of the pairs matters: the pickers list the IDs in the order in which they were
    // saved.
    for (const auto& [id, token] : saved) OleCheck(store_->SetValue(kTokens, id, solvan::dataprotect::Protect(token)));
    portal_.Set("/ws/misc/V1/getLatest", Body("<Product/>"));
    portal_.Set("/rate/rate-256k.html", Body(std::string(1024, 'x')));
    // Answers the token login that the service makes by itself during Load when one token is
    // saved. After Load the reply goes back to success, so a test that needs a later refusal sets
    // it again.
    portal_.Set(kTokenLogin, Body(startup_login));
    portal_.Set("/listServices", Body("<Services/>"));  // every token sign-in lists the services
    ::testing::internal::CaptureStderr();
    capturing_ = true;
    ASSERT_TRUE(host_->Load(kBaseService));
    portal_.Set(kTokenLogin, Body("0"));
    // The start-up messages are kept aside and then cleared, so Replies in a test begins with the
    // test's own request.
    startup_replies_ = Replies();
    host_->ClearSent();
  }
  // The traces since Start (ends the capture).
  std::string Traces() {
    // A capture can be read once, hence the flag. The text is kept in traces_, so later calls,
    // such as the one in TearDown, return the same traces without touching the capture.
    if (capturing_) traces_ += ::testing::internal::GetCapturedStderr();
    capturing_ = false;
    return traces_;
  }

  void Login(solvan::kit::MessageValues values = {}) { host_->Send("orvel-base.login", values, true); }

  // ---- What the service sent ----
  std::vector<const PluginTestHost::Message*> SentAs(const std::string& subject) const {
    // The pointers lead into the host's record of sent messages, so they are to be used before the
    // next ClearSent.
    std::vector<const PluginTestHost::Message*> out;
    for (const PluginTestHost::Message& m : host_->Sent())
      if (m.subject == subject) out.push_back(&m);
    return out;
  }
  // "user@target" of each login-ok, "reason@target" of each login-failed,
  // "user" of each user-changed event and "oid" of each feed, in order.
  std::string Replies() const {
    // Builds one string so that a single comparison checks content, receivers and order. A user
    // picking user-b gives "ok user-b@test;changed 'user-b'@0;feed 'user-b';", where @test is the
    // requester and @0 everyone. Messages with other subjects are left out, so an empty result
    // does not mean that nothing was sent.
    std::string out;
    for (const PluginTestHost::Message& m : host_->Sent()) {
      const std::string to = "@" + std::string(m.target == host_->TestHandle() ? "test" : std::to_string(m.target));
      if (m.subject == "orvel-base.response.login-ok") out += "ok " + m.Value("user") + to + ";";
      if (m.subject == "orvel-base.response.login-failed") out += "failed '" + m.Value("reason") + "'" + to + ";";
      if (m.subject == "orvel-base.response.login-started") out += "started" + to + ";";
      if (m.subject == "orvel-base.event.user-changed") out += "changed '" + m.Value("user") + "'" + to + ";";
      if (m.subject == "datafeed.publish" && m.Value("data-subject") == "orvel-base.user-changed")
        out += "feed '" + m.Value("oid") + "';";
    }
    return out;
  }

  // ---- The sign-in screen ----
  ISolvanScreen* Screen() {
    // Keeps the last focused screen when none has the focus now, so its data and controls can
    // still be read.
    if (ComPtr<ISolvanScreen> focused = host_->FocusedScreen()) screen_ = focused;
    return screen_.get();
  }
  bool ScreenShown() {
    // Asks the host afresh instead of calling Screen(), which would still hand out a screen that
    // has closed. Another screen may have the focus, so a control that "OrvelBase" alone has
    // decides.
    ComPtr<ISolvanScreen> focused = host_->FocusedScreen();
    if (!focused) return false;
    ComPtr<ISolvanControl> pages;
    OleCheck(focused->get_Controls("linked-yes-no", pages.put()));
    return pages != nullptr;  // a control of "OrvelBase" alone
  }
  template <class I>
  ComPtr<I> Control(const std::string& name) {
    return solvan::testing::ScreenControl<I>(Screen(), name);
  }
  std::string Data(const std::string& name) { return solvan::testing::ScreenDataText(Screen(), name); }
  std::string Page() { return solvan::testing::ShownPage(Screen()); }
  // The label shows what the keyboard control holds: an ID in plain text, a password as one star
  // for each character.
  std::string Typed() {
    std::string caption;
    OleCheck(Control<ISolvanLabel>("text")->get_Caption(&caption));
    return caption;
  }
  bool ActionVisible(const std::string& action) { return solvan::testing::ScreenActionVisible(Screen(), action); }
  std::string ActionState(const std::string& action) {
    std::string state;
    OleCheck(Screen()->get_ActionState(action, &state));
    return state;
  }
  // The captions come in menu order, so comparing them checks the order of the IDs as well.
  std::vector<std::string> Captions(const std::string& menu_name) {
    ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>(menu_name);
    std::vector<std::string> out;
    int32_t count = 0;
    OleCheck(menu->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu->get_Items(i, item.put()));
      Variant caption;
      OleCheck(item->GetValueDef("caption", Variant(""), &caption));
      out.push_back(VariantToString(caption));
    }
    return out;
  }
  // OK on the button of the action in that button row, as the remote presses it.
  void Press(const std::string& row, const std::string& action) {
    ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>(row);
    ASSERT_TRUE(menu) << row;
    // SELECT goes to the focused control, so the row gets the focus first, and Deliver lets the
    // pending focus messages take effect.
    OleCheck(menu.As<ISolvanControl>()->SetFocus());
    host_->Deliver();
    int32_t count = 0;
    OleCheck(menu->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ISolvanItem> item;
      OleCheck(menu->get_Items(i, item.put()));
      Variant name;
      OleCheck(item->GetValueDef(".action", Variant(""), &name));
      // Buttons are found by their action and not by caption or position, so a theme may reorder
      // or rename them.
      if (VariantToString(name) != action) continue;
      OleCheck(menu->put_SelectedIndex(i));
      host_->Command("SELECT");
      // Leaves at once, since the press can change the page or close the screen, and the menu's
      // items with it.
      return;
    }
    // An action missing from the row fails the test, so each Press also checks that the button is
    // offered.
    FAIL() << action << " is not offered in " << row;
  }
  // OK on the item with that caption.
  void Choose(const std::string& menu_name, const std::string& caption) {
    // The index in this list is the item's index in the menu. With equal captions the first one is
    // chosen.
    const std::vector<std::string> captions = Captions(menu_name);
    for (size_t i = 0; i < captions.size(); ++i) {
      if (captions[i] != caption) continue;
      ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>(menu_name);
      OleCheck(menu.As<ISolvanControl>()->SetFocus());
      OleCheck(menu->put_SelectedIndex(static_cast<int32_t>(i)));
      host_->Command("SELECT");
      return;
    }
    FAIL() << caption << " is not in " << menu_name;
  }
  void Type(const std::string& text) {
    // Sets the whole text in one step. Deliver then lets the screen take in the keyboard's report,
    // so that the caption and a following button see the new text.
    OleCheck(Control<ISolvanKeyboard>("keyboard")->put_Text(text));
    host_->Deliver();
  }
  // From the page "before-add-user" to the password typed.
  void EnterIdAndPassword(const std::string& id, const std::string& password) {
    // One keyboard serves both entries: "enter-pwd" takes over the ID and turns the keyboard to
    // the password. The caller still has to press "sign-in".
    Press("before-add-user-menu", "before-add-user-continue");
    Type(id);
    Press("keyboard-menu", "enter-pwd");
    Type(password);
  }

  // ---- The store ----
  Pairs Stored() {
    ComPtr<ISolvanItem> values;
    OleCheck(store_->GetValues(kTokens, values.put()));
    Pairs out;
    int32_t count = 0;
    OleCheck(values->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      Variant value;
      OleCheck(values->get_Names(i, &name));
      OleCheck(values->get_Values(Variant(i), &value));
      out.emplace_back(name, VariantToString(value));
    }
    return out;
  }
  // The stored tokens, decrypted.
  Pairs StoredTokens() {
    Pairs out = Stored();
    for (auto& [id, value] : out) {
      // rfind with position 0 tests the beginning alone. A token stored in plain text fails here,
      // even if its ID and value are otherwise right.
      EXPECT_EQ(value.rfind("SP1:", 0), 0U) << id << " is stored in the protected form";
      // A value that can't be decrypted turns into a text that equals none of the tests' tokens,
      // so the comparison fails and shows it.
      value = solvan::dataprotect::Unprotect(value).value_or("<not a token>");
    }
    return out;
  }
  // Searches the query for a part, so a longer token with the same beginning matches too: "tokB"
  // is found in "token=tokB2".
  bool TokenLoginWith(const std::string& token) const {
    for (const auto& r : portal_.Log())
      if (r.Path == kTokenLogin && r.Query.find("token=" + token) != std::string::npos) return true;
    return false;
  }

  // Serves https, unlike the portal in the base tests. Declared first, it is destroyed last and
  // outlives the service that talks to it.
  TLoopbackPortal portal_{true};
  std::unique_ptr<PluginTestHost> host_;
  ComPtr<ISolvanGlobalProperties> store_;
  ComPtr<ISolvanScreen> screen_;
  std::string traces_;
  bool capturing_ = false;
  std::string startup_replies_;  // what the start-up sent, as Replies() writes it
};

// ---- The login request ----------------------------------------------------

TEST_F(SignIn, LoginRequests) {
  // What decides is whether somebody is signed in and how many tokens are saved. A signed-in user
  // is confirmed at once, without "login-started". One saved token is tried without a screen, and
  // if refused leads to password entry with its ID filled in. With two saved IDs the start-up
  // signs nobody in and the request shows the picker.
  const struct {
    const char* name;
    Pairs saved;
    const char* startup_login;  // the token call's reply at start
    const char* login;          // and at the request
    bool switching;
    bool offline;
    const char* startup;        // what the start-up sent
    const char* replies;
    const char* page;           // "" : no screen
    const char* typed;          // the "text" caption on the screen
    std::vector<std::string> linked;
  } cases[] = {
      {"signed in", {{"user-a", "tokA"}}, "0", "0", false, false, "ok user-a@0;changed 'user-a'@0;feed 'user-a';",
       "ok user-a@test;", "", "", {}},
      {"switch with nobody signed in", {}, "0", "0", true, false, "", "started@test;", "before-add-user", "", {}},
      {"one saved token", {{"user-a", "tokA"}}, "1", "0", false, false, "",
       "started@test;ok user-a@test;changed 'user-a'@0;feed 'user-a';", "", "", {}},
      {"one saved token refused", {{"user-a", "tokA"}}, "1", "1", false, false, "", "started@test;",
       "before-add-user", "user-a", {}},
      {"no saved token", {}, "0", "0", false, false, "", "started@test;", "before-add-user", "", {}},
      {"two saved IDs", {{"user-b", "tokB"}, {"user-a", "tokA"}}, "0", "0", false, false, "", "started@test;",
       "pick-user", "", {"user-b", "user-a"}},
      {"offline", {{"user-a", "tokA"}}, "0", "0", false, true, "", "failed 'Application is offline'@test;", "", "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.saved, c.startup_login, c.offline);
    // Start has put the token login back to success, so the reply for the request is set here.
    // "one saved token" needs both: refused at start, which leaves nobody signed in, and accepted
    // now.
    portal_.Set(kTokenLogin, Body(c.login));
    // Drops the start-up's own token login, which used the same tokA and would otherwise be taken
    // for one caused by the request.
    portal_.ClearLog();
    // Offline only four subjects reach the service from everyone.
    if (c.switching)
      host_->Send("orvel-base.login", {{"switch", Variant(true)}}, !c.offline);
    else
      host_->Send("orvel-base.login", {}, !c.offline);
    EXPECT_EQ(startup_replies_, c.startup);
    EXPECT_EQ(Replies(), c.replies);
    // The expectation hangs on the row's name: the rows that begin with "one saved token" must
    // send the token to the portal. The row "signed in" must not, as the service answers from what
    // it already knows. Renaming a row changes what is expected.
    EXPECT_EQ(TokenLoginWith("tokA"), std::string(c.name).rfind("one saved token", 0) == 0);
    EXPECT_EQ(ScreenShown(), *c.page != '\0');
    if (*c.page) {
      EXPECT_EQ(Page(), c.page);
      EXPECT_EQ(Typed(), c.typed);
      EXPECT_EQ(Data("subtitle"), "Sign into Orvel!");
      // The screen carries the requester's handle, which is where the later login-ok or
      // login-failed is addressed.
      EXPECT_EQ(Data("caller"), std::to_string(host_->TestHandle()));
    }
    if (std::string(c.page) == "before-add-user") {
      EXPECT_EQ(Data("title"), "Select Continue to enter your Orvel! ID");
      EXPECT_EQ(Data("entering-pwd"), "False");
      // The actions of the keyboard row are already set for typing an ID while the page before it
      // shows.
      for (const char* shown : {"enter-pwd", "no-oid", "cancel-oid"}) EXPECT_TRUE(ActionVisible(shown)) << shown;
      for (const char* hidden : {"forgot-pwd", "sign-in"}) EXPECT_FALSE(ActionVisible(hidden)) << hidden;
      EXPECT_EQ(host_->FocusedControl(), "before-add-user-menu");
    }
    if (std::string(c.page) == "pick-user") {
      EXPECT_EQ(Data("title"), "Choose a user from the list below");
      // The IDs appear in the order saved, user-b before user-a, so they are not sorted. The
      // removal list is filled together with the sign-in list.
      EXPECT_EQ(Captions("linked"), c.linked);
      EXPECT_EQ(Captions("remove-linked"), c.linked);
    }
    // Ends this case's capture, because GoogleTest allows one stderr capture at a time and the
    // next Start opens another. traces_ is then emptied, since Traces appends to it.
    Traces();
    traces_.clear();
    screen_ = nullptr;
    host_.reset();
  }
}

// ---- The screen walked by its buttons ----------------------------------------

TEST_F(SignIn, ANewIdThroughKeyboardPasswordAndLink) {
  // Both rows sign the user in and send the same messages; the answer to the last question decides
  // just whether the token is stored.
  const struct {
    const char* name;
    const char* answer;  // on the page "confirm-link"
    const char* replies;
    Pairs stored;
  } cases[] = {
      {"remembered", "link-yes", "ok user-new@test;changed 'user-new'@0;feed 'user-new';", {{"user-new", "tokNew"}}},
      {"not remembered", "cancel", "ok user-new@test;changed 'user-new'@0;feed 'user-new';", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({});
    portal_.Set(kGetToken, Body("0\ntokNew"));
    Login();
    // Drops the "login-started" that the request has already caused, so that Replies shows the
    // outcome alone.
    host_->ClearSent();
    Press("before-add-user-menu", "before-add-user-continue");
    EXPECT_EQ(Page(), "keyboard");
    EXPECT_EQ(Data("title"), "Enter your Orvel! ID");
    EXPECT_EQ(host_->FocusedControl(), "keyboard");
    EXPECT_FALSE(ActionVisible("sign-in"));

    Press("keyboard-menu", "enter-pwd");  // nothing typed: nothing happens
    EXPECT_EQ(Data("title"), "Enter your Orvel! ID");
    EXPECT_EQ(Data("entering-pwd"), "False");
    Type("user-new");
    EXPECT_EQ(Typed(), "user-new");
    Press("keyboard-menu", "enter-pwd");
    // Moving on to the password stores the typed ID in the screen's data, because the keyboard's
    // text is then needed for the password.
    EXPECT_EQ(Data("user"), "user-new");
    EXPECT_EQ(Data("entering-pwd"), "True");
    EXPECT_EQ(Data("title"), "Enter your Orvel! password");
    EXPECT_EQ(Typed(), "");
    // The row changes with the kind of entry: "sign-in" and "forgot-pwd" replace "enter-pwd" and
    // "no-oid", while "cancel-oid" stays in both.
    for (const char* shown : {"sign-in", "forgot-pwd", "cancel-oid"}) EXPECT_TRUE(ActionVisible(shown)) << shown;
    for (const char* hidden : {"enter-pwd", "no-oid"}) EXPECT_FALSE(ActionVisible(hidden)) << hidden;
    EXPECT_EQ(host_->FocusedControl(), "keyboard");
    Type("abcde");
    EXPECT_EQ(Typed(), "*****");

    Press("keyboard-menu", "sign-in");
    EXPECT_EQ(Page(), "confirm-link");
    EXPECT_EQ(Data("title"), "Remember Orvel! ID?");
    // The "cancel" action is shared between pages, and its state tells the service what it means
    // here. With "link-no" it declines to remember the ID and still ends in login-ok, where on the
    // failure page it gives up the sign-in.
    EXPECT_EQ(ActionState("cancel"), "link-no");
    EXPECT_EQ(host_->FocusedControl(), "linked-yes-no");
    // The portal has accepted the password and the token by now, but the requester hears nothing
    // until the question about remembering is answered.
    EXPECT_EQ(Replies(), "") << "no answer before the user's";
    bool asked = false;
    for (const auto& r : portal_.Log())
      asked = asked || (r.Path == kGetToken && r.Query.find("login=user-new&passwd=abcde") != std::string::npos);
    EXPECT_TRUE(asked);
    // Shows the second step: the token from the second line of the first reply, tokNew, is itself
    // used to log in.
    EXPECT_TRUE(TokenLoginWith("tokNew"));

    Press("linked-yes-no", c.answer);
    EXPECT_EQ(Replies(), c.replies);
    EXPECT_EQ(StoredTokens(), c.stored);
    EXPECT_FALSE(ScreenShown());
    Traces();
    traces_.clear();
    screen_ = nullptr;
    host_.reset();
  }
}

TEST_F(SignIn, ARefusedPasswordShowsTheFailurePageAndTriesAgain) {
  Start({});
  portal_.Set(kGetToken, Body("1"));
  Login();
  host_->ClearSent();
  EnterIdAndPassword("user-x", "wrong");
  Press("keyboard-menu", "sign-in");
  EXPECT_EQ(Page(), "sign-in-failed");
  EXPECT_EQ(Data("title"), "Sign in failed");
  // A refused password does not end the request. The user may try again, so login-failed is left
  // to the cancel buttons.
  EXPECT_EQ(Replies(), "");
  // Ends the capture in the middle of the test; what the service traces after this point is not
  // collected.
  EXPECT_NE(Traces().find("ORVEL BASE : Failed to get token for user-x"), std::string::npos) << traces_;

  Press("sign-in-failed-menu", "try-sign-in-again");
  EXPECT_EQ(Page(), "before-add-user");
  // The ID survives the failure while the entry goes back from password to ID, so that a mistyped
  // ID can be corrected as well.
  EXPECT_EQ(Typed(), "user-x");
  EXPECT_EQ(Data("entering-pwd"), "False");
  EXPECT_FALSE(ActionVisible("sign-in"));
  Press("before-add-user-menu", "before-add-user-continue");
  Press("keyboard-menu", "enter-pwd");  // the ID is typed already
  EXPECT_EQ(Data("user"), "user-x");
  // Replaces the refusal before the second attempt, so the same ID now gets a token. As it is not
  // a saved one, the question about remembering follows.
  portal_.Set(kGetToken, Body("0\ntokX"));
  Type("right");
  Press("keyboard-menu", "sign-in");
  EXPECT_EQ(Page(), "confirm-link");
}

// Every way out without signing in: the reasons, and no reply at all while
// switching users (here the add-user flow, which always switches).
TEST_F(SignIn, CancelReasons) {
  // The reason on the failure page ends in a space, 'Canceled ', and the other two do not. The
  // comparison is exact, so the difference has to be kept.
  const struct {
    const char* name;
    bool add_user;
    const char* page;  // where the cancel is pressed
    const char* row;
    const char* action;
    const char* replies;
  } cases[] = {
      {"cancel", false, "sign-in-failed", "sign-in-failed-menu", "cancel", "failed 'Canceled '@test;"},
      {"cancel on the ID", false, "keyboard", "keyboard-menu", "cancel-oid", "failed 'Canceled'@test;"},
      {"cancel before starting", false, "before-add-user", "before-add-user-menu", "before-add-user-cancel",
       "failed 'Canceled'@test;"},
      {"switching: cancel", true, "sign-in-failed", "sign-in-failed-menu", "cancel", ""},
      {"switching: cancel on the ID", true, "keyboard", "keyboard-menu", "cancel-oid", ""},
      {"switching: cancel before starting", true, "before-add-user", "before-add-user-menu",
       "before-add-user-cancel", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({});
    portal_.Set(kGetToken, Body("1"));
    if (c.add_user)
      host_->Send("orvel-base.add-user", {}, true);
    else
      Login();
    // For a plain login this removes "login-started", so the rows that switch and those that do
    // not can be compared by the cancel's own messages.
    host_->ClearSent();
    // The request lands on "before-add-user", and Continue leads to the keyboard. The failure page
    // takes a typed password as well, which the portal refuses with the "1" set above.
    if (std::string(c.page) != "before-add-user") {
      Press("before-add-user-menu", "before-add-user-continue");
      if (std::string(c.page) == "sign-in-failed") {
        EnterIdAndPassword("user-x", "wrong");
        Press("keyboard-menu", "sign-in");
      }
    }
    // Stops the test when the walk ended elsewhere, since pressing the button on a wrong page
    // would give a misleading result.
    ASSERT_EQ(Page(), c.page);
    Press(c.row, c.action);
    EXPECT_EQ(Replies(), c.replies);
    EXPECT_FALSE(ScreenShown());
    Traces();
    traces_.clear();
    screen_ = nullptr;
    host_.reset();
  }
}

// A saved ID typed again: its token is stored only when the portal gave a
// new one; the ID counts as the signed-in user whatever its case.
TEST_F(SignIn, AKnownIdTypedAgain) {
  // Start saves tokB for user-b. The first row gets the same token back and must leave the store
  // alone; the second gets tokB2 for USER-B and must replace the value under the one existing ID.
  const struct {
    const char* name;
    const char* typed;
    const char* new_token;
    bool rewritten;
  } cases[] = {
      {"unchanged token", "user-b", "tokB", false},
      {"new token, other case", "USER-B", "tokB2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({{"user-b", "tokB"}});  // signed in as "user-b" at start
    const Pairs before = Stored();
    portal_.Set(kGetToken, Body(std::string("0\n") + c.new_token));
    // Without "switch" the signed-in user would be confirmed at once and no screen would show.
    // With it even a single saved ID brings up the picker.
    Login({{"switch", Variant(true)}});
    ASSERT_EQ(Page(), "pick-user");
    Press("pick-user-menu", "new-user");
    EXPECT_EQ(Page(), "before-add-user");
    EXPECT_EQ(Data("title"), "Select Continue to enter your Orvel! ID");
    EnterIdAndPassword(c.typed, "pw");
    Press("keyboard-menu", "sign-in");
    // The reply repeats the ID as typed, so the second row expects "ok USER-B@test;". No change
    // event or feed follows, because it is the same user, and no question about remembering comes,
    // because the ID is saved already.
    EXPECT_EQ(Replies(), std::string("ok ") + c.typed + "@test;") << "no user change";
    EXPECT_FALSE(ScreenShown());
    if (c.rewritten) {
      const Pairs tokens = StoredTokens();
      // Compares the number of entries and the token but leaves open in which case the ID is
      // stored.
      ASSERT_EQ(tokens.size(), 1U) << "one ID, whatever its case";
      EXPECT_EQ(tokens[0].second, c.new_token);
    } else {
      EXPECT_EQ(Stored(), before) << "nothing written";
    }
    host_->ClearSent();
    Login();
    // Holds for both rows: after USER-B was typed, the service still names the signed-in user
    // user-b, as at start-up.
    EXPECT_EQ(Replies(), "ok user-b@test;");
    Traces();
    traces_.clear();
    screen_ = nullptr;
    host_.reset();
  }
}

TEST_F(SignIn, PickingASavedUser) {
  // With two saved tokens the start-up signs nobody in, so the pick below is a real change of user
  // and brings the event and the feed.
  Start({{"user-a", "tokA"}, {"user-b", "tokB"}});
  Login();
  host_->ClearSent();
  portal_.ClearLog();
  Choose("linked", "user-b");
  EXPECT_TRUE(TokenLoginWith("tokB"));
  // The requester alone gets the login-ok, while the change event goes to everyone.
  EXPECT_EQ(Replies(), "ok user-b@test;changed 'user-b'@0;feed 'user-b';");
  EXPECT_FALSE(ScreenShown());

  // A refused token falls back to typing the password for that ID.
  portal_.Set(kTokenLogin, Body("1"));
  host_->Send("orvel-base.switch-user", {}, true);
  EXPECT_EQ(Page(), "pick-user");
  EXPECT_EQ(Data("subtitle"), "Switch User");
  EXPECT_EQ(Data("title"), "Choose a user from the list below");
  // Also clears the messages of the first sign-in, so the empty results below speak for the
  // refused switch alone.
  host_->ClearSent();
  Choose("linked", "user-a");
  EXPECT_EQ(Page(), "before-add-user");
  EXPECT_EQ(Typed(), "user-a");
  EXPECT_EQ(Replies(), "");
  Press("before-add-user-menu", "before-add-user-cancel");
  EXPECT_EQ(Replies(), "") << "switching: no failure";

  // The switch-user flow answers everyone.
  portal_.Set(kTokenLogin, Body("0"));
  host_->Send("orvel-base.switch-user", {}, true);
  Choose("linked", "user-a");
  // The request came from switch-user and not from a login, so login-ok goes to everyone, @0,
  // instead of to the test.
  EXPECT_EQ(Replies(), "ok user-a@0;changed 'user-a'@0;feed 'user-a';");
}

TEST_F(SignIn, AddUserAnswersEveryone) {
  Start({{"user-a", "tokA"}});
  portal_.Set(kGetToken, Body("0\ntokC"));
  host_->Send("orvel-base.add-user", {}, true);
  // Goes straight to typing an ID although one is saved; the picker is skipped in this flow.
  EXPECT_EQ(Page(), "before-add-user");
  EXPECT_EQ(Data("subtitle"), "Add User");
  EXPECT_EQ(Data("title"), "Select Continue to enter your Orvel! ID");
  EXPECT_EQ(host_->FocusedControl(), "before-add-user-menu");
  EnterIdAndPassword("user-c", "pw");
  Press("keyboard-menu", "sign-in");
  Press("linked-yes-no", "link-yes");
  // Nothing was cleared since Start, so this covers all replies since the request: the add-user
  // flow sends no "login-started".
  EXPECT_EQ(Replies(), "ok user-c@0;changed 'user-c'@0;feed 'user-c';");
  // The new ID is added behind the existing one, whose token stays as it was.
  EXPECT_EQ(StoredTokens(), (Pairs{{"user-a", "tokA"}, {"user-c", "tokC"}}));
}

// ---- Removal ----------------------------------------------------------------

TEST_F(SignIn, RemovingUsers) {
  const struct {
    const char* name;
    const char* chosen;  // "" : "unlink-all"
    const char* title;
    Pairs left;
    const char* replies;
  } cases[] = {
      {"the signed-in user", "user-a", "Remove user-a?", {{"user-b", "tokB"}}, "changed ''@0;feed '';"},
      {"another user", "user-b", "Remove user-b?", {{"user-a", "tokA"}}, ""},
      {"all", "", "Remove all users?", {}, "changed ''@0;feed '';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({{"user-a", "tokA"}, {"user-b", "tokB"}});
    // Two saved tokens leave nobody signed in at start, so user-a is picked first; otherwise the
    // row for the signed-in user would have nobody to sign out.
    Login();
    Choose("linked", "user-a");
    host_->ClearSent();
    host_->Send("orvel-base.remove-users", {}, true);
    EXPECT_EQ(Page(), "remove-user");
    EXPECT_EQ(Data("subtitle"), "Remove Users");
    EXPECT_EQ(Data("title"), "Choose a user to remove");
    EXPECT_EQ(host_->FocusedControl(), "remove-linked");
    if (*c.chosen)
      Choose("remove-linked", c.chosen);
    else
      Press("remove-user-menu", "unlink-all");
    // Neither way of choosing removes anything yet. The choice is held in the screen's
    // "remove-user" until "remove-user-yes" is pressed.
    EXPECT_EQ(Page(), "confirm-remove-users");
    EXPECT_EQ(Data("title"), c.title);
    EXPECT_EQ(Data("remove-user"), c.chosen);
    EXPECT_EQ(Data("confirm-remove-message"), kWarning);
    EXPECT_EQ(host_->FocusedControl(), "confirm-remove-menu");
    Press("confirm-remove-menu", "remove-user-yes");
    EXPECT_EQ(Replies(), c.replies);
    EXPECT_EQ(StoredTokens(), c.left);
    EXPECT_FALSE(ScreenShown());
    // What is left is what a picker offers.
    host_->Send("orvel-base.remove-users", {}, true);
    // Built from the expected rest, in store order, and compared with the new list, so a picker
    // still filled from before the removal would fail.
    std::vector<std::string> ids;
    for (const auto& p : c.left) ids.push_back(p.first);
    if (ids.empty()) {
      EXPECT_EQ(Page(), "remove-no-users");
      EXPECT_EQ(Data("title"), "There are no users to remove");
    } else {
      EXPECT_EQ(Captions("remove-linked"), ids);
    }
    Traces();
    traces_.clear();
    screen_ = nullptr;
    host_.reset();
  }
}

// ---- Offline and the host's keyboard ------------------------------------------

TEST_F(SignIn, OfflineUserRequestsAskTheHomeMenuToSaySo) {
  // The portal refuses connections, so the service runs offline. These three subjects still reach
  // it when sent to everyone; with "orvel-base.get-status" they make up the four that do.
  Start({}, "0", true);
  for (const auto& [subject, caption] : Pairs{{"orvel-base.add-user", "Add User"},
                                              {"orvel-base.switch-user", "Switch User"},
                                              {"orvel-base.remove-users", "Remove Users"}}) {
    SCOPED_TRACE(subject);
    host_->ClearSent();
    host_->Send(subject, {}, true);
    const auto offline = SentAs("orvel-main-group.show-offline");
    // Exactly one message for each request, which is why the record is cleared in every round. The
    // caption tells the home menu which entry was chosen.
    ASSERT_EQ(offline.size(), 1U);
    EXPECT_EQ(offline[0]->Value("sub.caption"), caption);
    EXPECT_EQ(offline[0]->target, 0);
    EXPECT_FALSE(ScreenShown());
  }
}

TEST_F(SignIn, AnIdFromTheHostKeyboardAsksForThePassword) {
  Start({});
  host_->Send("osk.ok", {{"context", Variant("ID")}, {"text", Variant("user-k")}, {"caller", Variant(int32_t(77))}});
  const auto shown = SentAs("osk.show");
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0]->target, 0);
  // The whole message is compared, so an extra or missing value fails. The caller 77 and the ID
  // come from the answer to the first keyboard; they travel along because the next answer is a
  // separate message.
  EXPECT_EQ(shown[0]->values, (PluginTestHost::Entry{{"required", "True"},
                                                      {"title", "Enter your Orvel! Password"},
                                                      {"context", "PWD"},
                                                      {"password", "True"},
                                                      {"caller", "77"},
                                                      {"user", "user-k"}}));
  host_->ClearSent();
  host_->Send("osk.ok", {{"context", Variant("PWD")}, {"text", Variant("secret")}, {"caller", Variant(int32_t(77))}});
  // The password makes the service send nothing at all, so it can't travel on in a message either.
  EXPECT_TRUE(host_->Sent().empty());
}

// ---- Secrets ----------------------------------------------------------------

// Signing in by password and by saved tokens leaves neither password nor
// token in the logs, the traces, a sent value, the screen data or an item.
TEST_F(SignIn, PasswordsAndTokensStayOutOfEverything) {
  // The typed password, the two saved tokens and the one the portal issues. They are distinct and
  // unusual, so a match in a log can't be a coincidence.
  const std::vector<std::string> secrets = {"pwSecret9", "tokSavedA7", "tokSavedB7", "tokFresh8"};
  Start({{"user-a", "tokSavedA7"}, {"user-b", "tokSavedB7"}});
  portal_.Set(kGetToken, Body("0\ntokFresh8"));
  std::vector<std::string> seen;  // every screen value and item text met
  // Collects the screen's data, the item values of both ID lists and the typed text. It is called
  // on each page because later steps overwrite these values; seen keeps them all.
  auto look = [&] {
    ComPtr<ISolvanItem> data;
    OleCheck(Screen()->get_Data(data.put()));
    int32_t n = 0;
    OleCheck(data->get_Count(&n));
    for (int32_t i = 0; i < n; ++i) {
      Variant v;
      OleCheck(data->get_Values(Variant(i), &v));
      seen.push_back(VariantToString(v));
    }
    for (const char* menu_name : {"linked", "remove-linked"}) {
      ComPtr<ISolvanMenu> menu = Control<ISolvanMenu>(menu_name);
      int32_t count = 0;
      OleCheck(menu->get_Count(&count));
      for (int32_t i = 0; i < count; ++i) {
        ComPtr<ISolvanItem> item;
        OleCheck(menu->get_Items(i, item.put()));
        int32_t values = 0;
        OleCheck(item->get_Count(&values));
        for (int32_t j = 0; j < values; ++j) {
          Variant v;
          OleCheck(item->get_Values(Variant(j), &v));
          seen.push_back(VariantToString(v));
        }
      }
    }
    seen.push_back(Typed());
  };
  Login();
  look();
  // Uses a saved token; the steps after it use the password and the new token, so the walk brings
  // the different kinds of secret into play.
  Choose("linked", "user-b");
  Login({{"switch", Variant(true)}});
  look();
  Press("pick-user-menu", "new-user");
  EnterIdAndPassword("user-new", "pwSecret9");
  // Taken while the password is in the keyboard, the moment at which the label or the screen's
  // data would show it.
  look();
  Press("keyboard-menu", "sign-in");
  ASSERT_EQ(Page(), "confirm-link");
  look();
  Press("linked-yes-no", "link-yes");
  // The second way in for a password, through the host's keyboard, is covered by the same
  // searches.
  host_->Send("osk.ok", {{"context", Variant("PWD")}, {"text", Variant("pwSecret9")}, {"password", Variant(true)}});

  std::string logs;
  for (const std::string& line : host_->DebugLog()) logs += line + "\n";
  for (const std::string& line : host_->MainLog()) logs += line + "\n";
  const std::string folder = host_->DataFolder() + "logs";
  // The log files on disk are searched besides the lines held by the host. The folder need not
  // exist, and iterating over a missing one would throw.
  if (std::filesystem::is_directory(folder))
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      std::ifstream in(file.path());
      logs += std::string(std::istreambuf_iterator<char>(in), {});
    }
  // Guards the searches below, which would also pass on logs that recorded nothing.
  EXPECT_NE(logs.find("control.keyboard.text"), std::string::npos) << "the typing is logged, masked";
  std::string values;
  // The test has not cleared the record since Start, so the values of all messages of the walk are
  // searched.
  for (const PluginTestHost::Message& m : host_->Sent())
    for (const auto& [name, value] : m.values) values += m.subject + " " + name + "=" + value + "\n";
  const std::string traces = Traces();
  // Shows that the capture covers the step in which the new token arrived; without it the missing
  // secret would prove nothing.
  EXPECT_NE(traces.find("ORVEL BASE : Got new token"), std::string::npos) << traces;
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(logs.find(secret), std::string::npos) << logs;
    EXPECT_EQ(traces.find(secret), std::string::npos) << traces;
    EXPECT_EQ(values.find(secret), std::string::npos) << values;
    for (const std::string& v : seen) EXPECT_EQ(v.find(secret), std::string::npos) << v;
  }
  // Confirms that the secrets really went through the service: the new token was received,
  // accepted and stored beside the old ones.
  EXPECT_EQ(StoredTokens(), (Pairs{{"user-a", "tokSavedA7"}, {"user-b", "tokSavedB7"}, {"user-new", "tokFresh8"}}));
}

}  // namespace
