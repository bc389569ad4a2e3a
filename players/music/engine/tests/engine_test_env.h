// The engine tests' fixture: a started recording engine over a log that keeps
// its lines, with the suite's type library that items serve IDispatch from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "platform/com/ref_counted.h"
#include "players/music/engine/tests/recording_player.h"
#include "players/music/playlists/playlist_loader.h"
#include "testing/log_lines.h"
#include "testing/temp_folder.h"

// A play-list format of one file name a line; a missing file gives no list.
class TLineLoader : public solvan::com::TRefCounted<IPlayListLoader> {
 public:
  void Load(ISolvanItem* source, const std::string& path, solvan::com::ComPtr<ISolvanItemList>& list) override {
    sources.push_back(source);
    if (!std::filesystem::exists(path)) return;
    list = TSolvanItemList::Create();
    std::istringstream lines(solvan::testing::ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
      solvan::com::ComPtr<TDictionary> entry = TDictionary::CreateCounted();
      entry->SetValue("file", line);
      list->Add(entry.get());
    }
  }
  std::vector<ISolvanItem*> sources;
};

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    solvan::objects::UseSuiteTypeLibraryFile(std::string(SOLVAN_STAGE_DIR) + "/SolvanSuite.tlb");
  }
  void SetUp() override {
    solvan::playlists::ClearPlayListLoaders();
    log_ = solvan::com::MakeCom<solvan::testing::TLogLines>();
    player_ = std::make_unique<solvan::testing::TRecordingPlayer>(log_, random_);
    player_->Start();
    player_->Forget();
  }
  void TearDown() override {
    player_.reset();
    solvan::playlists::ClearPlayListLoaders();
  }
  // Fills the queue with "0.mp3" .. and plays entry `at` (none: stays stopped).
  void Queue(int n, int at = -1) {
    std::vector<std::string> files;
    for (int i = 0; i < n; ++i) files.push_back(std::to_string(i) + ".mp3");
    player_->Fill(files);
    if (at >= 0) player_->SetPosition(at);
    player_->Forget();
  }
  int Events(const std::string& kind) const {
    return static_cast<int>(std::count(player_->events.begin(), player_->events.end(), kind));
  }

  std::vector<int32_t> random_{0};
  solvan::com::ComPtr<solvan::testing::TLogLines> log_;
  std::unique_ptr<solvan::testing::TRecordingPlayer> player_;
};
