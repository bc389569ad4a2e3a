// The one cookie jar and DNS cache of the process. Every plug-in links its
// own copy of the download code, yet a cookie the portal sets on one
// plug-in's downloads (the base service's) must reach another's (a module
// reading it for an address): the share lives in this shared library, loaded
// once per process, and every copy asks it here.
//
// Thread-safe: made on first use, kept to the end of the process (worker
// threads may still use it while static objects go).
#pragma once

#include <curl/curl.h>

namespace solvan::net {

CURLSH* ProcessCurlShare();

}  // namespace solvan::net
