// The portal modules' client of the base service's web-service downloads:
// one call becomes an "orvel-base.download" request to everyone, and the
// base service's two replies become calls of the owner's callbacks, the
// reply's body handed over as a readable stream. It keeps nothing between
// requests: the owner tells replies apart by the request values that the
// base service echoes back.
//
//   TOrvelBaseDownloader downloader(System(), "photo");
//   downloader.OnDone = [this](TOrvelBaseDownloader&, ISolvanItem* reply, std::unique_ptr<std::istream> body) {...};
//   downloader.RequestWithAge("listAlbums", 5);
//   ... in OnOtherMessage: downloader.HandleMessage(message);
//
// Threading: the host's user-interface thread, inside message delivery; no
// locks. Dropping the downloader cancels nothing: later replies are simply
// no longer passed on by the owner.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "foundation/objects/intf_object.h"
#include "interfaces/host.h"

class TOrvelBaseDownloader {
 public:
  using FailedCallback = std::function<void(TOrvelBaseDownloader& downloader, ISolvanItem* reply,
                                            const std::string& reason)>;
  // The callback owns the stream.
  using DoneCallback = std::function<void(TOrvelBaseDownloader& downloader, ISolvanItem* reply,
                                          std::unique_ptr<std::istream> stream)>;

  // service_name: the portal service family, the prefix of every call.
  TOrvelBaseDownloader(ISolvanSystem* system, std::string service_name);
  static std::unique_ptr<TOrvelBaseDownloader> Create(ISolvanSystem* system, const std::string& service_name);

  // Sends one request: the item's values first, then the request's own,
  // which win over them. A timeout or age below 0 and empty params are left
  // out (the base service's defaults apply).
  void Request(const std::string& service_id, const std::string& params, ISolvanItem* item, int32_t timeout,
               int32_t age);
  void RequestWithAge(const std::string& service_id, int32_t age);
  // Acts on the two reply subjects and ignores every other message.
  void HandleMessage(ISolvanMessage* message);

  solvan::com::ComPtr<ISolvanSystem> System;
  std::string ServiceName;
  FailedCallback OnFailed;
  DoneCallback OnDone;

 private:
  void Done(ISolvanMessage* message);
};
