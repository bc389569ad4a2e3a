/*
 * Copies a caller's values and the request's own into one message and sends it, then turns the
 * replies that come back later into callbacks. HandleMessage sorts replies by subject: a success
 * goes through Done, which makes a stream of the text or the file, while a failure goes straight
 * to OnFailed. Errors inside Done also end in OnFailed, so the owner has one place for both kinds.
 * The owner must pass its messages to HandleMessage, or no callback runs.
 */
#include "portal/service/helper/base_downloader.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/text_format.h"
#include "foundation/variant_utils.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

TOrvelBaseDownloader::TOrvelBaseDownloader(ISolvanSystem* system, std::string service_name)
    : System(system), ServiceName(std::move(service_name)) {}

std::unique_ptr<TOrvelBaseDownloader> TOrvelBaseDownloader::Create(ISolvanSystem* system,
                                                                   const std::string& service_name) {
  return std::make_unique<TOrvelBaseDownloader>(system, service_name);
}

void TOrvelBaseDownloader::Request(const std::string& service_id, const std::string& params, ISolvanItem* item,
                                   int32_t timeout, int32_t age) {
  ComPtr<ISolvanMessage> message = solvan::kit::NewMessage(System.get(), "orvel-base.download");
  int32_t count = 0;
  if (item) OleCheck(item->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    OleCheck(item->get_Names(i, &name));
    Variant value;
    OleCheck(item->get_Values(Variant(name), &value));
    OleCheck(message->put_Values(Variant(name), value));
  }
  auto put = [&](const char* name, const Variant& value) { OleCheck(message->put_Values(Variant(name), value)); };
  put("service", Variant(ServiceName + "." + service_id));
  put("service-id", Variant(service_id));
  if (!params.empty()) put("params", Variant(params));
  // Zero is sent as a real value; only a negative number leaves the name out, as with the -1 that
  // RequestWithAge passes here.
  if (timeout >= 0) put("timeout", Variant(timeout));
  if (age >= 0) put("age", Variant(age));
  put("result-as-string", Variant(true));
  OleCheck(message->Send());
}

void TOrvelBaseDownloader::RequestWithAge(const std::string& service_id, int32_t age) {
  Request(service_id, "", nullptr, -1, age);
}

void TOrvelBaseDownloader::HandleMessage(ISolvanMessage* message) {
  if (!message) return;
  if (solvan::kit::SubjectIs(message, "orvel-base.response.download-ok")) {
    Done(message);
  } else if (solvan::kit::SubjectIs(message, "orvel-base.response.download-failed")) {
    if (!OnFailed) return;
    // The reply item is the message itself under another interface, so the owner can read its
    // echoed values from it.
    ComPtr<ISolvanItem> reply = ComPtr<ISolvanMessage>(message).As<ISolvanItem>();
    OnFailed(*this, reply.get(), VarToStrDef(solvan::kit::Value(message, "reason"), ""));
  }
}

void TOrvelBaseDownloader::Done(ISolvanMessage* message) {
  ComPtr<ISolvanItem> reply = ComPtr<ISolvanMessage>(message).As<ISolvanItem>();
  // The try also covers the owner's OnDone: if that raises halfway, OnFailed is called for the
  // same reply, after OnDone has already begun.
  try {
    const std::string file = VarToStrDef(solvan::kit::Value(message, "file"), "");
    // Without a done callback the reply is dropped before any file is opened, so a missing file is
    // not reported either.
    if (!OnDone) return;
    std::unique_ptr<std::istream> stream;
    if (VarToBoolDef(solvan::kit::Value(message, "result-as-string"), false)) {
      stream = std::make_unique<std::istringstream>(VarToStrDef(solvan::kit::Value(message, "result"), ""));
    } else {
      // Read-only: there are no share modes to keep other writers out.
      auto opened = std::make_unique<std::ifstream>(file, std::ios::binary);
      if (!opened->is_open())
        throw std::runtime_error(
            Format("Failed to open download file \"%s\" : %s", {file, std::strerror(errno)}));
      stream = std::move(opened);
    }
    stream->seekg(0);
    OnDone(*this, reply.get(), std::move(stream));
  } catch (const std::exception& e) {
    // An exception raised by OnFailed itself is not caught here and goes on to the caller of
    // HandleMessage.
    if (OnFailed) OnFailed(*this, reply.get(), e.what());
  }
}
