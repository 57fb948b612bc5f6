// The fault build's injector. KOBRAT_FAULT="op:N:kind" makes the Nth call
// (counted from 1) of one operation fail; kind is an errno name (EIO,
// ENOSPC, EINTR, ...), SHORT for a transfer of half the bytes asked for, or
// SLOW for a call that succeeds after a wait of 400 ms (a slow disk).
// Up to four faults, separated by commas, may be given at once
// ("write:3:SHORT,write:4:ENOSPC": a short write and then a full disk).
// KOBRAT_FAULT_COUNT=file writes, at the end of the run, how many calls of
// each operation were made, one "op count" line each, so that a test can
// walk through every call in turn.
#include "platform/posix/syscalls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace platform::posix::sys {

namespace {

// The name of each operation, in the order of Op.
const char *const OP_NAMES[] = {
    "open_input", "read",     "open_output", "write", "close", "seek", "exists",
    "truncate",   "terminal", "reserve",     "stat",  "poll",  "lock"};
constexpr int OP_COUNT = static_cast<int>(Op::COUNT);
static_assert(std::size(OP_NAMES) == OP_COUNT, "a name for every operation");
constexpr int SHORT = -1;
constexpr int SLOW = -2;

struct Fault {
  int op = -1;
  unsigned long call = 0;
  int kind = 0;
};

constexpr int MAX_FAULTS = 4;

struct Plan {
  bool loaded = false;
  Fault faults[MAX_FAULTS];
  int fault_count = 0;
  unsigned long calls[OP_COUNT] = {};
};
Plan plan;

int kind_of(const char *name) {
  static const struct {
    const char *name;
    int value;
  } kinds[] = {{"SHORT", SHORT},   {"SLOW", SLOW},     {"EIO", EIO},
               {"ENOSPC", ENOSPC}, {"EINTR", EINTR},   {"EACCES", EACCES},
               {"ENOENT", ENOENT}, {"EDQUOT", EDQUOT}, {"ENXIO", ENXIO}};
  for (const auto &k : kinds)
    if (std::strcmp(k.name, name) == 0)
      return k.value;
  return EIO;
}

void write_counts() {
  const char *path = std::getenv("KOBRAT_FAULT_COUNT");
  if (path == nullptr)
    return;
  FILE *out = std::fopen(path, "w");
  if (out == nullptr)
    return;
  for (int op = 0; op < OP_COUNT; ++op)
    std::fprintf(out, "%s %lu\n", OP_NAMES[op], plan.calls[op]);
  std::fclose(out);
}

void load_plan() {
  plan.loaded = true;
  std::atexit(write_counts);
  const char *wanted = std::getenv("KOBRAT_FAULT");
  for (int used = 0; wanted != nullptr && plan.fault_count < MAX_FAULTS;) {
    char name[32], kind[32];
    Fault &fault = plan.faults[plan.fault_count];
    if (std::sscanf(wanted, "%31[a-z_]:%lu:%31[A-Z0-9]%n", name, &fault.call,
                    kind, &used) != 3)
      return;
    for (int op = 0; op < OP_COUNT; ++op)
      if (std::strcmp(OP_NAMES[op], name) == 0)
        fault.op = op;
    fault.kind = kind_of(kind);
    ++plan.fault_count;
    wanted = wanted[used] == ',' ? wanted + used + 1 : nullptr;
  }
}

} // namespace

bool inject(Op op, std::size_t *count) {
  if (!plan.loaded)
    load_plan();
  int index = static_cast<int>(op);
  unsigned long call = ++plan.calls[index];
  for (int i = 0; i < plan.fault_count; ++i) {
    const Fault &fault = plan.faults[i];
    if (fault.op != index || fault.call != call)
      continue;
    if (fault.kind == SLOW) {
      const struct timespec wait = {0, 400000000};
      nanosleep(&wait, nullptr);
      return false;
    }
    if (fault.kind == SHORT) {
      if (count != nullptr && *count > 1)
        *count /= 2;
      return false;
    }
    errno = fault.kind;
    return true;
  }
  return false;
}

} // namespace platform::posix::sys
