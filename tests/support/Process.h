#pragma once
// Child processes for tests (the programs of this tree, the AVR tool chain, other tools),
// with standard output and error collected while they run and every wait bounded: a
// program that does not end in time is killed, and the test goes on to report it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fenwo {

// In a child after fork: runs argv[0] (looked up in PATH unless it holds a slash) in this
// process's place, or ends the child with 127.
[[noreturn]] inline void ExecOrExit(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

class TProcess {
 public:
  // Starts argv[0] (looked up in PATH unless it holds a slash) with standard input on
  // /dev/null. errOnTerminal: standard error goes to a terminal instead of a pipe, so the
  // program shows what it shows a user (a progress bar).
  explicit TProcess(const std::vector<std::string>& argv, bool errOnTerminal = false) {
    if (argv.empty()) throw std::invalid_argument("no program to run");
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (errOnTerminal) {
      if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty");
      }
      fcntl(err[0], F_SETFD, FD_CLOEXEC);
      fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      ExecOrExit(argv);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~TProcess() {
    if (status_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    close(err_);
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Collects output until text has appeared on standard output, or ms have passed.
  bool WaitForOutput(const std::string& text, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (out.find(text) == std::string::npos) {
      if (!Collect(deadline)) return out.find(text) != std::string::npos;
    }
    return true;
  }
  // Collects output until text has appeared on standard error, or ms have passed.
  bool WaitForError(const std::string& text, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (err.find(text) == std::string::npos) {
      if (!Collect(deadline)) return err.find(text) != std::string::npos;
    }
    return true;
  }
  // Collects output until standard output holds n complete lines, or ms have passed.
  bool WaitForLines(size_t n, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    const auto lines = [&] { return static_cast<size_t>(std::count(out.begin(), out.end(), '\n')); };
    while (lines() < n) {
      if (!Collect(deadline)) return lines() >= n;
    }
    return true;
  }
  // The first line of standard output, once it is complete (empty after ms).
  std::string FirstLine(int ms) {
    if (!WaitForOutput("\n", ms)) return std::string();
    return out.substr(0, out.find('\n'));
  }

  // The exit status (128 + the signal for a program a signal ended) once the process has
  // ended within ms; otherwise it is killed and the result is -1.
  int Wait(int ms) {
    if (status_ != kRunning) return status_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Collect(deadline)) {}
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
        return -1;
      }
      usleep(10000);
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  void Signal(int signal) { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }

  // The reader of standard output goes away, as "| head" does.
  void CloseOutput() {
    close(out_);
    out_ = -1;
    outDone_ = true;
  }

  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string out;
  std::string err;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRunning = -2;

  // Reads what is there, waiting until the deadline for more; false once both streams
  // have ended or the deadline has passed.
  bool Collect(Clock::time_point deadline) {
    if (outDone_ && errDone_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{outDone_ ? -1 : out_, POLLIN, 0}, {errDone_ ? -1 : err_, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(left));
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t n = read(k == 0 ? out_ : err_, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        (k == 0 ? outDone_ : errDone_) = true;  // a terminal ends with EIO
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool outDone_ = false;
  bool errDone_ = false;
  int status_ = kRunning;
};

// Runs a command to its end (at most ms); its exit status as TProcess::Wait gives it,
// its output in out and err.
inline int RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr,
                      int ms = 60000) {
  TProcess p(argv);
  const int status = p.Wait(ms);
  if (out != nullptr) *out = p.out;
  if (err != nullptr) *err = p.err;
  return status;
}

// Whether a program of that name is on PATH.
inline bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace fenwo
