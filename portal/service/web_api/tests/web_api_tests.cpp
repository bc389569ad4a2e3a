/*
 * Checks the calls made to the portal and the readers of its replies, together with the URL check
 * that depends on the portal's address. The network tests run against a loopback portal: each puts
 * the portal's address in a scoped registry, sets the replies, makes the call, then looks at the
 * result, the logged request and the traces caught from stderr. The address has to be set before a
 * call, since the request URLs are built from it. Traces matter as much as results here: they must
 * name the failure and must not contain passwords, tokens or queries. The reader tests work on
 * plain text and need no portal.
 */
#include "portal/service/web_api/web_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/objects/intf_object.h"
#include "platform/oleauto/oleauto.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "portal/testing/loopback_portal.h"
#include "testing/temp_folder.h"

using solvan::files::kInstallKeyPath;
using solvan::files::SetDebugTraceOnForTesting;
using solvan::oleauto::VariantToString;
using solvan::portal::kPortalHostValue;
using solvan::portal::testing::TFixture;
using solvan::portal::testing::TLoopbackPortal;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;

namespace {

// The portal errors come as items, served through the suite's type library.
class SuiteTypeLibrary : public ::testing::Environment {
 public:
  // Runs once, before the first test of the program, so the readers can make their items in
  // whichever test comes first.
  void SetUp() override { solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB); }
};
// The variable exists only to register the environment during static initialisation, before the
// tests are run. The test framework owns the object and deletes it, so it must not be deleted
// here.
const auto* const kSuiteTypeLibrary = ::testing::AddGlobalTestEnvironment(new SuiteTypeLibrary);

void SetPortalHost(const std::string& value) {
  RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString(std::string(kPortalHostValue), value);
}

// The traces written while `run` runs.
template <class F>
std::string Traced(F run) {
  // Calls must not be nested, because the framework allows one capture of stderr at a time.
  // Tracing is on only around `run`, so other tests stay quiet.
  SetDebugTraceOnForTesting(true);
  ::testing::internal::CaptureStderr();
  run();
  const std::string out = ::testing::internal::GetCapturedStderr();
  SetDebugTraceOnForTesting(false);
  return out;
}

// A portal at "localhost:<port>" over https, trusted through the test CA.
class WebApi : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so the address lands in the scoped registry and the
  // portal already has its port. The CA file lets the client accept the portal's certificate.
  void SetUp() override {
    setenv("SOLVAN_TEST_CA_FILE", portal_.CaFile().c_str(), 1);
    SetPortalHost("localhost:" + std::to_string(portal_.Port()));
  }
  // The environment belongs to the whole process, so the setting would otherwise reach tests that
  // follow.
  void TearDown() override { unsetenv("SOLVAN_TEST_CA_FILE"); }
  TFixture Reply(const std::string& body, int status = 200) {
    TFixture f;
    f.Body = body;
    f.Status = status;
    return f;
  }

  ScopedTestRegistry registry_;
  // True asks for https, in contrast to the plain portal in the last test.
  TLoopbackPortal portal_{true};
};

TEST(CheckUrl, Codes) {
  ScopedTestRegistry registry;
  SetPortalHost("localhost:8443");
  // The table fixes what each code means: 1 blank, 2 scheme, 3 port, 4 numeric address, 5 host
  // outside the portal's, 6 malformed host, 7 no path, 0 accepted. A subdomain passes in any case
  // of letters, but the match must begin at a dot, so "xlocalhost" gives 5. What stands before "@"
  // is not the host. The port of the setting is not compared.
  const struct {
    const char* url;
    int code;
  } cases[] = {
      {"   ", 1},
      {"ftp://localhost/a", 2},
      {"http://localhost:0/a", 3},
      {"http://localhost:70000/a", 3},
      {"http://10.0.0.256/a", 4},
      {"http://10.0.1/a", 4},
      {"http://127.0.0.1/a", 4},
      {"http://192.168.1.20/a", 4},
      {"http://172.20.0.1/a", 4},
      {"http://169.254.1.1/a", 4},
      {"http://224.0.0.1/a", 4},
      {"http://0177.0.0.1/a", 4},  // octal to the resolver
      {"http://93.184.216.34/a", 0},
      {"http://other.test/a", 5},
      {"http://xlocalhost/a", 5},
      {"http://localhost@other.test/a", 5},
      {"http://a_b.localhost/a", 6},
      {"http:///a", 6},
      {"http://localhost", 7},
      {"http://localhost?q=1", 7},
      {"http://WWW.LOCALHOST/a?q=1", 0},
      {"https://localhost:8443/x/y", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckUrl(c.url), c.code) << c.url;
  // The raising form reports the same code, both as a number and as the exception's text.
  try {
    CheckUrlOrRaise("ftp://localhost/a");
    FAIL() << "no exception";
  } catch (const ECheckUrlException& e) {
    EXPECT_EQ(e.Code(), 2);
    EXPECT_STREQ(e.what(), "2");
  }

  SetPortalHost("127.0.0.1:8080");
  EXPECT_EQ(CheckUrl("http://127.0.0.1:8080/ws/a"), 0) << "the portal's own address";
  EXPECT_EQ(CheckUrl("http://127.0.0.2/a"), 4);
  EXPECT_EQ(CheckUrl("http://localhost/a"), 5);
  SetPortalHost("");
  EXPECT_EQ(CheckUrl("http://localhost/a"), 5) << "no portal: no named host passes";
  // With no portal set, a test for a name ending in "." plus the portal's name would shrink to one
  // ending in ".", which "x." does. It must still be refused.
  EXPECT_EQ(CheckUrl("http://x./a"), 5);
}

TEST(WebApiText, CompareVersionsAndDecodeUrl) {
  const struct {
    const char *a, *b;
    int result;
  } versions[] = {{"2.1.7", "2.1.7.0", 0}, {"2.1.10.0", "2.1.9", 1}, {"2.0", "2.0.0.1", -1},
                  {" 2.1 ", "2.1", 0},     {"", "2.1.7", -1},          {"3.x.1", "3.0.1", 0}};
  for (const auto& c : versions) EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
  const struct {
    const char *in, *out;
  } urls[] = {{"%41", "A"}, {"a+b", "a+b"}, {"%G1", "%G1"}, {"%4", "%4"}, {"", ""}, {"http%3A%2F%2Fd.test", "http://d.test"}};
  for (const auto& c : urls) EXPECT_EQ(DecodeUrl(c.in), c.out) << c.in;
}

TEST_F(WebApi, PasswordTokenRequestAndReplies) {
  // Chosen so that its special characters would break the query if sent raw: "&" and "#" would end
  // the value early, and "+" could be read as a blank.
  const std::string password = "p&ss #+%";
  // A good reply has "0" on its first line and the token on the second, with either kind of line
  // end. A "0" without a token fails, and so does a well-formed body that comes with status 404.
  const struct {
    const char* reply;
    int status;
    bool ok;
    const char* token;
    const char* trace;
  } cases[] = {
      {"0\nTOK", 200, true, "TOK", ""},
      {"0\r\nTOK\r\n", 200, true, "TOK", ""},
      {"0", 200, false, "", "ORVEL BASE : get token failed : Token is blank\n"},
      {"1", 200, false, "", "ORVEL BASE : get token failed : Failed to get token, response was \"1\"\n"},
      {"x\nTOK", 200, false, "", "Failed to get token, response was \"x\""},
      {"0\nTOK", 404, false, "", "Failed to get token from \"https://localhost:PORT/config/pwtoken_get\" : "
                                 "Failed to open file : 404\n"},
  };
  for (const auto& c : cases) {
    portal_.ClearLog();
    portal_.Set("/config/pwtoken_get", Reply(c.reply, c.status));
    // Starts with an old value to show that a failed request empties the token instead of leaving
    // the previous one in place.
    std::string token = "old";
    bool ok = false;
    const std::string traces = Traced([&] { ok = RequestPasswordToken("bob", password, token, 20000); });
    EXPECT_EQ(ok, c.ok) << c.reply;
    EXPECT_EQ(token, c.token) << c.reply;
    // The loopback port is not known when the table is written, so PORT is filled in here.
    const std::string expected =
        std::regex_replace(c.trace, std::regex("PORT"), std::to_string(portal_.Port()));
    if (*c.trace) {
      EXPECT_NE(traces.find(expected), std::string::npos) << traces;
    }
    // The password must be absent in its raw form and in its encoded form, and so must the
    // parameter's name, which would reveal that the query was traced.
    for (const std::string& secret : {password, std::string("p%26ss%20%23%2B%25"), std::string("passwd=")})
      EXPECT_EQ(traces.find(secret), std::string::npos) << secret << " in " << traces;
    if (c.ok) {
      EXPECT_EQ(traces.find("TOK"), std::string::npos) << traces;
    }

    const auto log = portal_.Log();
    // Exactly one request: a failed one is not repeated.
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].Method, "GET");
    EXPECT_EQ(log[0].Path, "/config/pwtoken_get");
    // The pattern must match the whole query, so an added or missing parameter fails. Only the
    // time stamp is left open, as it differs from run to run.
    EXPECT_TRUE(std::regex_match(log[0].Query, std::regex("src=kqtd&ts=[0-9]{10,}&login=bob&passwd=p%26ss%20%23%2B%25")))
        << log[0].Query;
  }
}

TEST_F(WebApi, TokenLoginReplies) {
  // Holds "+", "/" and "=", which must reach the portal as "%2B", "%2F" and "%3D".
  const std::string token = "T0K+/=n";
  const struct {
    const char* reply;
    bool ok;
    const char* trace;
  } cases[] = {
      {"0", true, ""},
      {"0\nsession", true, ""},
      {"2\nx", false, "ORVEL BASE : login failed : Failed to login, response was \"2\" : 2\nx \n"},
      {"", false, "ORVEL BASE : login failed : Failed to login, response was \"\" :  \n"},
  };
  // Only the first line decides: "0" is a success whatever follows it, while other text is a
  // failure whose trace quotes the reply.
  for (const auto& c : cases) {
    portal_.ClearLog();
    TFixture f = Reply(c.reply);
    if (!*c.reply) f.Status = 204;
    portal_.Set("/config/pwtoken_login", f);
    bool ok = false;
    const std::string traces = Traced([&] { ok = TokenLogin(token, 20000); });
    EXPECT_EQ(ok, c.ok) << c.reply;
    // The empty reply is served with status 204 and is expected to end in the "Failed to login
    // from" message, so it is looked for separately and not through the table.
    if (*c.reply) {
      EXPECT_NE(traces.find(c.trace), std::string::npos) << traces;
    } else {
      EXPECT_NE(traces.find("ORVEL BASE : login failed : Failed to login from"), std::string::npos) << traces;
    }
    EXPECT_EQ(traces.find("T0K"), std::string::npos) << traces;
    const auto log = portal_.Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_TRUE(std::regex_match(log[0].Query, std::regex("src=kqtd&ts=[0-9]+&token=T0K%2B%2F%3Dn"))) << log[0].Query;
  }
}

TEST_F(WebApi, VersionCheckOutcomes) {
  // The elements carry a namespace prefix, which the reader has to see past. There are two errors,
  // and the check reports the first, code 9 with "Blocked".
  const char* kErrors =
      "<o:Response xmlns:o='urn:orvel'><o:ErrorList><o:Error><o:Code>9</o:Code><o:Desc>Blocked</o:Desc></o:Error>"
      "<o:Error><o:Code>4</o:Code><o:Desc>Other</o:Desc></o:Error></o:ErrorList></o:Response>";
  const char* kNewer =
      "<Product><Latest v1='2' v2='2'><DownloadUrl>http%3A%2F%2Fd.test%2Fs</DownloadUrl>"
      "<MoreUrl>http%3A%2F%2Fm.test%2Finfo</MoreUrl><Note>New things</Note></Latest></Product>";
  const struct {
    const char* name;
    const char* body;
    int status;
    const char* version;
    int outcome;
    bool fetched;
    const char* note;
    const char* info;
    const char* trace;
  } cases[] = {
      {"no Latest", "<Product/>", 200, "2.1.7.0", 0, true, "", "", "ORVEL BASE : Version check is OK\n"},
      {"same", "<Product><Latest v1='2' v2='1' v3='7'/></Product>", 200, "2.1.7.0", 0, true, "", "",
       "This version is \"2.1.7.0\" : latest version is \"2.1.7.0\""},
      {"higher", kNewer, 200, "2.1.7.0", 1, true, "New things", "http://m.test/info",
       "ORVEL BASE : New version available : http://d.test/s : http://m.test/info : New things\n"},
      {"404", "gone", 404, "2.1.7.0", 2, false, "", "",
       "ORVEL BASE : Failed to perform version check, working offline\n"},
      {"errors", kErrors, 200, "2.1.7.0", 3, true, "Blocked", "",
       "ORVEL BASE : Version check returned errors : 9 : Blocked\n"},
  };
  for (const auto& c : cases) {
    portal_.ClearLog();
    portal_.Set("/ws/misc/V1/getLatest", Reply(c.body, c.status));
    solvan::portal::TVersionCheck check;
    const std::string traces = Traced([&] { check = solvan::portal::CheckVersion(c.version); });
    EXPECT_EQ(check.Outcome, c.outcome) << c.name;
    EXPECT_EQ(check.PageFetched, c.fetched) << c.name;
    EXPECT_EQ(check.Note, c.note) << c.name;
    EXPECT_EQ(check.InfoUrl, c.info) << c.name;
    EXPECT_NE(traces.find(c.trace), std::string::npos) << c.name << ": " << traces;
    ASSERT_EQ(portal_.Log().size(), 1U);
    // Three fields of the version are sent; the fourth is not part of the query.
    EXPECT_EQ(portal_.Log()[0].Query, "product=hearthtv&v1=2&v2=1&v3=7") << c.name;
  }

  portal_.ClearLog();
  portal_.Set("/ws/misc/V1/getLatest", Reply("<Product/>"));
  EXPECT_EQ(solvan::portal::CheckVersion("2.1.7").Outcome, 0);
  EXPECT_EQ(portal_.Log().at(0).Query, "product=hearthtv&v1=2&v2=1&v3=") << "a field no \".\" follows stays empty";

  const int port = portal_.Port();
  // The portal keeps running and only the address moves away from it, so this is a refused
  // connection and not an error status. Both end in outcome 2.
  SetPortalHost("localhost:1");  // nothing listens there
  solvan::portal::TVersionCheck check;
  const std::string traces = Traced([&] { check = solvan::portal::CheckVersion("2.1.7.0"); });
  EXPECT_EQ(check.Outcome, 2);
  EXPECT_FALSE(check.PageFetched);
  EXPECT_NE(traces.find("working offline"), std::string::npos) << traces;
  EXPECT_NE(traces.find("failed to get XML from \"https://localhost:1/ws/misc/V1/getLatest\" : Connect failed"),
            std::string::npos)
      << traces;
  SetPortalHost("localhost:" + std::to_string(port));
}

TEST(WebApiReaders, RepliesOfThePortal) {
  const auto latest = ParseLatestVersion(
      "<Product><Latest v1='2' v2='2' v3=''><DownloadUrl>http%3A%2F%2Fd.test%2Fs%3Fa%3D1</DownloadUrl>"
      "<MoreUrl>http%3A%2F%2Fm.test</MoreUrl><Note>New</Note></Latest><Latest v1='9'/></Product>");
  EXPECT_EQ(latest.Version, "2.2.0.0");
  EXPECT_EQ(latest.DownloadUrl, "http://d.test/s?a=1");
  EXPECT_EQ(latest.InfoUrl, "http://m.test");
  EXPECT_EQ(latest.Note, "New");
  EXPECT_EQ(ParseLatestVersion("<Product><Latest").Version, "") << "not well-formed";

  // The list is found by its local names although it sits under a prefix and in a default
  // namespace. Items are named by their code with the blanks around it removed, so " 1002 " is
  // looked up as "1002".
  auto errors = ReadPortalErrors(
      "<r:Reply xmlns:r='urn:r' xmlns='urn:d'><r:Body><ErrorList><Error><Code>5</Code><Desc>Token expired</Desc>"
      "</Error><Error><Code> 1002 </Code><Desc>Not signed in</Desc></Error></ErrorList></r:Body></r:Reply>");
  ASSERT_EQ(errors->Count(), 2);
  EXPECT_EQ(errors->GetName(0), "5");
  EXPECT_EQ(VariantToString(errors->GetValue("5")), "Token expired");
  EXPECT_EQ(VariantToString(errors->GetValue("1002")), "Not signed in");
  errors = ReadPortalErrors("<ErrorList><Error><Code>7</Code></Error></ErrorList>");
  ASSERT_EQ(errors->Count(), 1);
  EXPECT_EQ(VariantToString(errors->GetValue("7")), "") << "a code without description";
  // Replies without an error list, or that are not XML, give an empty list, so callers can ask for
  // its count without a check for null.
  EXPECT_EQ(ReadPortalErrors("<Product/>")->Count(), 0);
  EXPECT_EQ(ReadPortalErrors("not xml")->Count(), 0);

  std::string beacon;
  const std::string traces = Traced([&] {
    // Only the first Ad is used, and its address is decoded. The reply itself is traced, which the
    // tests expect to begin with an XML declaration that the input lacks.
    beacon = ExtractBeaconUrl(
        "<AdProduct>\n<AdList><Ad beacon='http%3A%2F%2Fb.localhost%2Fhit%3Fid%3D7'/><Ad beacon='x'/></AdList>"
        "</AdProduct>");
  });
  EXPECT_EQ(beacon, "http://b.localhost/hit?id=7");
  EXPECT_NE(traces.find("ORVEL BASE : PAGE STAMP RESULT : <?xml"), std::string::npos) << traces;
  EXPECT_EQ(ExtractBeaconUrl("<AdProduct/>"), "");
  EXPECT_EQ(ExtractBeaconUrl(""), "");
}

// Replies come over the network: what a DOCTYPE names outside is never read.
TEST(WebApiReaders, OutsideFilesOfADoctypeAreNotRead) {
  solvan::testing::TempFolder folder;
  // Were this file read, its default would supply the missing v1 and the version would come out as
  // 9.1.0.0.
  std::ofstream(folder.File("outside.dtd")) << "<!ATTLIST Latest v1 CDATA '9'>";
  std::ofstream(folder.File("note.txt")) << "Leaked";
  const std::string plain = "<Product><Latest v2='1'><Note>Plain</Note></Latest></Product>";
  const std::string with_dtd = "<!DOCTYPE Product SYSTEM 'file://" + folder.File("outside.dtd") + "'>" + plain;
  EXPECT_EQ(ParseLatestVersion(with_dtd).Version, ParseLatestVersion(plain).Version);
  // The fixed value is checked too, since two versions that were both empty would satisfy the
  // comparison above.
  EXPECT_EQ(ParseLatestVersion(with_dtd).Version, "0.1.0.0");

  // Here the outside file is named by an entity in the document's own DOCTYPE. The note has to
  // stay empty instead of taking in the file's text.
  const std::string entity = "<!DOCTYPE Product [<!ENTITY ext SYSTEM 'file://" + folder.File("note.txt") +
                             "'>]><Product><Latest><Note>&ext;</Note></Latest></Product>";
  EXPECT_EQ(ParseLatestVersion(entity).Note, "");
  const std::string errors = "<!DOCTYPE ErrorList [<!ENTITY ext SYSTEM 'file://" + folder.File("note.txt") +
                             "'>]><ErrorList><Error><Code>5</Code><Desc>&ext;</Desc></Error></ErrorList>";
  const auto read = ReadPortalErrors(errors);
  // Asks only that the file's text be absent; what the description holds instead is left open.
  EXPECT_EQ(VariantToString(read->GetValue("5")).find("Leaked"), std::string::npos);
}

TEST_F(WebApi, FetchesAndThePortalAddress) {
  portal_.Set("/listServices", Reply("<Services/>"));
  // Both addresses are served with different bodies, so getting this one proves that the request
  // carried the partner parameter.
  portal_.Set("/listServices?partner=kqtd", Reply("<Services><Service id='photo'/></Services>"));
  const auto directory = FetchServiceDirectory(5000);
  // Fatal, because the next line reads the value.
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(*directory, "<Services><Service id='photo'/></Services>");
  portal_.Set("/missing", Reply("no", 500));
  // The token stands in the query, and the trace must show the address only up to the "?".
  const std::string url = "https://localhost:" + std::to_string(portal_.Port()) + "/missing?token=SECRET";
  std::optional<std::string> body;
  const std::string traces = Traced([&] { body = FetchToMemoryStream(url, 5000); });
  EXPECT_FALSE(body.has_value());
  EXPECT_NE(traces.find("ORVEL BASE : failed to get XML from \"https://localhost:" + std::to_string(portal_.Port()) +
                        "/missing\" : Failed to open file : 500"),
            std::string::npos)
      << traces;
  EXPECT_EQ(traces.find("SECRET"), std::string::npos) << traces;
  EXPECT_EQ(solvan::portal::PageStampUrl("20 15"),
            "https://localhost:" + std::to_string(portal_.Port()) + "/ws/misc/V1/getAd?product=hearthtv&spaceid=20%2015");
  EXPECT_EQ(solvan::portal::BandwidthTestUrl(),
            "https://localhost:" + std::to_string(portal_.Port()) + "/rate/rate-256k.html");
}

// Stands in for the fixture's Reply in the test below, which does not use that fixture.
TFixture Body(const std::string& body) {
  TFixture f;
  f.Body = body;
  return f;
}

TEST(WebApiPortalHost, EmptyOrPlainHttp) {
  ScopedTestRegistry registry;
  SetPortalHost("");
  std::string token;
  const std::string traces = Traced([&] {
    EXPECT_FALSE(RequestPasswordToken("bob", "pw", token, 20000));
    EXPECT_FALSE(TokenLogin("tok", 20000));
    EXPECT_FALSE(FetchServiceDirectory(5000).has_value());
    EXPECT_EQ(solvan::portal::CheckVersion("2.1.7.0").Outcome, 2);
  });
  for (const char* text : {
           "ORVEL BASE : get token failed : Failed to get token from \"https:///config/pwtoken_get\" : Open Request failed\n",
           "ORVEL BASE : login failed : Failed to login from \"https:///config/pwtoken_login\" : Open Request failed\n",
           "ORVEL BASE : failed to get XML from \"https:///listServices\" : Open Request failed\n",
           "ORVEL BASE : Failed to perform version check, working offline\n"})
    EXPECT_NE(traces.find(text), std::string::npos) << text << " in " << traces;

  TLoopbackPortal plain(false);
  // A scheme in the setting is kept, so these requests go over plain http and need no CA file.
  SetPortalHost("http://localhost:" + std::to_string(plain.Port()));
  plain.Set("/config/pwtoken_get", Body("0\nTOK"));
  plain.Set("/config/pwtoken_login", Body("0"));
  plain.Set("/listServices", Body("<Services/>"));
  plain.Set("/ws/misc/V1/getLatest", Body("<Product/>"));
  // Set before the first request, since the log is checked for this agent on each of the four.
  SetDefaultAgent("Orvel! HEARTH TV 2.1.7.0");
  EXPECT_TRUE(RequestPasswordToken("bob", "pw", token, 20000));
  EXPECT_EQ(token, "TOK");
  EXPECT_TRUE(TokenLogin(token, 20000));
  EXPECT_TRUE(FetchServiceDirectory(5000).has_value());
  EXPECT_EQ(solvan::portal::CheckVersion("2.1.7.0").Outcome, 0);
  const auto log = plain.Log();
  // Four calls make four requests, one each; the count is checked first so that the loop below
  // cannot pass on an empty log.
  ASSERT_EQ(log.size(), 4U);
  for (const auto& r : log) EXPECT_EQ(r.UserAgent, "Orvel! HEARTH TV 2.1.7.0") << r.Path;
  // The URL check also has to cope with a setting that holds a scheme and a port, and accept the
  // host named in it.
  EXPECT_EQ(CheckUrl("http://localhost:" + std::to_string(plain.Port()) + "/x"), 0);
}

}  // namespace
