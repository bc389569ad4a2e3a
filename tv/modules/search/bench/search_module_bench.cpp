// The listings search and browse modules on a 14-day, 500-channel lineup,
// each search up to its filled results menu: a "contains" title search
// ("news"), a keyword search ("ocean island", any word) and a four-hour
// browse window of every channel. The reference is Debian's sqlite3 program
// running the SQL the engine runs for the same search (its values written
// in) on the same listings file and printing every row. For each search,
// rounds alternate module and reference; SEARCH_BENCH_ROUNDS sets them
// (default 5), each the median of 10 runs of either. Prints each round's
// times and ratio, then each search's median ratio and spread; the goal is
// 2 or less. Run in the tests' environment (SOLVAN_REGISTRY with the type
// libraries registered), as `scripts/test` sets it up.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_format.h"
#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"
#include "interfaces/screens.h"
#include "interfaces/updown.h"
#include "platform/com/com_runtime.h"
#include "platform/typelib/typelib.h"
#include "platform/ui/clock.h"
#include "testing/guide_listings.h"
#include "testing/plugin_host.h"
#include "testing/tv_test_process.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/search/program_query.h"
#include "tv/engine/tvengine/make_listings.h"
#include "tv/modules/search/search_query.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

constexpr char kSearch[] = "{737BE15D-57D1-4900-9645-DF753927E6EA}";
constexpr char kBrowse[] = "{9B1AE184-0740-447D-AEB7-6330F1992BFE}";
constexpr int kRuns = 10;
constexpr int32_t kLimit = 200;  // the modules' and so the reference's

template <class I>
ComPtr<I> ControlOf(ISolvanScreen* screen, const std::string& name) {
  ComPtr<ISolvanControl> control;
  OleCheck(screen->get_Controls(name, control.put()));
  return control ? control.As<I>() : nullptr;
}

int32_t Count(ISolvanMenu* menu) {
  int32_t count = 0;
  OleCheck(menu->get_Count(&count));
  return count;
}

// The query's text with its bound values written in, as a user of the
// sqlite3 program types it.
std::string WithValues(const solvan::tv::TProgramQuery& query) {
  std::string out;
  size_t next = 0;
  for (char c : query.sql) {
    if (c != '?' || next >= query.args.size()) {
      out += c;
      continue;
    }
    const solvan::db::SQLArg& arg = query.args[next++];
    if (arg.kind() == solvan::db::SQLArg::Kind::Integer) {
      out += std::to_string(arg.integer());
    } else {
      out += '\'';
      for (char t : arg.text()) out += t == '\'' ? std::string("''") : std::string(1, t);
      out += '\'';
    }
  }
  return out + ";";
}

solvan::tv::TProgramQuery CustomQuery(const std::string& text, DATE now) {
  const solvan::tv::TCustomSearch search = solvan::tv::ParseCustomSearch(text, now);
  return solvan::tv::BuildProgramQuery(search.from_time, search.limit, 0, search.conditions, "start_time");
}

struct Search {
  const char* name;
  std::function<void()> prepare;    // before its rounds
  std::function<int32_t()> module;  // one search; what the results menu holds
  std::string sql;                  // the reference's statement, which prints kLimit rows
};

class Bench {
 public:
  Bench() {
    setenv("TZ", "UTC", 1);
    tzset();
    host_ = std::make_unique<solvan::testing::PluginTestHost>(PLUGINS_FOLDER, true);
    host_->OnTimerClockMove([this](int64_t ms) { clock_.Advance(ms); });
    if (FAILED(RegisterTypeLib(solvan::typelib::LoadTypeLibFile(TV_TYPELIB).get(), TV_TYPELIB))) std::abort();
    server_ = solvan::com::LoadComLibrary(SOLVAN_TV_SERVER);
    if (server_->register_server()() != S_OK) std::abort();
    std::filesystem::create_directories(host_->DataFolder() + "tv");
    lineup_ = guidetest::SaveLineup("Bench");
    std::ofstream(host_->DataFolder() + "tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"" << lineup_
        << "\"><tuner device=\"a\" instance=\"0\" graph=\"g\" id=\"x\"/></group></tuner-config>";
    // Fourteen days from three days back: now lies in the fourth.
    now_ = solvan::oleauto::Now();
    solvan::tv::TListingsRecipe recipe;
    recipe.channels = 500;
    recipe.days = 14;
    recipe.first_day = std::floor(now_) - 3;
    file_ = host_->DataFolder() + "tv/listings." + std::to_string(lineup_) + ".dat";
    std::printf("listings: %lld programmes\n", static_cast<long long>(solvan::tv::MakeListings(file_, recipe)));
    OpenSearch();
  }

  std::vector<Search> Searches() {
    const DATE window = std::floor(now_) + 1 + 20 / 24.0;
    const auto packed = [](const char* format, DATE when) {
      return solvan::tv::TQueryCondition{Format(format, {solvan::tv::PackReading(when)}), {}};
    };
    return {
        {"title contains \"news\"", [] {}, [this] { return RunSearch(false, "contains", "news"); },
         WithValues(CustomQuery(solvan::tv::modules::TitleQuery("contains", "news", "all"), now_))},
        {"keywords any \"ocean island\"", [] {}, [this] { return RunSearch(true, "any", "ocean island"); },
         WithValues(CustomQuery(solvan::tv::modules::KeywordQuery("any", "ocean island", "all"), now_))},
        {"browse four hours", [this] { OpenBrowse(); }, [this] { return Browse(); },
         WithValues(solvan::tv::BuildProgramQuery(
             0, kLimit, 0, {packed("( start_time >= %d )", window), packed("( start_time < %d )", window + 4 / 24.0)},
             "start_time"))},
    };
  }

  // The reference's run; the rows it printed.
  int32_t Reference(const Search& search) const {
    const auto [status, out] = tvtest::RunProgram({SOLVAN_SQLITE3, "-batch", file_, search.sql});
    if (status != 0) return -1;
    return static_cast<int32_t>(std::count(out.begin(), out.end(), '\n'));
  }

 private:
  // Chooses the menu's entry at that index with OK, as a user does.
  void Choose(ISolvanScreen* screen, const char* menu, int32_t index) {
    ComPtr<ISolvanMenu> choices = ControlOf<ISolvanMenu>(screen, menu);
    OleCheck(choices->SetFocus());
    OleCheck(choices->put_SelectedIndex(index));
    host_->Command("SELECT");
  }

  // On the search page of a title search in all programmes.
  void OpenSearch() {
    if (!host_->Load(kSearch, {{"lineup", std::to_string(lineup_)}})) std::abort();
    search_ = host_->MadeScreen("TVSearch");
    Choose(search_.get(), "searchmodemenu", 0);
    Choose(search_.get(), "categorymodemenu", 0);
    results_ = ControlOf<ISolvanMenu>(search_.get(), "ResultsMenu");
    label_ = ControlOf<ISolvanLabel>(search_.get(), "search-label");
  }
  // As the mode menu leaves it for a title or a keyword search, the text
  // typed and the search asked for with the "Search" action.
  int32_t RunSearch(bool keyword, const char* type, const char* text) {
    OleCheck(search_->put_ActionVisible("keyword-type", keyword ? VARIANT_TRUE : VARIANT_FALSE));
    OleCheck(search_->put_ActionVisible("search-type", keyword ? VARIANT_FALSE : VARIANT_TRUE));
    OleCheck(search_->put_ActionState(keyword ? "keyword-type" : "search-type", type));
    OleCheck(label_->put_Caption(text));
    OleCheck(results_->Clear());
    host_->Send("screen.execute-action", {{"action", Variant("runsearch")}}, true);
    return Count(results_.get());
  }

  // By time on "All Channels" from 20:00. The browse screen is in front
  // from now on: the search's actions no longer reach its screen.
  void OpenBrowse() {
    if (!host_->Load(kBrowse, {{"lineup", std::to_string(lineup_)}})) std::abort();
    browse_ = host_->MadeScreen("TVBrowse");
    Choose(browse_.get(), "choose-mode-menu", 0);
    OleCheck(ControlOf<ISolvanUpDown>(browse_.get(), "start-hour-menu")->put_Value(Variant::FromDate(20 / 24.0)));
    date_ = ControlOf<ISolvanUpDown>(browse_.get(), "start-date-updown");
    browse_results_ = ControlOf<ISolvanMenu>(browse_.get(), "results-menu");
    host_->Deliver();
  }
  // The day moves between tomorrow and the day after, as a user's arrows
  // move it; the search runs once the timer ends. Both windows list the
  // limit's 200 programmes; the reference's is tomorrow's.
  int32_t Browse() {
    day_ = day_ == 1 ? 2 : 1;
    OleCheck(date_->put_Value(Variant::FromDate(std::floor(now_) + day_)));
    host_->Deliver();
    host_->AdvanceTimers(300);
    return Count(browse_results_.get());
  }

  solvan::ui::ManualClock clock_{1'000'000};
  solvan::ui::ScopedClock scoped_clock_{clock_};
  std::unique_ptr<solvan::testing::PluginTestHost> host_;
  std::shared_ptr<solvan::com::ComLibrary> server_;
  int32_t lineup_ = 0;
  DATE now_ = 0;
  std::string file_;
  ComPtr<ISolvanScreen> search_, browse_;
  ComPtr<ISolvanMenu> results_, browse_results_;
  ComPtr<ISolvanLabel> label_;
  ComPtr<ISolvanUpDown> date_;
  int day_ = 1;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of kRuns calls in milliseconds; `answered` gets the fewest
// entries or rows a call answered.
double MedianMs(const std::function<int32_t()>& call, int32_t* answered) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int32_t got = call();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    *answered = i == 0 ? got : std::min(*answered, got);
  }
  return Median(times);
}

}  // namespace

int main() {
  setenv("SOLVAN_STAGE_DIR", SOLVAN_STAGE_DIR, 0);
  const char* rounds_text = std::getenv("SEARCH_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 5;
  Bench bench;
  const std::vector<Search> searches = bench.Searches();
  std::vector<std::vector<double>> ratios(searches.size());
  for (size_t s = 0; s < searches.size(); ++s) {
    const Search& search = searches[s];
    search.prepare();
    for (int round = 1; round <= rounds; ++round) {
      int32_t listed = 0, printed = 0;
      const double module = MedianMs(search.module, &listed);
      const double reference = MedianMs([&] { return bench.Reference(search); }, &printed);
      if (listed <= 0 || printed != kLimit) {
        std::printf("%s: the module listed %d entries, sqlite3 printed %d rows\n", search.name, listed, printed);
        return 1;
      }
      ratios[s].push_back(module / reference);
      std::printf("round %d %-30s module %7.2f ms (%d entries), sqlite3 %7.2f ms (%d rows): %.2f\n", round,
                  search.name, module, listed, reference, printed, module / reference);
    }
  }
  for (size_t s = 0; s < searches.size(); ++s) {
    const auto [low, high] = std::minmax_element(ratios[s].begin(), ratios[s].end());
    const double median = Median(ratios[s]);
    std::printf("%-30s module / sqlite3 program: median %.2f, spread %.2f-%.2f over %d rounds (goal 2 or less): %s\n",
                searches[s].name, median, *low, *high, rounds, median <= 2 ? "met" : "missed");
  }
  return 0;
}
