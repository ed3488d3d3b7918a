#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace mosquen {

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A file made to be renamed over another; removed unless the rename happened.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (!path_.empty()) {
      // It may have been given to the hosts file's owner already, and a sticky folder
      // lets us remove only our own files.
      if (::fchown(fd_.get(), ::geteuid(), static_cast<gid_t>(-1)) != 0) {
      }
      ::unlink(path_.c_str());
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  void renamed() { path_.clear(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

int writeAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

int readAllAt(int fd, std::string& out) {
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Writes `content` over the file's old bytes, then cuts it to length. Overwriting the
// blocks the file already has needs no new space, so putting the old content back after
// a failure (a full disk) almost always succeeds.
MaybeError rewriteInPlace(int fd, const std::string& path, std::string_view content) {
  std::string old;
  if (const int e = readAllAt(fd, old)) return fileError("read", path, e);
  int e = writeAllAt(fd, content, 0);
  if (!e && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) e = errno;
  if (!e && ::fsync(fd) != 0) e = errno;
  if (!e) return std::nullopt;
  if (writeAllAt(fd, old, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(old.size())) == 0) ::fsync(fd);
  return fileError("write", path, e);
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// True when `fd` is a mount point of its own (a file bind-mounted over the hosts file, as
// containers do): a rename can never land there.
bool isMountPoint([[maybe_unused]] int fd, const std::string& folder, const struct stat& file) {
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx fileX {}, folderX {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &fileX) == 0 &&
      ::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &folderX) == 0 && (fileX.stx_mask & STATX_MNT_ID) &&
      (folderX.stx_mask & STATX_MNT_ID))
    return fileX.stx_mnt_id != folderX.stx_mnt_id;
#endif
  struct stat dir {};
  return ::stat(folder.c_str(), &dir) != 0 || dir.st_dev != file.st_dev;
}

std::string realPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

FileRead readWholeFile(const std::string& path) {
  FileRead result;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    result.error = fileError("open", path, errno);
    return result;
  }
  if (const int e = readAllAt(fd.get(), result.content)) {
    result.content.clear();
    result.error = fileError("read", path, e);
  }
  return result;
}

MaybeError replaceWholeFile(const std::string& path, std::string_view content) {
  // Opening for writing first keeps the file's own permission in force: a rename would
  // replace a file that we may not write as long as we may write its folder.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!file) return fileError("open", path, errno);
  struct stat old {};
  if (::fstat(file.get(), &old) != 0) return fileError("open", path, errno);

  // A symbolic link stays: the file it names is the one replaced.
  const std::string target = realPath(path);
  if (target.empty() || !S_ISREG(old.st_mode) || old.st_nlink > 1) return rewriteInPlace(file.get(), path, content);
  const std::string folder = parentOf(target);
  if (isMountPoint(file.get(), folder, old)) return rewriteInPlace(file.get(), path, content);

  std::string name = target + ".mosquen-XXXXXX";
  const int tempFd = ::mkostemp(name.data(), O_CLOEXEC);
  // A folder we may not write: the file itself may still be writable.
  if (tempFd < 0) return rewriteInPlace(file.get(), path, content);
  TempFile temp(name, tempFd);

  if (const int e = writeAllAt(temp.fd(), content, 0)) return fileError("write", path, e);
  if (::fsync(temp.fd()) != 0) return fileError("write", path, errno);
  // The mode while the file is still ours; then the owner, which only root may give away.
  if (::fchmod(temp.fd(), old.st_mode & 07777) != 0 || ::fchown(temp.fd(), old.st_uid, old.st_gid) != 0)
    return rewriteInPlace(file.get(), path, content);

  // A failed rename changes nothing. It fails where the file is a mount point of its own
  // (EBUSY, EXDEV) or where a sticky folder keeps us from replacing another's file.
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return rewriteInPlace(file.get(), path, content);
  temp.renamed();
  // Make the new name itself durable; the content already is.
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return std::nullopt;
}

}  // namespace mosquen
