#pragma once
// The system's sleep and resume, as logind announces them on the system bus
// (PrepareForSleep), with a "delay" sleep inhibitor held while the watch
// exists so that its owner can free its devices before the machine sleeps.
//
// Threading: the signal reaches the handler on the main context of the thread
// that connected the source (the user-interface thread).

#include <functional>
#include <memory>
#include <string>

namespace solvan::session {

// Where a watch gets its signal and its inhibitor: logind, or a test's own.
class ISleepSource {
 public:
  virtual ~ISleepSource() = default;
  // A "delay" sleep inhibitor: a descriptor that releases it when closed; -1,
  // with the reason in error, when it is refused.
  virtual int Inhibit(std::string* error) = 0;
  // A "block" sleep inhibitor, in the same way; a source without one refuses.
  virtual int InhibitBlock(std::string* error) {
    *error = "not offered";
    return -1;
  }
  // From now on, handler gets each announcement's argument (true: going to
  // sleep, false: resumed) until the source goes.
  virtual void Subscribe(std::function<void(bool sleeping)> handler) = 0;
};

// logind on the system bus; null, with the reason in error, without a bus.
// Its inhibitors say they are for music playback.
std::unique_ptr<ISleepSource> ConnectLogind(std::string* error);
// The same, with inhibitors that say they are for `why`.
std::unique_ptr<ISleepSource> ConnectLogindFor(const std::string& why, std::string* error);

class TSleepWatch {
 public:
  using THandler = std::function<void(bool sleeping)>;
  using TLog = std::function<void(const std::string& line)>;

  // Takes the inhibitor (a refusal is logged; the signal is still watched)
  // and subscribes to the source.
  TSleepWatch(std::unique_ptr<ISleepSource> source, THandler handler, TLog log);
  ~TSleepWatch();
  TSleepWatch(const TSleepWatch&) = delete;
  TSleepWatch& operator=(const TSleepWatch&) = delete;

  bool HoldsInhibitor() const { return inhibitor_ >= 0; }
  // Holds or drops a "block" inhibitor besides the delay one; true when one
  // was taken by this call.
  bool HoldBlock(bool hold);
  bool HoldsBlock() const { return block_ >= 0; }

 private:
  // Going to sleep: the handler first, then the inhibitor goes. Resumed: the
  // inhibitor is taken again for the next sleep, then the handler runs.
  void OnPrepareForSleep(bool sleeping);
  void Take();
  void Release();

  std::unique_ptr<ISleepSource> source_;
  THandler handler_;
  TLog log_;
  int inhibitor_ = -1;
  int block_ = -1;
};

}  // namespace solvan::session
