#include "relay/speed_text.h"

#include <gtest/gtest.h>

namespace mosquen {
namespace {

struct RoundCase {
  double bytes;
  std::string shown;
};

class SpeedValueTest : public testing::TestWithParam<RoundCase> {};

TEST_P(SpeedValueTest, RoundsToTheNearestHundredthTiesToEven) {
  EXPECT_EQ(fixedTwoDecimals(GetParam().bytes / 1024), GetParam().shown) << GetParam().bytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SpeedValueTest,
    testing::Values(RoundCase{0, "0.00"}, RoundCase{1536, "1.50"}, RoundCase{1024, "1.00"},
                    // Exact ties at the third decimal go to the even digit.
                    RoundCase{128, "0.12"}, RoundCase{384, "0.38"}, RoundCase{640, "0.62"}, RoundCase{896, "0.88"},
                    RoundCase{1024 + 128, "1.12"}, RoundCase{26214.4, "25.60"},
                    // Not ties: the nearest hundredth.
                    RoundCase{1, "0.00"}, RoundCase{5, "0.00"}, RoundCase{6, "0.01"}, RoundCase{129, "0.13"},
                    RoundCase{1023, "1.00"},
                    // Large counts stay fixed notation, never exponent form.
                    RoundCase{1024.0 * 1024 * 1024, "1048576.00"},
                    RoundCase{9223372036854775807.0, "9007199254740992.00"}));

TEST(SpeedText, CarriageReturnThenBothValuesAndNoLineFeed) {
  EXPECT_EQ(speedText(0, 0), "\r上传速度: 0.00 KB/s, 下载速度: 0.00 KB/s");
  EXPECT_EQ(speedText(1536, 0), "\r上传速度: 1.50 KB/s, 下载速度: 0.00 KB/s");
  EXPECT_EQ(speedText(128, 384), "\r上传速度: 0.12 KB/s, 下载速度: 0.38 KB/s");
}

}  // namespace
}  // namespace mosquen
