// The registration run on install trees made by the tests, headless: the
// window's logic on the manual clock, then the program itself.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/plugins/installed_plugins.h"
#include "interfaces/global_properties.h"
#include "interfaces/library.h"
#include "platform/com/com_error.h"
#include "platform/com/com_runtime.h"
#include "platform/loop/message_loop.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "platform/ui/clock.h"
#include "wizards/host/registerall/register_form.h"
#include "wizards/host/registerall/tests/install_tree.h"

using registerall_testing::ChildEnvironment;
using registerall_testing::CreatedInNewProcess;
using registerall_testing::kFixtureClassId;
using registerall_testing::TInstallTree;
using solvan::com::ComErrorText;
using solvan::com::GuidFromString;
using solvan::com::GuidToString;
using solvan::com::InprocServerPath;
using solvan::loop::MessageLoop;
using solvan::registry::RegistryForgetCachedFiles;
using solvan::ui::ManualClock;
using solvan::ui::ScopedClock;

namespace {

// The environment variable wins over the path built into the test, so one binary can be pointed at
// another staged tree. A variable that is set but empty still counts as set and gives "/". The
// slash added at the end lets callers append names directly, as in StageDir() + "SolvanSuite.tlb".
std::string StageDir() {
  const char* stage = std::getenv("SOLVAN_STAGE_DIR");
  return std::string(stage ? stage : SOLVAN_STAGE_DIR) + "/";
}

// What one run of the window leaves.
struct TRun {
  // Copied out of the form, because the form is gone when RunWindow returns.
  std::vector<std::string> lines;
  std::string label;
  int failures = 0;
  bool button_enabled = false;
  bool terminated = false;
};

// Drives one whole run without real waiting. At 199 ms the run must not have happened, and at 200
// ms it must have ended within that single Advance, so the results are read right after it.
// Another 1000 ms then shows that the timer does not start a second run.
TRun RunWindow(const TInstallTree& tree, const std::vector<std::string>& args = {}) {
  ManualClock clock;
  // Installed before the form is made, so that the form's timer follows this clock. Being declared
  // earlier, it is also destroyed after the form.
  ScopedClock scoped(clock);
  TForm1 form(tree.Root(), args);
  TRun run;
  // Turns the program's end into a flag. It is not copied with the other results, so an end asked
  // for during the last 1000 ms counts too.
  form.Terminate = [&run] { run.terminated = true; };
  form.Show();
  EXPECT_EQ(form.lblFile.Text(), "Scanning...");
  EXPECT_FALSE(form.Button1.Enabled());
  clock.Advance(199);
  EXPECT_FALSE(form.RunEnded()) << "the run waits for the timer";
  clock.Advance(1);
  EXPECT_TRUE(form.RunEnded());
  run.lines = form.Memo.Lines();
  run.label = form.lblFile.Text();
  run.failures = form.Failures();
  run.button_enabled = form.Button1.Enabled();
  clock.Advance(1000);
  EXPECT_EQ(form.Memo.Lines(), run.lines) << "the run happens once";
  return run;
}

// Each case builds its own tree and runs the window on it without arguments. The expected lines
// carry "<root>" because the real folder is known only once the tree exists.
TEST(RegisterAllRun, LinesAndFailuresPerComponent) {
  struct Case {
    const char* name;
    std::function<void(const TInstallTree&)> make;
    // "<root>" stands for the program folder.
    std::vector<std::string> lines;
    int failures;
  };
  // The text for the code the error fixture is expected to answer; taking it from ComErrorText
  // keeps the case independent of the wording.
  const std::string error_text = ComErrorText(SELFREG_E_TYPELIB);
  const Case cases[] = {
      {"a listed type library",
       [](const TInstallTree& t) {
         t.Copy(StageDir() + "SolvanSuite.tlb", "types/suite.tlb");
         t.Write("registerall.files", "types/suite.tlb\n");
       },
       {"Registered \"<root>types/suite.tlb\""},
       0},
      {"a listed file that does not exist", [](const TInstallTree& t) { t.Write("registerall.files", "gone.so\n"); },
       {},
       0},
      {"an empty line names the list's folder", [](const TInstallTree& t) { t.Write("registerall.files", "\n"); },
       {},
       0},
      {"a listed program",
       [](const TInstallTree& t) {
         // The file has to exist: a listed name without a file is passed over in silence, as the
         // "gone.so" case shows, and would never get as far as the message about its type.
         t.Write("tool.exe");
         // There is no line break after this entry, so the case also covers a last line that ends
         // with the file.
         t.Write("registerall.files", "tool.exe");
       },
       {"Failed to register \"<root>tool.exe\" : Don't know how to register files of type \"exe\""},
       1},
      {"a library without registration entry",
       [](const TInstallTree& t) {
         t.Copy(FIXTURE_NO_ENTRY, "lib/noentry.so");
         // The "\r" must not become part of the name. The entry is relative to the folder of its
         // list, so "noentry.so" in lib is reported as "<root>lib/noentry.so".
         t.Write("lib/registerall.files", "noentry.so\r\n");
       },
       {"Failed to register \"<root>lib/noentry.so\" : Unable to find DllRegisterServer procedure"},
       1},
      {"a library whose registration answers an error",
       [](const TInstallTree& t) {
         t.Copy(FIXTURE_ERROR, "error.so");
         t.Write("registerall.files", "error.so\n");
       },
       {"Failed to register \"<root>error.so\" : " + error_text},
       1},
      {"a plug-in registering fine",
       [](const TInstallTree& t) {
         t.Copy(FIXTURE_CLASS, "plugins/Good/Good.so");
         t.Plugin("Good", "Good.so");
       },
       {"Registered plug-in \"Good\""},
       0},
      {"a plug-in whose main file is missing", [](const TInstallTree& t) { t.Plugin("Gone", "Gone.so"); },
       {"Failed to register plug-in \"Gone\" : File does not exist"},
       1},
      {"a .NET plug-in", [](const TInstallTree& t) { t.Plugin("NetA", "NetA.dll", "yes"); },
       {"Skipping .NET plug-in \"NetA\""},
       0},
      {"a simple .NET plug-in", [](const TInstallTree& t) { t.Plugin("NetB", "NetB.dll", "", "YES"); },
       {"Skipping .NET plug-in \"NetB\""},
       0},
      {"two list files naming one component",
       [](const TInstallTree& t) {
         // Both lists lead to the same file, "sub/comp.so" seen from the root and "comp.so" seen
         // from sub. Duplicates are not dropped: the component is registered and reported twice,
         // and the repeat is no failure.
         t.Copy(FIXTURE_CLASS, "sub/comp.so");
         t.Write("registerall.files", "sub/comp.so\n");
         t.Write("sub/registerall.files", "comp.so\n");
       },
       {"Registered \"<root>sub/comp.so\"", "Registered \"<root>sub/comp.so\""},
       0},
      {"a hidden folder's list is not read",
       [](const TInstallTree& t) {
         // The listed program exists and would be reported as a failure if the list were read, so
         // an empty memo with 0 failures proves that the folder was skipped.
         t.Write(".hidden/tool.exe");
         t.Write(".hidden/registerall.files", "tool.exe\n");
       },
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInstallTree tree;
    c.make(tree);
    std::vector<std::string> expected;
    // Taken by value, since the line is changed before it is stored.
    for (std::string line : c.lines) {
      const size_t at = line.find("<root>");
      // Replaces the 6 characters of "<root>", and only where they first occur. Root() has to end
      // with a slash, because "<root>tool.exe" has none of its own.
      if (at != std::string::npos) line.replace(at, 6, tree.Root());
      expected.push_back(line);
    }
    const TRun run = RunWindow(tree);
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.failures, c.failures);
    // The failure text is fixed at 1, so a case with two failures would need this expectation
    // changed as well.
    EXPECT_EQ(run.label, c.failures == 0 ? "All plug-ins registered successfully" : "Failed to register 1 plug-in(s)");
    EXPECT_TRUE(run.button_enabled);
    EXPECT_FALSE(run.terminated) << "without -close the window stays";
  }
}

// "-close" counts in any letter case but only as the first argument: {"-CLOSE", "x"} ends the
// program, {"x", "-close"} does not. One failing component keeps the window open in spite of it.
TEST(RegisterAllRun, CloseEndsOnlyARunWithoutFailure) {
  const struct {
    std::vector<std::string> args;
    bool fails;
    bool terminated;
  } cases[] = {
      {{"-close"}, false, true}, {{"-CLOSE", "x"}, false, true}, {{"x", "-close"}, false, false},
      {{"-close"}, true, false}, {{}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("none") : c.args[0] + (c.fails ? " failing" : ""));
    TInstallTree tree;
    tree.Copy(FIXTURE_CLASS, "plugins/Good/Good.so");
    tree.Plugin("Good", "Good.so");
    // The plug-in without a main file adds the one failure; the good plug-in is there in both
    // variants, so the failure alone makes the difference.
    if (c.fails) tree.Plugin("Gone", "Gone.so");
    EXPECT_EQ(RunWindow(tree, c.args).terminated, c.terminated);
  }
}

// Looks at the window in the middle of a run, which RunWindow cannot do. A task is posted to the
// message loop beforehand, and the run itself executes it when it repaints.
TEST(RegisterAllRun, TheLabelNamesTheComponentWhileOkWaits) {
  const struct {
    const char* name;
    std::function<void(const TInstallTree&)> make;
    std::string first_label;  // at the run's first repaint
    // One less than the number of components, as positions start at 0: three components give 2, a
    // single one gives 0. A listed path without a file is counted too.
    int max;
  } cases[] = {
      {"a listed file: its name",
       [](const TInstallTree& t) {
         t.Copy(FIXTURE_CLASS, "a.so");
         t.Copy(FIXTURE_CLASS, "plugins/Good/Good.so");
         t.Plugin("Good", "Good.so");
         t.Write("registerall.files", "a.so\nmissing.so\n");
       },
       "a.so", 2},  // two listed paths and one plug-in
      {"a plug-in: its name and its main file's",
       [](const TInstallTree& t) {
         t.Copy(FIXTURE_CLASS, "plugins/Good/main.so");
         t.Plugin("Good", "main.so");
       },
       "Good (main.so)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TInstallTree tree;
    c.make(tree);
    ManualClock clock;
    ScopedClock scoped(clock);
    TForm1 form(tree.Root(), {});
    form.Terminate = [] {};
    form.Show();
    // Runs at the first repaint inside the run.
    std::string label;
    // These start values fail the expectations below, so a task that never ran cannot pass
    // unnoticed.
    int position = -1;
    bool enabled = true;
    // Has to be posted before the clock moves, because the whole run takes place inside the
    // Advance call.
    MessageLoop::Instance().Post([&] {
      label = form.lblFile.Text();
      position = form.pgbProgress.Position();
      enabled = form.Button1.Enabled();
    });
    clock.Advance(200);
    EXPECT_EQ(label, c.first_label);
    EXPECT_EQ(position, 0);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(form.pgbProgress.Max(), c.max);
    EXPECT_EQ(form.pgbProgress.Position(), c.max);
  }
}

// An error outside the per-component handling (here the first repaint, made
// off the loop's thread) ends the run early: OK is enabled, the result text
// is not written, and "-close" does not end the program.
TEST(RegisterAllRun, AnErrorOutsideTheComponentsEndsTheRunWithOkEnabled) {
  TInstallTree tree;
  tree.Copy(FIXTURE_CLASS, "a.so");
  tree.Write("registerall.files", "a.so\n");
  MessageLoop::Instance().RunPending();  // this thread is the loop's
  TForm1 form(tree.Root(), {"-close"});
  bool terminated = false, run_end_told = false;
  form.Terminate = [&] { terminated = true; };
  form.OnRunEnd = [&] { run_end_told = true; };
  std::string error;
  std::thread other([&] {
    try {
      // Called directly, not through the clock, so that the handler runs on the second thread.
      // What it raises must be caught here, since an exception that leaves a thread's function
      // ends the process.
      form.Timer1Timer();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // Only after the join may this thread read the error and the flags without a lock.
  other.join();
  EXPECT_EQ(error, "The message loop runs only on its own thread");
  EXPECT_TRUE(form.RunEnded());
  EXPECT_TRUE(form.RunFailed());
  EXPECT_TRUE(run_end_told);
  EXPECT_TRUE(form.Button1.Enabled());
  // The label is set before the repaint that fails, so it still names the component the run had
  // reached.
  EXPECT_EQ(form.lblFile.Text(), "a.so");
  EXPECT_EQ(form.Memo.Lines(), std::vector<std::string>{}) << "nothing was registered";
  EXPECT_FALSE(terminated);
}

TEST(RegisterAllRun, RegisteredClassesAreCreatedByANewProcess) {
  TInstallTree tree;
  const std::string component = tree.Copy(FIXTURE_CLASS, "lib/comp.so");
  tree.Write("registerall.files", "lib/comp.so\n");
  // Checked before the run as well, so that the success at the end can only come from the
  // registration.
  EXPECT_FALSE(CreatedInNewProcess(kFixtureClassId));
  const TRun run = RunWindow(tree);
  EXPECT_EQ(run.failures, 0);
  RegistryForgetCachedFiles();
  EXPECT_EQ(InprocServerPath(GuidFromString(kFixtureClassId)), component);
  EXPECT_TRUE(CreatedInNewProcess(kFixtureClassId));
}

// The output is the memo's lines followed by the label's text. With a failure the program still
// ends here, although "-close" would leave a window open; the exit status tells the caller the
// result.
TEST(RegisterAllProgram, WithoutADisplayTheRunEndsTheProgramWithItsStatus) {
  TInstallTree clean;
  clean.Copy(FIXTURE_CLASS, "plugins/Good/Good.so");
  clean.Plugin("Good", "Good.so");
  auto result = clean.RunProgram({"-close"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "Registered plug-in \"Good\"\nAll plug-ins registered successfully\n");

  TInstallTree failing;
  failing.Plugin("Gone", "Gone.so");
  result = failing.RunProgram({"-close"});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_EQ(result.output,
            "Failed to register plug-in \"Gone\" : File does not exist\nFailed to register 1 plug-in(s)\n");
}

// The staged tree of this build: its lists and plug-ins, in a fresh registry.
TEST(RegisterAllProgram, TheStagedTreeRegistersEverything) {
  // Declared first, so that it is destroyed last and stays in force until the child and all
  // look-ups are done.
  solvan::registry::ScopedTestRegistry registry;
  const std::string stage = StageDir();
  solvan::process::TChildOptions options;
  options.argv = {stage + "RegisterAll", "-close"};
  options.idle_priority = false;
  options.output = solvan::process::TChildOutput::Pipe;
  // The staged servers that link the download layer keep its agent text for
  // good; unloaded after registration, that text counts as a leak.
  options.environment = ChildEnvironment(false, "detect_leaks=0");
  solvan::process::TChildProcess child(options);
  // Read to the end before waiting: a child that fills the pipe would block on its output while
  // this thread waited for it to exit.
  const std::string output = child.ReadAllOutput();
  ASSERT_TRUE(child.Wait(60000));
  EXPECT_EQ(child.ExitCode(), 0) << output;
  // Covers both the line of a failed component and the closing text, since both begin with this
  // word.
  EXPECT_EQ(output.find("Failed"), std::string::npos) << output;
  // The entries were written by the child, so whatever this process read before is out of date.
  RegistryForgetCachedFiles();

  // Every type library of the tree, the root's servers, every plug-in's class.
  std::vector<std::string> typelibs = {stage + "SolvanSuite.tlb"};
  TInstalledPluginList plugins("", stage + "plugins");
  // Without a plug-in the loop below would check nothing and still pass.
  ASSERT_GT(plugins.Count(), 0);
  for (int i = 0; i < plugins.Count(); ++i) {
    const std::string folder = plugins.GetFolder(i);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".tlb") typelibs.push_back(entry.path().string());
    const std::string id = plugins.GetDescription(i)->Get_Pluginid();
    // The id in a plug-in's description is also the class id under which its main file must be
    // registered as the server.
    EXPECT_EQ(InprocServerPath(GuidFromString(id)), plugins.GetMainFile(i)) << id;
    EXPECT_NE(output.find("Registered plug-in \"" + plugins.GetDescription(i)->Get_Pluginname() + "\""),
              std::string::npos);
  }
  // Takes the id and version out of each file and asks the registry which path is stored for them.
  // The answer must be this very file, so two files sharing an id and version could not both pass.
  for (const std::string& file : typelibs) {
    solvan::com::ComPtr<ITypeLib> lib;
    // Has to be an assertion that stops the test, because lib is used right after it.
    ASSERT_EQ(LoadTypeLib(file, lib.put()), S_OK) << file;
    GUID libid{};
    uint16_t major = 0, minor = 0;
    lib->GetLibAttr(&libid, &major, &minor);
    std::string path;
    EXPECT_EQ(QueryPathOfRegTypeLib(libid, major, minor, 0, &path), S_OK) << file;
    EXPECT_EQ(path, file);
  }
  EXPECT_EQ(InprocServerPath(CLSID_MediaLibrary), stage + "SolvanLibrary.so");
  EXPECT_EQ(InprocServerPath(CLSID_GlobalProperties), stage + "GlobalProperties.so");
  EXPECT_TRUE(CreatedInNewProcess(GuidToString(CLSID_MediaLibrary)));
}

}  // namespace
