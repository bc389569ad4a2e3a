// The TV setup wizard: its first page, the TV tuner card pages (adding,
// changing and removing a card in "tuner-configuration.xml") with the pages
// of a card fed by a set-top box (how the box changes channel, a live test
// of that, how it is wired to the card), the TV player's decoders and
// display type, the recording folders and background recording (plug-in
// properties in "configuration.xml"), the report of unsupported cards sent
// to the portal, the problem pages and the last page that offers to start
// the main program. The lineup choice hands over to the TV lineup wizard.
//
// Threading: the wizard host's user-interface thread; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "interfaces/tv.h"
#include "interfaces/wizard.h"

namespace solvan::tv::devices {
class TSTVTunerConfig;
}

namespace solvan::wizards {

inline constexpr char kTvSetupWizardId[] = "{34DCD6B6-DF35-410B-B618-3BFC55CCF7CB}";
inline constexpr char kTvLineupWizardStep[] = "wizard:{11534277-7823-4E49-AFE6-587805632302}";

namespace tvsetup {
// The folder whose ttyS devices the serial-port page probes ("/dev/" unless
// a test put another); answers the one before.
std::string UseComPortFolder(const std::string& folder);
std::string ComPortFolder();
// From the paragraph break before the recommended cards to the promise of more.
std::string RecommendedCardsText();
}  // namespace tvsetup

class TTVWizard : public solvan::objects::TSolvanIntfImpl<TSolvanIntfObject, ISolvanWizardPlugin> {
 public:
  TTVWizard();
  ~TTVWizard() override;

  HRESULT PrepareStep(ISolvanWizardStep* step) override;
  HRESULT OnStepButton(ISolvanWizardStep* step, int32_t button, VARIANT_BOOL* proceed) override;
  HRESULT GetNextStepName(ISolvanWizardStep* step, std::string* name) override;
  HRESULT ExecuteProgressStep(ISolvanWizardStep* step, VARIANT_BOOL* ok) override;
  HRESULT OnMessage(ISolvanWizardStep* step, ISolvanMessage* message, VARIANT_BOOL* handled) override;

 private:
  void PrepareStart(ISolvanWizardStep* step);
  void PrepareConfigureCards(ISolvanWizardStep* step);
  void PrepareCardList(ISolvanWizardStep* step, const std::string& next_for_one, const std::string& next_for_more);
  void PrepareNewCards(ISolvanWizardStep* step);
  void PrepareChooseGraph(ISolvanWizardStep* step);
  void PrepareTuningType(ISolvanWizardStep* step);
  void PrepareDeviceProps(ISolvanWizardStep* step);
  void PrepareDone(ISolvanWizardStep* step);
  void ChooseCard(ISolvanWizardStep* step, bool adding);

  // The set-top box pages: false for a name that is none of theirs.
  bool PrepareSetTopBox(ISolvanWizardStep* step, const std::string& name);
  void PrepareChangerProps(ISolvanWizardStep* step);
  // Next on a set-top box page; proceed false keeps the page.
  void ReadSetTopBox(ISolvanWizardStep* step, const std::string& name, VARIANT_BOOL* proceed);
  void TestChannelChange(ISolvanWizardStep* step, VARIANT_BOOL* proceed);
  // The working properties, made when a page comes before any card did.
  ISolvanItem* Values();

  // The playback and recording pages: false for a name that is none of theirs.
  bool PreparePlayback(ISolvanWizardStep* step, const std::string& name);
  // Next on one of them (false for any other page); proceed false keeps the page.
  bool ReadPlayback(ISolvanWizardStep* step, const std::string& name, VARIANT_BOOL* proceed);
  // The options as "configuration.xml" holds them now; never fails.
  void LoadPreviousSettings();
  // Into "configuration.xml"; raises when it is missing or cannot be loaded or saved.
  void WriteSettings();

  // The unsupported-card pages: false for a name that is none of theirs.
  bool PrepareDeviceReport(ISolvanWizardStep* step, const std::string& name);
  // Sends the inventory of capture devices; ReportFailed tells how it went.
  void SendDeviceReport(ISolvanWizardStep* step);

  // The configuration made afresh for a phase; false (and the name changed
  // to the problem page) when it cannot be loaded.
  bool RecreateConfig(std::string& name);
  void DecideDigital(ISolvanWizardStep* step, std::string& name);
  void SaveDevice(ISolvanWizardStep* step, std::string& name);
  void RemoveDevice(std::string& name);
  bool HasLineups();

  std::unique_ptr<solvan::tv::devices::TSTVTunerConfig> TunerConfig;
  int32_t DeviceIndex = -1;
  bool AddingDevice = false;
  std::string GraphName;
  std::string ConfigErrorMessage;
  std::string RemoveCaption;
  bool DeviceRemoved = false;
  bool ReportFailed = false;
  solvan::com::ComPtr<ITVLineups> Lineups;
  int32_t TestChannel = 0;
  solvan::com::ComPtr<ISolvanItem> DeviceValues;
  std::vector<int32_t> ComPorts;
  std::string ErrorTitle;
  std::string ErrorText;
  std::string ErrorMessage;
  std::string RecordFolders;
  bool RunInService = false;
  std::string AudioDecoder;
  std::string VideoDecoder;
  int32_t VideoRenderer = 0;
  bool FirstIsDigital = false;
  bool NewIsDigital = false;
};

}  // namespace solvan::wizards
