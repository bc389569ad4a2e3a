/*
 * Checks how SubjectTable picks a handler for a subject and what Dispatch returns. One table binds
 * member functions of a recording owner, another holds captureless lambdas, and a third is built
 * only to fail. The owner is made afresh for each case, so its call list shows exactly which row
 * ran.
 */
#include "foundation/plugin_kit/subject_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text_utils.h"

using solvan::text::FoldCase;

namespace {

// A record-like owner: each handler notes its name and answers "consumed"
// for the subjects it is meant to consume.
struct TOwner {
  std::vector<std::string> calls;
  bool OnLoaded(const std::string&) { return Note("loaded"); }
  bool OnClick(const std::string& source) {
    Note("click:" + source);
    return true;
  }
  bool OnAnyControl(const std::string&) { return Note("control"); }
  // Answers false so that a handler can record itself and decline the subject in one expression.
  bool Note(const std::string& what) {
    calls.push_back(what);
    return false;
  }
};

using TOwnerTable = solvan::kit::SubjectTable<bool (TOwner::*)(const std::string&)>;

const TOwnerTable& Table() {
  // Row order matters: control.button.click also fits the two wider masks, so it has to stand
  // above them.
  static const TOwnerTable kTable{
      {"plugin.loaded", &TOwner::OnLoaded},
      {"control.button.click", &TOwner::OnClick},
      {"control.button.*", nullptr},
      {"control.*", &TOwner::OnAnyControl},
  };
  return kTable;
}

TEST(SubjectTableTest, TheFirstMatchingRowHandlesTheSubject) {
  struct Case {
    const char* subject;
    std::vector<std::string> calls;
    bool consumed;
  } cases[] = {
      {"plugin.loaded", {"loaded"}, false},
      {"Control.Button.CLICK", {"click:ok"}, true},  // letter case aside, before the wider rows
      {"control.button.focus", {}, false},           // a null row matches and does nothing
      {"control.list.select", {"control"}, false},
      {"control", {}, false},
      {"plugin.loaded.late", {}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    TOwner owner;
    EXPECT_EQ(Table().Dispatch(FoldCase(c.subject), &owner, std::string("ok")), c.consumed);
    EXPECT_EQ(owner.calls, c.calls);
  }
}

TEST(SubjectTableTest, FreeFunctionsAndFindWork) {
  static const solvan::kit::SubjectTable<int (*)(int)> kTable{
      {"service.ping", [](int n) { return n + 1; }},
      {"service.[a-m]*", [](int n) { return n * 10; }},
  };
  EXPECT_EQ(kTable.Dispatch("service.ping", 4), 5);
  // The h of halt lies within [a-m], giving 4 * 10 = 40, while the s of shutdown does not, so no
  // row runs and the result is int's zero.
  EXPECT_EQ(kTable.Dispatch("service.halt", 4), 40);
  EXPECT_EQ(kTable.Dispatch("service.shutdown", 4), 0);
  EXPECT_NE(kTable.Find("service.ping"), nullptr);
  EXPECT_EQ(kTable.Find("service.shutdown"), nullptr);
}

TEST(SubjectTableTest, AMaskThatDoesNotParseIsRefusedWhenTheTableIsBuilt) {
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_THROW((solvan::kit::SubjectTable<int (*)(int)>{{"control.[abc", nullptr}}), InvalidMaskError);
}

}  // namespace
