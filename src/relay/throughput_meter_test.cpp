#include "relay/throughput_meter.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/udp_stand_ins.h"

namespace mosquen {
namespace {

using namespace std::chrono_literals;

using test::RelayRecorder;

std::string line(std::string_view up, std::string_view down) {
  return "\r上传速度: " + std::string(up) + " KB/s, 下载速度: " + std::string(down) + " KB/s";
}

TEST(ThroughputMeter, EachSampleShowsItsDirectionsFreshCountAndTheOthersLatest) {
  RelayRecorder out;
  ThroughputMeter meter(out);
  meter.sampleUpload();
  meter.addUp(1000);
  meter.addUp(536);
  meter.addUp(0);
  meter.sampleUpload();
  meter.addDown(384);
  meter.sampleDownload();
  meter.addDown(4096);
  meter.sampleUpload();  // a second without upload traffic: counts do not carry over
  meter.sampleDownload();
  EXPECT_EQ(out.speedLines(), (std::vector<std::string>{line("0.00", "0.00"), line("1.50", "0.00"), line("1.50", "0.38"),
                                                   line("0.00", "0.38"), line("0.00", "4.00")}));
  // Each redraw names its sampler, so that a queue keeps one waiting line of each.
  using enum SpeedSampler;
  EXPECT_EQ(out.speedSamplers(), (std::vector<SpeedSampler>{Upload, Upload, Download, Upload, Download}));
}

TEST(ThroughputMeter, EveryByteLandsInExactlyOneSample) {
  RelayRecorder out;
  ThroughputMeter meter(out);
  constexpr int kThreads = 4, kAdds = 20000;
  std::atomic<bool> feeding{true};
  std::int64_t sampledUp = 0, sampledDown = 0;
  std::thread sampler([&] {
    while (feeding) {
      sampledUp += meter.sampleUpload();
      sampledDown += meter.sampleDownload();
    }
  });
  std::vector<std::thread> feeders;
  for (int t = 0; t < kThreads; ++t)
    feeders.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) {
        meter.addUp(3);
        meter.addDown(5);
      }
    });
  for (auto& f : feeders) f.join();
  feeding = false;
  sampler.join();
  sampledUp += meter.sampleUpload();
  sampledDown += meter.sampleDownload();
  EXPECT_EQ(sampledUp, std::int64_t{3} * kThreads * kAdds);
  EXPECT_EQ(sampledDown, std::int64_t{5} * kThreads * kAdds);
}

TEST(SpeedSamplers, BothSamplersRedrawOnTheirOwnTicks) {
  RelayRecorder out;
  ThroughputMeter meter(out);
  {
    SpeedSamplers samplers(meter, 20ms);
    ASSERT_TRUE(out.waitForSpeedLines(4));
  }
  for (const std::string& l : out.speedLines()) EXPECT_EQ(l, line("0.00", "0.00"));
}

}  // namespace
}  // namespace mosquen
