// A pipe read as an input of positional reads: its start again and again, the rest forward as
// asked for, and a read back past what is held refused in words that say what to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "Support.h"
#include "errors.h"
#include "streaminput.h"

namespace tolvek::test {
namespace {

constexpr std::size_t kHead = 1000;
constexpr std::size_t kWindow = 300;

Bytes numbered(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

Bytes readBytes(StreamInput& in, std::uint64_t offset, std::size_t len) {
  Bytes b(len);
  b.resize(in.readAt(offset, b.data(), len));
  return b;
}

Bytes slice(const Bytes& b, std::size_t offset, std::size_t len) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), offset + len)));
}

// A head and a window small enough for a test to read past both, over a pipe that holds all
// its data before the first read, so that every read from it gets what it asks for.
class PipeInput : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd_ = fds[0];
    ASSERT_GE(fcntl(fds[1], F_GETPIPE_SZ), static_cast<int>(data.size()));
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fds[1]);
    in = std::make_unique<StreamInput>(readEnd_, "standard input", kHead, kWindow);
  }
  void TearDown() override { close(readEnd_); }

  const Bytes data = numbered(60000);
  int readEnd_ = -1;
  std::unique_ptr<StreamInput> in;
};

TEST_F(PipeInput, TheHeadReadsAgainAndTheRestForward) {
  struct Read {
    std::uint64_t offset;
    std::size_t len;
  };
  // Up to where the window is full; the head again; on, where the window lets its earlier half
  // go; back into the half it keeps; forward over bytes nobody asked for; the head once more;
  // and past the end, which is then known.
  const Read reads[] = {{0, 1300}, {10, 200}, {1310, 10}, {1200, 10}, {5000, 100}, {0, 1000}, {59990, 100}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.offset);
    EXPECT_EQ(in->size(), StreamInput::kUnknownSize);
    EXPECT_EQ(readBytes(*in, r.offset, r.len), slice(data, r.offset, r.len));
  }
  EXPECT_TRUE(in->ended());
  EXPECT_EQ(in->size(), data.size());
  EXPECT_EQ(readBytes(*in, data.size(), 10), Bytes());
}

TEST_F(PipeInput, AReadBackPastTheWindowIsRefused) {
  readBytes(*in, 0, 5000);
  for (const std::uint64_t offset : {std::uint64_t{kHead}, std::uint64_t{4000}}) {
    try {
      readBytes(*in, offset, 10);
      ADD_FAILURE() << offset << " was read";
    } catch (const IoError& e) {
      EXPECT_STREQ(e.what(),
                   "standard input is a pipe, read once from start to end, and this input would have to be read "
                   "again from an earlier place; save it to a file first");
    }
  }
  EXPECT_EQ(readBytes(*in, 990, 10), slice(data, 990, 10));
}

// While the probe reads, all it reads is kept, however far past the head, for the readers to
// read again; once it is done, the head grows no further.
TEST_F(PipeInput, WhatTheProbeReadsIsKept) {
  StreamInput probed(readEnd_, "standard input", kHead, kWindow, 5000);
  probed.beginProbe();
  EXPECT_EQ(readBytes(probed, 0, 4500), slice(data, 0, 4500));
  probed.endProbe();
  EXPECT_EQ(readBytes(probed, 20000, 100), slice(data, 20000, 100));
  EXPECT_EQ(readBytes(probed, 3000, 1000), slice(data, 3000, 1000));
  EXPECT_THROW(readBytes(probed, 10000, 10), IoError);
}

TEST(StreamInput, AnEmptyPipeHasSizeZeroOnceRead) {
  PipeFeed feed{Bytes()};
  StreamInput in(feed.readEnd(), "standard input");
  EXPECT_EQ(in.size(), StreamInput::kUnknownSize);
  EXPECT_EQ(readBytes(in, 0, 16), Bytes());
  EXPECT_EQ(in.size(), 0u);
}

// Standard input may come non-blocking: a read that finds the pipe empty waits for more.
TEST(StreamInput, ANonBlockingPipeIsWaitedFor) {
  const Bytes data = numbered(3u << 20);
  PipeFeed feed{data};
  fcntl(feed.readEnd(), F_SETFL, fcntl(feed.readEnd(), F_GETFL) | O_NONBLOCK);
  StreamInput in(feed.readEnd(), "standard input", kHead, kWindow);
  Bytes got;
  for (std::uint64_t at = 0;; at += 4096) {
    const Bytes part = readBytes(in, at, 4096);
    if (part.empty()) break;
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, data);
}

TEST(StreamInput, AReadErrorIsNamed) {
  const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  StreamInput in(fd, "'/'");
  std::uint8_t byte = 0;
  try {
    in.readAt(0, &byte, 1);
    ADD_FAILURE() << "a folder was read";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "cannot read '/': Is a directory");
  }
  close(fd);
}

}  // namespace
}  // namespace tolvek::test
