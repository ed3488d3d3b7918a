#include "platform/curl_options_posix.h"

#include <string>

// The options by name (CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR) came with 7.85.
#if LIBCURL_VERSION_NUM < 0x075500
#error "libcurl 7.85 or newer is needed"
#endif

namespace mosquen {

MaybeError optionRefused(std::string_view option, CURLcode result) {
  if (result == CURLE_OK) return std::nullopt;
  std::string text = "curl_easy_setopt ";
  text.append(option).append(": ").append(curl_easy_strerror(result));
  return Error{std::move(text)};
}

MaybeError restrictToHttps(CURL* curl) {
  if (MaybeError error = optionRefused("CURLOPT_PROTOCOLS_STR", curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https")))
    return error;
  return optionRefused("CURLOPT_REDIR_PROTOCOLS_STR", curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
}

}  // namespace mosquen
