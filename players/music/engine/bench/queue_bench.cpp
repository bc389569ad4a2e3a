// The queue's heavy paths over 10,000 entries: a shuffle Next with 6,000
// entries in History, AddList and RemoveItem by file. Reference: a minimal
// program doing the same over a std::vector<std::string> of the files with a
// hash set of the played ones. Each pair runs side by side and its ratio is
// printed (goal for the shuffle Next: at most 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "players/music/engine/tests/recording_player.h"
#include "testing/bench_ratio.h"

using solvan::com::ComPtr;
using solvan::testing::TRecordingPlayer;

namespace {

constexpr int kQueue = 10000;
constexpr int kHistory = 6000;

// Twelve files to an album and every name different: number 25 is "/music/album 2/track 25.mp3".
// Finding an entry by its file therefore has one answer.
std::vector<std::string> FileNames() {
  std::vector<std::string> files;
  for (int i = 0; i < kQueue; ++i) files.push_back("/music/album " + std::to_string(i / 12) + "/track " + std::to_string(i) + ".mp3");
  return files;
}

ComPtr<TSolvanItemList> Entries(const std::vector<std::string>& files) {
  ComPtr<TSolvanItemList> list = TSolvanItemList::Create(kQueue);
  for (const std::string& file : files) {
    ComPtr<TDictionary> entry = TDictionary::CreateCounted();
    entry->SetValue("file", file);
    entry->SetValue("caption", "Track");
    list->Add(entry.get());
  }
  return list;
}

// The seed is fixed, so each run draws the same numbers. The mask clears the sign bit: a negative
// number would give a negative remainder and a bad index.
std::vector<int32_t> RandomSequence() {
  std::mt19937 generator(7);
  std::vector<int32_t> sequence(4096);
  for (int32_t& n : sequence) n = static_cast<int32_t>(generator() & 0x7fffffff);
  return sequence;
}

void BM_EngineShuffleNext(benchmark::State& state) {
  TRecordingPlayer player(nullptr, RandomSequence());
  player.Start();
  player.AddList(Entries(FileNames()).get());
  player.SetShuffle(true);
  // Spreads the played entries over the whole queue instead of its start: i = 0, 1, 2, 3 takes
  // entries 0, 1, 3, 5, and the last takes 9998. No entry is taken twice.
  for (int i = 0; i < kHistory; ++i) player.History()->Add(player.Queue()->Item(i * kQueue / kHistory).get());
  for (auto _ : state) {
    player.Next(true);
    // Takes the newest History entry off again, so that History does not grow from round to round
    // and each Next meets the same load.
    player.History()->Delete(player.History()->Count() - 1);
  }
}

void BM_ReferenceShuffleNext(benchmark::State& state) {
  const std::vector<std::string> files = FileNames();
  std::vector<std::string> history;
  for (int i = 0; i < kHistory; ++i) history.push_back(files[i * kQueue / kHistory]);
  const std::vector<int32_t> sequence = RandomSequence();
  size_t next = 0;
  // Answers a number from 0 to n - 1 and starts the sequence over when it runs out. n must not be
  // 0.
  auto below = [&](int32_t n) { return sequence[next++ % sequence.size()] % n; };
  size_t position = 0;
  for (auto _ : state) {
    history.push_back(files[position]);
    // Built anew in each round, so the cost of hashing some 6,000 names is part of the reference
    // time.
    std::unordered_set<std::string> played(history.begin(), history.end());
    std::vector<int32_t> candidates;
    for (int32_t i = 0; i < kQueue; ++i)
      if (!played.contains(files[i])) candidates.push_back(i);
    const int32_t k = static_cast<int32_t>(candidates.size());
    // Shuffles from the back, swapping each place with an earlier one. The first round has 4,000
    // candidates, as entry 0 is already in the history; later ones have 3,999, because the current
    // file counts as played too.
    for (int32_t i = k - 1; i > 0; --i) std::swap(candidates[i], candidates[below(i)]);
    // With nothing left unplayed it falls back to the first entry; below(0) would divide by zero.
    position = k > 0 ? candidates[below(k)] : 0;
    history.pop_back();
    benchmark::DoNotOptimize(position);
  }
}

void BM_EngineAddList(benchmark::State& state) {
  ComPtr<TSolvanItemList> entries = Entries(FileNames());
  for (auto _ : state) {
    // A new player in each round keeps the queue from growing; making and destroying it is part of
    // the measured time, while building the entries is not.
    TRecordingPlayer player;
    player.AddList(entries.get());
    benchmark::DoNotOptimize(player.Count());
  }
}

void BM_ReferenceAddList(benchmark::State& state) {
  const std::vector<std::string> files = FileNames();
  for (auto _ : state) {
    std::vector<std::string> queue;
    queue.reserve(kQueue);
    for (const std::string& file : files) queue.push_back(file);
    benchmark::DoNotOptimize(queue.data());
  }
}

void BM_EngineRemoveItem(benchmark::State& state) {
  TRecordingPlayer player;
  player.Start();
  player.AddList(Entries(FileNames()).get());
  for (auto _ : state) {
    ComPtr<ISolvanItem> entry = player.Queue()->Item(kQueue / 2);
    player.RemoveItem(entry.get());
    // Puts the entry back at the end, so the queue keeps its 10,000 entries. The counted pointer
    // keeps the entry alive while it is out of the queue.
    player.Queue()->Add(entry.get());
  }
}

void BM_ReferenceRemoveItem(benchmark::State& state) {
  std::vector<std::string> queue = FileNames();
  for (auto _ : state) {
    // A copy, not a reference: erase moves the later strings down, and the name is needed again
    // for push_back. The search passes 5,000 other names before it finds this one.
    const std::string file = queue[kQueue / 2];
    queue.erase(std::find(queue.begin(), queue.end(), file));
    queue.push_back(file);
  }
}

BENCHMARK(BM_EngineShuffleNext)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceShuffleNext)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineAddList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceAddList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRemoveItem)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceRemoveItem)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Set before the first benchmark runs, since the benchmarks create the suite's objects.
  solvan::objects::UseSuiteTypeLibraryFile(std::string(QUEUE_FUZZ_STAGE_DIR) + "/SolvanSuite.tlb");
  return solvan::testing::RunSideBySide(argc, argv, "Engine");
}
