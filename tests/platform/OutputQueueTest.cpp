// The output queue: lines in order behind a reader that stops reading, a bound beyond
// which lines are dropped and counted (the closing line kept whatever the room), and a
// drain that waits while lines go out and gives up once none does.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/OutputQueue.h"

namespace fenwo {
namespace {

// A pipe whose reader has stopped: full from the start.
struct TFullPipe {
  TFullPipe() {
    if (pipe(fds) != 0) return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '#');
    while (write(fds[1], block.data(), block.size()) > 0) filled += block.size();
    fcntl(fds[1], F_SETFL, 0);
  }
  ~TFullPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  // Reads what the pipe holds past the filling, until text ends with end.
  std::string ReadPast(const std::string& end) {
    std::string all;
    char buffer[4096];
    while (all.size() < filled + end.size() || all.compare(all.size() - end.size(), end.size(), end) != 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
    }
    return all.substr(filled);
  }
  int fds[2] = {-1, -1};
  size_t filled = 0;
};

TEST(OutputQueue, AStalledReaderCostsLinesNotTime) {
  TFullPipe pipe;
  TOutputQueue queue(pipe.fds[1]);
  const std::string line(1000, 'a');
  size_t taken = 0;
  size_t refused = 0;
  // Each Put returns at once; past the room they are dropped.
  for (int i = 0; i < 200; ++i) (queue.Put(line + "\n") ? taken : refused)++;
  EXPECT_GT(refused, 0u);
  EXPECT_LE(taken * 1001, TOutputQueue::kRoomBytes + 1001);
  EXPECT_EQ(queue.Dropped(), refused);
  EXPECT_TRUE(queue.Put("end\n", true)) << "the closing line is kept whatever the room";
  EXPECT_FALSE(queue.Drain(std::chrono::milliseconds(50))) << "nothing can go out while the reader stops";
  // The reader comes back: what was taken arrives whole and in order, the end last.
  const std::string got = pipe.ReadPast("end\n");
  EXPECT_EQ(got.size(), taken * 1001 + 4);
  EXPECT_EQ(got.substr(got.size() - 4), "end\n");
  EXPECT_TRUE(queue.Drain(std::chrono::milliseconds(5000)));
}

TEST(OutputQueue, AReaderThatWentAwayCountsAsDropped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  signal(SIGPIPE, SIG_IGN);
  TOutputQueue queue(fds[1]);
  EXPECT_TRUE(queue.Put("one\n"));
  EXPECT_TRUE(queue.Put("two\n"));
  EXPECT_TRUE(queue.Drain(std::chrono::milliseconds(5000)));
  EXPECT_EQ(queue.Dropped(), 2u);
  close(fds[1]);
}

}  // namespace
}  // namespace fenwo
