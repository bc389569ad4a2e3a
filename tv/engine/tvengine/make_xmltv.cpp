/*
 * Writes an XMLTV guide of invented channels and programmes straight to a file. Channels are
 * declared first; then each channel gets a list of time slots, and each slot becomes one programme
 * element. Text is appended to the writer's buffer, which goes to disk in large pieces between
 * programmes and once more at the end. A programme's series number decides its title, category,
 * rating and whether it is a film, while the seeded generator supplies the rest. The recipe can
 * ask for missing or overlapping stop times.
 */
#include "tv/engine/tvengine/make_xmltv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "foundation/xml/xml_text.h"

using solvan::oleauto::DateToUnix;
using solvan::oleauto::Now;

namespace {

// A small generator of its own: the same seed gives the same file on every
// library and platform.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  // The state just advances by a fixed step and the mixing works on a copy. The arithmetic relies
  // on unsigned 64-bit wrap-around.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n of zero or less it answers 0 without drawing, so the sequence does not
  // move.
  int32_t Below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

// Categories stand in the same order in each language, because one series index picks from all of
// them: index 1 is "Comedy", "Comédie" or "Komödie".
struct TVocabulary {
  const char* lang;
  std::vector<const char*> words;
  std::vector<const char*> categories;
};

// Built on the first call and kept for the whole run, so the references handed out by VocabularyOf
// stay good.
const std::vector<TVocabulary>& Vocabularies() {
  static const std::vector<TVocabulary> v = {
      {"en",
       {"night", "river", "city", "house", "garden", "secret", "journey", "kitchen", "mountain", "island", "detective",
        "family", "doctor", "history", "world", "wild", "street", "summer", "winter", "light", "storm", "ocean",
        "market", "school", "train", "north", "south", "life", "time", "heart", "stars", "road", "war", "love",
        "game", "music", "news", "weather", "sport", "science", "nature", "crime", "rock & roll", "quiz"},
       {"Drama", "Comedy", "News", "Documentary", "Sports", "Children", "Film", "Music", "Crime", "Nature"}},
      {"fr",
       {"nuit", "rivière", "ville", "maison", "jardin", "secret", "voyage", "cuisine", "montagne", "île", "enquête",
        "famille", "médecin", "histoire", "monde", "sauvage", "rue", "été", "hiver", "lumière", "tempête", "océan",
        "marché", "école", "train", "nord", "sud", "vie", "temps", "cœur", "étoiles", "route", "guerre", "amour"},
       {"Drame", "Comédie", "Journal", "Documentaire", "Sport", "Jeunesse", "Film", "Musique", "Policier", "Nature"}},
      {"de",
       {"Nacht", "Fluss", "Stadt", "Haus", "Garten", "Geheimnis", "Reise", "Küche", "Berg", "Insel", "Kommissar",
        "Familie", "Ärztin", "Geschichte", "Welt", "wild", "Straße", "Sommer", "Winter", "Licht", "Sturm", "Meer",
        "Markt", "Schule", "Zug", "Norden", "Süden", "Leben", "Zeit", "Herz", "Sterne", "Weg", "Krieg", "Liebe"},
       {"Drama", "Komödie", "Nachrichten", "Dokumentation", "Sport", "Kinder", "Spielfilm", "Musik", "Krimi", "Natur"}},
  };
  return v;
}

const TVocabulary& VocabularyOf(const std::string& lang) {
  for (const TVocabulary& v : Vocabularies())
    if (lang == v.lang) return v;
  // An unknown language gets the English words, while the caller still writes the requested code
  // in the lang attribute.
  return Vocabularies().front();
}

const char* const kFirstNames[] = {"Anna", "Ben", "Clara", "David", "Elena", "Felix", "Grace", "Hugo", "Ines",
                                   "Jonas", "Karin", "Luca", "Maria", "Noah", "Olga", "Paul", "Rosa", "Sam"};
const char* const kLastNames[] = {"Adler", "Brown", "Costa", "Dubois", "Evans", "Fischer", "Garcia", "Hansen",
                                  "Ito", "Jensen", "Keller", "Laurent", "Moreau", "Novak", "Olsen", "Petit"};
// Goes with kZoneSeconds index by index; the two must be changed together. "+0530" is 5 * 3600 +
// 30 * 60 = 19800 seconds.
const char* const kZones[] = {"+0000", "+0100", "+0200", "-0500", "+0530"};
const int32_t kZoneSeconds[] = {0, 3600, 7200, -18000, 19800};
// Repeated entries act as weights: 30 and 60 minutes each come up three times in ten.
const int32_t kFilledMinutes[] = {15, 30, 30, 30, 45, 60, 60, 60, 90, 120};
constexpr int32_t kSeriesCount = 60;

template <class T, size_t N>
T Pick(TRandom& r, const T (&list)[N]) {
  return list[r.Below(static_cast<int32_t>(N))];
}

// Vocabulary text has to pass through here, since a word such as "rock & roll" would otherwise
// break the XML.
void Escape(std::string& out, std::string_view text) { out += solvan::xml::EscapeXmlText(text); }

std::string Capitalized(std::string word) {
  // Changes plain ASCII letters alone. A word such as "été" starts with a multi-byte UTF-8 letter
  // and stays as it is.
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// Words of a language, the same ones for the same key.
std::string Words(const TVocabulary& v, uint64_t key, int32_t count, bool capitalize_all) {
  // A generator of its own, so the number of words made does not move the caller's sequence.
  TRandom r(key);
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    std::string w = v.words[static_cast<size_t>(r.Below(static_cast<int32_t>(v.words.size())))];
    if (i == 0 || capitalize_all) w = Capitalized(w);
    if (i) text += ' ';
    text += w;
  }
  return text;
}

// "yyyymmddhhnnss +hhmm" of an instant in the zone.
std::string XMLTVTime(int64_t unix_seconds, int zone) {
  // Shifting the instant by the zone's offset and then splitting it as UTC yields the local clock.
  // Midnight UTC on 14 December 2026 in zone 3 becomes "20261213190000 -0500".
  const time_t t = static_cast<time_t>(unix_seconds + kZoneSeconds[zone]);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d %s", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, kZones[zone]);
  return text;
}

// Collects output in memory and writes it in blocks of about 1 MB. Callers append through Buffer
// and call MaybeFlush at convenient points. Close must be called at the end: destruction closes
// the file but does not write what is still in the buffer.
class TWriter {
 public:
  explicit TWriter(const std::string& file_name) : name_(file_name), file_(std::fopen(file_name.c_str(), "wb")) {
    if (!file_) Fail();
    // Reserves room beyond the flush limit, because the buffer is checked after a programme has
    // been appended, not before.
    buffer_.reserve(kFlushSize + 64 * 1024);
  }
  std::string& Buffer() { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= kFlushSize) Flush();
  }
  void Close() {
    Flush();
    // The handle is released first so that it is not closed a second time when an error is raised.
    // The result matters, as the C library may hold back data until now and fail here.
    if (std::fclose(file_.release()) != 0) Fail();
  }

 private:
  static constexpr size_t kFlushSize = 1 << 20;
  struct Closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  void Flush() {
    // A short write counts as a failure, not just a write of nothing.
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) Fail();
    buffer_.clear();
  }
  [[noreturn]] void Fail() {
    throw std::runtime_error("Failed to write \"" + name_ + "\" : " + std::strerror(errno));
  }
  std::string name_;
  std::unique_ptr<FILE, Closer> file_;
  std::string buffer_;
};

// Both values are in seconds, the start counted from the Unix epoch.
struct TSlot {
  int64_t start;
  int64_t length;
};

}  // namespace

namespace solvan::tv {

int64_t MakeXMLTVFile(const std::string& file_name, const TXMLTVRecipe& recipe) {
  const int32_t channels = recipe.channels > 0 ? recipe.channels : 1;
  const int32_t days = recipe.days > 0 ? recipe.days : 1;
  std::vector<std::string> languages = recipe.languages;
  if (languages.empty()) languages.push_back("en");
  DATE first_day = recipe.first_day;
  // Cutting off the fraction of the current time leaves the start of today.
  if (first_day == 0) first_day = static_cast<double>(static_cast<int64_t>(Now()));
  const int64_t day0 = DateToUnix(first_day);
  const int64_t span = int64_t{days} * 24 * 60 * 60;

  TWriter writer(file_name);
  // Refers to the writer's own string, which flushing empties but does not replace, so it stays
  // usable up to Close.
  std::string& out = writer.Buffer();
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n";
  out += "<tv source-info-name=\"Generated guide\" generator-info-name=\"tvengine make-xmltv\">\n";
  for (int32_t c = 1; c <= channels; ++c) {
    // The letter cycles with the channel: channel 1 is "CHB1", channel 26 is "CHA26".
    const std::string call = "CH" + std::string(1, static_cast<char>('A' + c % 26)) + std::to_string(c);
    const std::string number = std::to_string(c + 1);
    // The programmes' channel attribute repeats this id, so both places must build it the same
    // way.
    out += "  <channel id=\"ch" + std::to_string(c) + ".guide.example\">\n";
    // Varies which names a channel has and in what order. Channel 1 gives "CHB1" then "2", channel
    // 2 "Channel CHC2" then "3 CHC2", and channel 3 "4 CHD3" then "CHD3".
    switch (c % 3) {
      case 0:
        out += "    <display-name>" + number + " " + call + "</display-name>\n    <display-name>" + call +
               "</display-name>\n";
        break;
      case 1:
        out += "    <display-name>" + call + "</display-name>\n    <display-name>" + number + "</display-name>\n";
        break;
      default:
        out += "    <display-name lang=\"" + languages[0] + "\">Channel " + call + "</display-name>\n" +
               "    <display-name>" + number + " " + call + "</display-name>\n";
    }
    out += "    <icon src=\"logos/ch" + std::to_string(c) + ".png\" width=\"64\" height=\"48\"/>\n  </channel>\n";
  }

  TRandom random(recipe.seed);
  int64_t written = 0;
  std::vector<TSlot> slots;
  for (int32_t c = 1; c <= channels; ++c) {
    const int zone = c % static_cast<int>(std::size(kZones));
    slots.clear();
    if (recipe.programmes > 0) {
      // Shares out a fixed total, the first channels taking the remainder: 10 programmes on 3
      // channels make 4, 3 and 3. With fewer programmes than channels, the later ones are declared
      // but stay empty.
      const int64_t count = recipe.programmes / channels + (c <= recipe.programmes % channels ? 1 : 0);
      if (count == 0) continue;
      // Rounded down to whole minutes, and at least one. Seven programmes in one day get 12300
      // seconds each, 205 minutes, leaving a gap of five minutes at the end.
      const int64_t length = std::max<int64_t>(60, span / count / 60 * 60);
      for (int64_t i = 0; i < count; ++i) slots.push_back({day0 + i * length, length});
    } else {
      for (int64_t t = day0; t < day0 + span;) {
        // The last slot is cut short so that the channel ends exactly with the span.
        const int64_t length = std::min<int64_t>(int64_t{Pick(random, kFilledMinutes)} * 60, day0 + span - t);
        slots.push_back({t, length});
        t += length;
      }
    }
    const std::string channel_id = "ch" + std::to_string(c) + ".guide.example";
    for (const TSlot& slot : slots) {
      // Counts across all channels, so the "each nth programme" options below do not start again
      // with a new channel.
      ++written;
      const int32_t series = random.Below(kSeriesCount);
      // Series 0, 7, 14 and so on up to 56 are films, so a series is the same kind wherever it
      // appears.
      const bool film = series % 7 == 0;
      const int32_t season = 1 + random.Below(8), episode = 1 + random.Below(24);
      out += "  <programme start=\"" + XMLTVTime(slot.start, zone) + "\"";
      // A missing stop takes precedence over an overlap when a programme is due for both.
      if (recipe.no_stop <= 0 || written % recipe.no_stop != 0) {
        const bool overlaps = recipe.overlap > 0 && written % recipe.overlap == 0;
        // An overlapping programme ends 600 seconds into the next slot. The length element further
        // down still gives the slot's own length.
        out += " stop=\"" + XMLTVTime(slot.start + slot.length + (overlaps ? 600 : 0), zone) + "\"";
      }
      out += " channel=\"" + channel_id + "\">\n";
      for (const std::string& lang : languages) {
        const TVocabulary& v = VocabularyOf(lang);
        out += "    <title lang=\"" + lang + "\">";
        // The key comes from the series, not the generator, so a series keeps its title on all
        // channels and for any seed. Odd series have three words, even ones two.
        Escape(out, Words(v, 1000 + static_cast<uint64_t>(series), 2 + series % 2, true));
        out += "</title>\n";
      }
      if (!film && random.Below(3) != 0)
        for (const std::string& lang : languages) {
          out += "    <sub-title lang=\"" + lang + "\">";
          Escape(out, Words(VocabularyOf(lang), random.Next(), 2 + random.Below(3), false));
          out += "</sub-title>\n";
        }
      for (const std::string& lang : languages) {
        const TVocabulary& v = VocabularyOf(lang);
        // One time in four a short description of 8 to 13 words precedes the long one of 40 to 79,
        // so a reader meets two in the same language.
        if (random.Below(4) == 0) {
          out += "    <desc lang=\"" + lang + "\">";
          Escape(out, Words(v, random.Next(), 8 + random.Below(6), false) + ".");
          out += "</desc>\n";
        }
        out += "    <desc lang=\"" + lang + "\">";
        Escape(out, Words(v, random.Next(), 40 + random.Below(40), false) + ".");
        out += "</desc>\n";
      }
      out += "    <credits>\n";
      out += std::string("      <director>") + Pick(random, kFirstNames) + " " + Pick(random, kLastNames) +
             "</director>\n";
      // The number of actors, 1 to 4, is drawn once before the loop.
      for (int32_t a = 0, n = 1 + random.Below(4); a < n; ++a)
        out += std::string("      <actor>") + Pick(random, kFirstNames) + " " + Pick(random, kLastNames) + "</actor>\n";
      if (random.Below(2)) out += std::string("      <writer>") + Pick(random, kLastNames) + "</writer>\n";
      if (random.Below(5) == 0) out += std::string("      <presenter>") + Pick(random, kFirstNames) + "</presenter>\n";
      if (random.Below(5) == 0) out += std::string("      <composer>") + Pick(random, kLastNames) + "</composer>\n";
      if (random.Below(8) == 0) out += std::string("      <guest>") + Pick(random, kFirstNames) + "</guest>\n";
      out += "    </credits>\n";
      char date[16];
      if (film)
        std::snprintf(date, sizeof date, "%04d", 1950 + series);
      else
        std::snprintf(date, sizeof date, "%04d%02d%02d", 2000 + season, 1 + episode % 12, 1 + episode);
      out += std::string("    <date>") + date + "</date>\n";
      for (const std::string& lang : languages) {
        const TVocabulary& v = VocabularyOf(lang);
        out += "    <category lang=\"" + lang + "\">" +
               v.categories[static_cast<size_t>(series) % v.categories.size()] + "</category>\n";
      }
      out += "    <language>" + languages[static_cast<size_t>(series) % languages.size()] + "</language>\n";
      out += "    <length units=\"minutes\">" + std::to_string(slot.length / 60) + "</length>\n";
      char key[48];
      if (film) {
        std::snprintf(key, sizeof key, "MV%08d.0000", 1000 + series);
        out += std::string("    <episode-num system=\"dd_progid\">") + key + "</episode-num>\n";
      } else {
        // Season and episode share four digits, which works because an episode stays below 100:
        // series 5, season 3, episode 14 gives "EP001005.0314".
        std::snprintf(key, sizeof key, "EP%06d.%04d", 1000 + series, season * 100 + episode);
        out += std::string("    <episode-num system=\"dd_progid\">") + key + "</episode-num>\n";
        // The xmltv_ns system counts from zero, so season 3, episode 14 is written "2.13.0/1",
        // while the onscreen form keeps "S03E14".
        std::snprintf(key, sizeof key, "%d.%d.0/1", season - 1, episode - 1);
        out += std::string("    <episode-num system=\"xmltv_ns\">") + key + "</episode-num>\n";
        std::snprintf(key, sizeof key, "S%02dE%02d", season, episode);
        out += std::string("    <episode-num system=\"onscreen\">") + key + "</episode-num>\n";
      }
      out += "    <video>\n      <present>yes</present>\n      <aspect>16:9</aspect>\n      <quality>HDTV</quality>\n"
             "    </video>\n    <audio>\n      <stereo>stereo</stereo>\n    </audio>\n";
      if (random.Below(3) == 0)
        out += "    <subtitles type=\"teletext\">\n      <language>" + languages[0] + "</language>\n    </subtitles>\n";
      if (film) {
        out += "    <country>US</country>\n";
        out += std::string("    <rating system=\"MPAA\">\n      <value>") + (series % 2 ? "PG-13" : "R") +
               "</value>\n    </rating>\n";
        // The remainder gives 1 to 4 stars: series 7 has "4/4", series 0 has "1/4".
        out += "    <star-rating>\n      <value>" + std::to_string(1 + series % 4) + "/4</value>\n    </star-rating>\n";
      } else {
        out += std::string("    <rating system=\"VCHIP\">\n      <value>") + (series % 3 ? "TV-PG" : "TV-14") +
               "</value>\n    </rating>\n";
        if (random.Below(4) == 0)
          out += "    <rating system=\"advisory\">\n      <value>Language</value>\n    </rating>\n";
        if (random.Below(2)) out += "    <previously-shown/>\n";
        if (random.Below(20) == 0) out += "    <premiere lang=\"" + languages[0] + "\">Series premiere</premiere>\n";
      }
      out += "  </programme>\n";
      // Checked between programmes, so the buffer passes its limit by no more than the programme
      // just added.
      writer.MaybeFlush();
    }
  }
  out += "</tv>\n";
  // Writes the rest, including the closing tag, and reports a late write error before the count is
  // returned.
  writer.Close();
  return written;
}

}  // namespace solvan::tv
