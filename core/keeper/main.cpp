// orvane-keeper: the parent of one child that the engine runs
// (core/process.cpp starts it). It is a child subreaper, so whatever the
// child starts and leaves behind (a background job, a double fork, a
// process in a session of its own) becomes the keeper's child when its own
// parent ends. When the engine closes the control pipe (the call ended, or
// the engine itself did), the keeper kills and reaps all of them, then exits:
// no process outlives the call that started it. The child's process group
// is killed first, so a call at its time limit ends as one group kill would
// end it.
//
//   orvane-keeper SESSION PROGRAM ARGV0 ARGV...
//
// SESSION is 1 for a child in a session of its own, 0 for a process group of
// its own. Descriptor 3 is the status pipe, 4 the control pipe; the child gets
// 0-2 and the keeper's environment. Status records (ProcessNote) are written
// to 3: 'P' the child's pid once it runs, 'E' an errno when it could not start,
// 'S' its wait status once it ended.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kStatusFd = 3;
constexpr int kControlFd = 4;

struct ProcessNote {
  char tag;
  char pad[3];
  std::int32_t value;
};

void note(char tag, std::int32_t value) {
  ProcessNote n{};
  n.tag = tag;
  n.value = value;
  while (::write(kStatusFd, &n, sizeof n) < 0 && errno == EINTR) {
  }
}

// The keeper's children: from the kernel's list when it has one, else from
// every process's parent field.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const std::string list = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  const int fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const char* p = text.c_str();
    while (*p) {
      char* end = nullptr;
      const long pid = std::strtol(p, &end, 10);
      if (end == p) break;
      if (pid > 0) out.push_back(static_cast<pid_t>(pid));
      p = end;
    }
    return out;
  }
  // Without the list: any process whose parent is the keeper.
  const pid_t self = ::getpid();
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end) continue;
      const std::string stat = "/proc/" + std::string(entry->d_name) + "/stat";
      const int sfd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
      if (sfd < 0) continue;
      char buf[1024];
      const ssize_t n = ::read(sfd, buf, sizeof buf - 1);
      ::close(sfd);
      if (n <= 0) continue;
      buf[n] = '\0';
      // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
      const char* close = std::strrchr(buf, ')');
      if (!close) continue;
      char state = 0;
      long ppid = 0;
      if (std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  return out;
}

pid_t child = -1;
bool child_noted = false;

void reaped(pid_t pid, int status) {
  if (pid == child && !child_noted) {
    note('S', status);
    child_noted = true;
  }
}

void reap_ready() {
  int status = 0;
  for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) reaped(pid, status);
}

// Kills every child, reaps it, and goes on with the orphans that reach the
// keeper as their parents die, until none is left.
void sweep() {
  for (;;) {
    const std::vector<pid_t> kids = children();
    if (kids.empty()) break;
    for (pid_t pid : kids) ::kill(pid, SIGKILL);
    for (pid_t pid : kids) {
      int status = 0;
      pid_t got;
      while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (got == pid) reaped(pid, status);
    }
  }
  reap_ready();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 127;
  const bool session = argv[1][0] == '1';
  const char* program = argv[2];
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  sigset_t chld, before;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, &before);
  const int signals = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  ::fcntl(kStatusFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kControlFd, F_SETFD, FD_CLOEXEC);

  // The child's exec failure comes back through this pipe; a successful exec
  // closes it.
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) {
    note('E', errno);
    return 127;
  }
  child = ::fork();
  if (child == 0) {
    if (session)
      ::setsid();
    else
      ::setpgid(0, 0);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execve(program, argv + 3, environ);
    const int err = errno;
    while (::write(started[1], &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  if (child < 0) {
    note('E', errno);
    return 127;
  }
  ::close(started[1]);
  int err = 0;
  ssize_t got;
  while ((got = ::read(started[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  if (got == sizeof err) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child_noted = true;
    note('E', err);
    return 127;
  }
  note('P', child);
  // An engine that died closes the status pipe: a record written then must
  // not end the keeper before its sweep.
  ::signal(SIGPIPE, SIG_IGN);

  // The keeper holds none of the caller's pipes, so their ends are the child's alone.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
  }

  for (;;) {
    pollfd fds[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
    const int ready = ::poll(fds, signals >= 0 ? 2 : 1, signals >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    if (signals >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) > 0) {
      }
    }
    reap_ready();
    // Any word from the engine, or its end, ends the call.
    if (fds[0].revents) break;
  }
  // The child's group first, at once; only the keeper reaps the child, so
  // while it is unreaped its pid (the group's id) cannot name another process.
  if (!child_noted) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  }
  sweep();
  return 0;
}
