// A fresh folder under the system's temporary folder for the unit tests of both builds,
// removed with its contents at the end of the scope.
#pragma once

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace mosquen::test {

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / ("mosquen-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_, ec)) return;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    // A read-only file (Windows' attribute) cannot be removed as it is.
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder, in UTF-8.
  std::string file(std::string_view name) const { return utf8(path_ / std::filesystem::path(toU8(name))); }
  // The names in the folder, in UTF-8.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) out.insert(utf8(entry.path().filename()));
    return out;
  }

 private:
  static std::string utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  }
  static std::u8string toU8(std::string_view s) { return std::u8string(s.begin(), s.end()); }

  std::filesystem::path path_;
};

}  // namespace mosquen::test
