// For engine tests: a time zone for the process while the object lives.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace solvan::tv::testing {

// Sets TZ for the life of the object and restores the previous zone.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace solvan::tv::testing
