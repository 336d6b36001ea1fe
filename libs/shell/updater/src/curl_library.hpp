// libcurl, loaded with dlopen on the first transfer, so that a start of the application never
// pays for linking it and the twenty libraries below it.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kivo::shell::detail {

// The functions of libcurl the downloads use, initialised once (curl_global_init).
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// The library, loaded and initialised on the first call and kept for the rest of the process;
// null when it cannot be loaded, `why` then says why. Safe from any thread.
const CurlLibrary* curl_library(std::string* why = nullptr);

}  // namespace kivo::shell::detail
