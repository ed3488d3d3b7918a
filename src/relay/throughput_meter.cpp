#include "relay/throughput_meter.h"

#include <charconv>

namespace mosquen {

std::string fixedTwoDecimals(double value) {
  // to_chars rounds the exact binary value correctly, ties to even: the same bytes everywhere.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

std::string speedText(double upBytesPerSecond, double downBytesPerSecond) {
  std::string text = "\r上传速度: ";
  text += fixedTwoDecimals(upBytesPerSecond / 1024);
  text += " KB/s, 下载速度: ";
  text += fixedTwoDecimals(downBytesPerSecond / 1024);
  text += " KB/s";
  return text;
}

TickClock::time_point nextTickAfter(TickClock::time_point start, TickClock::duration period,
                                    TickClock::time_point taken) {
  if (taken < start) return start + period;
  return start + ((taken - start) / period + 1) * period;
}

bool Ticker::SteadyClock::sleepUntil(TickClock::time_point due) {
  std::unique_lock lock(ticker.mutex_);
  return !ticker.stopped_.wait_until(lock, due, [this] { return ticker.stop_; });
}

Ticker::Ticker(TickClock::duration period, std::function<void()> onTick) {
  const TickClock::time_point start = TickClock::now();
  thread_ = std::thread([this, start, period, onTick = std::move(onTick)] {
    SteadyClock clock{*this};
    runTicks(clock, start, period, onTick);
  });
}

Ticker::~Ticker() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}

std::int64_t ThroughputMeter::sampleUpload() {
  const std::int64_t bytes = upBytes_.exchange(0);
  upSpeed_.store(static_cast<double>(bytes));
  displaySpeed(SpeedSampler::Upload);
  return bytes;
}

std::int64_t ThroughputMeter::sampleDownload() {
  const std::int64_t bytes = downBytes_.exchange(0);
  downSpeed_.store(static_cast<double>(bytes));
  displaySpeed(SpeedSampler::Download);
  return bytes;
}

void ThroughputMeter::displaySpeed(SpeedSampler sampler) {
  output_.speed(sampler, speedText(upSpeed_.load(), downSpeed_.load()));
}

SpeedSamplers::SpeedSamplers(ThroughputMeter& meter, TickClock::duration period)
    : upTicker_(period, [&meter] { meter.sampleUpload(); }),
      downTicker_(period, [&meter] { meter.sampleDownload(); }) {}

}  // namespace mosquen
