// Input and output files on Windows: CreateFileW, ReadFile, WriteFile. The
// names reach the system as wide strings (names.cpp).
#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

#include <atomic>
#include <string>
#include <utility>
#include <windows.h>

namespace platform {

// Cut a regular output file back to `size` bytes, and its write position
// with it (other files are left as they are); the same by name, for a file
// that is no longer open. Defined beside the close.
bool cut_back(File &file, std::int64_t size);
bool cut_path(const char *path, std::int64_t size);

namespace {

using backend::output_of;
using win32::handle_of;

// The writes of an output file land at `at` from now on, and a failed block
// or close cuts the file back to there until the next write begins.
void writes_land_at(File &file, std::int64_t at) {
  backend::OutputState &out = output_of(file);
  out.write_at = out.block_at = at;
  out.may_cut = true;
}

DWORD creation_of(Disposition how) {
  switch (how) {
  case Disposition::NEW_FILE:
    return CREATE_NEW;
  case Disposition::EXISTING_FILE:
    return OPEN_EXISTING;
  case Disposition::NEW_OR_EXISTING:
    break;
  }
  return OPEN_ALWAYS;
}

bool is_directory(const std::wstring &path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens `path` as CreateFileW does. A directory cannot be opened as a
// file; the failure then says "access denied", which would hide the
// reason.
HANDLE open_named(const char *path, DWORD access, DWORD sharing, DWORD creation,
                  DWORD flags = 0) {
  std::wstring wide;
  if (!win32::wide_path(path, wide))
    return INVALID_HANDLE_VALUE;
  HANDLE handle = CreateFileW(wide.c_str(), access, sharing, nullptr, creation,
                              FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && is_directory(wide))
    SetLastError(static_cast<DWORD>(win32::DIRECTORY_ERROR));
  return handle;
}

FileKind kind_of(HANDLE handle) {
  switch (GetFileType(handle)) {
  case FILE_TYPE_DISK:
    return FileKind::REGULAR;
  case FILE_TYPE_PIPE:
    return FileKind::PIPE;
  default:
    return FileKind::DEVICE;
  }
}

// A handle just opened becomes a file of this layer. A disk file never
// keeps a read waiting; a pipe or a console may.
File file_of(HANDLE handle) {
  File file;
  if (handle == INVALID_HANDLE_VALUE)
    return file;
  file.native = reinterpret_cast<std::intptr_t>(handle);
  file.kind = kind_of(handle);
  return file;
}

} // namespace

File open_input(const char *path) {
  return file_of(open_named(
      path, GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING));
}

long read_input(File &file, void *buffer, std::size_t count) {
  HANDLE handle = handle_of(file);
  DWORD wanted = count < 0x40000000 ? static_cast<DWORD>(count) : 0x40000000;
  DWORD got = 0;
  BOOL done;
  if (file.kind != FileKind::REGULAR) {
    done = win32::read_interruptible(handle, buffer, wanted, &got);
  } else { // a disk file never keeps a read waiting
    check_interrupt();
    done = ReadFile(handle, buffer, wanted, &got, nullptr);
  }
  if (!done)
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<long>(got);
}

// The output is opened for writing only: nothing reads it back, a file that
// may be written but not read is taken, and the console ("CON") is its
// output (with read access as well, the name would mean neither side of
// the console, and the open fails). Its attributes are read, to tell
// whether it is the input. Its writes are overlapped, so that one to a
// pipe or a device that waits for room can be abandoned (see write_at).
File open_output_file(const char *path, Disposition how) {
  File file = file_of(open_named(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ, creation_of(how),
                                 FILE_FLAG_OVERLAPPED));
  // The name is kept to cut the file back by it after a failed close.
  if (is_open(file))
    output_of(file).path = path;
  return file;
}

bool same_file(const File &a, const File &b, bool &same) {
  // A device or a pipe has no file identity to compare (the call below
  // fails for it), and none can be emptied or written over.
  if (a.kind != FileKind::REGULAR || b.kind != FileKind::REGULAR) {
    same = false;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!GetFileInformationByHandle(handle_of(a), &ia) ||
      !GetFileInformationByHandle(handle_of(b), &ib))
    return false;
  same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
  return true;
}

bool empty_file(File &file) {
  if (!cut_back(file, 0))
    return false;
  writes_land_at(file, 0);
  return true;
}

bool seek_to_end(File &file) {
  // With the high part given, files past 4 GiB work as well; the low part
  // alone cannot tell a failure from a position, the error code can.
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(handle_of(file), 0, &high, FILE_END);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return false;
  writes_land_at(file, static_cast<std::int64_t>(high) << 32 | low);
  return true;
}

namespace {

// The writes to regular output files in progress on any thread, and
// whether the process is ending, when no new one may begin.
std::atomic<int> file_writes{0};
std::atomic<bool> ending{false};

// A write to a regular output file, which the end of the process waits for
// so that it is not cut; a write to a pipe or a device has no file to keep
// whole.
class FileWrite {
public:
  explicit FileWrite(const File &file)
      : counted_(file.kind == FileKind::REGULAR) {
    if (!counted_)
      return;
    ++file_writes;
    if (ending) { // the process ends on another thread: this waits for it
      --file_writes;
      for (;;)
        Sleep(INFINITE);
    }
  }
  ~FileWrite() {
    if (counted_)
      --file_writes;
  }
  FileWrite(const FileWrite &) = delete;
  FileWrite &operator=(const FileWrite &) = delete;

private:
  const bool counted_;
};

// The event that this thread's writes are waited for on.
HANDLE write_event() {
  thread_local HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Writes `count` bytes at `at` (a pipe or a device takes them where it
// stands), and waits for the write to end. A write to a regular file is
// waited for to its end; one to a pipe or a device that waits for room,
// until it ends or the writes are abandoned (the console interrupt): it is
// then cancelled, and fails with ERROR_OPERATION_ABORTED.
bool write_at(const File &file, const char *p, DWORD count, std::int64_t at,
              DWORD &written) {
  HANDLE handle = handle_of(file);
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(at);
  overlapped.OffsetHigh = static_cast<DWORD>(at >> 32);
  overlapped.hEvent = write_event();
  if (overlapped.hEvent == nullptr)
    return false;
  written = 0;
  bool pending = false;
  if (!WriteFile(handle, p, count, nullptr, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING)
      return false;
    pending = true;
  }
  HANDLE abandoned = win32::writes_abandoned();
  if (pending && file.kind != FileKind::REGULAR && abandoned != nullptr) {
    HANDLE ends[2] = {overlapped.hEvent, abandoned};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
      CancelIoEx(handle, &overlapped); // unless it has just ended
  }
  return GetOverlappedResult(handle, &overlapped, &written, TRUE) != FALSE;
}

// Writes all of `count` bytes at the write position; false, with the
// error set, when a write fails.
bool write_whole(File &file, const char *p, std::size_t count) {
  backend::OutputState &out = output_of(file);
  while (count > 0) {
    DWORD chunk = count < 0x40000000 ? static_cast<DWORD>(count) : 0x40000000;
    DWORD written = 0;
    if (!write_at(file, p, chunk, out.write_at, written))
      return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    out.write_at += written;
    p += written;
    count -= written;
  }
  return true;
}

} // namespace

bool write_all(File &file, const void *bytes, std::size_t count) {
  // The cut-back of a failed block is part of the write: the end of the
  // process waits for it as well.
  FileWrite guard(file);
  backend::OutputState &out = output_of(file);
  out.block_at = out.write_at;
  out.may_cut = true;
  if (write_whole(file, static_cast<const char *>(bytes), count))
    return true;
  // The part of the block that reached the file is cut away again, so that
  // the file ends with the last whole block before it.
  DWORD error = GetLastError();
  cut_back(file, out.block_at);
  SetLastError(error);
  return false;
}

bool close_file(File &file) {
  HANDLE handle = handle_of(file);
  backend::OutputState &out = output_of(file);
  const bool may_cut = file.kind == FileKind::REGULAR && out.may_cut;
  const std::int64_t block_at = out.block_at;
  std::string path = std::move(out.path);
  file = File{};
  if (CloseHandle(handle))
    return true;
  // The last block may not have reached the file whole: it is cut away, by
  // name, since the handle is gone.
  if (may_cut) {
    DWORD error = GetLastError();
    cut_path(path.c_str(), block_at);
    SetLastError(error);
  }
  return false;
}

bool path_exists(const char *path) {
  std::wstring wide;
  if (!win32::wide_path(path, wide))
    return false; // a name that cannot be used: its open says why
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  switch (GetLastError()) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_NAME:
  case ERROR_ACCESS_DENIED:
  case ERROR_FILENAME_EXCED_RANGE:
    return false; // nothing there, or nothing that can be reached
  default:
    return true; // the test failed: the file may be there
  }
}

bool error_means_absent(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

File standard_stream(int which) {
  HANDLE handle =
      GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr)
    return File{};
  return file_of(handle);
}

// The sharing mode of the open already keeps other writers off the file.
LockResult lock_output(File &) { return LockResult::LOCKED; }

bool cut_back(File &file, std::int64_t size) {
  if (file.kind != FileKind::REGULAR)
    return true;
  // By the size itself: an overlapped handle has no position of its own.
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end,
                                  sizeof end))
    return false;
  backend::OutputState &out = output_of(file);
  out.write_at = out.block_at = size;
  return true;
}

bool cut_path(const char *path, std::int64_t size) {
  File file =
      file_of(open_named(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
  if (!is_open(file))
    return false;
  bool cut = cut_back(file, size);
  DWORD error = GetLastError();
  close_file(file);
  SetLastError(error);
  return cut;
}

namespace win32 {

void finish_file_writes() {
  ending = true;
  while (file_writes > 0)
    Sleep(1);
}

} // namespace win32

// '/' marks options on this platform, so a name that begins with it asks
// for the dialog as '-' does.
const char DIALOG_NAME_MARKS[] = "-/";

} // namespace platform
