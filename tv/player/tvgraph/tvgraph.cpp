// tvgraph: plays a file or a tuner's time-shift stub through the TV
// playback graph, headless unless a renderer finds a display, and prints
// every position report and state change, to try the graph by hand.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/loggers.h"
#include "platform/loop/message_loop.h"
#include "tv/player/graph/sbe_tv_player.h"

using solvan::loop::MessageLoop;
using solvan::tv::player::TSBETVPlayer;

namespace {

// The graph's log on standard error.
class TErrorLogger : public TLogger {
 public:
  void WriteLine(const std::string& line) override { std::cerr << line << '\n'; }
  void Clear() override {}
};

// Returns 2 for a wrong command line, apart from the 1 that main returns when the graph cannot be
// made or the file not opened.
int Usage() {
  std::cerr << "usage: tvgraph FILE|STUB [--renderer N] [--aspect M] [--mode T] [--seek S,P] [--ffwd R] [--rew R]"
               " [--audio NAME]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string file = argv[1];
  int renderer = 3, aspect = 0, mode = 0;
  bool seek = false, ffwd = false, rew = false;
  long long seek_relative = 0, seek_position = 0;
  double ffwd_rate = 1, rew_rate = -1;
  std::string audio;
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string option = argv[i];
      // Every option takes a value, so one standing last without it is an error, and i moves two
      // places per round.
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (option == "--renderer") renderer = std::stoi(value);
      else if (option == "--aspect") aspect = std::stoi(value);
      else if (option == "--mode") mode = std::stoi(value);
      else if (option == "--ffwd") ffwd = true, ffwd_rate = std::stod(value);
      else if (option == "--rew") rew = true, rew_rate = std::stod(value);
      else if (option == "--audio") audio = value;
      else if (option == "--seek") {
        // "0,500" gives seek_relative 0 and seek_position 500. Text that is not a number makes
        // std::stoll throw, which ends in the usage text as well.
        const size_t comma = value.find(',');
        if (comma == std::string::npos) return Usage();
        seek = true;
        seek_relative = std::stoll(value.substr(0, comma));
        seek_position = std::stoll(value.substr(comma + 1));
      } else {
        return Usage();
      }
    }
  } catch (const std::exception&) {
    return Usage();
  }
  // Checked while still int: the three values are narrowed to uint8_t below, where 256 would turn
  // into 0 unnoticed.
  if (renderer < 0 || renderer > 5 || aspect < 0 || aspect > 3 || mode < 0 || mode > 255) return Usage();

  // Interrupted: the loop ends and the graph is released.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Has to come before any thread is started. New threads inherit the blocked mask, so the signals
  // stay pending for sigwait instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  MessageLoop& loop = MessageLoop::Instance();
  // Sits in sigwait until a signal comes and is detached because playback may end without one. It
  // takes its own copy of the set.
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    MessageLoop::Instance().Quit();
  }).detach();

  solvan::com::ComPtr<ILogger> log(new TErrorLogger());
  auto player = TSBETVPlayer::Create(log.get());
  if (!player) return 1;
  player->RendererKind = static_cast<uint8_t>(renderer);
  player->AspectMode = static_cast<uint8_t>(aspect);
  player->TrickPlayMode = static_cast<uint8_t>(mode);
  player->AudioRenderer = audio;
  // Prints current, latest and earliest in that order and leaves out the fourth number. The
  // callbacks are set before OpenFile, so reports made while opening are shown too.
  player->OnPosition = [](TSBETVPlayer*, int64_t current, int64_t latest, int64_t earliest, int64_t) {
    std::printf("position %lld %lld %lld\n", static_cast<long long>(current), static_cast<long long>(latest),
                static_cast<long long>(earliest));
    // Standard output to a pipe or file is buffered in blocks; flushing shows each report as it
    // happens.
    std::fflush(stdout);
  };
  player->OnStateChange = [&loop](TSBETVPlayer*, const std::string& state) {
    std::printf("state %s\n", state.c_str());
    std::fflush(stdout);
    if (state == "stop") loop.Quit();
  };
  player->OnComplete = [&loop](TSBETVPlayer*) {
    std::printf("complete\n");
    std::fflush(stdout);
    loop.Quit();
  };
  player->SetVideoWindow(0, {0, 0, 720, 576});
  try {
    player->OpenFile(file, false, 0);
  } catch (const std::exception& e) {
    std::cerr << "tvgraph: " << e.what() << '\n';
    return 1;
  }
  // Seek, fast forward and rewind run in this fixed order, whatever their order on the command
  // line, and only once the file is open.
  if (seek) player->Seek(seek_relative, seek_position);
  if (ffwd) std::printf("ffwd %s\n", player->FastForward(ffwd_rate) ? "rate" : "jump");
  if (rew) std::printf("rew %s\n", player->Rewind(rew_rate) ? "rate" : "jump");
  std::fflush(stdout);
  loop.Run();
  // After a signal the loop ends with the graph possibly still playing, so it is stopped before
  // player is released.
  player->Stop();
  return 0;
}
