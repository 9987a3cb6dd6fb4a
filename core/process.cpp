#include "core/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"

extern char** environ;

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One pipe's read end and the text kept of it.
struct Stream {
  int fd;
  std::string* text;
  bool* cut;
  std::size_t cap;
  bool tail;
  std::size_t* total;

  Stream(int& owned, std::string* t, bool* c, std::size_t n, bool keep_tail, std::size_t* read_total)
      : fd(owned), text(t), cut(c), cap(n), tail(keep_tail), total(read_total) {
    owned = -1;
  }
  ~Stream() { close_fd(fd); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads what is there; false at end of stream or on a read error.
  bool drain() {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    const std::size_t got = static_cast<std::size_t>(n);
    *total += got;
    if (tail) {
      keep_last(buf, got);
      return true;
    }
    const std::size_t room = cap - text->size();
    if (got > room) *cut = true;
    text->append(buf, got < room ? got : room);
    return true;
  }

  // Appends and drops the front once the text holds twice the cap, so the
  // work per byte stays constant; finish() makes the cut exact.
  void keep_last(const char* buf, std::size_t got) {
    text->append(buf, got);
    if (text->size() > cap && text->size() - cap >= cap) finish();
  }
  void finish() {
    if (!tail || text->size() <= cap) return;
    text->erase(0, text->size() - cap);
    *cut = true;
  }
};

// One record of the keeper's status pipe (core/keeper/main.cpp).
struct ProcessNote {
  char tag;  // 'P' the child's pid, 'E' the errno of a failed start, 'S' its wait status
  char pad[3];
  std::int32_t value;
};

// The keeper, which runs the child, until it is reaped. Leaving early (an
// exception) has the keeper end the child and everything it started, so no
// process outlives the call.
class Keeper {
 public:
  Keeper(pid_t pid, int status_fd, int control_fd) : pid_(pid), status_fd_(status_fd), control_fd_(control_fd) {}
  ~Keeper() {
    if (pid_ > 0) {
      release();
      reap();
    }
    close_fd(status_fd_);
    close_fd(control_fd_);
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  int status_fd() const { return status_fd_; }
  pid_t child() const { return child_; }
  bool exited() const { return exited_; }
  // The child's wait status, when the keeper reported one.
  std::optional<int> wait_status() const { return wait_status_; }
  int start_error() const { return start_error_; }

  // Reads what the status pipe holds (blocking: until one record or its
  // end); false at its end.
  bool read_note() {
    ProcessNote n{};
    std::size_t have = 0;
    while (have < sizeof n) {
      const ssize_t got = ::read(status_fd_, reinterpret_cast<char*>(&n) + have, sizeof n - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        exited_ = true;  // the keeper is gone: so is the child
        close_fd(status_fd_);
        return false;
      }
      have += static_cast<std::size_t>(got);
    }
    if (n.tag == 'P') child_ = static_cast<pid_t>(n.value);
    if (n.tag == 'E') start_error_ = n.value;
    if (n.tag == 'S') {
      wait_status_ = n.value;
      exited_ = true;
    }
    return true;
  }

  // Until the child runs or failed to start.
  void await_start() {
    while (child_ <= 0 && start_error_ == 0 && read_note()) {
    }
  }

  // The call is over: the keeper kills the child's group (the child too,
  // when it left the group) and then whatever else it left running. The
  // keeper does the killing because it alone reaps the child, so it knows
  // when the child's pid still names it.
  void release() { close_fd(control_fd_); }

  // Waits for the keeper, then takes the records it left.
  void reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    while (status_fd_ >= 0 && read_note()) {
    }
  }

 private:
  pid_t pid_;
  int status_fd_, control_fd_;
  pid_t child_ = -1;
  bool exited_ = false;
  std::optional<int> wait_status_;
  int start_error_ = 0;
};

// posix_spawn's attributes and file actions, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
  int rd = -1, wr = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw OSError(errno, "pipe");
    rd = fds[0];
    wr = fds[1];
  }
  ~Pipe() {
    close_fd(rd);
    close_fd(wr);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The keeper program, beside the shared library this code is in.
const std::string& keeper_program() {
  static const std::string path = [] {
    Dl_info info{};
    std::string dir = ".";
    if (::dladdr(reinterpret_cast<void*>(&run_process), &info) != 0 && info.dli_fname) {
      const std::string lib = info.dli_fname;
      const std::size_t slash = lib.rfind('/');
      if (slash != std::string::npos) dir = lib.substr(0, slash);
    }
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real) {
      dir = real;
      std::free(real);
    }
    return dir + "/orvane-keeper";
  }();
  return path;
}

// Starts the keeper, which starts the child: the keeper in a session of its
// own (so neither the terminal's signals nor the child's group kill reach
// it), the child in a session or a process group of its own.
pid_t spawn(const ProcessSpec& spec, const Pipe& out, const Pipe& err, const Pipe& status, const Pipe& control) {
  SpawnSetup s;
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setflags(&s.attr, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                       POSIX_SPAWN_SETSIGMASK));
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  if (spec.null_stdin) posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out.wr, 1);
  posix_spawn_file_actions_adddup2(&s.actions, err.wr, 2);
  posix_spawn_file_actions_adddup2(&s.actions, status.wr, 3);
  posix_spawn_file_actions_adddup2(&s.actions, control.rd, 4);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, spec.cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 5);

  const std::string& program = spec.program.empty() ? spec.argv[0] : spec.program;
  std::vector<std::string> words = {keeper_program(), spec.new_session ? "1" : "0", program};
  words.insert(words.end(), spec.argv.begin(), spec.argv.end());
  std::vector<char*> argv = c_strings(words);
  std::vector<char*> envp;
  if (spec.env) envp = c_strings(*spec.env);
  pid_t pid = -1;
  if (::access(keeper_program().c_str(), X_OK) != 0) throw OSError(errno, keeper_program());
  const int rc = ::posix_spawn(&pid, keeper_program().c_str(), &s.actions, &s.attr, argv.data(),
                               spec.env ? envp.data() : environ);
  if (rc != 0) throw OSError(rc, program);
  return pid;
}

// Milliseconds to the deadline for poll (-1: none), 0 once it passed.
int wait_ms(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;
}

// Clamped first, so the clock arithmetic below cannot overflow.
Clock::time_point deadline_after(double seconds) {
  const double s = seconds < kLongestWaitSeconds ? seconds : kLongestWaitSeconds;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s > 0 ? s : 0));
}

// Reads every ready stream, closing one at its end, and takes the keeper's
// records when its pipe is ready.
void serve_ready(const pollfd* fds, nfds_t n, Keeper& keeper, Stream (&streams)[2]) {
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == keeper.status_fd()) {
      keeper.read_note();
      continue;
    }
    for (Stream& s : streams)
      if (s.fd == fds[i].fd && !s.drain()) close_fd(s.fd);
  }
}

// After the kill: reads both streams to their end, dropping what arrives, and
// waits for the child's exit, until `seconds` have passed; then gives up.
void drain_killed(Stream (&streams)[2], Keeper& keeper, double seconds) {
  for (Stream& s : streams) s.cap = s.text->size();
  const Clock::time_point deadline = deadline_after(seconds);
  for (;;) {
    if (keeper.exited() && streams[0].fd < 0 && streams[1].fd < 0) return;
    const int ms = wait_ms(true, deadline);
    if (ms == 0) return;
    pollfd fds[3];
    nfds_t n = 0;
    for (const Stream& s : streams)
      if (s.fd >= 0) fds[n++] = {s.fd, POLLIN, 0};
    if (!keeper.exited() && keeper.status_fd() >= 0) fds[n++] = {keeper.status_fd(), POLLIN, 0};
    const int ready = ::poll(fds, n, ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    serve_ready(fds, n, keeper, streams);
  }
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) throw ValueError("run_process: empty argv");
  ProcessResult result;
  Pipe out, err, status, control;
  Keeper keeper(spawn(spec, out, err, status, control), status.rd, control.wr);
  status.rd = control.wr = -1;  // the keeper's now
  close_fd(out.wr);
  close_fd(err.wr);
  close_fd(status.wr);
  close_fd(control.rd);
  keeper.await_start();
  if (keeper.start_error() != 0) {
    const int e = keeper.start_error();
    throw OSError(e, spec.program.empty() ? spec.argv[0] : spec.program);
  }

  Stream streams[2] = {{out.rd, &result.out, &result.out_cut, spec.stream_cap, spec.keep_tail, &result.out_bytes},
                       {err.rd, &result.err, &result.err_cut, spec.stream_cap, spec.keep_tail, &result.err_bytes}};
  const bool limited = spec.timeout_seconds > 0;
  const Clock::time_point deadline = deadline_after(limited ? spec.timeout_seconds : 0.0);
  for (;;) {
    const bool open = streams[0].fd >= 0 || streams[1].fd >= 0;
    if (keeper.exited() && !open) break;
    const int ms = wait_ms(limited, deadline);
    if (ms == 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    for (const Stream& s : streams)
      if (s.fd >= 0) fds[n++] = {s.fd, POLLIN, 0};
    if (!keeper.exited() && keeper.status_fd() >= 0) fds[n++] = {keeper.status_fd(), POLLIN, 0};
    const int ready = ::poll(fds, n, ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "poll");
    }
    serve_ready(fds, n, keeper, streams);
  }
  if (result.timed_out) {
    keeper.release();
    if (spec.drain_seconds > 0) drain_killed(streams, keeper, spec.drain_seconds);
  }
  for (Stream& s : streams) {
    close_fd(s.fd);
    s.finish();
  }
  keeper.release();
  keeper.reap();
  if (const std::optional<int> wait_status = keeper.wait_status()) {
    if (WIFEXITED(*wait_status))
      result.exit_code = WEXITSTATUS(*wait_status);
    else if (WIFSIGNALED(*wait_status))
      result.exit_code = -WTERMSIG(*wait_status);
  }
  return result;
}

std::vector<std::string> environment_without(const std::vector<std::string_view>& names) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (std::string_view n : names) dropped = dropped || n == name;
    if (!dropped) out.emplace_back(entry);
  }
  return out;
}

namespace {

// The environment block the kernel laid out at the start, [start, end): what
// another process reads as /proc/<pid>/environ (fields 50 and 51 of stat).
bool initial_environment_block(std::uintptr_t& start, std::uintptr_t& end) {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  // After the name come fields 3, 4, ...: the block's ends are fields 50 and 51.
  std::vector<std::string_view> fields;
  for (std::string_view rest = std::string_view(text).substr(close + 1); !rest.empty();) {
    const std::size_t from = rest.find_first_not_of(" \n");
    if (from == std::string_view::npos) break;
    rest.remove_prefix(from);
    const std::size_t to = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, to));
    rest.remove_prefix(to);
  }
  if (fields.size() < 49) return false;
  const auto number = [](std::string_view f) {
    std::uintptr_t v = 0;
    const auto [stop, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    return ec == std::errc() && stop == f.data() + f.size() ? v : 0;
  };
  start = number(fields[47]);
  end = number(fields[48]);
  return start != 0 && end > start;
}

}  // namespace

void scrub_initial_environment(const std::vector<std::string_view>& names) {
  std::uintptr_t start = 0, end = 0;
  if (!initial_environment_block(start, end)) return;
  const auto in_block = [&](const char* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= start && at < end;
  };
  // The live values move out of the block first, so getenv still finds them.
  for (std::string_view name : names) {
    const std::string key(name);
    const char* live = ::getenv(key.c_str());
    if (live && in_block(live)) {
      const std::string value(live);
      ::setenv(key.c_str(), value.c_str(), 1);
    }
  }
  // Then every "NAME=value" of the block loses its value, also one that
  // environ no longer points at.
  char* p = reinterpret_cast<char*>(start);
  char* const stop = reinterpret_cast<char*>(end);
  while (p < stop) {
    const std::size_t len = ::strnlen(p, static_cast<std::size_t>(stop - p));
    const std::string_view entry(p, len);
    for (std::string_view name : names)
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
        std::memset(p + name.size() + 1, 0, len - name.size() - 1);
    p += len + 1;
  }
}

}  // namespace core
