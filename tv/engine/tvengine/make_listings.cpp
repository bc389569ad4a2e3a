/*
 * Fills a listings database with made-up programmes drawn from fixed word lists and a seeded
 * generator. Lookup rows for genres, roles and people come first, then the channels and channel
 * lists, then for each channel a run of programmes with their words, details, genres and people.
 * The later rows refer to the earlier ones by the ids counted out here. All inserts share one
 * transaction, and one generator feeds all random choices, so adding or moving a draw changes the
 * rows after it.
 */
#include "tv/engine/tvengine/make_listings.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "foundation/db/db.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/listings_database.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromParts;

namespace solvan::tv {

namespace {

constexpr const char* kArticles[] = {"", "", "", "The ", "A ", "An "};
// Some words carry accents or an apostrophe, so the functions that make search titles and keywords
// get more than plain letters to handle.
constexpr const char* kFirstWords[] = {"News", "Weather", "World", "Cup", "Late", "Night", "Morning", "Crème",
                                       "Brûlée", "Kitchen", "Garden", "Island", "Science", "History", "Detective",
                                       "Family", "Ocean", "City", "Music", "Sport", "Travel", "Wild", "O'Brien's",
                                       "Market", "Secret", "Golden", "Winter", "Summer", "Road", "House"};
constexpr const char* kSecondWords[] = {"Hour", "Report", "Show", "Files", "Today", "Tonight", "Stories",
                                        "Challenge", "Live", "Special", "Club", "Journal", "Quest", "Life"};
constexpr const char* kTypes[] = {"SH", "EP", "MV", "SP"};
constexpr const char* kGenres[] = {"News", "Weather", "Drama", "Comedy", "Documentary", "Sports", "Children",
                                   "Cooking", "Music", "Film", "Talk", "Reality"};
constexpr const char* kRoles[] = {"Actor", "Host", "Director", "Producer", "Guest"};
constexpr const char* kGivenNames[] = {"Ann", "Bob", "Carla", "Dev", "Erin", "Femi", "Gus", "Hana", "Ivo", "Jo"};
constexpr const char* kFamilyNames[] = {"Smith", "Smithers", "Jones", "O'Brien", "Novák", "Lee", "Garcia", "Khan"};

// The array's size is deduced, so a list can grow without a change here, though that alters the
// rows a seed gives. The distribution includes both of its ends, hence N - 1.
template <class T, size_t N>
const T& Pick(std::mt19937& random, const T (&items)[N]) {
  return items[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

}  // namespace

int64_t MakeListings(const std::string& file_name, const TListingsRecipe& recipe) {
  // The recipe is checked before the database is opened, so a bad one leaves no file behind.
  if (recipe.channels < 1 || recipe.days < 1) throw std::invalid_argument("channels and days must be at least 1");
  // A positive minimum also guarantees that the clock in the programme loop moves on, and the
  // second test keeps the step count below from going negative.
  if (recipe.min_minutes < 5 || recipe.max_minutes < recipe.min_minutes)
    throw std::invalid_argument("programme lengths must be at least 5 minutes");
  ComPtr<IDB> db = OpenListingsDatabase(file_name);
  std::mt19937 random(recipe.seed);
  // The whole part of a DATE is the day, so rounding down gives midnight. Zero and negative values
  // take the fixed day.
  const DATE first_day = recipe.first_day > 0 ? std::floor(recipe.first_day) : DateFromParts(2026, 12, 14);

  db->BeginTransaction();
  try {
    for (size_t g = 0; g < std::size(kGenres); ++g)
      db->ExecArgs("insert into genres values ( ? , ? )", {static_cast<int32_t>(g + 1), kGenres[g]});
    for (size_t r = 0; r < std::size(kRoles); ++r)
      db->ExecArgs("insert into roles values ( ? , ? )", {static_cast<int32_t>(r + 1), kRoles[r]});
    // Ends as the highest id, 10 given names times 8 family names = 80, and is the upper bound
    // when a programme's people are drawn.
    int32_t people = 0;
    for (const char* given : kGivenNames)
      for (const char* family : kFamilyNames) {
        const std::string name = std::string(given) + " " + family;
        db->ExecArgs("insert into people values ( ? , ? , ? )", {++people, name, LowerSearchText(name)});
      }
    for (int32_t c = 1; c <= recipe.channels; ++c)
      db->ExecArgs("insert into channels values ( ? , ? , ? , ? , ? , ? , ? , ? , 1 )",
                   {c, Format("CH%04d", {c}), c, Format("C%d", {c}), Format("Channel %d", {c}), "Network",
                    Format("%d", {470 + c}), Format("c%d.png", {c})});
    db->Exec("insert into channel_lists values ( 1 , 'Every other' , '' ); "
             "insert into channel_lists values ( 2 , 'First five' , 'Anna,Bob' )");
    for (int32_t c = 1; c <= recipe.channels; ++c) {
      // Odd channels take positions without gaps: channel 1 is first, 3 second, 5 third.
      if (c % 2 == 1) db->ExecArgs("insert into channel_list_channels values ( 1 , ? , ? )", {c, (c + 1) / 2});
      if (c <= 5) db->ExecArgs("insert into channel_list_channels values ( 2 , ? , ? )", {c, c});
    }

    int64_t id = 0;
    // With 30 to 120 minutes this is 18, so a length is 30 + 5 * (0 to 18). A maximum off the
    // 5-minute grid is not reached: 122 still gives 120 at most.
    const int32_t steps = (recipe.max_minutes - recipe.min_minutes) / 5;
    for (int32_t c = 1; c <= recipe.channels; ++c) {
      int64_t minute = 0;
      const int64_t end_minute = int64_t{recipe.days} * 1440;
      // Just the start is held to the limit, so a channel's last programme can run past the final
      // midnight.
      while (minute < end_minute) {
        const int64_t length = recipe.min_minutes + 5 * std::uniform_int_distribution<int32_t>(0, steps)(random);
        const std::string series_title =
            std::string(Pick(random, kArticles)) + Pick(random, kFirstWords) + " " + Pick(random, kSecondWords);
        const int32_t episode = std::uniform_int_distribution<int32_t>(1, 40)(random);
        const std::string subtitle = Format("Part %d", {episode});
        std::string search_title, sort_title;
        MakeSearchTitle(series_title, true, search_title, sort_title);
        const char* type = Pick(random, kTypes);
        // Start and end are both computed from whole minutes, not by adding up fractions, so one
        // programme's end is exactly the next one's start.
        const DATE start = first_day + static_cast<double>(minute) / 1440.0;
        const DATE end = first_day + static_cast<double>(minute + length) / 1440.0;
        // Showings with the same search title and episode share this key; the row's own id is what
        // tells them apart.
        const std::string key = Format("%s.%d", {search_title, episode});
        const std::string description = "A " + LowerSearchText(series_title) + " episode about " +
                                        LowerSearchText(Pick(random, kFirstWords)) + ".";
        // Runs on across channels, so its last value is also the number of programmes returned.
        ++id;
        const int32_t pid = static_cast<int32_t>(id);
        db->ExecArgs("insert into programs values ( ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , 0 )",
                     {pid, c, key, solvan::tv::PackReading(start), solvan::tv::PackReading(end), series_title, subtitle, "TV-PG",
                      std::string(type) == "MV" ? "PG-13" : "", type, sort_title, search_title});
        // The space at each end gives the first and last word a border on both sides.
        db->ExecArgs("insert into program_words values ( ? , ? )",
                     {pid, " " + KeywordText(series_title + " " + subtitle + " " + description) + " "});
        // Flags, year and air date follow from the id, not from the generator. Id 15 is captioned,
        // a repeat and HD, with the date 20150416; days stop at 28 so that each month has them.
        // Episode 9 falls in season 1, episode 10 in season 2.
        db->ExecArgs(
            "insert into program_details ( id , long_desc , short_desc , part_num , num_of_parts , is_cc , "
            "is_stereo , is_repeat , is_hdtv , color , year , original_air_date , season_num , "
            "season_episode_num ) values ( ? , ? , ? , ? , 40 , ? , 1 , ? , ? , 'Color' , ? , ? , ? , ? )",
            {pid, description, series_title, episode, pid % 2, pid % 3 == 0 ? 1 : 0, pid % 5 == 0 ? 1 : 0,
             1980 + pid % 45, Format("%d%.2d%.2d", {2000 + pid % 26, 1 + pid % 12, 1 + pid % 28}), 1 + episode / 10,
             episode});
        const int32_t genres = std::uniform_int_distribution<int32_t>(1, 3)(random);
        // Steps of 5 within 12 genres cannot meet in three rounds: id 1 gets genres 2, 7 and 12.
        for (int32_t g = 0; g < genres; ++g)
          db->ExecArgs("insert or ignore into program_genres values ( ? , ? , ? )",
                       {pid, static_cast<int32_t>((pid + g * 5) % std::size(kGenres) + 1), g + 1});
        // Person and role are drawn freely and may repeat within a programme; a row that breaks a
        // uniqueness rule of the table is skipped instead of failing the run.
        const int32_t cast = std::uniform_int_distribution<int32_t>(2, 4)(random);
        for (int32_t p = 0; p < cast; ++p)
          db->ExecArgs("insert or ignore into program_people values ( ? , ? , ? , ? )",
                       {pid, std::uniform_int_distribution<int32_t>(1, people)(random),
                        std::uniform_int_distribution<int32_t>(1, static_cast<int32_t>(std::size(kRoles)))(random),
                        p + 1});
        minute += length;
      }
    }
    db->Commit();
    return id;
  } catch (...) {
    // Takes back the rows of this run, then passes the error on. The file itself was opened before
    // the transaction and stays.
    db->Rollback();
    throw;
  }
}

}  // namespace solvan::tv
