#include "foundation/threaded_item_processor.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "testing/suite_typelib_env.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;

namespace {

ComPtr<ISolvanItem> Item(const std::string& name) {
  ComPtr<TDictionary> item = TDictionary::CreateCounted();
  item->SetValue("name", Variant(name));
  return item;
}

std::string NameOf(ISolvanItem* item) {
  Variant value;
  solvan::objects::OleCheck(item->get_Values(Variant(std::string("name")), &value));
  return VariantToString(value);
}

// A processor whose job records the items it ran and can be held at an item.
class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() {
    processor = std::make_unique<TThreadedItemProcessor>([this](ISolvanItem* item) {
      const std::string name = NameOf(item);
      std::unique_lock lock(m);
      jobs.push_back(name);
      job_thread = std::this_thread::get_id();
      job_policy = sched_getscheduler(0);
      changed.notify_all();
      changed.wait(lock, [&] { return name != hold; });
      if (name == "raise") throw std::runtime_error("job failed");
      return name != "keep";
    });
    processor->ItemDone = [this](ISolvanItem* item) {
      EXPECT_TRUE(MessageLoop::Instance().IsLoopThread());
      done.push_back(NameOf(item));
    };
  }
  ~ProcessorTest() override {
    Release();
    processor.reset();
  }

  // Runs the loop until the hand-backs count reaches n.
  bool WaitDone(size_t n) { return MessageLoop::Instance().RunUntil([&] { return done.size() >= n; }, 10000); }
  // Waits until the job has started on the item.
  void WaitJob(const std::string& name) {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return !jobs.empty() && jobs.back() == name; });
  }
  void Hold(const std::string& name) {
    std::lock_guard lock(m);
    hold = name;
  }
  void Release() { Hold(""); changed.notify_all(); }
  std::vector<std::string> Jobs() {
    std::lock_guard lock(m);
    return jobs;
  }

  std::unique_ptr<TThreadedItemProcessor> processor;
  std::vector<std::string> done;  // loop thread only
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::string> jobs;
  std::string hold;
  std::thread::id job_thread;
  int job_policy = -1;
};

TEST_F(ProcessorTest, ItemsRunInOrderOnAnIdleWorkerAndComeBackOnTheLoopThread) {
  ComPtr<ISolvanItem> a = Item("a");
  processor->Add(a.get());
  processor->Add(a.get());
  // The queued copies do not see later changes.
  solvan::objects::OleCheck(a->put_Values(Variant(std::string("name")), Variant(std::string("changed"))));
  processor->Add(Item("keep").get());  // its job answers false: no hand-back
  processor->Add(Item("raise").get());  // its job raises: skipped
  processor->Add(Item("b").get());
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(done, (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"a", "a", "keep", "raise", "b"}));
  std::lock_guard lock(m);
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(job_policy, SCHED_IDLE);
}

TEST_F(ProcessorTest, StopDropsTheQueueAndDoesNotHandTheRunningItemBack) {
  Hold("a");
  processor->Add(Item("a").get());
  processor->Add(Item("b").get());
  processor->Add(Item("c").get());
  WaitJob("a");
  // The job of "a" ends only once Stop has begun: released from another
  // thread after this one said it is stopping, with time to get inside Stop.
  std::atomic<bool> stopping = false;
  std::thread release([&] {
    while (!stopping) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Release();
  });
  stopping = true;
  processor->Stop();  // waits for the job of "a"
  release.join();
  MessageLoop::Instance().RunPending();
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"a"}));
  // The next Add starts a new worker with nothing but the new item.
  processor->Add(Item("d").get());
  ASSERT_TRUE(WaitDone(1));
  EXPECT_EQ(done, (std::vector<std::string>{"d"}));
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"a", "d"}));
}

TEST_F(ProcessorTest, AStopQueryEndsTheWorkerAndTheQueueWaitsForTheNextAdd) {
  int queries = 0;
  processor->StopQuery = [&](ISolvanItem* item, bool& stop) {
    ++queries;
    stop = NameOf(item) == "a";
    // Queued while the worker is being ended: it waits for the next Add.
    if (stop) processor->Add(Item("b").get());
  };
  processor->Add(Item("a").get());
  ASSERT_TRUE(WaitDone(1));
  MessageLoop::Instance().RunUntil([] { return false; }, 300);
  EXPECT_EQ(Jobs(), (std::vector<std::string>{"a"}));
  processor->Add(Item("c").get());
  ASSERT_TRUE(WaitDone(3));
  EXPECT_EQ(done, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(queries, 3);
}

TEST_F(ProcessorTest, AWaitingHandBackIsServedByStopAndFreeingFromAnEventDoesNotHang) {
  // Stop while the worker may already wait for its hand-back: the wait serves it.
  processor->Add(Item("a").get());
  WaitJob("a");
  processor->Stop();
  EXPECT_LE(done.size(), 1u);
  // The owner frees the processor inside its own hand-back.
  processor->ItemDone = [this](ISolvanItem* item) {
    done.push_back(NameOf(item));
    processor.reset();
  };
  processor->Add(Item("b").get());
  ASSERT_TRUE(MessageLoop::Instance().RunUntil([&] { return processor == nullptr; }, 10000));
  EXPECT_EQ(done.back(), "b");
}

TEST_F(ProcessorTest, StoppingAgainAndAgainAroundHandBacksNeverHangsOrHandsBackTwice) {
  // Stop lands before, during or after the worker's wait for its hand-back.
  for (int round = 0; round < 500; ++round) {
    const std::string name = "r" + std::to_string(round);
    processor->Add(Item(name).get());
    if (round % 2 == 0) WaitJob(name);
    processor->Stop();
    ASSERT_LE(std::count(done.begin(), done.end(), name), 1) << name;
  }
  MessageLoop::Instance().RunPending();
  EXPECT_LE(done.size(), 500u);
  processor->Add(Item("last").get());
  ASSERT_TRUE(WaitDone(done.size() + 1));
  EXPECT_EQ(done.back(), "last");
}

}  // namespace
