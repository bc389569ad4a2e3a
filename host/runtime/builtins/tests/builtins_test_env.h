// Shared fixture of the built-in tests: a real queue with the built-in under
// test, a watcher that keeps every message it sees, and a configuration file
// in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xml/configuration.h"
#include "host/runtime/bus/message_queue.h"
#include "testing/bus_test_env.h"
#include "testing/temp_folder.h"

// A folder removed with everything in it at the end of the test.
class TempFolder : public solvan::testing::TempFolder {
 public:
  TempFolder() : solvan::testing::TempFolder("solvan-builtins") {}
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// One message as a watcher saw it.
struct Seen {
  std::string Who, Subject;
  solvan::com::ComPtr<ISolvanMessage> Message;
  std::string Value(const std::string& name) const { return Text(Message.get(), name); }
};

class BuiltinTest : public BusTest {
 protected:
  void SetUp() override {
    TMessageQueue::SetNextHandle(1);
    queue_ = std::make_unique<TMessageQueue>(1, solvan::bus::MessageTransportFactory());
  }
  void TearDown() override { queue_.reset(); }

  // A record that keeps what it is handed; inserted after the records of its kind.
  TTestRecord* AddWatcher(const std::string& name, std::vector<std::string> masks, int32_t kind = 1) {
    auto* r = new TTestRecord(name, kind, nullptr);
    for (const auto& m : masks) r->SubjectMasks().Add(m);
    r->OnMessage = [this, name](ISolvanMessage* m) {
      std::string subject;
      solvan::objects::OleCheck(m->get_Subject(&subject));
      seen_.push_back({name, subject, solvan::com::ComPtr<ISolvanMessage>(m)});
    };
    queue_->InsertByKind(r);
    return r;
  }
  // Inserts the built-in and hands it "plugin.loaded" from the main object.
  template <class T>
  T* Load(T* builtin) {
    queue_->InsertByKind(builtin);
    solvan::objects::OleCheck(TSolvanMessage::New(queue_->Sender(), true, "plugin.loaded", "system", 1)
                 ->SendTo(static_cast<int32_t>(builtin->Handle())));
    queue_->Deliver();
    seen_.clear();
    return builtin;
  }
  // Sends a message from a record (by handle) and delivers everything pending.
  void Send(const std::string& subject, std::vector<std::pair<std::string, solvan::oleauto::Variant>> values, uint32_t from,
            uint32_t to = 0) {
    auto m = TSolvanMessage::New(queue_->Sender(), false, subject, "sender", from);
    for (const auto& [n, v] : values) solvan::objects::OleCheck(m->put_Values(solvan::oleauto::Variant(n), v));
    solvan::objects::OleCheck(m->SendTo(static_cast<int32_t>(to)));
    queue_->Deliver();
  }
  std::vector<std::string> Subjects(const std::string& who = "") const {
    std::vector<std::string> out;
    for (const auto& s : seen_)
      if (who.empty() || s.Who == who) out.push_back(s.Subject);
    return out;
  }
  // A configuration file with the given input actions.
  IConfiguration* Config(const std::string& actions) {
    configs_.push_back(LoadConfiguration(folder_.Write(
        "configuration.xml", "<configuration><input><actions>" + actions + "</actions></input></configuration>")));
    return configs_.back().get();
  }

  TempFolder folder_;
  std::unique_ptr<TMessageQueue> queue_;
  std::vector<Seen> seen_;
  std::vector<solvan::com::ComPtr<IConfiguration>> configs_;
};
