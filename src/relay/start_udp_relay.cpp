#include "relay/start_udp_relay.h"

#include <condition_variable>
#include <mutex>

#include "platform/console.h"

namespace mosquen {

// Until the relay is built: announce, then wait for the clean-up to end the process.
void startUDPRelay(const Config& config, const std::string& serverName, const std::string& gameName) {
  std::string text = "开始转发: " + gameName + "(" + std::string(config.value(kGlobalSection, "LISTEN_IP")) + ":" +
                     std::string(config.value(gameName, "SPORT")) + ") -> " + serverName + "\n";
  text += "服务器提供: " + std::string(config.value(serverName, "Sponsor")) + "\n";
  text += "URL: " + std::string(config.value(serverName, "URL")) + "\n\n";
  writeStdout(text);
  std::mutex m;
  std::condition_variable never;
  std::unique_lock lock(m);
  never.wait(lock, [] { return false; });
}

}  // namespace mosquen
