#include "platform/https_get.h"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/curl_options_posix.h"

namespace mosquen {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

bool initialiseCurl() {
  // Once per process; a function-local static makes it safe from any thread.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Follows the header lines of each response in the redirect chain to learn whether the
// final response has begun: from then on a broken transfer only ends the body early.
struct Transfer {
  const std::function<void(std::string_view)>* onBody = nullptr;
  std::exception_ptr failure;  // thrown by onBody; carried past curl's C frames
  int status = 0;              // of the response whose headers are being read
  bool hasLocation = false;
  bool finalBegan = false;

  void headerLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 200 OK" or "HTTP/2 200": the code follows the first blank.
      status = 0;
      hasLocation = false;
      const auto blank = line.find(' ');
      for (std::size_t i = blank == std::string_view::npos ? line.size() : blank + 1;
           i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
      // Interim (1xx) and redirect (3xx) answers may still be followed by another one.
      if (status >= 200 && !(status >= 300 && status < 400)) finalBegan = true;
      return;
    }
    if (line.size() >= 9 && curl_strnequal(line.data(), "Location:", 9)) hasLocation = true;
    // The blank line ends the headers: a 3xx without a Location is not followed.
    if ((line == "\r\n" || line == "\n") && status >= 300 && status < 400 && !hasLocation) finalBegan = true;
  }
};

extern "C" size_t onHeader(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->headerLine(std::string_view(data, size * count));
  return size * count;
}

extern "C" size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Body bytes come only from the final response.
  transfer->finalBegan = true;
  try {
    (*transfer->onBody)(std::string_view(data, size * count));
  } catch (...) {
    transfer->failure = std::current_exception();
    return 0;  // aborts the transfer
  }
  return size * count;
}

}  // namespace

MaybeError httpsGet(const std::string& url, const std::function<void(std::string_view)>& onBody) {
  if (!initialiseCurl()) return Error{"curl_global_init failed"};
  const CurlHandle curl(curl_easy_init());
  if (!curl) return Error{"curl_easy_init failed"};
  CURL* const c = curl.get();

  Transfer transfer;
  transfer.onBody = &onBody;
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  if (MaybeError error = restrictToHttps(c)) return error;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // As OpenSSL-based tools do: SSL_CERT_FILE replaces the system's trusted roots.
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile) {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // A proxy's answer to CONNECT is not the server's response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(c);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  // Memory that ran out fails the fetch even in the body: what came is not all there is.
  if (result == CURLE_OK || (transfer.finalBegan && result != CURLE_OUT_OF_MEMORY)) return std::nullopt;
  return Error{errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result))};
}

}  // namespace mosquen
