/*
 * Drives whole wizard runs by pressing buttons and checks three things: the press's answer, the
 * stack of steps, and a journal that the recording host and the fixture wizards write together. A
 * press of Next goes through the host reading the step, the wizard's consent and its choice of the
 * next step name; a verb in that name can move the stack or load another wizard. Progress steps
 * execute and move on within the same press. Creating a runner already prepares and shows the
 * start step, so wizards must be installed before Start and the journal marked or cleared after
 * it.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wizards/host/framework/tests/recording_host.h"
#include "wizards/host/framework/tests/wizard_test_env.h"
#include "wizards/host/framework/wizard_runner.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::testing::TRecordingWizardHost;
using solvan::testing::TWizardTestBase;
using solvan::testing::WizardFixture;
using solvan::testing::WizardFixtureId;

namespace {

// As bits these are 1, 2, 4 and 8, so a script's buttons=15 offers all four and the default 6 is
// Back with Next. The same numbers end the OnStepButton lines of the journal.
constexpr int32_t kSkip = WizardButton::Skip, kBack = WizardButton::Back, kNext = WizardButton::Next,
                  kFinish = WizardButton::Finish;
using Lines = std::vector<std::string>;

// Runs of the early-bound wizard, labelled "E" (in folder e/), which may hand
// over to the late-bound one, labelled "D" (in folder d/). Scripts name the
// other wizard's id as {E} and {D}.
class WizardRunner : public TWizardTestBase {
 protected:
  void SetUp() override {
    // The base goes first, so that the host gets journal_ as the base has set it up.
    TWizardTestBase::SetUp();
    host_ = std::make_unique<TRecordingWizardHost>(journal_);
  }

  void Install(const std::string& early, const std::string& dispatch = "") {
    // The label line replaces the word "wizard" at the start of journal lines, which shows which
    // of the two wizards was called.
    InstallWizard(WizardFixture::Early, "e", "label E\n" + Ids(early));
    if (!dispatch.empty()) InstallWizard(WizardFixture::Dispatch, "d", "label D\n" + Ids(dispatch));
  }
  static std::string Ids(std::string script) {
    // Both marks are three characters long, hence the 3. The loop ends because the braced id put
    // in does not contain a mark itself.
    for (auto [mark, kind] : {std::pair{"{E}", WizardFixture::Early}, std::pair{"{D}", WizardFixture::Dispatch}})
      for (size_t at; (at = script.find(mark)) != std::string::npos;) script.replace(at, 3, WizardFixtureId(kind));
    return script;
  }

  TWizardRunner& Start(WizardFixture kind = WizardFixture::Early) {
    // The runner gets a bare pointer to the host, and assigning runner_ destroys the runner of an
    // earlier case. References from earlier Start calls are dead after this.
    runner_ = CreateWizardRunner(host_.get(), WizardFixtureId(kind), plugins_);
    return dynamic_cast<TWizardRunner&>(*runner_);
  }
  TWizardRunner& Runner() { return dynamic_cast<TWizardRunner&>(*runner_); }

  // "E:start E:s1 D:start": the first letter of each entry's wizard name.
  std::string StackText() {
    // Lists the stack from bottom to top, so the last entry is the step in use. The letter comes
    // from the wizard's name, "Early..." or "Dispatch...", and not from its label.
    std::string text;
    const TWizardStepStack& stack = Runner().Stack();
    for (int32_t i = 0; i < stack.Count(); ++i)
      text += (i ? " " : "") + stack.GetItem(i).Wizard->Name().substr(0, 1) + ":" + stack.GetItem(i).Step->Name();
    return text;
  }
  // The journal lines written since the mark.
  Lines Since(size_t mark) {
    // The mark is a line count taken earlier. Capping it at the present size gives an empty result
    // instead of an iterator past the end when the journal has since been cleared.
    Lines all = Journal();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }

  // Declared before runner_ and therefore destroyed after it, so the host outlives the runner that
  // points to it.
  std::unique_ptr<TRecordingWizardHost> host_;
  std::unique_ptr<IWizardRunner> runner_;
};

TEST(WizardRunnerParse, NextStepNamesGiveTheirVerbs) {
  const std::string id = "{08E0FF45-E51E-4370-ACDE-919A05701959}";
  struct Case {
    std::string text;
    int32_t code;
    std::string after;
  };
  // The text is both input and output: for a known verb only its trimmed argument is left, and
  // code -1 leaves the text as it was. An empty verb as in ":x" means a plain name, and "back"
  // without a colon is a name too. A wizard id must have its braces. The last literal is split
  // because "\x84c" would read the c as a further hex digit.
  const Case cases[] = {
      {"", -1, ""},
      {"name", 0, "name"},
      {"  name\t", 0, "name"},
      {":x", 0, "x"},
      {":", -1, ":"},
      {"START:", 1, ""},
      {"start:ignored", 1, ""},
      {"root:", 2, ""},
      {"back:", 3, ""},
      {"back: s1 ", 4, "s1"},
      {" Back :s1", 4, "s1"},
      {"reload:s1", 5, "s1"},
      {"reload:", -1, "reload:"},
      {"wizard:" + id, 6, id},
      {"wizard: " + id + " ", 6, id},
      {"wizard:" + id.substr(1, 36), -1, "wizard:" + id.substr(1, 36)},
      {"wizard:abc", -1, "wizard:abc"},
      {"close:", 7, ""},
      {"back", 0, "back"},
      {"next:s1", -1, "next:s1"},
      {"b\xC3\x84" "ck:s1", -1, "b\xC3\x84" "ck:s1"},
  };
  for (const Case& c : cases) {
    // Parsing rewrites its argument, so it works on a copy and the table entry stays intact.
    std::string text = c.text;
    EXPECT_EQ(TWizardRunner::ParseNextStepName(text), c.code) << "\"" << c.text << "\"";
    EXPECT_EQ(text, c.after) << "\"" << c.text << "\"";
  }
}

TEST_F(WizardRunner, ARunStartsWithItsStartStepWithoutBack) {
  Install("step start buttons=15 next=s1\nstep s1 title=Second\n");
  TWizardRunner& runner = Start();
  // Nothing has been pressed yet: the lines come from creating the runner.
  EXPECT_EQ(Journal(), (Lines{"E PrepareStep start", "host ShowStep start 1"}));
  ASSERT_TRUE(host_->Shown);
  // The script asks for 15; the first step of a run loses Back, and 15 - 2 = 13.
  EXPECT_EQ(host_->Shown->Buttons(), 13);
  // The start step has no title in the script, so the wizard's name stands in. Step s1 below keeps
  // its own.
  EXPECT_EQ(host_->Shown->Title(), "Early wizard fixture");
  VARIANT_BOOL first = VARIANT_FALSE;
  OleCheck(host_->Shown->GetIsFirstStep(&first));
  EXPECT_EQ(first, VARIANT_TRUE);
  ComPtr<ISolvanWizardSystem> system;
  OleCheck(host_->Shown->GetWizardSystem(system.put()));
  ASSERT_TRUE(system);
  ComPtr<IUnknown> host_object;
  OleCheck(system->GetHostObject(host_object.put()));
  EXPECT_FALSE(host_object);
  EXPECT_EQ(runner.GetTitle(), "Early wizard fixture");
  EXPECT_EQ(runner.GetFolder(), plugins_ + "e/");

  ASSERT_TRUE(runner.PressButton(kNext));
  EXPECT_EQ(host_->Shown->Name(), "s1");
  EXPECT_EQ(host_->Shown->Title(), "Second");
  EXPECT_EQ(host_->Shown->Buttons(), 6);
  OleCheck(host_->Shown->GetIsFirstStep(&first));
  EXPECT_EQ(first, VARIANT_FALSE);
}

// Pushing a step of another wizard changes the runner's title and folder, but going back does not
// restore them: with E:s1 on top again both still belong to the second wizard.
TEST_F(WizardRunner, TitleAndFolderFollowTheLastPush) {
  Install("step start next=s1\nstep s1 goto=wizard:{D}\n", "step start\n");
  TWizardRunner& runner = Start();
  ASSERT_TRUE(runner.PressButton(kNext));
  ASSERT_TRUE(runner.PressButton(kNext));
  EXPECT_EQ(StackText(), "E:start E:s1 D:start");
  EXPECT_EQ(runner.GetTitle(), "Dispatch wizard fixture");
  EXPECT_EQ(runner.GetFolder(), plugins_ + "d/");
  // This is the first step of its wizard but the third of the run, so it keeps Back.
  EXPECT_EQ(host_->Shown->Buttons(), 6);
  const size_t mark = Journal().size();
  ASSERT_TRUE(runner.PressButton(kBack));
  // Back asks the wizard that owns the current step, then shows the step below without ReadStep or
  // a new PrepareStep.
  EXPECT_EQ(Since(mark), (Lines{"D OnStepButton start 2", "host ShowStep s1 1"}));
  EXPECT_EQ(StackText(), "E:start E:s1");
  EXPECT_EQ(runner.GetTitle(), "Dispatch wizard fixture");
  EXPECT_EQ(runner.GetFolder(), plugins_ + "d/");
}

TEST_F(WizardRunner, PressesCallTheHostAndTheWizardInOrder) {
  struct Case {
    const char* label;
    std::string script;
    int32_t button;
    bool answer;
    Lines journal;
    std::string stack;
  };
  // A button the step does not offer causes no calls at all. Skip goes to the wizard without the
  // host reading the step first, while Next and Finish read it before asking. Skip and Finish
  // answer true and leave the stack alone; closing is not part of the press. Next with an empty
  // name is turned down after the wizard has been asked.
  const Case cases[] = {
      {"not offered", "step start buttons=4 next=s1", kFinish, false, {}, "E:start"},
      {"Next", "step start next=s1", kNext, true,
       {"host ReadStep start 1", "E OnStepButton start 4", "E GetNextStepName start s1", "E PrepareStep s1",
        "host ShowStep s1 1"},
       "E:start E:s1"},
      {"Next refused", "step start next=s1 refuse=4", kNext, false,
       {"host ReadStep start 1", "E OnStepButton start 4"}, "E:start"},
      {"no next name", "step start", kNext, false,
       {"host ReadStep start 1", "E OnStepButton start 4", "E GetNextStepName start "}, "E:start"},
      {"Skip", "step start buttons=5 next=s1", kSkip, true, {"E OnStepButton start 1"}, "E:start"},
      {"Finish", "step start buttons=8", kFinish, true, {"host ReadStep start 1", "E OnStepButton start 8"},
       "E:start"},
      {"Finish refused", "step start buttons=8 refuse=8", kFinish, false,
       {"host ReadStep start 1", "E OnStepButton start 8"}, "E:start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearJournal();
    Install(c.script + "\n");
    TWizardRunner& runner = Start();
    // Drops the lines written by Start, so the table lists just what the press causes.
    ClearJournal();
    EXPECT_EQ(runner.PressButton(c.button), c.answer);
    EXPECT_EQ(Journal(), c.journal);
    EXPECT_EQ(StackText(), c.stack);
  }
}

TEST_F(WizardRunner, ASingleSelectedChoiceChoosesTheCandidate) {
  struct Case {
    const char* label;
    std::string step;
    std::string candidate;
  };
  // A choice is written caption>next step>selected, and choicex has an id in the middle. In a step
  // of type 2 the choice replaces the candidate A if it is the one selected and names a next step.
  // Two selections, an id or an empty next step leave A, and so does type 3.
  const Case cases[] = {
      {"one selected", "type=2 choice=One>B>1 choice=Two>C>0", "B"},
      {"two selected", "type=2 choice=One>B>1 choice=Two>C>1", "A"},
      {"none selected", "type=2 choice=One>B>0", "A"},
      {"selected by id", "type=2 choicex=One>7>1", "A"},
      {"empty next step", "type=2 choice=One>>1", "A"},
      {"multiple choice", "type=3 choice=One>B>1", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearJournal();
    Install("step start next=A " + c.step + "\n");
    TWizardRunner& runner = Start();
    ASSERT_TRUE(runner.PressButton(kNext));
    const Lines journal = Journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "E GetNextStepName start " + c.candidate), journal.end());
    // Neither A nor B has a line in the script; a step is created for the name all the same.
    EXPECT_EQ(StackText(), "E:start E:" + c.candidate);
  }
}

TEST_F(WizardRunner, VerbsMoveTheStack) {
  struct Case {
    const char* label;
    std::string early, dispatch;
    int nexts;  // Next presses before the one shown
    std::string before;
    bool answer;
    std::string after;
    Lines effects;  // what follows the wizard's GetNextStepName
  };
  const std::string handover = "step start next=s1\nstep s1 goto=wizard:{D}\n";
  // start: returns to the first step of the current wizard and root: to the first of the run, and
  // both prepare it again. back: shows a step as it was left, while reload: prepares it anew.
  // Named targets are looked for among the current wizard's steps, so s1 of E is not reached from
  // D. Text that does not parse as a verb, such as "wizard:abc" or ":", becomes an ordinary step
  // name. close: calls the host and answers false, with the stack unchanged.
  const Case cases[] = {
      {"start: in a second wizard", handover, "step start next=d1\nstep d1 goto=start:\n", 3,
       "E:start E:s1 D:start D:d1", true, "E:start E:s1 D:start", {"D PrepareStep start", "host ShowStep start 1"}},
      {"root:", handover, "step start next=d1\nstep d1 goto=ROOT:\n", 3, "E:start E:s1 D:start D:d1", true,
       "E:start", {"E PrepareStep start", "host ShowStep start 1"}},
      {"back:", "step start next=s1\nstep s1 goto=back:\n", "", 1, "E:start E:s1", true, "E:start",
       {"host ShowStep start 1"}},
      {"back: the current step", "step start next=s1\nstep s1 goto=back:S1\n", "", 1, "E:start E:s1", false,
       "E:start E:s1", {}},
      {"back: by name", "step start next=s1\nstep s1 next=s2\nstep s2 goto=back:start\n", "", 2,
       "E:start E:s1 E:s2", true, "E:start", {"host ShowStep start 1"}},
      {"back: an unknown name", "step start next=s1\nstep s1 goto=back:nowhere\n", "", 1, "E:start E:s1", false,
       "E:start E:s1", {}},
      {"reload: the current step", "step start next=s1\nstep s1 goto=reload:s1\n", "", 1, "E:start E:s1", true,
       "E:start E:s1", {"E PrepareStep s1", "host ShowStep s1 1"}},
      {"back: passes over other wizards", handover, "step start next=d1\nstep d1 goto=back:s1\n", 3,
       "E:start E:s1 D:start D:d1", false, "E:start E:s1 D:start D:d1", {}},
      {"reload: passes over other wizards", handover, "step start next=d1\nstep d1 goto=reload:s1\n", 3,
       "E:start E:s1 D:start D:d1", false, "E:start E:s1 D:start D:d1", {}},
      {"wizard:", handover, "step start\n", 1, "E:start E:s1", true, "E:start E:s1 D:start",
       {"D PrepareStep start", "host ShowStep start 1"}},
      {"wizard: without an id", "step start next=s1\nstep s1 goto=wizard:abc\n", "", 1, "E:start E:s1", true,
       "E:start E:s1 E:wizard:abc", {"E PrepareStep wizard:abc", "host ShowStep wizard:abc 1"}},
      {"a name on the stack", "step start next=s1\nstep s1 goto=start\n", "", 1, "E:start E:s1", true,
       "E:start E:s1 E:start", {"E PrepareStep start", "host ShowStep start 1"}},
      {"a lone colon", "step start next=s1\nstep s1 goto=:\n", "", 1, "E:start E:s1", true, "E:start E:s1 E::",
       {"E PrepareStep :", "host ShowStep : 1"}},
      {"close:", "step start next=s1\nstep s1 goto=close:\n", "", 1, "E:start E:s1", false, "E:start E:s1",
       {"host Close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearJournal();
    Install(c.early, c.dispatch);
    TWizardRunner& runner = Start();
    // With the handover script three presses lead from E:start over E:s1 and D:start to D:d1; the
    // press under test is the one after these.
    for (int i = 0; i < c.nexts; ++i) ASSERT_TRUE(runner.PressButton(kNext));
    ASSERT_EQ(StackText(), c.before);
    const size_t mark = Journal().size();
    EXPECT_EQ(runner.PressButton(kNext), c.answer);
    EXPECT_EQ(StackText(), c.after);
    Lines effects = Since(mark);
    // Stops the test before the iterator arithmetic below could run past the end of a shorter
    // journal.
    ASSERT_GE(effects.size(), 3u);  // ReadStep, OnStepButton, GetNextStepName
    EXPECT_EQ(Lines(effects.begin() + 3, effects.end()), c.effects);
    // The first step of a run never has Back; one above it keeps it.
    EXPECT_EQ(host_->Shown->HasButton(kBack), Runner().Stack().Count() > 1);
  }
}

// Going back returns the very step object that was left, not a newly prepared one, so a value
// typed into its property is still there. Preparing it again would be a way to lose that input.
TEST_F(WizardRunner, BackShowsTheSameStepWithItsInput) {
  Install("step start type=9 next=s1 property=text>Name>\nstep s1 goto=back:\n");
  TWizardRunner& runner = Start();
  // Holds its own reference, so the comparison below cannot match a new step that happens to get a
  // freed address.
  ComPtr<TSolvanWizardStep> first = host_->Shown;
  ComPtr<ISolvanWizardStepProperty> text;
  OleCheck(first->GetProperty(0, text.put()));
  OleCheck(text->SetValue(Variant("typed")));
  ASSERT_TRUE(runner.PressButton(kNext));
  ASSERT_TRUE(runner.PressButton(kNext));
  EXPECT_EQ(host_->Shown.get(), first.get());
  Variant value;
  OleCheck(text->GetValue(&value));
  EXPECT_EQ(VariantToString(value), "typed");
  EXPECT_EQ(Journal().back(), "host ShowStep start 9");
}

TEST_F(WizardRunner, AProgressStepRunsAndMovesOnByItself) {
  struct Case {
    const char* label;
    std::string report;
    bool host_answer;
    std::string host_error;
    Lines reported;
  };
  // The report is written title>position>subtitle. A false answer or an error from the host
  // reaches the wizard's own call and is noted there; it does not end the run, and in each case
  // the step goes on to s2.
  const Case cases[] = {
      {"continue", "progress=Scan>50>ch1", true, "", {"host Progress p1 Scan 50 ch1", "E UpdateProgress p1 true"}},
      {"cancel", "progress=Scan>-1>ch1", false, "", {"host Progress p1 Scan -1 ch1", "E UpdateProgress p1 false"}},
      {"host error", "progress=Scan>50>ch1", true, "display gone",
       {"host Progress p1 Scan 50 ch1", "E UpdateProgress p1 error: display gone"}},
      {"import sink", "sink=Import>30>day", false, "", {"host Progress p1 Import 30 day", "E ImportProgress p1 false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearJournal();
    Install("step start next=p1\nstep p1 type=5 next=s2 " + c.report + "\nstep s2\n");
    host_->ProgressAnswer = c.host_answer;
    host_->ProgressError = c.host_error;
    TWizardRunner& runner = Start();
    const size_t mark = Journal().size();
    ASSERT_TRUE(runner.PressButton(kNext));
    // One press on start covers everything here. After ExecuteProgressStep the runner performs
    // Next on p1 by itself, with the same ReadStep, OnStepButton and GetNextStepName calls as a
    // real press.
    Lines expected = {"host ReadStep start 1",  "E OnStepButton start 4", "E GetNextStepName start p1",
                      "E PrepareStep p1",       "host ShowStep p1 5",     "host BeginProgress p1 5",
                      "E ExecuteProgressStep p1"};
    expected.insert(expected.end(), c.reported.begin(), c.reported.end());
    expected.insert(expected.end(), {"host ReadStep p1 5", "E OnStepButton p1 4", "E GetNextStepName p1 s2",
                                     "E PrepareStep s2", "host ShowStep s2 1"});
    EXPECT_EQ(Since(mark), expected);
    // p1 leaves the stack once s2 is ready, so Back from s2 leads to start and does not run the
    // progress step again.
    EXPECT_EQ(StackText(), "E:start E:s2");
    ASSERT_TRUE(runner.PressButton(kBack));
    EXPECT_EQ(StackText(), "E:start");
    EXPECT_EQ(Journal().back(), "host ShowStep start 1");
  }
}

TEST_F(WizardRunner, ProgressStepsInARowAndProgressStepsThatStay) {
  struct Case {
    const char* label;
    std::string steps;
    bool answer;
    std::string stack;
    std::string last;  // the last journal line
  };
  // The second case refuses the automatic Next. The third offers Back alone, 2, so Next is not
  // even tried and the journal ends with the execution. Both answer false although the stack has
  // moved from start to p1.
  const Case cases[] = {
      {"two in a row", "step p1 type=5 next=p2\nstep p2 type=5 next=s2\n", true, "E:start E:s2",
       "host ShowStep s2 1"},
      {"Next refused", "step p1 type=5 next=s2 refuse=4\n", false, "E:start E:p1", "E OnStepButton p1 4"},
      {"no Next", "step p1 type=5 next=s2 buttons=2\n", false, "E:start E:p1", "E ExecuteProgressStep p1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearJournal();
    Install("step start next=p1\n" + c.steps);
    TWizardRunner& runner = Start();
    EXPECT_EQ(runner.PressButton(kNext), c.answer);
    EXPECT_EQ(StackText(), c.stack);
    EXPECT_EQ(Journal().back(), c.last);
  }
}

// Runs work on a thread whose stack is far too small for one call level per
// step of the chain.
void RunOnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 << 20 is 1 MiB. Spread over the chain of 5000 steps that is about 209 bytes for each, so a
  // runner that called itself for every step would overflow.
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes;
  // the work itself travels through the void pointer.
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work)), 0);
  // Waiting here keeps work, and what it captures by reference, alive until the thread has ended.
  // It also makes the thread's results visible to the caller.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(WizardRunner, AChainOfProgressStepsRunsInALoop) {
  // The chain is p1 to p5000, and p5000 leads to the ordinary step end.
  constexpr int kChain = 5000;
  std::string script = "journal\nstep start next=p1\n";
  for (int i = 1; i < kChain; ++i)
    script += "step p" + std::to_string(i) + " type=5 next=p" + std::to_string(i + 1) + "\n";
  script += "step p" + std::to_string(kChain) + " type=5 next=end\n";
  Install(script);
  // Done before Start, while no runner points to the host being replaced.
  host_ = std::make_unique<TRecordingWizardHost>("");
  // Stays false unless the press on the other thread really ends with true.
  bool answer = false;
  RunOnSmallStack([&] {
    TWizardRunner& runner = Start();
    answer = runner.PressButton(kNext);
  });
  EXPECT_TRUE(answer);
  // All 5000 progress steps have left the stack again.
  EXPECT_EQ(StackText(), "E:start E:end");
}

TEST_F(WizardRunner, APressThatFailsLeavesTheShownStepOnTop) {
  struct Case {
    const char* label;
    std::string early, dispatch;
    std::string before;  // the stack of the failing press
    std::string error;   // empty: the press is refused
    bool load_error;
    std::string after;  // empty: as before
  };
  const std::string unknown = "{A5F3C1E2-9B64-4D8A-8E21-6C0D7B3F4A90}";
  // buttons=7 is Skip, Back and Next; the steps that end up on top need Skip for the last press of
  // the test. In the second case p1 has already run when preparing bad fails, so p1 is what the
  // host shows and it stays on top. The unknown id is well formed, so it parses as a wizard verb
  // and fails on loading, unlike "wizard:abc", which would become a step name.
  const Case cases[] = {
      {"preparing fails", "step start buttons=7 next=s1\nstep s1 fail=PrepareStep\n", "", "E:start",
       "PrepareStep failed on s1", false, ""},
      {"preparing after a progress step fails",
       "step start buttons=7 next=s1\nstep s1 buttons=7 next=p1\nstep p1 type=5 buttons=7 next=bad\n"
       "step bad fail=PrepareStep\n",
       "", "E:start E:s1", "PrepareStep failed on bad", false, "E:start E:s1 E:p1"},
      {"the next wizard's start fails", "step start buttons=7 next=s1\nstep s1 buttons=7 goto=wizard:{D}\n",
       "step start fail=PrepareStep\n", "E:start E:s1", "PrepareStep failed on start", false, ""},
      {"no such wizard", "step start buttons=7 next=s1\nstep s1 buttons=7 goto=wizard:" + unknown + "\n", "",
       "E:start E:s1", "Unable to find wizard plugin with id \"" + unknown + "\"", true, ""},
      {"back: on a lone step", "step start buttons=7 goto=back:\n", "", "E:start", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearJournal();
    Install(c.early, c.dispatch);
    TWizardRunner& runner = Start();
    while (StackText() != c.before) ASSERT_TRUE(runner.PressButton(kNext));
    // Taken before the failing press. Where the second wizard loads but its start step fails,
    // title and folder must still be those of the first.
    const std::string title = runner.GetTitle(), folder = runner.GetFolder();
    if (c.error.empty()) {
      EXPECT_FALSE(runner.PressButton(kNext));
    } else {
      // The two handlers tell the errors apart: a wizard that cannot be found arrives as
      // EFailedToLoadNewWizard, a failing PrepareStep as another exception, and load_error says
      // which is expected.
      try {
        runner.PressButton(kNext);
        ADD_FAILURE() << "no error";
      } catch (const EFailedToLoadNewWizard& e) {
        EXPECT_TRUE(c.load_error);
        EXPECT_EQ(std::string(e.what()), c.error);
      } catch (const std::exception& e) {
        EXPECT_FALSE(c.load_error);
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
    EXPECT_EQ(StackText(), c.after.empty() ? c.before : c.after);
    EXPECT_EQ(runner.GetTitle(), title);
    EXPECT_EQ(runner.GetFolder(), folder);
    // An assertion and not an expectation, because the press below is meaningless if host and
    // runner disagree about the current step.
    ASSERT_EQ(host_->Shown.get(), runner.CurrentStep());
    // The next press acts on the step the host shows.
    ASSERT_TRUE(runner.PressButton(kSkip));
    EXPECT_EQ(Journal().back(), "E OnStepButton " + host_->Shown->Name() + " 1");
  }
}

TEST_F(WizardRunner, BothBindingsGiveTheSameRun) {
  // tuners has a goto but no next, so its candidate is empty and the wizard supplies scan. done
  // offers 10, which is Back 2 + Finish 8.
  const std::string script =
      "step start type=2 next=guide choice=Tuners>tuners>1 choice=Guide>guide>0\n"
      "step tuners goto=scan\n"
      "step scan type=5 next=done progress=Scanning>-1>ch4\n"
      "step done buttons=10\n";
  Lines journals[2];
  for (WizardFixture kind : {WizardFixture::Early, WizardFixture::Dispatch}) {
    const bool early = kind == WizardFixture::Early;
    ClearJournal();
    // Installed without a label line, so both wizards write "wizard" and the two journals can be
    // compared as they are.
    InstallWizard(kind, early ? "e" : "d", script);
    TWizardRunner& runner = Start(kind);
    EXPECT_TRUE(runner.PressButton(kNext));
    EXPECT_TRUE(runner.PressButton(kNext));
    EXPECT_EQ(host_->Shown->Name(), "done");
    // Back from done reaches tuners, as scan has left the stack; the following Next therefore runs
    // scan a second time.
    EXPECT_TRUE(runner.PressButton(kBack));
    EXPECT_TRUE(runner.PressButton(kNext));
    EXPECT_TRUE(runner.PressButton(kFinish));
    // start, tuners and done.
    EXPECT_EQ(Runner().Stack().Count(), 3);
    journals[early ? 0 : 1] = Journal();
  }
  EXPECT_EQ(journals[0], journals[1]);
  // 2 lines for the start, 5 for the Next to tuners, 14 for the Next through scan to done, 2 for
  // Back, 14 for the second pass and 2 for Finish make 39.
  EXPECT_EQ(journals[0].size(), 39u);
  EXPECT_EQ(journals[0][4], "wizard GetNextStepName start tuners");
  EXPECT_EQ(journals[0][9], "wizard GetNextStepName tuners ");
  EXPECT_EQ(journals[0][10], "wizard PrepareStep scan");
}

}  // namespace
