/*
 * Checks the record the bus keeps for a plug-in: its kind and identity from the description, its
 * subject masks, the messages it creates, delivery, the creation counters and its log lines.
 * Records are built directly on the stack. A keeping queue, test records with a set behaviour and
 * captured logs stand around them, so each result can be read back without a running bus.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/plugin_kit/plugin_log.h"
#include "host/runtime/bus/plugin_record.h"
#include "testing/bus_test_env.h"
#include "testing/temp_folder.h"

using solvan::com::ComError;
using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::objects::OleCheck;
using solvan::xml::LoadPlugindescription;
using solvan::kit::DebugLogPrefix;
using solvan::kit::MainLogPrefix;

namespace {

class PluginRecordTest : public BusTest {
 protected:
  // Writes a small description file and loads it through the real loader. The type goes into the
  // XML as it is, so it must not contain markup characters.
  ComPtr<IPlugindescription> Description(const std::string& type) {
    return LoadPlugindescription(folder_.Write(
        "x.plugin", "<plugin-description><plugin-id>{ID}</plugin-id><plugin-type>" + type +
                        "</plugin-type></plugin-description>"));
  }

  // Lives as long as the fixture, so the written description stays in reach for the whole test.
  solvan::testing::TempFolder folder_{"bus-record"};
};

// Only the exact text "module" gives kind 25; "Module", other words and an empty type give 1. A
// record without a description also answers 1, with empty id and folder.
TEST_F(PluginRecordTest, KindFollowsTheDescriptionExactly) {
  struct Case {
    const char* type;
    int32_t kind;
  } cases[] = {{"module", 25}, {"Module", 1}, {"general", 1}, {"", 1}};
  for (const auto& c : cases) {
    TPlugin record("r");
    record.Description = Description(c.type);
    EXPECT_EQ(record.GetKind(), c.kind) << c.type;
    EXPECT_EQ(record.GetPluginId(), "{ID}");
    // The folder ends with a slash, so a file name can be appended directly.
    EXPECT_EQ(record.GetFolder().back(), '/');
  }
  TPlugin bare("bare");
  EXPECT_EQ(bare.GetKind(), 1);
  EXPECT_EQ(bare.GetPluginId(), "");
  EXPECT_EQ(bare.GetFolder(), "");
}

TEST_F(PluginRecordTest, NewRecordWantsNothingUntilItSubscribes) {
  TPlugin record("r");
  auto m = NewMessage("music.play-file");
  EXPECT_FALSE(record.WantsMessage(m.get()));
  // The dot belongs to the mask: "music.*" takes "MUSIC.PLAY-FILE" but not "musical.play".
  record.SubjectMasks().Add("music.*");
  EXPECT_TRUE(record.WantsMessage(NewMessage("MUSIC.PLAY-FILE").get()));
  EXPECT_FALSE(record.WantsMessage(NewMessage("musical.play").get()));
}

TEST_F(PluginRecordTest, MessagesComeFromTheRecord) {
  auto queue = MakeCom<TKeepingQueue>();
  TPlugin record("Music");
  record.SetHandle(7);
  // The system object reports the handle set on its record.
  EXPECT_EQ(record.SystemObject()->Handle(), 7u);

  // Not yet in a queue: sending goes nowhere and fails nothing.
  ComPtr<ISolvanMessage> dropped;
  OleCheck(record.CreateMessage("a", "", dropped.put()));
  EXPECT_EQ(dropped->Send(), S_OK);

  // Set only after the first message was made and sent, so both states of the record are covered.
  record.Queue = ComPtr<IMessageQueue>(queue.get());
  ComPtr<ISolvanMessage> m, named, sys;
  // An empty source name stands for the record's own name; the next call passes "menu1", which
  // takes its place. The source handle is the record's.
  OleCheck(record.CreateMessage("music.event.x", "", m.put()));
  OleCheck(record.CreateMessage("control.menu.click", "menu1", named.put()));
  OleCheck(record.CreateSystemMessage("plugin.loaded", VARIANT_TRUE, sys.put()));
  std::string source;
  int32_t handle = 0;
  VARIANT_BOOL is_system = 0;
  OleCheck(m->get_SourceName(&source));
  OleCheck(m->get_SourceHandle(&handle));
  OleCheck(m->get_IsSystem(&is_system));
  EXPECT_EQ(source, "Music");
  EXPECT_EQ(handle, 7);
  EXPECT_FALSE(is_system);
  OleCheck(named->get_SourceName(&source));
  EXPECT_EQ(source, "menu1");
  OleCheck(sys->get_IsSystem(&is_system));
  EXPECT_TRUE(is_system);
  OleCheck(m->Send());
  EXPECT_EQ(queue->posted.size(), 1u);
  queue->posted.clear();  // the messages hold the queue
}

TEST_F(PluginRecordTest, DeliverTurnsFailuresIntoExceptions) {
  // Declared ahead of the records that get its address, so it is destroyed after them.
  std::vector<std::string> journal;
  TTestRecord ok("ok", 1, &journal), consume("c", 1, &journal, TTestRecord::Consume),
      raise("r", 1, &journal, TTestRecord::Raise);
  auto m = NewMessage("a");
  // True means that the message may go on, false that the record consumed it. A failure inside the
  // handler arrives as ComError, and a plain record without a handler of its own lets the message
  // pass.
  EXPECT_TRUE(ok.Deliver(m.get()));
  EXPECT_FALSE(consume.Deliver(m.get()));
  EXPECT_THROW(raise.Deliver(m.get()), ComError);
  EXPECT_TRUE(TPlugin("plain").Deliver(m.get()));
}

TEST_F(PluginRecordTest, CountsRecordsAndSystemObjects) {
  // The counters are shared by the whole program and other tests raise them too, so only
  // differences are compared. The inner block ends both records before the counts are read, and
  // each record accounts for exactly one system object.
  uint32_t made = PluginRecordsCreated, gone = PluginRecordsDestroyed;
  uint32_t systems = SystemObjectsCreated, systems_gone = SystemObjectsDestroyed;
  { TPlugin a("a"), b("b"); }
  EXPECT_EQ(PluginRecordsCreated - made, 2u);
  EXPECT_EQ(PluginRecordsDestroyed - gone, 2u);
  EXPECT_EQ(SystemObjectsCreated - systems, 2u);
  EXPECT_EQ(SystemObjectsDestroyed - systems_gone, 2u);
}

TEST_F(PluginRecordTest, LogLinesCarryNameAndHandle) {
  CapturedLogs logs;
  TPlugin record("Music");
  record.SetHandle(7);
  record.Log("hello");
  record.LogDebug("detail");

  // Two separate logs with the same prefix write into one stream, in the order of the calls.
  auto main_log = TSolvanLog::Create(MainLogger, MainLogPrefix(record.Name(), record.Handle()));
  auto other = TSolvanLog::Create(MainLogger, MainLogPrefix(record.Name(), record.Handle()));
  OleCheck(main_log->Write("one"));
  OleCheck(other->Write("two"));
  // An empty text still gives a line with the prefix; the log after it has an empty prefix and
  // writes its text bare.
  OleCheck(main_log->Write(""));
  OleCheck(TSolvanLog::Create(MainLogger, "")->Write("bare"));
  OleCheck(TSolvanLog::Create(DebugLogger, DebugLogPrefix("Tuner", 0))->Write("x"));

  EXPECT_EQ(logs.Main(), (std::vector<std::string>{"FROM Music (7) : hello", "FROM Music (7) : one",
                                                   "FROM Music (7) : two", "FROM Music (7) : ", "bare"}));
  EXPECT_EQ(logs.Debug(), (std::vector<std::string>{"DEBUG : FROM Music (7) : detail", "DEBUG : FROM Tuner (0) : x"}));
}

}  // namespace
