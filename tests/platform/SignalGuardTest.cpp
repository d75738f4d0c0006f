// The stop requests: the first one sets the run's cancel flag and the program goes on,
// a second one ends it at once after the exit work (the port's settings put back, the
// stop note written), a repeated hang-up is one request. Each case runs in a child
// process of its own, which the signals may end.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "platform/SignalGuard.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TerminalState.h"

namespace fenwo {
namespace {

constexpr const char* kNote = "fenwo-loader: stopped at programming address 64: the flash is incomplete\n";

struct TOutcome {
  bool exited = false;
  int exitStatus = -1;
  int signal = 0;            // the signal that ended the child, or 0
  bool portPutBack = false;  // the terminal holds the settings it was found with
  std::string err;           // what the child wrote on standard error
};

// Runs body in a child under a guard, with a serial port open on a pseudo-terminal (its
// settings changed as a run changes them) and a stop note set; body's result is the
// child's exit status when it returns (the port is closed first, as a run's end does).
template <class F>
TOutcome InChild(F body) {
  TPseudoTerminal pty;
  const TTerminalState before = ReadTerminalState(pty.Slave());
  int err[2];
  if (pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    TSerialPort port;
    if (!port.Open(pty.SlavePath()) || !port.SetCommState(9600, 8)) _exit(5);
    SetStopNote(kNote);
    std::atomic<bool> cancel{false};
    int status = 0;
    {
      TInterruptGuard guard(cancel);
      status = body(cancel);
    }
    port.CloseHandle();
    _exit(status);
  }
  close(err[1]);
  TOutcome outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, static_cast<size_t>(n));
  close(err[0]);
  outcome.exited = WIFEXITED(status);
  outcome.exitStatus = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.portPutBack = ReadTerminalState(pty.Slave()) == before;
  return outcome;
}

const char* Name(int signal) {
  switch (signal) {
    case SIGINT: return "Interrupt";
    case SIGTERM: return "Terminate";
    case SIGHUP: return "HangUp";
    case SIGQUIT: return "Quit";
  }
  return "Other";
}

class FirstStopRequest : public ::testing::TestWithParam<int> {};

TEST_P(FirstStopRequest, SetsTheFlagAndTheProgramGoesOn) {
  const int signal = GetParam();
  const TOutcome o = InChild([signal](std::atomic<bool>& cancel) {
    raise(signal);
    return cancel.load() ? 0 : 3;
  });
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.exitStatus, 0) << "the flag was not set";
  EXPECT_EQ(o.err, "") << "the stop note is for the way out only";
  EXPECT_TRUE(o.portPutBack);
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstStopRequest, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(Name(info.param)); });

struct TPair {
  const char* name;
  int first;
  int second;
  int endedBy;  // 0: the program goes on
};

class SecondStopRequest : public ::testing::TestWithParam<TPair> {};

TEST_P(SecondStopRequest, EndsAtOnceAfterTheExitWork) {
  const TPair p = GetParam();
  const TOutcome o = InChild([p](std::atomic<bool>&) {
    raise(p.first);
    raise(p.second);
    return 0;
  });
  EXPECT_TRUE(o.portPutBack) << "the port's settings were left changed";
  if (p.endedBy == 0) {
    EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
    EXPECT_EQ(o.err, "");
    return;
  }
  EXPECT_FALSE(o.exited) << "the second request must end the program";
  EXPECT_EQ(o.signal, p.endedBy) << "it ends as the signal would have without the guard";
  EXPECT_EQ(o.err, kNote) << "the stop note was not written";
}

INSTANTIATE_TEST_SUITE_P(Pairs, SecondStopRequest,
                         ::testing::Values(TPair{"InterruptTwice", SIGINT, SIGINT, SIGINT},
                                           TPair{"TerminateTwice", SIGTERM, SIGTERM, SIGTERM},
                                           TPair{"InterruptThenTerminate", SIGINT, SIGTERM, SIGTERM},
                                           TPair{"HangUpThenInterrupt", SIGHUP, SIGINT, SIGINT},
                                           TPair{"HangUpThenTerminate", SIGHUP, SIGTERM, SIGTERM},
                                           // The terminal and the shell both pass a hang-up on: one request.
                                           TPair{"HangUpTwice", SIGHUP, SIGHUP, 0},
                                           TPair{"InterruptThenHangUp", SIGINT, SIGHUP, 0},
                                           // Ctrl-\ is a stop request like any other.
                                           TPair{"QuitTwice", SIGQUIT, SIGQUIT, SIGQUIT},
                                           TPair{"HangUpThenQuit", SIGHUP, SIGQUIT, SIGQUIT},
                                           TPair{"QuitThenHangUp", SIGQUIT, SIGHUP, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flag set already (Cancel, or a bound on the wait that ran out) makes the first
// request the second.
TEST(StopRequest, WhileTheFlagIsSetEndsAtOnce) {
  const TOutcome o = InChild([](std::atomic<bool>& cancel) {
    cancel = true;
    raise(SIGTERM);
    return 0;
  });
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_TRUE(o.portPutBack);
}

std::atomic<int> gOwnHandlerCalls{0};
extern "C" void OwnHandler(int) { ++gOwnHandlerCalls; }

TEST(StopRequest, GuardsEndPutTheHandlingBack) {
  const TOutcome o = InChild([](std::atomic<bool>&) {
    struct sigaction own {};
    own.sa_handler = &OwnHandler;
    sigemptyset(&own.sa_mask);
    sigaction(SIGTERM, &own, nullptr);
    {
      std::atomic<bool> inner{false};
      TInterruptGuard guard(inner);
      raise(SIGTERM);
      if (!inner.load() || gOwnHandlerCalls.load() != 0) return 3;
    }
    raise(SIGTERM);
    return gOwnHandlerCalls.load() == 1 ? 0 : 4;
  });
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.exitStatus, 0);
}

// The note as it stands when the program ends: the last one set, whole; cut at its room;
// none once cleared.
TEST(StopNote, TheLastSetIsWrittenWholeOrNoneOnceCleared) {
  const std::string longNote(kStopNoteRoom + 100, 'x');
  struct TCase {
    std::vector<std::string> set;
    std::string written;
  };
  const TCase cases[] = {
      {{"first\n", "second\n"}, "second\n"}, {{"a note\n", ""}, ""}, {{longNote}, longNote.substr(0, kStopNoteRoom)}};
  for (const TCase& c : cases) {
    const TOutcome o = InChild([&c](std::atomic<bool>&) {
      for (const std::string& text : c.set) SetStopNote(text);
      raise(SIGTERM);
      raise(SIGTERM);
      return 0;
    });
    EXPECT_EQ(o.signal, SIGTERM);
    EXPECT_EQ(o.err, c.written);
  }
}

// A reader that stopped reading (a pipe that is full) gets no note, and the program
// still ends.
TEST(StopNote, AFullPipeDoesNotHoldTheEndUp) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  fcntl(err[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'y');
  while (write(err[1], block.data(), block.size()) > 0) {}
  fcntl(err[1], F_SETFL, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    SetStopNote(kNote);
    std::atomic<bool> cancel{false};
    TInterruptGuard guard(cancel);
    raise(SIGINT);
    raise(SIGINT);
    _exit(0);
  }
  close(err[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(err[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
}

}  // namespace
}  // namespace fenwo
