#include "support/outside_program.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "support/child_process.h"

namespace mosquen::test {

namespace {

std::string missing(std::string_view what) {
  return std::string(what) + " is missing; scripts/install-deps installs it";
}

bool runnable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string lookUp(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return runnable(std::string(name)) ? std::string(name) : "";
  const char* path = std::getenv("PATH");
  const std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string_view folder = folders.substr(start, end - start);
    const std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + std::string(name);
    if (runnable(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string outsideProgram(std::string_view name) {
  // Each name is looked up once: the tests' threads may ask at the same time.
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> found;
  std::lock_guard lock(mutex);
  if (const auto it = found.find(name); it != found.end()) return it->second;
  std::string path = lookUp(name);
  if (path.empty()) throw MissingProgram(missing(name));
  return found.emplace(std::string(name), std::move(path)).first->second;
}

void requireOutsidePrograms(std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) outsideProgram(name);
}

void requirePythonModule(const std::string& python, std::string_view module, std::string_view package) {
  static std::mutex mutex;
  static std::set<std::string> imported;
  const std::string key = python + " " + std::string(module);
  {
    std::lock_guard lock(mutex);
    if (imported.contains(key)) return;
  }
  const RunResult r = runProgram({python, "-c", "import " + std::string(module)}, {}, 60s);
  if (!r.status || !r.status->exited || r.status->code != 0)
    throw MissingProgram(missing(package) + " (" + python + " cannot import " + std::string(module) + ")");
  std::lock_guard lock(mutex);
  imported.insert(key);
}

}  // namespace mosquen::test
