// Shared fixtures of the bus tests: the suite's type library, loggers that
// keep their lines, a queue that keeps what is posted, and records that note
// what they are handed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/loggers.h"
#include "foundation/ref_counted.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/plugin_record.h"

inline std::string StagedTypeLib() {
  if (const char* stage = std::getenv("SOLVAN_STAGE_DIR")) return std::string(stage) + "/SolvanSuite.tlb";
#ifdef SOLVAN_STAGE_DIR
  return std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb";
#else
  return "./SolvanSuite.tlb";
#endif
}

// Replaces both process loggers with string-list loggers for one test.
class CapturedLogs {
 public:
  CapturedLogs() : main_saved_(MainLogger), debug_saved_(DebugLogger) {
    MainLogger = solvan::com::MakeCom<TStringsLogger>(&main_);
    DebugLogger = solvan::com::MakeCom<TStringsLogger>(&debug_);
  }
  ~CapturedLogs() {
    MainLogger = main_saved_;
    DebugLogger = debug_saved_;
  }
  // Each line without the logger's own prefix (time, thread).
  static std::vector<std::string> Texts(const TStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
      std::string line = list[i];
      // The prefix is "date : elapsed : [thread] : "; the text follows the third " : ".
      size_t pos = 0;
      for (int k = 0; k < 3 && pos != std::string::npos; ++k) {
        pos = line.find(" : ", pos);
        if (pos != std::string::npos) pos += 3;
      }
      out.push_back(pos == std::string::npos ? line : line.substr(pos));
    }
    return out;
  }
  std::vector<std::string> Main() const { return Texts(main_); }
  std::vector<std::string> Debug() const { return Texts(debug_); }

 private:
  TStringList main_, debug_;
  solvan::com::ComPtr<ILogger> main_saved_, debug_saved_;
};

// An IMessageQueue that keeps every posted message and its target.
class TKeepingQueue : public solvan::com::TRefCounted<IMessageQueue> {
 public:
  void Post(ISolvanMessage* message, int32_t target) override {
    posted.emplace_back(message);
    targets.push_back(target);
  }
  void RemovePlugin(int32_t) override {}
  std::vector<solvan::com::ComPtr<ISolvanMessage>> posted;
  std::vector<int32_t> targets;
};

// A record that notes each message it is handed in a shared journal
// ("name:subject"), and answers as told.
class TTestRecord : public TPlugin {
 public:
  enum Answer { Continue, Consume, Raise };
  TTestRecord(const std::string& name, int32_t kind, std::vector<std::string>* journal, Answer answer = Continue)
      : TPlugin(name), kind_(kind), journal_(journal), answer_(answer) {}
  int32_t GetKind() override { return kind_; }
  HRESULT HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* go_on) override {
    return Safe(
        [&] {
          std::string subject;
          solvan::objects::OleCheck(message->get_Subject(&subject));
          if (journal_) journal_->push_back(Name() + ":" + subject);
          if (OnMessage) OnMessage(message);
          if (answer_ == Raise) throw std::runtime_error("handler failed");
          *go_on = solvan::oleauto::ToVariantBool(answer_ != Consume);
        },
        go_on);
  }
  void Unbind() override {
    if (journal_) journal_->push_back(Name() + ":unbind");
  }
  void SetAnswer(Answer a) { answer_ = a; }
  std::function<void(ISolvanMessage*)> OnMessage;

 private:
  int32_t kind_;
  std::vector<std::string>* journal_;
  Answer answer_;
};

// The process holds the library until the end of the run.
class BusEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { solvan::objects::ReleaseSuiteTypeLibrary(); }
};
inline ::testing::Environment* const kBusEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

class BusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { solvan::objects::UseSuiteTypeLibraryFile(StagedTypeLib()); }
};

inline solvan::com::ComPtr<ISolvanMessage> NewMessage(const std::string& subject, IMessageQueue* queue = nullptr,
                                         bool system = false, const std::string& source = "sender",
                                         uint32_t handle = 3) {
  return TSolvanMessage::New(queue, system, subject, source, handle);
}

inline std::string Text(ISolvanMessage* m, const std::string& name) {
  solvan::oleauto::Variant v;
  solvan::objects::OleCheck(m->get_Values(solvan::oleauto::Variant(name), &v));
  return solvan::bus::MessageValueText(v);
}
