// The TV lineup wizard: the system's lineup (the first of the engine's
// list) with its last listings update, a new import with progress, its
// deletion, and the last page that offers to start the main program; a new
// lineup from the web listings service, XMLTV or an automatic channel scan.
//
// Threading: the wizard host's user-interface thread; nothing is locked.
// The channel scan runs on it too, reporting its progress step by step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/tv.h"
#include "interfaces/wizard.h"

namespace solvan::tv::devices {
class TSTVTunerConfig;
}
namespace solvan::tv::graph {
class TSTVChannelScanner;
}
namespace solvan::tv::service {
class TSTVTuner;
}

namespace solvan::wizards {

// Lineup kinds, told apart by their plug-in id.
inline constexpr char kWebListingsLineup[] = "{ED730335-60B1-466C-8862-221A2160A810}";
inline constexpr char kAutoScanLineup[] = "{E6A412CB-D61A-4787-8175-79C5B9C5465A}";
inline constexpr char kXmltvLineup[] = "{B20AD294-96B6-4EE5-8A54-5CC4469C319F}";

class TTVLineups : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanWizardPlugin> {
 public:
  TTVLineups();
  ~TTVLineups() override;

  HRESULT PrepareStep(ISolvanWizardStep* step) override;
  HRESULT OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) override;
  HRESULT GetNextStepName(ISolvanWizardStep* step, std::string* name) override;
  HRESULT ExecuteProgressStep(ISolvanWizardStep* step, VARIANT_BOOL* ok) override;
  HRESULT OnMessage(ISolvanWizardStep* step, ISolvanMessage* message, VARIANT_BOOL* handled) override;

  // The problem page: plain text with Next to the first page; its text goes
  // to the clipboard.
  static void ShowProblem(ISolvanWizardStep* step, const std::string& title, const std::string& text,
                          const std::string& message);

 private:
  void PrepareStart(ISolvanWizardStep* step);
  void DeleteLineup(std::string& name);
  void GetListings(ISolvanWizardStep* step);

  // The XMLTV pages (tv_lineup_xmltv.cpp): true when the name is one of them.
  bool PrepareXmltvStep(ISolvanWizardStep* step, const std::string& name);
  // Next on an XMLTV page: stores its answer; false refuses the press.
  bool XmltvNext(ISolvanWizardStep* step, const std::string& name);
  void RunGrabberConfiguration(ISolvanWizardStep* step);
  void SaveXmltvLineup(std::string& name);
  // Makes the one lineup of the engine and fills its plug-in properties; the
  // name becomes "lineup-was-saved" or "error".
  void SaveNewLineup(std::string& name, const std::string& lineup_name, const char* plugin, const char* error_title,
                     const std::function<void(ISolvanItem*)>& fill);

  // The web listings pages (tv_lineup_weblistings.cpp), as the XMLTV ones.
  bool PrepareWebListingsStep(ISolvanWizardStep* step, const std::string& name);
  bool WebListingsNext(ISolvanWizardStep* step, const std::string& name);
  void WebListingsNextName(ISolvanWizardStep* step, std::string& name);
  void ExecuteWebListingsStep(ISolvanWizardStep* step, const std::string& name);

  // The automatic scan pages (tv_lineup_autoscan.cpp), as the XMLTV ones.
  bool PrepareAutoScanStep(ISolvanWizardStep* step, const std::string& name);
  // Next on the frequency list page selects the list on the scanner.
  void AutoScanNext(ISolvanWizardStep* step);
  void AutoScanNextName(ISolvanWizardStep* step, std::string& name);
  // The first configured tuner that opens, with its graph's scanner; raises
  // with the last tuner's failure when none does.
  void PrepareScanTuner();
  // Frees the scanner and the tuner: the card is free again.
  void FreeScanTuner();
  void RunScan(ISolvanWizardStep* step);
  void SaveScannedLineup();
  void StoreScannedChannels(ITVLineup* lineup, int32_t id);

  // A new lineup of Lineups, the engine's list read afresh; raises "A lineup
  // already exists." while the list holds any.
  solvan::com::ComPtr<ITVLineup> NewOnlyLineup();
  std::string WizardValue(const std::string& name, const std::string& fallback = "") const;

  solvan::com::ComPtr<ITVLineups> Lineups;
  solvan::com::ComPtr<ITVLineup> Lineup;
  std::string ErrorTitle;
  std::string ErrorText;
  std::string ErrorMessage;
  solvan::com::ComPtr<ISolvanItem> WizardValues;
  std::string GrabberConfigMode = "DOS";
  // The web listings branch: 0 the USA, 1 Canada.
  uint8_t Country = 0;
  std::string PostalCode;
  solvan::com::ComPtr<ISolvanItemList> Providers;
  solvan::com::ComPtr<ISolvanItemList> Channels;
  solvan::com::ComPtr<ISolvanItem> Provider;
  // The automatic scan: the configuration read on entering it, the tuner
  // being scanned with (its graph's name) and its scanner, declared after it
  // so that it goes first, and the scanner's frequency lists.
  std::unique_ptr<solvan::tv::devices::TSTVTunerConfig> TunerConfig;
  std::unique_ptr<solvan::tv::service::TSTVTuner> ScanTuner;
  std::unique_ptr<solvan::tv::graph::TSTVChannelScanner> Scanner;
  std::string ScanTunerName;
  std::unique_ptr<std::vector<std::string>> FrequencyLists;
};

}  // namespace solvan::wizards
