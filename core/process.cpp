#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// The started child until it is reaped. Leaving early (an exception) kills
// its group and reaps it, so no child outlives the call unwaited.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  ~Child() {
    if (pid_ > 0) {
      kill_group();
      reap();
    }
    close_fd(pidfd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pidfd() const { return pidfd_; }

  // Whether the child has exited; it stays unreaped, so its pid (the group's
  // id) cannot be reused while the group may still be signalled.
  bool exited() const {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
  }

  void kill_group() const {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // also when it left the group
  }

  // The wait status.
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
  int pidfd_ = -1;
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

pid_t spawn(const ProcessSpec& spec, const Pipe& out, const Pipe& err) {
  SpawnSetup s;
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  // A new session leader heads a new group of its own id; setpgid would fail on it.
  const short group = spec.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&s.attr, static_cast<short>(group | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (!spec.new_session) posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  if (spec.null_stdin) posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out.wr, 1);
  posix_spawn_file_actions_adddup2(&s.actions, err.wr, 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, spec.cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  std::vector<char*> argv = c_strings(spec.argv);
  std::vector<char*> envp;
  if (spec.env) envp = c_strings(*spec.env);
  const std::string& program = spec.program.empty() ? spec.argv[0] : spec.program;
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(),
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

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Reads every ready stream, closing one at its end, and notes the child's
// exit when its pidfd is ready.
void serve_ready(const pollfd* fds, nfds_t n, const Child& child, Stream (&streams)[2], bool& exited) {
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == child.pidfd()) {
      exited = true;
      continue;
    }
    for (Stream& s : streams)
      if (s.fd == fds[i].fd && !s.drain()) close_fd(s.fd);
  }
}

// After the kill: reads both streams to their end, dropping what arrives, and
// waits for the child's exit, until `seconds` have passed; then gives up.
void drain_killed(Stream (&streams)[2], const Child& child, double seconds) {
  for (Stream& s : streams) s.cap = s.text->size();
  const Clock::time_point deadline = deadline_after(seconds);
  bool exited = child.pidfd() < 0;  // without a pidfd the reap waits for it
  for (;;) {
    if (exited && streams[0].fd < 0 && streams[1].fd < 0) return;
    const int ms = wait_ms(true, deadline);
    if (ms == 0) return;
    pollfd fds[3];
    nfds_t n = 0;
    for (const Stream& s : streams)
      if (s.fd >= 0) fds[n++] = {s.fd, POLLIN, 0};
    if (!exited) fds[n++] = {child.pidfd(), POLLIN, 0};
    const int ready = ::poll(fds, n, ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    serve_ready(fds, n, child, streams, exited);
  }
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) throw ValueError("run_process: empty argv");
  ProcessResult result;
  Pipe out, err;
  Child child(spawn(spec, out, err));
  close_fd(out.wr);
  close_fd(err.wr);

  Stream streams[2] = {{out.rd, &result.out, &result.out_cut, spec.stream_cap, spec.keep_tail, &result.out_bytes},
                       {err.rd, &result.err, &result.err_cut, spec.stream_cap, spec.keep_tail, &result.err_bytes}};
  const bool limited = spec.timeout_seconds > 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         limited ? spec.timeout_seconds : 0.0));
  bool exited = false;
  for (;;) {
    const bool open = streams[0].fd >= 0 || streams[1].fd >= 0;
    if (!exited && !open && child.pidfd() < 0) exited = child.exited();
    if (exited && !open) break;
    int ms = wait_ms(limited, deadline);
    if (ms == 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    for (const Stream& s : streams)
      if (s.fd >= 0) fds[n++] = {s.fd, POLLIN, 0};
    if (!exited && child.pidfd() >= 0) fds[n++] = {child.pidfd(), POLLIN, 0};
    // Without a pidfd the exit is polled for once the streams are closed.
    if (!exited && child.pidfd() < 0 && !open) ms = (ms < 0 || ms > 10) ? 10 : ms;
    const int ready = ::poll(fds, n, ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "poll");
    }
    serve_ready(fds, n, child, streams, exited);
  }
  if (result.timed_out) {
    child.kill_group();
    if (spec.drain_seconds > 0) drain_killed(streams, child, spec.drain_seconds);
  }
  for (Stream& s : streams) {
    close_fd(s.fd);
    s.finish();
  }
  const int status = child.reap();
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = -WTERMSIG(status);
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

}  // namespace core
