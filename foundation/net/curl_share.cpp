/*
 * Makes one libcurl share for the whole process on the first call and hands the same handle to
 * every caller; libcurl locks it through the two callbacks.
 */
#include "foundation/net/curl_share.h"

#include <mutex>

namespace {

struct Share {
  CURLSH* share = nullptr;
  // One mutex for each kind of data, so a cookie access does not wait for a DNS one.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  Share() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }
};

}  // namespace

namespace solvan::net {

CURLSH* ProcessCurlShare() {
  static Share* s = new Share();
  return s->share;
}

}  // namespace solvan::net
