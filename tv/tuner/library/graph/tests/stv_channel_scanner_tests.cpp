// The scanner base over a scanner kind whose steps the test scripts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tv/tuner/library/graph/stv_channel_scanner.h"

using namespace solvan::tv::graph;

namespace {

// Step n answers the n-th scripted record; past the script it answers false.
struct TScripted {
  // A record is meant to be kept when Succeeded is nonzero and Failed is zero, so {1, 1} is
  // dropped like {0, 0}.
  uint8_t Succeeded, Failed;
};
class TScriptedScanner : public TSTVChannelScanner {
 public:
  explicit TScriptedScanner(std::vector<TScripted> script) : script_(std::move(script)) {}
  bool ScanNext(TSTVChannelInfo& info) override {
    // After ScanFirst the number is -1, so counting up before the lookup makes the first step read
    // script_[0] and name that record "0".
    ++info.Number;
    info.Name = std::to_string(info.Number);
    if (static_cast<size_t>(info.Number) >= script_.size()) {
      info.TuneSucceeded = 1;  // a record past the end is never kept
      return false;
    }
    info.TuneSucceeded = script_[info.Number].Succeeded;
    info.TuneFailed = script_[info.Number].Failed;
    return true;
  }
  void ScanFirst(TSTVChannelInfo& info) override {
    info = TSTVChannelInfo{};
    ++firsts_;
  }
  int32_t StepCount() override { return static_cast<int32_t>(script_.size()); }
  bool FinishScan(bool) override { return true; }
  int firsts_ = 0;

 private:
  std::vector<TScripted> script_;
};

// Gives the text of the exception GetFound throws, or an empty string when the index is accepted.
std::string Message(const TSTVChannelScanner& scanner, int32_t index) {
  try {
    scanner.GetFound(index);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ChannelScanner, OnlyTunedRecordsAreKept) {
  // Of the five records, numbers 0 and 4 are tuned without failure. Number 2 has both flags set
  // and number 3 failed, so the found list holds the names "0" and "4".
  TScriptedScanner scanner({{1, 0}, {0, 0}, {1, 1}, {0, 1}, {1, 0}});
  TSTVChannelInfo info;
  scanner.BeginScan(info);
  EXPECT_EQ(scanner.firsts_, 1);
  EXPECT_EQ(info.Number, -1);
  int steps = 0;
  while (scanner.ScanStep(info)) ++steps;
  EXPECT_EQ(steps, 5);
  ASSERT_EQ(scanner.FoundCount(), 2);
  EXPECT_EQ(scanner.GetFound(0).Name, "0");
  EXPECT_EQ(scanner.GetFound(1).Name, "4");
  EXPECT_EQ(Message(scanner, -1), "Index -1 out of bounds 2");
  EXPECT_EQ(Message(scanner, 2), "Index 2 out of bounds 2");
  EXPECT_FALSE(scanner.GetFrequencyLists());
  // A new scan starts with nothing found.
  scanner.Reset(info);
  EXPECT_EQ(scanner.FoundCount(), 0);
  EXPECT_EQ(scanner.firsts_, 2);
}

TEST(ChannelScanner, TheFoundListDoublesWhenFull) {
  // Three hundred kept records fill the first 128 places, then 256, and end in a list of 512.
  TScriptedScanner scanner(std::vector<TScripted>(300, {1, 0}));
  TSTVChannelInfo info;
  scanner.Reset(info);
  EXPECT_EQ(scanner.Capacity(), 128u);
  while (scanner.Step(info)) {
  }
  ASSERT_EQ(scanner.FoundCount(), 300);
  EXPECT_EQ(scanner.Capacity(), 512u);
  // The indexes lie on both sides of each growth, 127|128 and 255|256, where a bad copy would
  // show.
  for (int32_t i : {0, 127, 128, 255, 256, 299}) EXPECT_EQ(scanner.GetFound(i).Name, std::to_string(i));
}

}  // namespace
