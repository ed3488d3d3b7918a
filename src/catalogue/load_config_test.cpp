#include "catalogue/load_config.h"

#include <new>

#include <gtest/gtest.h>

#include "catalogue/schema.h"

namespace mosquen {
namespace {

// A fetch that hands over `pieces` in order, then throws `failure` when it is set.
BodyFetch fetchOf(std::vector<std::string_view> pieces, std::function<void()> failure = {}) {
  return [pieces = std::move(pieces), failure = std::move(failure)](const auto& onBody) -> MaybeError {
    for (const std::string_view piece : pieces) onBody(piece);
    if (failure) failure();
    return std::nullopt;
  };
}

// A comment line of 1 MiB: the bound is a whole number of them.
const std::string kMebibyteLine = "#" + std::string((std::size_t{1} << 20) - 2, 'x') + "\n";
constexpr std::size_t kMebibytesInBound = kMaxCatalogueBytes >> 20;

TEST(LoadConfigTest, TakesABodyUpToTheBound) {
  static_assert(kMaxCatalogueBytes % (std::size_t{1} << 20) == 0);
  std::vector<std::string_view> pieces(kMebibytesInBound - 1, kMebibyteLine);
  const std::string last = "[zelvik]\nLISTEN_IP=127.0.0.2\n";
  const std::string lastLine = last + std::string(kMebibyteLine.size() - last.size() - 1, '#') + "\n";
  pieces.push_back(lastLine);
  const LoadResult r = loadConfig(fetchOf(pieces));
  EXPECT_FALSE(r.error);
  ASSERT_TRUE(r.config);
  EXPECT_EQ(r.config->value(kGlobalSection, kListenIpKey), "127.0.0.2");
}

// Past the bound, or out of memory: no catalogue, whatever came before.
TEST(LoadConfigTest, ABodyPastTheBoundOrMemoryRunningOutFailsTheFetch) {
  const std::string start = "[zelvik]\nLISTEN_IP=127.0.0.2\n";
  std::vector<std::string_view> oneBytePast(kMebibytesInBound, kMebibyteLine);
  oneBytePast.push_back("x");
  std::vector<std::string_view> crossing(kMebibytesInBound - 1, kMebibyteLine);
  const std::string twoMebibytes = kMebibyteLine + kMebibyteLine;
  crossing.push_back(twoMebibytes);
  const struct {
    const char* what;
    BodyFetch fetch;
    const char* reasonHolds;
  } cases[] = {
      {"one byte past the bound", fetchOf(oneBytePast), "larger than 64 MiB"},
      {"a piece that crosses the bound", fetchOf(crossing), "larger than 64 MiB"},
      {"memory runs out", fetchOf({start}, [] { throw std::bad_alloc(); }), "out of memory"},
      {"no response", [](const auto&) -> MaybeError { return Error{"no route"}; }, "no route"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadResult r = loadConfig(c.fetch);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->text.find(c.reasonHolds), std::string::npos) << r.error->text;
    EXPECT_FALSE(r.config);
  }
}

}  // namespace
}  // namespace mosquen
