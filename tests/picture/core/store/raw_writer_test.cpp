// Raw pixel files written directly and through the writer thread: reads
// served from the queue, deletes that cancel queued writes, the queue's
// bound, the drain at the end, and write faults that keep the pixels.
#include "picture/core/store/raw_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "tests/support/test_support.h"

namespace qx::picture {
namespace {

std::vector<uint32_t> Pattern(int32_t w, int32_t h, uint32_t seed) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint32_t>(i * 2654435761u) ^ seed;
  return p;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<uint32_t> FileWords(const std::string& path) {
  std::string bytes;
  qx::ReadFileHead(path, 1 << 26, &bytes);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::vector<uint32_t> ReadBack(RawFileStore& store, const std::string& path, size_t words, int32_t* result) {
  std::vector<uint32_t> out(words, 0xDEADBEEF);
  *result = store.ReadRawFile(path, out.data(), words * 4);
  return out;
}

TEST(RawFileStore, WritesReadsAndDeletesDirectlyAndThroughTheWriter) {
  for (const bool lazy : {false, true}) {
    SCOPED_TRACE(lazy ? "through the writer" : "direct");
    qxtest::ScratchDir dir("raw_store");
    RawFileStore store(lazy);
    EXPECT_EQ(store.Lazy(), lazy);
    const std::vector<uint32_t> a = Pattern(37, 23, 1);
    const std::string path = dir.File("Tmp0.tmp");
    ASSERT_EQ(store.WriteRawFile(path, a.data(), 37, 23), 1);
    int32_t ok = 0;
    EXPECT_EQ(ReadBack(store, path, a.size(), &ok), a);
    EXPECT_EQ(ok, 1);
    store.WaitIdle();
    EXPECT_EQ(FileWords(path), a) << "headerless: exactly w x h x 4 bytes";

    // A read asking for more than the file holds fails.
    std::vector<uint32_t> big(a.size() + 1, 7);
    EXPECT_EQ(store.ReadRawFile(path, big.data(), big.size() * 4), 0);

    EXPECT_EQ(store.DeleteRawFile(path), 1);
    store.WaitIdle();
    EXPECT_FALSE(Exists(path));
    ReadBack(store, path, a.size(), &ok);
    EXPECT_EQ(ok, 0);
  }
}

TEST(RawFileStore, HeldWriterServesReadsCancelsDeletedWritesAndBoundsTheQueue) {
  qxtest::ScratchDir dir("raw_store_held");
  RawFileStore store(true);
  ASSERT_TRUE(store.Lazy());
  store.HoldWriter(true);
  const std::vector<uint32_t> a = Pattern(16, 8, 10), b = Pattern(16, 8, 20), c = Pattern(16, 8, 30);

  // A read before the file exists comes from the queue; of two queued
  // writes of one path the newer one answers.
  const std::string spill = dir.File("Tmp1.tmp");
  ASSERT_EQ(store.WriteRawFile(spill, a.data(), 16, 8), 1);
  ASSERT_EQ(store.WriteRawFile(spill, b.data(), 16, 8), 1);
  EXPECT_FALSE(Exists(spill));
  int32_t ok = 0;
  EXPECT_EQ(ReadBack(store, spill, b.size(), &ok), b);
  EXPECT_EQ(ok, 1);

  // A delete of a queued write leaves no file once the queue has run.
  const std::string gone = dir.File("Bin5.bin");
  ASSERT_EQ(store.WriteRawFile(gone, c.data(), 16, 8), 1);
  EXPECT_EQ(store.QueuedJobs(), 3);
  EXPECT_EQ(store.DeleteRawFile(gone), 1);
  ReadBack(store, gone, c.size(), &ok);
  EXPECT_EQ(ok, 0) << "a cancelled write is not served";

  // The fourth job waits while three are queued.
  std::atomic<bool> fourthDone{false};
  const std::string fourth = dir.File("Bin6.bin");
  std::thread producer([&] {
    store.WriteRawFile(fourth, c.data(), 16, 8);
    fourthDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fourthDone.load());
  EXPECT_EQ(store.QueuedJobs(), 3);
  store.HoldWriter(false);
  producer.join();
  EXPECT_TRUE(fourthDone.load());
  store.WaitIdle();
  EXPECT_EQ(FileWords(spill), b);
  EXPECT_FALSE(Exists(gone));
  EXPECT_EQ(FileWords(fourth), c);
}

TEST(RawFileStore, TheEndFinishesEveryQueuedJob) {
  qxtest::ScratchDir dir("raw_store_end");
  const std::vector<uint32_t> a = Pattern(64, 64, 3);
  {
    RawFileStore store(true);
    store.HoldWriter(true);
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(store.WriteRawFile(dir.File("Bin" + std::to_string(i) + ".bin"), a.data(), 64, 64), 1);
    EXPECT_EQ(store.QueuedJobs(), 3);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FileWords(dir.File("Bin" + std::to_string(i) + ".bin")), a) << i;
}

bool IsDevice(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A write that fails loses nothing: directly it reports 0 and leaves no
// file; through the writer the pixels stay readable, the failure is handed
// over once, and a delete lets them go. The targets: a folder that is not
// there, /dev/full where the system has it (every write fails with ENOSPC),
// and a file system that takes no more (a file size limit).
TEST(RawFileStore, WriteFaultsKeepThePixelsAndAreReported) {
  const std::vector<uint32_t> a = Pattern(40, 30, 9);
  qxtest::ScratchDir dir("raw_store_fault");
  std::vector<std::string> targets = {dir.File("missing/Tmp2.tmp")};
  if (IsDevice("/dev/full")) targets.push_back("/dev/full");
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    {
      RawFileStore direct(false);
      EXPECT_EQ(direct.WriteRawFile(target, a.data(), 40, 30), 0);
    }
    RawFileStore store(true);
    std::atomic<int> reports{0};
    store.SetFailureCallback([&](const std::string& path) {
      EXPECT_EQ(path, target);
      ++reports;
    });
    ASSERT_EQ(store.WriteRawFile(target, a.data(), 40, 30), 1);
    store.WaitIdle();
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(store.FailedPaths(), std::vector<std::string>{target});
    int32_t ok = 0;
    EXPECT_EQ(ReadBack(store, target, a.size(), &ok), a);
    EXPECT_EQ(ok, 1);
    if (target != "/dev/full") {
      store.DeleteRawFile(target);
      store.WaitIdle();
      EXPECT_TRUE(store.FailedPaths().empty());
    }
  }
  const std::string path = dir.File("Tmp3.tmp");
  EXPECT_TRUE(qxtest::InChildUnderFileSizeLimit(1000, [&] {
    bool good = true;
    {
      RawFileStore direct(false);
      good = good && direct.WriteRawFile(path, a.data(), 40, 30) == 0 && !Exists(path);
    }
    RawFileStore store(true);
    int reports = 0;
    store.SetFailureCallback([&](const std::string&) { ++reports; });
    good = good && store.WriteRawFile(path, a.data(), 40, 30) == 1;
    store.WaitIdle();
    std::vector<uint32_t> back(a.size());
    good = good && reports == 1 && store.ReadRawFile(path, back.data(), back.size() * 4) == 1 && back == a;
    good = good && !Exists(path);
    return good;
  }));
}

}  // namespace
}  // namespace qx::picture
