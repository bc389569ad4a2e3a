// The web listings tests: an update session over a fresh listings file (the
// engine clock at 2026-06-01 12:00 UTC), web listings records built from a
// few fields, and a progress sink that keeps its reports and can stop.
#pragma once

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/update_fixture.h"
#include "tv/engine/weblistings/web_listings_import.h"

namespace solvan::tv::testing {

// One record: the fields given, over a plain programme on channel "C1"
// (number 5, name "ONE") from 13:00 UTC on 2 June 2026 for 30 minutes.
inline std::string WebRecord(std::map<int, std::string> fields) {
  const std::map<int, std::string> base = {{1, "C1"},       {2, "5"},    {3, "ONE"},  {4, "EP0001"},
                                           {5, "20260602"}, {6, "1300"}, {7, "0030"}, {8, "Title"}};
  for (const auto& [n, v] : base) fields.emplace(n, v);
  std::string line;
  for (int n = 1; n <= 188; ++n) {
    if (n > 1) line += '|';
    if (auto it = fields.find(n); it != fields.end()) line += it->second;
  }
  return line;
}

class TWebProgressSink final : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  TWebProgressSink() : TSolvanIntfImpl(IID_ISLImportProgress, true) {}
  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* go_on) override {
    reports.push_back(std::to_string(percent) + " " + text);
    *go_on = solvan::oleauto::ToVariantBool(!(stop_when && stop_when(text)));
    return S_OK;
  }
  std::vector<std::string> reports;
  // Answers stop for the first report it holds for.
  std::function<bool(const std::string&)> stop_when;
};

class WebListingsTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    sink_ = solvan::com::MakeCom<TWebProgressSink>();
    session_->SetProgress(solvan::com::ComPtr<ISLImportProgress>(sink_.get()));
  }
  // Imports the lines as a listings text; the failure text, empty on success.
  std::string ImportLines(const std::vector<std::string>& lines, std::vector<std::string> ignored = {}) {
    const std::string path = folder_ + "records.txt";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (const std::string& line : lines) out << line << '\n';
    }
    session_->SetProgress(solvan::com::ComPtr<ISLImportProgress>(sink_.get()));
    solvan::tv::web::TWebListingsImport import(solvan::com::ComPtr<ITVListingsImportSystem>(session_.get()), std::move(ignored));
    std::string error;
    const bool ok = import.ImportText(path, error);
    EXPECT_EQ(ok, error.empty()) << error;
    return error;
  }
  // Removes every programme with its details, words, genres and people.
  void ClearProgrammes() {
    for (const char* table : {"programs", "program_details", "program_words", "program_genres", "program_people"})
      Db().Exec(std::string("delete from ") + table);
  }
  bool Logged(const std::string& line) const {
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  solvan::com::ComPtr<TWebProgressSink> sink_;
};

}  // namespace solvan::tv::testing
