#include "relay/throughput_meter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mosquen {
namespace {

using namespace std::chrono_literals;

class SpeedRecorder final : public RelayOutput {
 public:
  void failure(std::string_view, const Error&) override {}
  void plain(std::string_view) override {}
  void speed(SpeedSampler sampler, std::string_view text) override {
    {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(text);
      samplers_.push_back(sampler);
    }
    changed_.notify_all();
  }
  bool waitForLines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<SpeedSampler> samplers() {
    const std::lock_guard lock(mutex_);
    return samplers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<SpeedSampler> samplers_;
};

std::string line(std::string_view up, std::string_view down) {
  return "\r上传速度: " + std::string(up) + " KB/s, 下载速度: " + std::string(down) + " KB/s";
}

TEST(ThroughputMeter, EachSampleShowsItsDirectionsFreshCountAndTheOthersLatest) {
  SpeedRecorder out;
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
  EXPECT_EQ(out.lines(), (std::vector<std::string>{line("0.00", "0.00"), line("1.50", "0.00"), line("1.50", "0.38"),
                                                   line("0.00", "0.38"), line("0.00", "4.00")}));
  // Each redraw names its sampler, so that a queue keeps one waiting line of each.
  using enum SpeedSampler;
  EXPECT_EQ(out.samplers(), (std::vector<SpeedSampler>{Upload, Upload, Download, Upload, Download}));
}

TEST(ThroughputMeter, EveryByteLandsInExactlyOneSample) {
  SpeedRecorder out;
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
  SpeedRecorder out;
  ThroughputMeter meter(out);
  {
    SpeedSamplers samplers(meter, 20ms);
    ASSERT_TRUE(out.waitForLines(4));
  }
  for (const std::string& l : out.lines()) EXPECT_EQ(l, line("0.00", "0.00"));
}

}  // namespace
}  // namespace mosquen
