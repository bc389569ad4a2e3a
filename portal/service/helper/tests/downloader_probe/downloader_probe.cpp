// A module on the helper base that owns a download client for the family
// "photo" and reports its callbacks: "probe.done" with "body" (the stream
// read to its end) and "tag" (the reply's), "probe.failed" with "reason"
// and "tag". "probe.request" calls Request with its "service-id",
// "params", "timeout" and "age" (-1 when absent) and, with "item" true, a
// caller item holding "service-id" "mine" and "tag" "own";
// "probe.request-with-age" calls RequestWithAge. Every other message goes to
// the client; a reply holding "raise" true makes the done callback raise.
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/variant_utils.h"
#include "platform/com/com_server.h"
#include "portal/service/helper/base_downloader.h"
#include "portal/service/helper/plugin_helper.h"

using solvan::com::ComPtr;
using solvan::kit::IntValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::kit::ItemText;
using solvan::oleauto::Variant;

namespace {

constexpr CLSID CLSID_DownloaderProbe = solvan::com::MakeGuid("{700AC8A1-7EDD-4D86-BB0C-076FA598CD3B}");

class TDownloaderProbe final : public TSolvanPluginHelper, public solvan::com::ComModuleObject {
 protected:
  void Init(ISolvanMessage*) override {
    downloader_ = TOrvelBaseDownloader::Create(System(), "photo");
    downloader_->OnDone = [this](TOrvelBaseDownloader&, ISolvanItem* reply, std::unique_ptr<std::istream> stream) {
      if (VarToBoolDef(Variant(ItemText(reply, "raise")), false)) throw std::runtime_error("The callback failed");
      const std::string body{std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()};
      Report("probe.done", "body", body, ItemText(reply, "tag"));
    };
    downloader_->OnFailed = [this](TOrvelBaseDownloader&, ISolvanItem* reply, const std::string& reason) {
      Report("probe.failed", "reason", reason, ItemText(reply, "tag"));
    };
  }
  void Close(ISolvanMessage*) override { downloader_.reset(); }
  void OnOtherMessage(ISolvanMessage* m) override {
    if (solvan::kit::SubjectIs(m, "probe.request")) {
      ComPtr<ISolvanItem> item;
      if (VarToBoolDef(solvan::kit::Value(m, "item"), false)) {
        OleCheck(System()->NewItem(item.put()));
        OleCheck(item->put_Values(Variant("service-id"), Variant("mine")));
        OleCheck(item->put_Values(Variant("tag"), Variant("own")));
      }
      downloader_->Request(TextValue(m, "service-id"), TextValue(m, "params"), item.get(), IntValue(m, "timeout", -1),
                           IntValue(m, "age", -1));
    } else if (solvan::kit::SubjectIs(m, "probe.request-with-age")) {
      downloader_->RequestWithAge(TextValue(m, "service-id"), IntValue(m, "age", -1));
    } else {
      downloader_->HandleMessage(m);
    }
  }

 private:
  void Report(const char* subject, const char* name, const std::string& text, const std::string& tag) {
    OleCheck(solvan::kit::NewMessage(System(), subject, {{name, Variant(text)}, {"tag", Variant(tag)}})->Send());
  }

  std::unique_ptr<TOrvelBaseDownloader> downloader_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TDownloaderProbe, CLSID_DownloaderProbe, "Downloader Probe", "")
