// A transceiver simulated over a pseudo-terminal: the code under test opens
// the slave side as its serial port; a thread on the master side records every
// byte it receives and answers each request ("[...]") from a script.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>

class PtyTransceiver {
 public:
  // Answers by request: the bytes written back when that request arrives.
  // A request the script does not name gets no answer.
  explicit PtyTransceiver(std::map<std::string, std::string> script = {});
  ~PtyTransceiver();
  PtyTransceiver(const PtyTransceiver&) = delete;
  PtyTransceiver& operator=(const PtyTransceiver&) = delete;

  // The path of the slave side, the "serial port".
  const std::string& DevicePath() const { return path_; }

  // Every byte received so far, waiting up to the time-out for at least
  // min_size bytes.
  std::string Received(size_t min_size = 0,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // The line settings the code under test left on the port.
  termios Line() const;

  // Puts bytes on the line towards the code under test, unasked.
  void Send(const std::string& bytes);

  // True when no one holds the port's lock (the code under test closed it).
  bool PortIsFree() const;

  static std::map<std::string, std::string> Present() { return {{"[I]", "[Quillon2 1.0]"}}; }

 private:
  void Run();

  int master_ = -1;
  int slave_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::string path_;
  std::map<std::string, std::string> script_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::thread thread_;
};
