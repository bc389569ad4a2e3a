/*
 * Drives the background resizing service from the thread that runs the message loop, while its
 * workers make real pictures from files in a temporary folder. Each test starts with its own
 * service, whose maker passes through a gate that records keys and can hold workers in the middle
 * of a job, so that races become fixed sequences. Ages come from a clock the tests move by hand.
 * Results are read from the notifications received, the service's lists and the gate's record; the
 * last test replaces the gate with the thumbnail database's maker and applies a random load.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <set>

#include "foundation/db/db.h"
#include "host/screens/images/image_cache.h"
#include "host/screens/thumbs/image_resizer.h"
#include "host/screens/thumbs/tests/thumbs_test_util.h"
#include "platform/loop/message_loop.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::loop::MessageLoop;
using solvan::screens::NextResizerCounter;
using solvan::screens::ResizerKey;
using solvan::screens::kResizerHandleMessage;

using namespace thumbtest;
namespace ui = solvan::ui;

namespace {

// Notifications arrive as posted messages, so tests wait by running the loop; a plain sleep would
// deliver none. The condition must come true within ms milliseconds.
bool RunUntil(const std::function<bool()>& done, int ms = 20000) { return MessageLoop::Instance().RunUntil(done, ms); }

// Runs every message posted so far: a marker posted now arrives after them.
void Drain() {
  bool seen = false;
  ui::MessageWindow marker([&](uint32_t, uintptr_t, intptr_t) { seen = true; });
  ui::Post(marker.Handle(), 1);
  RunUntil([&] { return seen; });
}

// A straight maker that records what it makes and, while shut, holds every
// thread that calls it.
struct Gate {
  // Guards open, inside and made, which the test thread and the workers share.
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  // Workers that have entered the maker and not yet passed the gate.
  int inside = 0;
  std::vector<std::string> made;

  void Shut() {
    std::lock_guard lock(m);
    open = false;
  }
  void Open() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    // Notifies after the lock is released, so that woken workers do not at once block on the mutex
    // again.
    cv.notify_all();
  }
  // Blocks without running the message loop, so no notification is delivered meanwhile; gives
  // false if n workers have not arrived within 20 seconds.
  bool WaitInside(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= n; });
  }
  // Returns a copy, since workers may append while the caller compares.
  std::vector<std::string> Made() {
    std::lock_guard lock(m);
    return made;
  }
};

class GateMaker : public TDefaultMaker {
 public:
  explicit GateMaker(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  gfx::Image MakeFromResource(TImageResource& resource, const TImageFormatResource& format, int width, int height,
                              gfx::Rect& placement) override {
    {
      std::unique_lock lock(gate_->m);
      // Recorded before the wait, so Made also lists jobs still held at the gate, in the order in
      // which workers took them.
      gate_->made.push_back(ResizerKey(resource.Source(), format, width, height));
      ++gate_->inside;
      // Test thread and held workers wait on the same condition variable, so all are woken;
      // notify_one might wake only a worker and leave WaitInside asleep.
      gate_->cv.notify_all();
      // Waiting gives up the mutex, which lets other workers enter and Open take it.
      gate_->cv.wait(lock, [&] { return gate_->open; });
      --gate_->inside;
    }
    // The reduction itself runs outside the lock, so several workers can reduce at the same time.
    return TDefaultMaker::MakeFromResource(resource, format, width, height, placement);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// The notifications a requester received, by tag.
struct Told {
  std::vector<int32_t> tags;
  TResizerNotifyEvent Event() {
    // Captures this, so a Told must outlive its requester; the tests declare it first for that
    // reason.
    return [this](IImageResizer*, int32_t tag) { tags.push_back(tag); };
  }
};

class ResizerTest : public testing::Test {
 protected:
  void SetUp() override { Start(5); }
  void TearDown() override { TGlobalImageResizer::Shutdown(); }

  // May be called again inside a test, before its first request, to change the thread count or the
  // maker. The options take effect when the next Instance call makes the service.
  void Start(int threads, std::function<ComPtr<IThumbnailMaker>()> maker = nullptr) {
    TGlobalImageResizer::Options options;
    options.threads = threads;
    options.lowest_priority = false;
    // Each call gives a new maker, but all share one gate. The function holds its own reference to
    // the gate, not to the fixture.
    options.maker = maker ? maker : [g = gate] { return ComPtr<IThumbnailMaker>(MakeCom<GateMaker>(g)); };
    options.now_ms = [this] { return now_ms.load(); };
    TGlobalImageResizer::Shutdown(options);
  }
  // Makes the service if there is none. Use the reference at once and do not keep it across a
  // Shutdown.
  static TGlobalImageResizer& Service() { return *TGlobalImageResizer::Instance(); }

  std::string Png(const std::string& name, int w = 40, int h = 20, gfx::ARGB colour = 0xFF3070B0) {
    return Write(Picture(w, h, colour), dir.File(name), "image/png");
  }

  // Each call builds a new resource, because Request takes it over. The default format is a
  // temporary that lives only as long as the calling expression.
  static bool Ask(IImageResizer& r, const std::string& source, int w, int h, int32_t tag,
                  gfx::Image* image = nullptr, gfx::Rect* placement = nullptr, bool keep_size = false,
                  const TImageFormatResource& format = TImageFormatResource()) {
    gfx::Image got;
    gfx::Rect where;
    const bool now = r.Request(std::make_unique<TImageResource>(source), &format, gfx::Rect{0, 0, w, h}, tag, got,
                               where, keep_size);
    if (image) *image = got;
    if (placement) *placement = where;
    return now;
  }
  // Looks in a snapshot of the keys instead of asking for the picture, which would queue a job or
  // mark the picture as just used.
  static bool Finished(const std::string& key) {
    for (const std::string& k : Service().DoneKeys())
      if (k == key) return true;
    return false;
  }
  static std::string Key(const std::string& source, int w, int h) {
    return ResizerKey(source, TImageFormatResource(), w, h);
  }

  TempDir dir;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // Atomic because the workers read it while a test moves it; it never advances by itself.
  std::atomic<int64_t> now_ms{1'000'000};
};

// ---- Jobs and notifications ----

TEST_F(ResizerTest, OneKeyAskedTwiceGivesOneJobAndOneNotificationPerTag) {
  const std::string a = Png("a.png");
  struct Case {
    int32_t first_tag, second_tag;
    // Tags expected, in order of arrival: 7 and 7 merge into one notification, while 7 and 8 give
    // two, the later request's first.
    std::vector<int32_t> told;
  };
  int size = 10;
  for (const Case& c : {Case{7, 7, {7}}, Case{7, 8, {8, 7}}}) {
    SCOPED_TRACE(c.second_tag);
    // A new size for each case, 11 then 12; with the same size the second case would find the
    // first one's finished picture.
    ++size;
    Told told;
    ComPtr<IImageResizer> r = NewImageResizer(told.Event());
    // Keeps the job unfinished until both requests are in; otherwise the second might get its
    // picture at once.
    gate->Shut();
    EXPECT_FALSE(Ask(*r, a, size, size, c.first_tag));
    EXPECT_FALSE(Ask(*r, a, size, size, c.second_tag));
    gate->Open();
    ASSERT_TRUE(RunUntil([&] { return told.tags.size() >= c.told.size() && Service().ToDoCount() == 0; }));
    // Lets any surplus notification arrive before the exact comparison.
    Drain();
    EXPECT_EQ(told.tags, c.told);
    gfx::Image image;
    gfx::Rect placement;
    // A tag not used before still gets the picture, since pictures are found by key alone.
    EXPECT_TRUE(Ask(*r, a, size, size, 99, &image, &placement));
    EXPECT_EQ(image.Width(), size);
    EXPECT_EQ(placement.width, size);
    EXPECT_EQ(placement.height, image.Height());
  }
  EXPECT_EQ(gate->Made(), (std::vector<std::string>{Key(a, 11, 11), Key(a, 12, 12)}));
}

TEST_F(ResizerTest, TwoRequestersShareAJobAndEachIsToldWithItsOwnTag) {
  const std::string a = Png("a.png");
  ui::WindowHandle control = 0;
  std::vector<std::pair<uintptr_t, intptr_t>> posted;
  ui::MessageWindow window([&](uint32_t message, uintptr_t w, intptr_t l) {
    if (message == kResizerHandleMessage) posted.emplace_back(w, l);
  });
  control = window.Handle();
  std::unique_ptr<ImageResizerHandle> grid = ImageResizerHandle::Create(control);
  Told told;
  std::unique_ptr<ImageResizerHandle> ticker = ImageResizerHandle::CreateForControl(told.Event());
  const TImageFormatResource format;
  auto ask = [&](ImageResizerHandle& h, const std::string& source, int32_t tag, gfx::Image* image = nullptr) {
    gfx::Image got;
    gfx::Rect where;
    const bool now = h.Request(std::make_unique<TImageResource>(source), &format, gfx::Rect{5, 5, 30, 30}, tag, got,
                               where);
    if (image) *image = got;
    return now;
  };
  gate->Shut();
  EXPECT_FALSE(ask(*grid, a, 1));
  EXPECT_FALSE(ask(*ticker, a, 2));
  // Keys differing in case only are two pictures.
  const std::string upper = Png("A.png");
  EXPECT_FALSE(ask(*grid, upper, 3));
  gate->Open();
  ASSERT_TRUE(RunUntil([&] { return posted.size() == 2 && told.tags.size() == 1; }));
  // The tags are the grid's, the counter is the handle's own.
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted[0].first, 1u);
  EXPECT_EQ(posted[1].first, 3u);
  // Which tag got counter 1 and which got 2 depends on that order; the sum is 3 either way.
  EXPECT_EQ(posted[0].second + posted[1].second, 3);
  EXPECT_EQ(told.tags, (std::vector<int32_t>{2}));
  // Three requests but two jobs: tags 1 and 2 share one key.
  EXPECT_EQ(gate->Made().size(), 2u);
  gfx::Image image;
  EXPECT_TRUE(ask(*grid, a, 1, &image));
  EXPECT_EQ(image.Width(), 30);
  EXPECT_TRUE(ask(*ticker, a, 2));
  EXPECT_EQ(gate->Made().size(), 2u);
}

TEST_F(ResizerTest, CancellingKeepsAJobOthersWaitForAndLetsOneInProgressFinish) {
  // With a single thread held on the busy job, everything asked afterwards is certain to stay
  // queued.
  Start(1);
  const std::string busy = Png("busy.png"), shared = Png("shared.png"), own = Png("own.png");
  Told first, second;
  ComPtr<IImageResizer> r1 = NewImageResizer(first.Event());
  ComPtr<IImageResizer> r2 = NewImageResizer(second.Event());
  gate->Shut();
  EXPECT_FALSE(Ask(*r1, busy, 20, 20, 1));
  ASSERT_TRUE(gate->WaitInside(1));  // the one thread holds the busy job
  EXPECT_FALSE(Ask(*r1, shared, 20, 20, 2));
  EXPECT_FALSE(Ask(*r2, shared, 20, 20, 3));
  EXPECT_FALSE(Ask(*r1, own, 20, 20, 4));
  // Drops the job for own, which nobody else wants, but only r1's interest in shared: r2 still
  // waits for it with tag 3.
  r1->CancelRequests();
  gate->Open();
  ASSERT_TRUE(RunUntil([&] { return second.tags.size() == 1 && Service().ToDoCount() == 0; }));
  Drain();
  EXPECT_EQ(second.tags, (std::vector<int32_t>{3}));
  EXPECT_TRUE(first.tags.empty());
  EXPECT_EQ(gate->Made(), (std::vector<std::string>{Key(busy, 20, 20), Key(shared, 20, 20)}));
  // The job that was in progress ended in the done list all the same.
  EXPECT_TRUE(Ask(*r1, busy, 20, 20, 1));

  // A freed requester cancels as well.
  gate->Shut();
  EXPECT_FALSE(Ask(*r2, busy, 21, 21, 5));
  // The count was back at 0 once the earlier jobs had finished, so 1 means this new job is in
  // progress and no longer queued.
  ASSERT_TRUE(gate->WaitInside(1));
  EXPECT_FALSE(Ask(*r2, own, 21, 21, 6));
  EXPECT_EQ(Service().NotificationCount(), 2);
  // Releases the only reference; both pending notifications, tags 5 and 6, and the queued job go
  // with it.
  r2 = nullptr;
  EXPECT_EQ(Service().NotificationCount(), 0);
  EXPECT_EQ(Service().ToDoCount(), 1);  // the marker of the job in progress
  // Must happen before the test ends: the service joins its workers, and one held at a shut gate
  // would never return.
  gate->Open();
}

TEST_F(ResizerTest, TheNewestRequestIsServedFirst) {
  Start(1);
  Told told;
  ComPtr<IImageResizer> r = NewImageResizer(told.Event());
  const std::string a = Png("a.png");
  gate->Shut();
  EXPECT_FALSE(Ask(*r, a, 5, 5, 0));
  // Without this wait the first job might still be queued and would then be served last.
  ASSERT_TRUE(gate->WaitInside(1));
  std::vector<std::string> expected{Key(a, 5, 5)};
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(Ask(*r, a, 5 + i, 5 + i, i));
  // Asked again, a queued key moves to the end: it comes next.
  EXPECT_FALSE(Ask(*r, a, 8, 8, 3));
  expected.push_back(Key(a, 8, 8));
  // The whole expected order of sizes is 5, 8, 15, 14, 13, 12, 11, 10, 9, 7, 6.
  for (int i = 10; i >= 1; --i)
    if (i != 3) expected.push_back(Key(a, 5 + i, 5 + i));
  gate->Open();
  ASSERT_TRUE(RunUntil([&] { return Service().ToDoCount() == 0; }));
  EXPECT_EQ(gate->Made(), expected);
}

TEST_F(ResizerTest, AKeepSizeRequestGivesThePictureWithAllItsFrames) {
  const std::string gif = dir.File("anim.gif");
  {
    // Two frames of 2 x 1 pixels, 100 ms each.
    std::vector<unsigned char> bytes{'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255};
    for (int frame = 0; frame < 2; ++frame)
      bytes.insert(bytes.end(), {0x21, 0xF9, 0x04, 0x00, 10, 0, 0, 0x00, 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2,
                                 0x44, 0x0A, 0});
    bytes.push_back(0x3B);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is read.
    std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Checks the test's own file first; with a single frame the later frame count would prove
  // nothing.
  ASSERT_EQ(gfx::Image::FromFile(gif).FrameCount(), 2);
  Told told;
  ComPtr<IImageResizer> r = NewImageResizer(told.Event());
  EXPECT_FALSE(Ask(*r, gif, 100, 100, 1, nullptr, nullptr, true));
  ASSERT_TRUE(RunUntil([&] { return told.tags.size() == 1; }));
  gfx::Image image;
  gfx::Rect placement{1, 1, 1, 1};
  ASSERT_TRUE(Ask(*r, gif, 100, 100, 1, &image, &placement, true));
  EXPECT_EQ(image.Width(), 2);
  EXPECT_EQ(image.Height(), 1);
  EXPECT_EQ(image.FrameCount(), 2);
  EXPECT_EQ(placement, (gfx::Rect{0, 0, 0, 0}));
  // The gate records calls of MakeFromResource only, so an empty record shows that keep-size jobs
  // do not go through it.
  EXPECT_TRUE(gate->Made().empty());
}

TEST_F(ResizerTest, RequestsWithoutResourceOrFormatQueueNothing) {
  ComPtr<IImageResizer> r = NewImageResizer(nullptr);
  gfx::Image image;
  gfx::Rect placement;
  const TImageFormatResource format;
  EXPECT_FALSE(r->Request(nullptr, &format, gfx::Rect{0, 0, 9, 9}, 1, image, placement, false));
  EXPECT_FALSE(r->Request(std::make_unique<TImageResource>(Png("a.png")), nullptr, gfx::Rect{0, 0, 9, 9}, 1, image,
                          placement, false));
  EXPECT_EQ(Service().ToDoCount(), 0);
  EXPECT_EQ(Service().NotificationCount(), 0);
}

TEST_F(ResizerTest, AFailingReductionTellsNobodyAndCanBeAskedAgain) {
  Told told;
  ComPtr<IImageResizer> r = NewImageResizer(told.Event());
  const std::string missing = dir.File("missing.png");
  EXPECT_FALSE(Ask(*r, missing, 10, 10, 1));
  // The marker of a failed job goes too, so an empty to-do list means that the attempt is over.
  ASSERT_TRUE(RunUntil([&] { return Service().ToDoCount() == 0; }));
  Drain();
  EXPECT_TRUE(told.tags.empty());
  EXPECT_TRUE(Service().DoneKeys().empty());
  // The failure is not remembered: the same key is queued anew, and the gate sees a second
  // attempt.
  EXPECT_FALSE(Ask(*r, missing, 10, 10, 1));
  ASSERT_TRUE(RunUntil([&] { return gate->Made().size() == 2; }));
}

// ---- The done list ----

TEST_F(ResizerTest, ForgettingDropsTheRequestersPicturesOfExactlyThatSource) {
  // The name a.png2 begins with a.png, so matching sources by prefix would wrongly drop it.
  const std::string a = Png("a.png"), a2 = Png("a.png2"), b = Png("b.png");
  Told told;
  ComPtr<IImageResizer> r = NewImageResizer(told.Event());
  ComPtr<IImageResizer> other = NewImageResizer(nullptr);
  TImageFormatResource crop;
  crop.Mode = 1;
  EXPECT_FALSE(Ask(*r, a, 10, 10, 1));
  EXPECT_FALSE(Ask(*r, a, 20, 20, 2, nullptr, nullptr, false, crop));
  EXPECT_FALSE(Ask(*r, a2, 10, 10, 3));
  EXPECT_FALSE(Ask(*r, b, 10, 10, 4));
  // A size of its own keeps this key apart from those of r, so it shows that forgetting stops at
  // the requester's own pictures.
  EXPECT_FALSE(Ask(*other, a, 30, 30, 5));
  ASSERT_TRUE(RunUntil([&] { return Service().DoneKeys().size() == 5; }));
  r->ForgetImage(a);
  // A set, because five workers finish in no fixed order.
  std::set<std::string> left;
  for (const std::string& k : Service().DoneKeys()) left.insert(k);
  EXPECT_EQ(left, (std::set<std::string>{Key(a2, 10, 10), Key(b, 10, 10), Key(a, 30, 30)}));
  r->ForgetAllImages();
  EXPECT_EQ(Service().DoneKeys(), (std::vector<std::string>{Key(a, 30, 30)}));
}

TEST_F(ResizerTest, StoringPastTheSoftLimitTrimsTheDoneList) {
  const std::string a = Png("a.png", 8, 8);
  Told told;
  ComPtr<IImageResizer> r = NewImageResizer(told.Event());
  for (int i = 1; i <= 101; ++i) Ask(*r, a, i, i, i);
  // The list reaches 101 without being trimmed; the next picture stored sets it off.
  ASSERT_TRUE(RunUntil([&] { return Service().DoneKeys().size() == 101; }));
  TraceCapture trace;
  Ask(*r, a, 200, 200, 200);
  ASSERT_TRUE(RunUntil([&] { return Finished(Key(a, 200, 200)); }));
  const std::string text = trace.Text();
  std::vector<std::string> keys = Service().DoneKeys();
  // Trimming comes before the new picture is added: 101 - 41 = 60, and the new one makes 61.
  EXPECT_EQ(keys.size(), 61u);
  EXPECT_EQ(keys.front(), Key(a, 200, 200));
  EXPECT_NE(text.find("RESIZER : CLEARED 41 : 60 LEFT"), std::string::npos) << text;
}

TEST_F(ResizerTest, IdleThreadsDropHalfTheOldPicturesEverySixtyFiveSeconds) {
  const std::string a = Png("a.png", 8, 8);
  ComPtr<IImageResizer> r = NewImageResizer(nullptr);
  for (int i = 1; i <= 6; ++i) Ask(*r, a, i, i, i);
  ASSERT_TRUE(RunUntil([&] { return Service().DoneKeys().size() == 6; }));
  now_ms += 40'000;
  EXPECT_TRUE(Ask(*r, a, 6, 6, 6));  // handed out: young again
  TraceCapture trace;
  // The five pictures not asked for again are now 65 s old, while size 6, handed out at 40 s, is
  // only 25 s old.
  now_ms += 25'000;  // 65 s after the start
  ASSERT_TRUE(RunUntil([&] { return Service().DoneKeys().size() == 3; }));
  now_ms += 1'000;
  // Real time, so that idle workers get a chance to look at the moved clock; it stands only 1 s
  // past the last clearing.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(Service().DoneKeys().size(), 3u);  // not again within 65 s
  EXPECT_EQ(Service().DoneKeys().front(), Key(a, 6, 6));
  EXPECT_NE(trace.Text().find("RESIZER : CLEARED 3 OLD ONES : 3 LEFT"), std::string::npos) << trace.Text();
}

TEST(ResizerCounter, NeverGivesZero) {
  struct Case {
    int32_t from, value, next;
  };
  // The counter passes from the largest value to the smallest and goes on through the negatives;
  // only the step after -1 skips 0.
  for (const Case& c : {Case{1, 1, 2}, Case{INT32_MAX, INT32_MAX, INT32_MIN}, Case{-1, -1, 1}}) {
    int32_t counter = c.from;
    EXPECT_EQ(NextResizerCounter(counter), c.value);
    EXPECT_EQ(counter, c.next);
  }
}

// ---- Under load, with the thumbnail database ----

TEST_F(ResizerTest, RandomRequestsCancelsAndForgetsAllEndInAPictureOrANotification) {
  TThumbnailDB::Options db_options;
  db_options.idle_priority = false;
  db_options.cache = std::make_shared<TImageCache>(50);
  TThumbnailDB db(dir.Path() + "thumbnails/", 65, db_options);
  ASSERT_TRUE(db.Enabled());
  // The function refers to the local db, so the service has to end before db does.
  Start(5, [&db] { return db.GetMaker(); });
  std::vector<std::string> sources;
  for (int i = 0; i < 12; ++i)
    sources.push_back(Write(Picture(64, 48, 0xFF000000 | (i * 0x151515)), dir.File("s" + std::to_string(i) + ".jpg")));

  constexpr int kRequesters = 3;
  // For each requester, the tags still owed a notification; the callbacks below erase from it, so
  // it is declared before the requesters.
  std::vector<std::set<int32_t>> waiting(kRequesters);
  std::vector<ComPtr<IImageResizer>> requesters;
  for (int i = 0; i < kRequesters; ++i)
    requesters.push_back(NewImageResizer([&waiting, i](IImageResizer*, int32_t tag) { waiting[i].erase(tag); }));
  // A fixed seed repeats the same operations in each run; only the workers' timing varies.
  std::mt19937 random(35);
  for (int op = 0; op < 10'000; ++op) {
    const int who = int(random() % kRequesters);
    // Of 100 operations, about 85 are requests, 5 cancels, 7 forgets of one source and 3 forgets
    // of everything.
    const unsigned what = random() % 100;
    const int source = int(random() % sources.size());
    const int size = 16 + 8 * int(random() % 4);
    if (what < 85) {
      // The tag names the key, as a control's item index does.
      const int32_t tag = source * 100 + size;
      // Source 3 at size 24 has tag 324; sizes stay below 100, so tags cannot collide. Inserting
      // after the call is early enough, because notifications run only when this thread runs the
      // loop.
      if (!Ask(*requesters[who], sources[source], size, size, tag)) waiting[who].insert(tag);
    } else if (what < 90) {
      requesters[who]->CancelRequests();
      // Cancelled requests are owed nothing, whereas the forgets below leave this set alone: they
      // drop finished pictures, not notifications.
      waiting[who].clear();
    } else if (what < 97) {
      requesters[who]->ForgetImage(sources[source]);
    } else {
      requesters[who]->ForgetAllImages();
    }
    // Running the loop only now and then lets notifications pile up and mix with later requests
    // and cancels.
    if (op % 50 == 0) MessageLoop::Instance().RunPending();
  }
  auto all_told = [&] {
    for (const auto& w : waiting)
      if (!w.empty()) return false;
    return true;
  };
  EXPECT_TRUE(RunUntil(all_told));
  // Once told, a requester asking again gets the picture at once, whatever
  // the workers made during the storm.
  auto ask_every_key = [&] {
    // Goes on after a miss, so that one pass queues every missing key among the 12 x 4 = 48.
    bool all_now = true;
    for (int source = 0; source < int(sources.size()); ++source)
      for (int size = 16; size <= 40; size += 8)
        if (!Ask(*requesters[0], sources[source], size, size, source * 100 + size)) {
          waiting[0].insert(source * 100 + size);
          all_now = false;
        }
    return all_now;
  };
  ask_every_key();
  EXPECT_TRUE(RunUntil(all_told));
  // Holds because 48 keys are too few to trigger trimming, and the clock stands still, so no
  // picture grows old.
  EXPECT_TRUE(ask_every_key());
  // Ends the service here, not in TearDown, which runs only after the local db is gone.
  TGlobalImageResizer::Shutdown();
  EXPECT_EQ(Sqlite(db.DatabasePath(), "pragma integrity_check;"), "ok\n");
  ComPtr<IDB> check = TSQLiteDatabase::Create(db.DatabasePath());
  ComPtr<IDBTable> rows = check->GetTable("select thumbnail_file from thumbnails");
  // Without rows the loop below would check nothing and still pass.
  EXPECT_GT(rows->RowCount(), 0);
  for (; !rows->Eof(); rows->Next()) EXPECT_TRUE(Exists(db.Folder() + rows->Field(0))) << rows->Field(0);
}

}  // namespace
