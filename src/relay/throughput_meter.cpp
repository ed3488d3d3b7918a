#include "relay/throughput_meter.h"

#include "relay/speed_text.h"

namespace mosquen {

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
