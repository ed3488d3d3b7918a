// Helpers for the Windows API (Windows build only): UTF-8 <-> UTF-16 conversion, a kernel
// handle closed when its owner's scope ends, and reading an environment variable.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mosquen {

// UTF-8 <-> UTF-16, as the Windows API takes and gives text.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// A Windows kernel handle, closed when its owner's scope ends.
// Both of Windows' "no handle" values count as empty: CreateFile gives INVALID_HANDLE_VALUE
// on failure, OpenProcess and CreateEvent give null.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = nullptr) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(std::exchange(other.h_, nullptr));
    return *this;
  }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

  // Closes the handle held, if any, and holds `h`.
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

  // Closes the handle held and says whether that succeeded, for where a failed close
  // means lost data (a file's last writes).
  bool close() {
    const bool ok = *this && CloseHandle(h_);
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_;
};

// An environment variable's value through the Windows API; nullopt when it is not set (set
// to the empty text is set).
std::optional<std::wstring> environmentVariable(const wchar_t* name);

}  // namespace mosquen
