// Operation sequences on the engine over the recording back end: after each,
// a non-empty queue has a current entry and an empty one stands at 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "players/music/engine/tests/recording_player.h"

using solvan::com::ComPtr;
using solvan::testing::TRecordingPlayer;

namespace {

// Eight files, a CD's tracks among them; "f5.mp3" never plays.
std::string FileOf(uint8_t n) {
  // Wraps any byte to eight names: 0 is "track:E:1:", 1 is "track:E:2:", and 2 to 7 are "f2.mp3"
  // to "f7.mp3". With so few names, duplicates in the queue are common.
  n %= 8;
  return n < 2 ? "track:E:" + std::to_string(n + 1) + ":" : "f" + std::to_string(n) + ".mp3";
}

// A new object on each call, so RemoveItem in the loop gets an entry that equals a queued one in
// its file but is not the same object.
ComPtr<TDictionary> Entry(uint8_t n) {
  ComPtr<TDictionary> entry = TDictionary::CreateCounted();
  entry->SetValue("file", FileOf(n));
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static, so the type library is set once per process and not for each input.
  static const bool loaded = [] {
    solvan::objects::UseSuiteTypeLibraryFile(std::string(QUEUE_FUZZ_STAGE_DIR) + "/SolvanSuite.tlb");
    return true;
  }();
  (void)loaded;
  if (size < 1) return 0;
  // The first byte becomes the first of the player's random numbers, and the rest of the input is
  // operations. Each input gets a new player, so a failure can be replayed from its bytes alone.
  TRecordingPlayer player(nullptr, {data[0], 3, 1, 4, 1, 5});
  player.plays["f5.mp3"] = false;
  player.Start();
  size_t at = 1;
  // Answers 0 past the end, so an operation cut short still runs, with zeros as its missing
  // arguments.
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t op = next() % 17;
    const uint8_t arg = next();
    // The sign is kept, giving -11 to 11: byte 0xF3 is -13 and becomes -1.
    const int32_t index = static_cast<int8_t>(arg) % 12;  // out of range too
    switch (op) {
      case 0: player.AddItem(Entry(arg).get(), true); break;
      case 1: {
        ComPtr<TSolvanItemList> list = TSolvanItemList::Create();
        // Zero to four entries with consecutive files, so an empty list is tried too. For arg = 9
        // these are files 1 to 4.
        for (int i = 0; i < arg % 5; ++i) list->Add(Entry(static_cast<uint8_t>(arg + i)).get());
        player.AddList(list.get());
        break;
      }
      case 2: player.RemoveAt(index); break;
      case 3: player.RemoveItem(Entry(arg).get()); break;
      case 4: player.Exchange(index, static_cast<int8_t>(next()) % 12); break;
      case 5: player.MoveItem(FileOf(arg), static_cast<int8_t>(next()) % 3); break;
      case 6: player.SetPosition(index); break;
      case 7: player.Next(arg & 1); break;
      case 8: player.Previous(); break;
      case 9: player.TrackEnded(); break;
      case 10: player.SetShuffle(arg & 1); break;
      case 11: player.SetRepeat(arg & 1); break;
      case 12: player.ClearQueue(arg & 1); break;
      // The queue's CD tracks are on "E": the lower-case letter tries the other spelling, and "F"
      // a drive with nothing queued.
      case 13: player.StopCD((arg & 1) ? "e" : "F"); break;
      case 14:
        // Begin and End come in any order and number, so the check below also runs in the middle
        // of an update and after an End without a Begin.
        if (arg & 1)
          player.BeginQueueUpdate();
        else
          player.EndQueueUpdate();
        break;
      case 15: player.Play(); break;
      case 16: (arg & 1) ? player.Stop() : player.Pause(); break;
    }
    // Checked after each operation, so the abort comes right behind the one that broke the rule.
    if (player.Count() > 0 ? !player.Current() : player.Position() != 0) std::abort();
  }
  return 0;
}
