// The throughput meter: byte counters fed by the forwarding, and two samplers that turn
// them into rates once a second and redraw the speed line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "relay/relay_output.h"
#include "relay/ticker.h"

namespace mosquen {

class ThroughputMeter {
 public:
  explicit ThroughputMeter(RelayOutput& output) : output_(output) {}

  // Payload bytes sent to the relay server / received from it.
  void addUp(std::int64_t bytes) { upBytes_.fetch_add(bytes, std::memory_order_relaxed); }
  void addDown(std::int64_t bytes) { downBytes_.fetch_add(bytes, std::memory_order_relaxed); }

  // One sample: the count since the previous sample of that direction becomes its rate
  // (the exchange with 0 puts every byte in exactly one sample), then the line is redrawn.
  // Each gives the count it took.
  std::int64_t sampleUpload();
  std::int64_t sampleDownload();

 private:
  void displaySpeed(SpeedSampler sampler);

  RelayOutput& output_;
  std::atomic<std::int64_t> upBytes_{0};
  std::atomic<std::int64_t> downBytes_{0};
  std::atomic<double> upSpeed_{0};
  std::atomic<double> downSpeed_{0};
};

// The upload and the download sampler, each on its own one-second ticker, running from
// creation until destruction. Each is a thread of its own rather than a timer on the
// relay's event loop: the speed line keeps ticking, and showing the rate, while the loop is
// saturated with datagrams. Two of them, one a direction, each redrawing after its own
// sample: the line changes twice a second and each redraw carries one fresh count, the
// rhythm players know from this tool's speed line.
class SpeedSamplers {
 public:
  explicit SpeedSamplers(ThroughputMeter& meter,
                         TickClock::duration period = std::chrono::seconds(1));

 private:
  Ticker upTicker_;
  Ticker downTicker_;
};

}  // namespace mosquen
