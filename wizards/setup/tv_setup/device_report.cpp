// The TV setup wizard's pages on unsupported cards: what the user is told,
// and the report of the capture devices the user may send to the portal so
// that support for them can be added. Nothing is sent unless the user asks,
// and nothing of the report is kept.
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "portal/service/web_api/web_api.h"
#include "tv/tuner/library/inspection/stv_inspection.h"
#include "wizards/setup/common/page_helpers.h"
#include "wizards/setup/common/setup_common.h"
#include "wizards/setup/tv_setup/tv_setup_wizard.h"

namespace solvan::wizards {

namespace {

using solvan::objects::OleCheck;
using namespace solvan::wizards::pages;

constexpr char kReportPath[] = "/support/tvdevices/report.php";

// Where the report goes; empty when no portal is set.
std::string ReportAddress() {
  const solvan::portal::TPortalAddress portal = solvan::portal::GetPortalAddress();
  if (portal.Authority.empty()) return {};
  return portal.Scheme + "://" + portal.Authority + kReportPath;
}

}  // namespace

bool TTVWizard::PrepareDeviceReport(ISolvanWizardStep* step, const std::string& name) {
  if (name == "incomp-devices") {
    SetPage(step, kPlainText, kBack | kNext, "Unsupported TV tuner cards",
            "The wizard has detected that this system has at least one TV tuner card that is not currently "
            "supported." +
                tvsetup::RecommendedCardsText() + kParagraphBreak +
                "Click Next to send us a report about the unsupported device(s).",
            "incomp-send-yes");
  } else if (name == "incomp-send-yes") {
    SetPage(step, kProgress, 0, "Unsupported device report",
            "The wizard will now attempt to send us technical details about the unsupported device(s). This could "
            "take a few seconds, please wait.",
            "incomp-send-done");
  } else if (name == "incomp-send-done") {
    SetPage(step, kPlainText, kNext, ReportFailed ? "Report failed" : "Report sent",
            std::string("Thank you for taking the time to send us this information.") +
                (ReportFailed ? " Unfortunately, there was a problem transmitting it."
                              : " It was sent successfully and we will use it to improve our product."),
            "start:");
  } else {
    return false;
  }
  return true;
}

void TTVWizard::SendDeviceReport(ISolvanWizardStep* step) {
  ReportFailed = true;
  try {
    const std::string address = ReportAddress();
    if (address.empty()) throw std::runtime_error("No portal is set");
    solvan::tv::inspection::TDeviceInfo inventory;
    inventory.Create(true);
    std::ostringstream text;
    inventory.SaveToStream(text);
    const std::string report = text.str();
    // Only this answer means the service took it.
    if (HttpUploadFile(address, &report, {}) == "ok") ReportFailed = false;
  } catch (const std::exception& e) {
    DebugTrace(std::string("The device report was not sent: ") + e.what());
  }
  VARIANT_BOOL go_on = VARIANT_TRUE;
  OleCheck(step->UpdateProgress("", 100, "Finished", &go_on));
}

}  // namespace solvan::wizards
