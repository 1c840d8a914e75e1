// An export that runs out of room (a full disk, here a file size limit on
// the process) says "書き込みに失敗しました" and leaves no file under the
// name the user chose: a movie cut short in the middle of its writing has
// no index and no reader opens it. A split export that cannot start leaves
// no empty file there either.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "cutter/export/reverse_export.h"
#include "tests/cutter/export/sync_support.h"

namespace qx::cutter::exporttest {
namespace {

// The process's files limited to `bytes` while it lives; writes past the
// limit fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit r = old_;
    r.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
  bool ok_ = false;
};

class FullDiskExport : public ExportFixture {};

TEST_F(FullDiskExport, AFailedWriteLeavesNoFileUnderTheChosenName) {
  const std::string mp4 = BeepFixture(), qxv = BeepQxvFixture();
  ASSERT_FALSE(mp4.empty());
  ASSERT_FALSE(qxv.empty());
  settings.config2.qxvSplitOn = 1;
  settings.config2.qxvSplitCount = 2;
  const struct {
    const char* name;
    int type;
    bool reverse;
    rlim_t room;
  } cases[] = {
      {"out.mp4", kExportMp4, false, 64 << 10},         {"out.wmv", kExportWmv, false, 64 << 10},
      {"split.qxv", kExportQxv, false, 512 << 10},       // room for the parts' headers: their pictures fail
      {"split-start.qxv", kExportQxv, false, 16 << 10},  // no room for a part's headers: it cannot start
      {"backwards.mp4", kExportMp4, true, 64 << 10},
  };
  for (const auto& k : cases) {
    host.messages.clear();
    const std::string out = scratch.File(k.name);
    {
      FileSizeLimit limit(k.room);
      ASSERT_TRUE(limit.ok());
      const int started = k.reverse ? StartReverseExport(job, Inputs({BeepItem(qxv, kKindQxv)}), out, k.type, 0.0, 8.0)
                                    : StartEncodeCut(job, Inputs({BeepItem(mp4)}), out, k.type, 0.0, 8.0);
      ASSERT_EQ(started, 1) << k.name;
      WaitExportThreads(job);
    }
    EXPECT_EQ(job.busy.load(), 0) << k.name;
    std::lock_guard<std::mutex> lock(host.m);
    ASSERT_EQ(host.messages.size(), 1u) << k.name;
    if (std::string(k.name) == "split-start.qxv")
      EXPECT_EQ(host.messages[0], kCannotStartText) << k.name;
    else
      EXPECT_EQ(host.messages[0], "書き込みに失敗しました") << k.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << k.name << ": " << std::filesystem::file_size(out) << " bytes left";
    EXPECT_EQ(TempFiles(), 0) << k.name;
  }
}

}  // namespace
}  // namespace qx::cutter::exporttest
