// The text of the speed line.
#pragma once

#include <string>

namespace mosquen {

// "\r上传速度: %.2f KB/s, 下载速度: %.2f KB/s" from byte counts per second (1 KB = 1024
// bytes): each value the nearest hundredth, an exact tie going to the even digit, on
// every platform alike (no C runtime printf, whose tie rounding differs between them).
std::string speedText(double upBytesPerSecond, double downBytesPerSecond);

// One value in fixed notation with two decimals, rounded as above.
std::string fixedTwoDecimals(double value);

}  // namespace mosquen
