#include "platform/curl_options_posix.h"

#include <gtest/gtest.h>

#include <memory>

namespace mosquen {
namespace {

TEST(CurlOptions, ARefusedOptionIsAnErrorThatNamesIt) {
  EXPECT_FALSE(optionRefused("CURLOPT_PROTOCOLS_STR", CURLE_OK));
  const struct {
    CURLcode result;
    const char* reason;
  } refusals[] = {
      {CURLE_UNKNOWN_OPTION, curl_easy_strerror(CURLE_UNKNOWN_OPTION)},  // a libcurl older than 7.85
      {CURLE_BAD_FUNCTION_ARGUMENT, curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT)},
      {CURLE_UNSUPPORTED_PROTOCOL, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)},
      {CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY)},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.result);
    const MaybeError error = optionRefused("CURLOPT_REDIR_PROTOCOLS_STR", r.result);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text, std::string("curl_easy_setopt CURLOPT_REDIR_PROTOCOLS_STR: ") + r.reason);
  }
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The rule holds on a real handle: plain HTTP is refused before any connection is made.
TEST(CurlOptions, RestrictingToHttpsRefusesPlainHttp) {
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  ASSERT_TRUE(curl);
  const MaybeError error = restrictToHttps(curl.get());
  ASSERT_FALSE(error) << error->text;
  curl_easy_setopt(curl.get(), CURLOPT_URL, "http://127.0.0.1:9/");
  EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_UNSUPPORTED_PROTOCOL);
}

}  // namespace
}  // namespace mosquen
