// A lock that every process on the machine shares for one file: the program's runs hold it
// around each read, rewrite and replace of the hosts file, so that two runs (two games at
// once) never rewrite it over each other.
#pragma once

#include <memory>
#include <string>

#include "base/deadline.h"

namespace mosquen {

class WriterLock {
 public:
  // Waits until `deadline` for the lock on the file that `path` names, and no longer once
  // its stop is asked for. Where it cannot be had by then, or at all (no such file, a system
  // without such locks), the writer goes on without it rather than hang: held() is false.
  // POSIX: flock on the file itself, following it through the replace (see
  // writer_lock_posix.cpp). Windows: a named mutex whose name comes from the path; one
  // that its holder left by ending counts as taken.
  WriterLock(const std::string& path, const Deadline& deadline);
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // For tests (and the test tool that holds a file): the program goes on the same way
  // whether it got the lock or not.
  bool held() const { return held_ != nullptr; }

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace mosquen
