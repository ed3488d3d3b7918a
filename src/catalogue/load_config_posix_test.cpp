#include "catalogue/load_config.h"

#include <gtest/gtest.h>

#include "catalogue/schema.h"
#include "support/catalogue_server.h"

namespace mosquen {
namespace {

using test::CatalogueServer;

TEST(CatalogueAddressTest, IsTheFixedPathOnTheBuiltInHost) {
  EXPECT_EQ(catalogueAddress(), std::string("https://") + MOSQUEN_TEST_CATALOGUE_HOST + "/Zelvik/mosquen.ini");
}

TEST(LoadConfigFromURLTest, ParsesWhateverResponseArrivesAndFailsWhenNoneDoes) {
  const test::NoProxy noProxy;
  CatalogueServer server("[zelvik]\nLISTEN_IP = 127.0.0.2\nServer_List=one,two\n[one]\nIP=10.0.0.1\npartial=line");
  ASSERT_TRUE(server.running()) << server.error();
  const test::ClosedPort closed;
  const std::string closedUrl = "https://127.0.0.1:" + std::to_string(closed.port()) + "/Zelvik/mosquen.ini";

  const struct {
    const char* what;
    std::string url;
    std::string caFile;
    bool parsed;
  } cases[] = {
      {"the catalogue", server.url(), server.caFile(), true},
      {"a redirect to it", server.url("/redirect"), server.caFile(), true},
      {"a 404 page that holds it", server.url("/missing"), server.caFile(), true},
      {"an untrusted certificate", server.url(), server.otherCaFile(), false},
      {"nothing listening", closedUrl, server.caFile(), false},
      {"a body without end", server.url("/endless"), server.caFile(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test::TrustedRoots trust(c.caFile);
    const LoadResult r = loadConfigFromURL(c.url);
    if (c.parsed) {
      EXPECT_FALSE(r.error);
      ASSERT_TRUE(r.config);
      EXPECT_EQ(r.config->value(kGlobalSection, kListenIpKey), "127.0.0.2");
      EXPECT_EQ(r.config->value(kGlobalSection, kServerListKey), "one,two");
      EXPECT_EQ(r.config->value("one", kServerIpKey), "10.0.0.1");
      EXPECT_EQ(r.config->value("one", "partial"), "");  // no line feed after it
    } else {
      EXPECT_TRUE(r.error);
      EXPECT_FALSE(r.config);
    }
  }
}

}  // namespace
}  // namespace mosquen
