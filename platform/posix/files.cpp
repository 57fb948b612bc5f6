// Input and output files on POSIX: open(2), read(2), write(2).
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/syscalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

using backend::output_of;

int fd_of(const File &file) { return static_cast<int>(file.native); }

// Space for the output, reserved ahead of the writes. The blocks of whole
// records seldom end on a page boundary, and a file system that allocates
// space as data arrives makes such writes far dearer than aligned ones;
// with the space reserved ahead they cost no more. The file's size is not
// changed, and what is reserved past its end is given back when it is
// closed. Where reserving fails (a file system without it, a full disk),
// the writes go on without.
constexpr off_t RESERVE_STEP = off_t{4} << 20;

// The descriptor of the output that has space reserved ahead, for a signal
// that ends the process to give the space back; -1 when none has.
std::atomic<int> reserved_output{-1};

void reserve_ahead(File &file, std::size_t count) {
  backend::OutputState &out = output_of(file);
  if (!out.reserving ||
      out.write_at + static_cast<off_t>(count) <= out.reserved_to)
    return;
  out.reserved_to = std::max(out.reserved_to, out.write_at);
  if (sys::reserve(fd_of(file), out.reserved_to, RESERVE_STEP) != 0) {
    out.reserving = false;
    return;
  }
  out.reserved_to += RESERVE_STEP;
  reserved_output = fd_of(file);
}

// Gives back the space reserved past the end of the file, if any was:
// never for a file this process has not written (another process may be
// writing it).
void release_reserve(File &file) {
  backend::OutputState &out = output_of(file);
  if (!out.reserving || out.reserved_to == 0)
    return;
  out.reserving = false;
  struct stat st;
  if (sys::fstat(fd_of(file), &st) == 0)
    sys::release_past(fd_of(file), st.st_size);
  // Given back: a signal that comes from now on has nothing to give back,
  // and never touches the descriptor once it is closed.
  reserved_output = -1;
}

// Every output is opened for writing only: nothing reads it back (a file
// that may be written but not read is an output as good as any), and a
// FIFO opened for reading as well would be its own reader, and never learn
// that the real one went away. A terminal opened as the output never
// becomes the process's controlling terminal.
int open_flags(Disposition how) {
  const int access = O_WRONLY | O_NOCTTY;
  switch (how) {
  case Disposition::NEW_FILE:
    return access | O_CREAT | O_EXCL;
  case Disposition::EXISTING_FILE:
    return access;
  case Disposition::NEW_OR_EXISTING:
    break;
  }
  return access | O_CREAT;
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode))
    return FileKind::REGULAR;
  if (S_ISFIFO(mode) || S_ISSOCK(mode))
    return FileKind::PIPE;
  return FileKind::DEVICE;
}

// The file of a descriptor, as fstat(2) told about it.
File described(int fd, const struct stat &st) {
  File file;
  file.native = fd;
  file.kind = kind_of(st.st_mode);
  return file;
}

// A descriptor just opened becomes a file of this layer. A directory is no
// file to read or write, and one that cannot be told about is not taken
// either: either is closed again.
File file_of(int fd) {
  struct stat st;
  int error = sys::fstat(fd, &st) != 0 ? errno
              : S_ISDIR(st.st_mode)    ? EISDIR
                                       : 0;
  if (error != 0) {
    sys::close(fd);
    errno = error;
    return File{};
  }
  return described(fd, st);
}

} // namespace

File open_input(const char *path) {
  int fd;
  do
    fd = sys::open_input(path, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR && (check_interrupt(), true));
  if (fd < 0)
    return File{};
  return file_of(fd);
}

long read_input(File &file, void *buffer, std::size_t count) {
  for (;;) {
    // A regular file never keeps a read waiting, so it is read without
    // first waiting for it, saving a system call per block.
    if (file.kind != FileKind::REGULAR)
      posix::wait_readable(fd_of(file));
    else
      check_interrupt();
    ssize_t n = sys::read(fd_of(file), buffer, count);
    if (n >= 0 || errno != EINTR)
      return static_cast<long>(n);
  }
}

File standard_stream(int which) {
  struct stat st;
  return sys::fstat(which, &st) == 0 ? described(which, st) : File{};
}

namespace {

int open_interruptibly(const char *path, int flags) {
  int fd;
  do
    fd = sys::open_output(path, flags, 0666);
  while (fd < 0 && errno == EINTR && (check_interrupt(), true));
  return fd;
}

// Where `path` is a symbolic link whose target does not exist, the path of
// that target (relative to the link's folder, as the system takes it);
// empty otherwise.
std::string dangling_target(const std::string &path) {
  struct stat st;
  if (sys::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
      sys::stat(path.c_str(), &st) == 0 || errno != ENOENT)
    return {};
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0)
    return {};
  target[n] = '\0';
  std::size_t slash = path.rfind('/');
  if (target[0] == '/' || slash == std::string::npos)
    return target;
  return path.substr(0, slash + 1) + target;
}

// Creates a new file. Where the name is a symbolic link whose target does
// not exist, the target is created, as the shell's ">>" creates it: the
// link is followed one step at a time, each step creating only a file that
// is not there, so that nothing that exists is ever taken for new.
int create_new(std::string &path, int flags) {
  constexpr int MOST_LINKS = 40; // as the system follows at most
  int fd = open_interruptibly(path.c_str(), flags);
  for (int links = 0; fd < 0 && errno == EEXIST; ++links) {
    std::string target = dangling_target(path);
    if (target.empty()) {
      errno = EEXIST;
      break;
    }
    if (links == MOST_LINKS) {
      errno = ELOOP;
      break;
    }
    path = target;
    fd = open_interruptibly(path.c_str(), flags);
  }
  return fd;
}

// A write to a pipe or a device does not block: while it waits for room,
// the console interrupt can abandon it.
void never_block(const File &file) {
  if (file.kind == FileKind::PIPE || file.kind == FileKind::DEVICE) {
    int flags = fcntl(fd_of(file), F_GETFL);
    if (flags >= 0)
      fcntl(fd_of(file), F_SETFL, flags | O_NONBLOCK);
  }
}

} // namespace

File open_output_file(const char *path, Disposition how) {
  int flags = open_flags(how) | O_CLOEXEC;
  std::string opened = path;
  int fd = how == Disposition::NEW_FILE ? create_new(opened, flags)
                                        : open_interruptibly(path, flags);
  if (fd < 0)
    return File{};
  File file = file_of(fd);
  never_block(file);
  backend::OutputState &out = output_of(file);
  out.reserving = file.kind == FileKind::REGULAR;
  out.path = std::move(opened);
  return file;
}

LockResult lock_output(File &file) {
  if (file.kind != FileKind::REGULAR || sys::lock(fd_of(file)) == 0)
    return LockResult::LOCKED;
  if (errno == EWOULDBLOCK)
    return LockResult::IN_USE;
  // A file system without locks (ENOLCK, EOPNOTSUPP) takes the file as it
  // is; any other failure is one.
  return errno == ENOLCK || errno == EOPNOTSUPP ? LockResult::LOCKED
                                                : LockResult::FAILED;
}

bool same_file(const File &a, const File &b, bool &same) {
  if (a.kind != b.kind) {
    same = false;
    return true;
  }
  struct stat sa, sb;
  if (sys::fstat(fd_of(a), &sa) != 0 || sys::fstat(fd_of(b), &sb) != 0)
    return false;
  same = sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return true;
}

namespace {

// The writes of an output file land at `at` from now on, and a failed block
// or close cuts the file back to there until the next write begins.
void writes_land_at(File &file, std::int64_t at) {
  backend::OutputState &out = output_of(file);
  out.write_at = out.block_at = at;
  out.may_cut = true;
}

// Cuts a regular output file back to `size` bytes, and its write position
// with it; other files are left as they are.
bool cut_back(File &file, std::int64_t size) {
  if (file.kind != FileKind::REGULAR)
    return true;
  if (sys::truncate(fd_of(file), size) != 0)
    return false;
  backend::OutputState &out = output_of(file);
  out.write_at = out.block_at = size;
  return true;
}

} // namespace

bool empty_file(File &file) {
  // A file that is empty already is not emptied again: on ext4, emptying a
  // file marks it to have its data written out to the disk when it is
  // closed, which makes the close wait for the whole output.
  struct stat st;
  bool empty = file.kind == FileKind::REGULAR &&
               sys::fstat(fd_of(file), &st) == 0 && st.st_size == 0;
  if (!empty && !cut_back(file, 0))
    return false;
  writes_land_at(file, 0);
  return true;
}

bool seek_to_end(File &file) {
  off_t end = sys::seek_end(fd_of(file));
  if (end < 0)
    return false;
  writes_land_at(file, end);
  return true;
}

namespace {

// A write to a regular file, which a signal that ends the process may not
// cut: the signal waits for it, and none begins once the process is ending.
// A write to a pipe or a device has no file to keep whole.
struct GuardedWrite {
  explicit GuardedWrite(const File &file)
      : counted(file.kind == FileKind::REGULAR) {
    if (!counted)
      return;
    posix::writing_here = true;
    ++posix::writes_in_progress;
  }
  ~GuardedWrite() {
    if (!counted)
      return;
    --posix::writes_in_progress;
    posix::writing_here = false;
    posix::end_if_asked();
  }
  const bool counted;
  GuardedWrite(const GuardedWrite &) = delete;
  GuardedWrite &operator=(const GuardedWrite &) = delete;
};

// Writes all of `count` bytes at the write position; false, with errno
// set, when a write fails. A write to a pipe or a device that waits for
// room is abandoned when the console interrupt comes (EINTR); one to a
// regular file is made whole.
bool write_whole(File &file, const char *p, std::size_t count) {
  backend::OutputState &out = output_of(file);
  while (count > 0) {
    ssize_t n = sys::write(fd_of(file), p, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (posix::wait_writable(fd_of(file)))
        continue;
      errno = EINTR;
      return false;
    }
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    out.write_at += n;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

void posix::give_back_reserve() {
  int fd = reserved_output.exchange(-1);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    int ignored = ftruncate(fd, st.st_size);
    (void)ignored;
  }
}

bool write_all(File &file, const void *bytes, std::size_t count) {
  // The cut-back of a failed block is part of the write: a signal that ends
  // the process waits for it as well.
  GuardedWrite guard(file);
  if (posix::ending_now) {
    errno = EINTR;
    return false;
  }
  reserve_ahead(file, count);
  backend::OutputState &out = output_of(file);
  out.block_at = out.write_at;
  out.may_cut = true;
  if (write_whole(file, static_cast<const char *>(bytes), count))
    return true;
  // The part of the block that reached the file is cut away again, so that
  // the file ends with the last whole block before it.
  int error = errno;
  cut_back(file, out.block_at);
  errno = error;
  return false;
}

bool close_file(File &file) {
  release_reserve(file);
  int fd = fd_of(file);
  backend::OutputState &out = output_of(file);
  const bool may_cut = file.kind == FileKind::REGULAR && out.may_cut;
  const std::int64_t block_at = out.block_at;
  std::string path = std::move(out.path);
  file = File{};
  // After an interrupted close(2) the descriptor is gone on Linux; a retry
  // could close a descriptor opened meanwhile, so it is not retried.
  if (sys::close(fd) == 0 || errno == EINTR)
    return true;
  // The last block may not have reached the file whole: it is cut away, by
  // name, since the descriptor is gone.
  if (may_cut) {
    int error = errno;
    sys::truncate_path(path.c_str(), block_at);
    errno = error;
  }
  return false;
}

std::int64_t file_size(const File &file) {
  struct stat st;
  if (file.kind != FileKind::REGULAR ||
      sys::fstat(static_cast<int>(file.native), &st) != 0)
    return -1;
  return st.st_size;
}

bool path_exists(const char *path) {
  struct stat st;
  if (sys::lstat(path, &st) == 0)
    return true;
  switch (errno) {
  case ENOENT:
  case ENOTDIR:
  case EACCES:
  case ENAMETOOLONG:
  case ELOOP:
    return false; // nothing there, or nothing that can be reached
  default:
    return true; // the test failed: the file may be there
  }
}

bool error_means_absent(int error) { return error == ENOENT; }

const char DIALOG_NAME_MARKS[] = "-";

// A name is the bytes it was given: no argument stands for another file.
void take_arguments(int, char **) {}

} // namespace platform
