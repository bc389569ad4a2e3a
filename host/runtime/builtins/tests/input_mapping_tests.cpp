/*
 * Tests how the mapper turns "input" messages into "command" messages by source and key, using the
 * actions of a configuration file. Watchers placed in the same queue show the outcome: a mapped
 * input is consumed and only its command is seen, while an unmapped one passes unchanged. The
 * remaining tests cover the map sent on request and configurations that give no map.
 */
#include "host/runtime/builtins/input_mapping.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

namespace {

class InputMapperTest : public BuiltinTest {
 protected:
  // Four action-maps give three entries: "later" maps keyboard/return, which is Keyboard/RETURN in
  // another case, and so replaces "select" there. "select" keeps its Remote entry, and "empty"
  // adds nothing.
  TInputMapperBuiltin* LoadMapper() {
    return Load(new TInputMapperBuiltin(Config(R"(
      <action name="select"><action-map source="Keyboard">RETURN</action-map>
                            <action-map source="Remote">OK</action-map></action>
      <action name="back"><action-map source="Keyboard"> ESCAPE </action-map></action>
      <action name="later"><action-map source="keyboard">return</action-map></action>
      <action name="empty"/>)")));
  }
};

TEST_F(InputMapperTest, InputsAreMappedLetterCaseAside) {
  AddWatcher("behind", {"input", "command"});
  auto* mapper = LoadMapper();
  EXPECT_EQ(mapper->MapCount(), 3);
  struct Case {
    const char* what;
    const char* source;
    const char* key;
    const char* command;  // "" when the input goes on unmapped
  } cases[] = {
      {"a later action of the same entry replaces the earlier", "Keyboard", "RETURN", "later"},
      {"source written in another case", "keyboard", "RETURN", "later"},
      {"another device", "Remote", "ok", "select"},
      {"key text is trimmed", "Keyboard", "ESCAPE", "back"},
      {"unmapped key", "Keyboard", "F5", ""},
      {"mapped key of another source", "Remote", "RETURN", ""},
      {"no source", "", "RETURN", ""},
  };
  for (const auto& c : cases) {
    seen_.clear();
    Send("input", {{"source", Variant(c.source)}, {"key", Variant(c.key)}}, 77);
    if (*c.command) {
      // Exactly one message is expected, so this also proves that the original "input" did not get
      // past the mapper.
      ASSERT_EQ(Subjects(), (std::vector<std::string>{"command"})) << c.what;
      EXPECT_EQ(seen_[0].Value("command"), c.command) << c.what;
    } else {
      EXPECT_EQ(Subjects(), (std::vector<std::string>{"input"})) << c.what;
    }
  }
}

// The reply's subject, "input.command-map", would match the "input.*" mask of "other". That this
// watcher sees the request alone proves that the reply was addressed and not broadcast.
TEST_F(InputMapperTest, CommandMapGoesToTheAskerOnly) {
  auto* asker = AddWatcher("asker", {"nothing"});
  AddWatcher("other", {"input.*"});
  LoadMapper();
  Send("input.get-command-map", {}, asker->Handle());
  EXPECT_EQ(Subjects("other"), (std::vector<std::string>{"input.get-command-map"})) << "not consumed";
  ASSERT_EQ(Subjects("asker"), (std::vector<std::string>{"input.command-map"}));
  ComPtr<ISolvanMessage> map = seen_.back().Message;
  int32_t count = 0;
  OleCheck(map->get_Count(&count));
  EXPECT_EQ(count, 3);
  // Entries are named "source:key", and the value is the action that won.
  EXPECT_EQ(Text(map.get(), "Keyboard:RETURN"), "later");
  EXPECT_EQ(Text(map.get(), "Remote:OK"), "select");
  EXPECT_EQ(Text(map.get(), "Keyboard:ESCAPE"), "back");
}

TEST_F(InputMapperTest, WithoutInputSectionNothingIsMapped) {
  AddWatcher("behind", {"input", "command"});
  auto* mapper = Load(new TInputMapperBuiltin(LoadConfiguration(folder_.Write("c.xml", "<configuration/>")).get()));
  EXPECT_EQ(mapper->MapCount(), 0);
  Send("input", {{"source", Variant("Keyboard")}, {"key", Variant("RETURN")}}, 77);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"input"}));
  // A null configuration is accepted and gives an empty map; this mapper is never put into the
  // queue.
  TInputMapperBuiltin none(nullptr);
  EXPECT_EQ(none.MapCount(), 0);
}

}  // namespace
