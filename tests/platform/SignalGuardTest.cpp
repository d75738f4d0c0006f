// The stop requests: the first one sets the run's cancel flag and the program goes on,
// a second one ends it at once after the exit hooks, a repeated hang-up is one request.
// Each case runs in a child process of its own, which the signals may end.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SignalGuard.h"

namespace fenwo {
namespace {

// What a save's cleanup does: remove a file by a name kept where a handler can read it.
char gHookFile[256];
void RemoveHookFile() { unlink(gHookFile); }

struct TOutcome {
  bool exited = false;
  int exitStatus = -1;
  int signal = 0;  // the signal that ended the child, or 0
  bool hookFileLeft = false;
};

// Runs body in a child under a guard with the hook above; body's result is the child's
// exit status when it returns.
template <class F>
TOutcome InChild(F body) {
  std::snprintf(gHookFile, sizeof gHookFile, "/tmp/fenwo-signal-hook-%d-XXXXXX", static_cast<int>(getpid()));
  const int fd = mkstemp(gHookFile);
  if (fd >= 0) close(fd);
  const pid_t pid = fork();
  if (pid == 0) {
    AddSignalExitHook(&RemoveHookFile);
    std::atomic<bool> cancel{false};
    int status = 0;
    {
      TInterruptGuard guard(cancel);
      status = body(cancel);
    }
    _exit(status);
  }
  TOutcome outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exited = WIFEXITED(status);
  outcome.exitStatus = outcome.exited ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  outcome.hookFileLeft = access(gHookFile, F_OK) == 0;
  unlink(gHookFile);
  return outcome;
}

const char* Name(int signal) {
  switch (signal) {
    case SIGINT: return "Interrupt";
    case SIGTERM: return "Terminate";
    case SIGHUP: return "HangUp";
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
  EXPECT_TRUE(o.hookFileLeft) << "the exit hooks are for the way out only";
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstStopRequest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(Name(info.param)); });

struct TPair {
  const char* name;
  int first;
  int second;
  int endedBy;  // 0: the program goes on
};

class SecondStopRequest : public ::testing::TestWithParam<TPair> {};

TEST_P(SecondStopRequest, EndsAtOnceAfterTheExitHooks) {
  const TPair p = GetParam();
  const TOutcome o = InChild([p](std::atomic<bool>&) {
    raise(p.first);
    raise(p.second);
    return 0;
  });
  if (p.endedBy == 0) {
    EXPECT_TRUE(o.exited) << "ended by signal " << o.signal;
    EXPECT_TRUE(o.hookFileLeft);
    return;
  }
  EXPECT_FALSE(o.exited) << "the second request must end the program";
  EXPECT_EQ(o.signal, p.endedBy) << "it ends as the signal would have without the guard";
  EXPECT_FALSE(o.hookFileLeft) << "the exit hook did not run";
}

INSTANTIATE_TEST_SUITE_P(Pairs, SecondStopRequest,
                         ::testing::Values(TPair{"InterruptTwice", SIGINT, SIGINT, SIGINT},
                                           TPair{"TerminateTwice", SIGTERM, SIGTERM, SIGTERM},
                                           TPair{"InterruptThenTerminate", SIGINT, SIGTERM, SIGTERM},
                                           TPair{"HangUpThenInterrupt", SIGHUP, SIGINT, SIGINT},
                                           TPair{"HangUpThenTerminate", SIGHUP, SIGTERM, SIGTERM},
                                           // The terminal and the shell both pass a hang-up on: one request.
                                           TPair{"HangUpTwice", SIGHUP, SIGHUP, 0},
                                           TPair{"InterruptThenHangUp", SIGINT, SIGHUP, 0}),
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
  EXPECT_FALSE(o.hookFileLeft);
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

void HookA() {}
void HookB() {}
void HookC() {}
void HookD() {}
void HookE() {}

TEST(SignalExitHooks, EachOnceAndAsManyAsThereArePlaces) {
  EXPECT_TRUE(AddSignalExitHook(&HookA));
  EXPECT_TRUE(AddSignalExitHook(&HookA)) << "a hook that is there already takes no second place";
  EXPECT_TRUE(AddSignalExitHook(&HookB));
  EXPECT_TRUE(AddSignalExitHook(&HookC));
  EXPECT_TRUE(AddSignalExitHook(&HookD));
  EXPECT_FALSE(AddSignalExitHook(&HookE)) << "four places";
  RemoveSignalExitHook(&HookB);
  EXPECT_TRUE(AddSignalExitHook(&HookE));
  EXPECT_FALSE(AddSignalExitHook(nullptr));
  for (TSignalExitHook h : {&HookA, &HookC, &HookD, &HookE}) RemoveSignalExitHook(h);
  EXPECT_TRUE(AddSignalExitHook(&HookB));
  RemoveSignalExitHook(&HookB);
}

}  // namespace
}  // namespace fenwo
