/*
 * Makes pseudo-random listings in the "|"-separated layout that TWebListingsImport reads, and
 * packs them into a zip archive. MakeWebListingsArchive chains the two steps: MakeWebListingsText
 * builds the whole text in memory and counts its records, then WriteZipArchive stores it as a
 * single member. A recipe sets the number of channels and days, the first day and the random seed.
 */
#include "tv/engine/weblistings/web_listings_maker.h"

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>
#include <stdexcept>

using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateFromUnixUtc;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::oleauto::DateToUnixUtc;

namespace solvan::tv::web {
namespace {

// One title and one family name below hold accented letters, so the made text is not plain ASCII.
constexpr const char* kMadeTitles[] = {"The Evening News", "Kitchen Quest",   "A Winter Garden", "Détective Marché",
                                       "Ocean Stories",    "Late Night Live", "City Journal",    "Wild Island"};
constexpr const char* kMadeGenres[] = {"News",   "Drama",   "Comedy", "Documentary",
                                       "Sports", "Cooking", "Music",  "Children"};
constexpr const char* kMadeRoles[] = {"Actor", "Host", "Director", "Producer", "Guest", "Writer"};
constexpr const char* kMadeGivenNames[] = {"Ann", "Bob", "Carla", "Dev", "Erin", "Femi", "Gus", "Hana"};
constexpr const char* kMadeFamilyNames[] = {"Smith", "Jones", "O'Brien", "Novák", "Lee", "Garcia", "Khan"};

template <class T, size_t N>
const T& PickMade(std::mt19937& random, const T (&items)[N]) {
  // Both bounds of the distribution are inclusive, hence N - 1.
  return items[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

std::string ZipWriteError(zip_t* archive) { return archive ? zip_strerror(archive) : "cannot write the archive"; }

}  // namespace

void WriteZipArchive(const std::string& path, const std::vector<TZipMember>& members) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(text);
  }
  for (const TZipMember& m : members) {
    // The final 0 tells libzip not to free the buffer: the bytes stay the property of `members`.
    zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it must be freed
      // here.
      if (source) zip_source_free(source);
      const std::string text = ZipWriteError(archive);
      zip_discard(archive);
      throw std::runtime_error(text);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // The members' data must live until here: the writer reads it on close.
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded. The message is
    // copied first because it belongs to the archive.
    const std::string text = ZipWriteError(archive);
    zip_discard(archive);
    throw std::runtime_error(text);
  }
}

std::string MakeWebListingsText(const TWebListingsRecipe& recipe, int64_t* records) {
  if (recipe.channels < 1 || recipe.days < 1) throw std::invalid_argument("channels and days must be at least 1");
  // A fixed seed repeats the same text with the same standard library; the distributions may draw
  // differently in another one.
  std::mt19937 random(recipe.seed);
  // floor drops any time of day, so listings start at midnight. Zero or less selects a fixed day,
  // not today, which keeps the output repeatable.
  const DATE first_day = recipe.first_day > 0 ? std::floor(recipe.first_day) : DateFromParts(2026, 12, 14);
  const int64_t first = DateToUnixUtc(first_day);
  const int64_t last = first + int64_t{recipe.days} * 86400;
  std::string text = "# made listings\n";
  int64_t count = 0;
  char buffer[64];
  for (int32_t c = 1; c <= recipe.channels; ++c) {
    const std::string id = "I" + std::to_string(10000 + c);
    // Only the start must lie before `last`; the final programme of a channel may run past it.
    for (int64_t start = first; start < last;) {
      // 30 + 5 * (0 to 18) gives lengths from 30 to 120 minutes in steps of five.
      const int minutes = 30 + 5 * std::uniform_int_distribution<int>(0, 18)(random);
      const DateParts at = DateToParts(DateFromUnixUtc(start));
      // One element more than needed, so that the index equals the field number ImportLine uses;
      // f[0] is never written out.
      std::vector<std::string> f(189);  // f[1] .. f[188]
      f[1] = id;
      f[2] = std::to_string(c);
      f[3] = "CH" + std::to_string(c);
      f[4] = "EP" + std::to_string(100000 + std::uniform_int_distribution<int>(0, 899999)(random));
      std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", at.year, at.month, at.day);
      f[5] = buffer;
      std::snprintf(buffer, sizeof buffer, "%02d%02d", at.hour, at.minute);
      f[6] = buffer;
      std::snprintf(buffer, sizeof buffer, "%02d%02d", minutes / 60, minutes % 60);
      f[7] = buffer;
      f[8] = PickMade(random, kMadeTitles);
      f[9] = "Episode " + std::to_string(count + 1);
      f[10] = "TV-PG";
      f[11] = "PG-13";
      f[12] = f[4].substr(0, 2);
      f[13] = " 1 ";
      // The blanks are deliberate input for the trimming in ImportLine, which reads this as 1.
      f[14] = "2";
      for (int n : {15, 16, 17, 19, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 35, 175})
        f[static_cast<size_t>(n)] = random() % 2 ? "Y" : "N";
      f[20] = "Premiere";
      f[34] = "Dolby Digital";
      f[36] = "A short description.";
      for (size_t k = 0; k < 40; ++k) {
        // Forty different people.
        f[43 + 3 * k] = kMadeGivenNames[k % std::size(kMadeGivenNames)];
        // The remainder picks the given name and the quotient the family name, so no pair repeats:
        // k = 9 gives "Bob" and "Jones". The highest quotient, 39 / 8 = 4, stays inside the table.
        f[44 + 3 * k] = kMadeFamilyNames[k / std::size(kMadeGivenNames)];
        f[45 + 3 * k] = PickMade(random, kMadeRoles);
      }
      // Six neighbouring genres, wrapping at the end of the table, so they differ within a record:
      // channel 1 gets "Drama" to "Music".
      for (size_t g = 0; g < 6; ++g) f[163 + g] = kMadeGenres[(static_cast<size_t>(c) + g) % std::size(kMadeGenres)];
      f[169] = std::to_string(1980 + static_cast<int>(random() % 40));
      // Relies on `buffer` still holding the text made for f[7]; another snprintf in between would
      // change this field.
      f[171] = buffer;  // the duration again
      f[172] = "Color";
      f[173] = "English";
      f[174] = "USA";
      f[176] = "Network";
      f[177] = "Series";
      f[178] = "None";
      f[181] = "NET";
      f[183] = "A much longer description of the programme.";
      f[184] = "Studio " + std::to_string(c);
      f[188] = "19990315";
      // ImportLine does not read these positions; the filler only keeps the later fields in place.
      for (int n : {18, 22, 37, 38, 39, 40, 41, 42, 170, 179, 180, 182, 185, 186, 187}) f[static_cast<size_t>(n)] = "-";
      for (size_t i = 1; i < f.size(); ++i) {
        if (i > 1) text += '|';
        text += f[i];
      }
      text += '\n';
      ++count;
      // The next programme starts as this one ends, so a channel has neither gaps nor overlaps.
      start += int64_t{minutes} * 60;
    }
  }
  if (records) *records = count;
  return text;
}

int64_t MakeWebListingsArchive(const std::string& path, const TWebListingsRecipe& recipe) {
  int64_t records = 0;
  // The temporary member list lives until the call returns, which covers the moment zip_close
  // reads its data. The false asks for deflate, not plain storage.
  WriteZipArchive(path, {{"listings.txt", MakeWebListingsText(recipe, &records), false}});
  return records;
}

}  // namespace solvan::tv::web
