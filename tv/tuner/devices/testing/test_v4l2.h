// For tests: V4L2 capture cards of our own behind the back end's io, each a
// node "/dev/videoN" answering the ioctls the back end asks, with what it
// was told kept for the test to read.
//
// Threading: any thread; one lock guards the cards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tv/tuner/devices/v4l2/v4l2_io.h"

namespace solvan::tv::testing {

struct TTestV4L2Input {
  std::string Name{};
  bool Tuner = false;
  uint32_t AudioSet = 0;  // the audio inputs it can take, by bit
  bool Unreadable = false;  // VIDIOC_ENUMINPUT fails with EIO
};

struct TTestV4L2Card {
  std::string Card = "Test Analogue Card";
  std::string Bus = "PCI:0000:03:00.0";
  bool Tuner = true;
  bool Mpeg = true;
  std::vector<TTestV4L2Input> Inputs{{.Name = "Television", .Tuner = true, .AudioSet = 1},
                                     {.Name = "Composite 1"},
                                     {.Name = "S-Video"},
                                     {.Name = "Composite 2"}};
  int32_t AudioInputs = 2;
  int32_t CurrentInput = 0;
  int32_t CurrentAudio = 0;
  bool SaysCurrent = true;  // VIDIOC_G_INPUT and VIDIOC_G_AUDIO answer
  bool LowUnits = false;    // V4L2_TUNER_CAP_LOW
  bool TunerAnswers = true;  // VIDIOC_G_TUNER answers
  // Signal strength by frequency in tuner units; 0 elsewhere.
  std::map<uint32_t, uint16_t> Signal{};
  // Frequencies VIDIOC_S_FREQUENCY refuses.
  std::set<uint32_t> Refused{};
  bool RefusesStandard = false;
  bool MpegControls = true;
  int32_t Bitrate = 8000000;
  uint32_t RxSubchannels = 0x3;  // mono and stereo

  // What the card was told.
  std::vector<uint32_t> Frequencies{};
  uint64_t Standard = 0;
  uint32_t AudioMode = 0;
  int32_t OpenCount = 0;
};

class TTestV4L2 : public solvan::tv::devices::TV4L2Io {
 public:
  explicit TTestV4L2(std::vector<TTestV4L2Card> cards) : cards_(std::move(cards)) {}

  // A copy of the card's state now.
  TTestV4L2Card Card(size_t index);
  // Changes a card under the lock.
  template <typename F>
  void Change(size_t index, F change) {
    std::lock_guard<std::mutex> guard(lock_);
    change(cards_.at(index));
  }

  std::vector<std::string> ListNodes() override;
  int Open(const std::string& node) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void Wait(int) override {}
  // A raw card streams a live test picture; an MPEG card's stand-in links
  // with anything and is not run.
  std::string CaptureFactory(const std::string& node) override;
  std::vector<std::pair<std::string, std::string>> CaptureProperties(const std::string& node) override;

 private:
  const TTestV4L2Card* CardOf(const std::string& node);
  int Answer(TTestV4L2Card& card, unsigned long request, void* argument);

  std::mutex lock_;
  std::vector<TTestV4L2Card> cards_;
  std::map<int, size_t> open_;
  int next_fd_ = 1000;
};

// Copies the channel plans the installation ships into <root>/tv/tuning/analogue/.
void InstallChannelPlans(const std::string& root);

// Puts the test cards in the installed io's place while it lives.
class TScopedTestV4L2 {
 public:
  explicit TScopedTestV4L2(std::vector<TTestV4L2Card> cards)
      : io_(std::make_shared<TTestV4L2>(std::move(cards))), before_(solvan::tv::devices::UseV4L2Io(io_)) {}
  ~TScopedTestV4L2() { solvan::tv::devices::UseV4L2Io(before_); }
  TTestV4L2& operator*() const { return *io_; }
  TTestV4L2* operator->() const { return io_.get(); }

 private:
  std::shared_ptr<TTestV4L2> io_;
  std::shared_ptr<solvan::tv::devices::TV4L2Io> before_;
};

}  // namespace solvan::tv::testing
