// The table of temporaries: a file replaced whole is listed from the making
// of its temporary to its rename or removal, and a signal that ends the
// process removes what is listed, whichever step its threads are in.
#include "platform/temporaries.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

bool Listed(const std::string& path) {
  const std::vector<std::string> all = qx::ListedTemporaries();
  return std::find(all.begin(), all.end(), path) != all.end();
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A replacement's temporary is listed while it exists: after Open, no more
// after Commit or Abort (or a failed Open); one without a name is never seen
// in the folder; a folder made for temporaries is listed with the files
// named inside it, and each goes with its removal.
TEST(Temporaries, ListedFromMakingToRenameOrRemoval) {
  qxtest::ScratchDir dir("temporaries-listed");
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    qx::FileReplacer out;
    ASSERT_TRUE(out.Open(dir.File("a.txt")));
    const std::string temp = out.TempPath();
    EXPECT_TRUE(Listed(temp));
    if (commit)
      EXPECT_TRUE(out.Commit());
    else
      out.Abort();
    EXPECT_FALSE(Listed(temp));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.txt"});  // committed the first time
  }
  // Without a name: nothing in the folder but the target until Commit,
  // nothing at all after Abort, and nothing to list.
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    qx::FileReplacer out;
    ASSERT_TRUE(out.Open(dir.File("b.txt"), /*unnamed=*/true));
    EXPECT_EQ(out.TempPath(), "");
    ASSERT_EQ(std::fputs("whole", out.File()), 1);
    const std::vector<std::string> before = Names(dir.path());
    EXPECT_EQ(before.size(), commit ? 1u : 2u);  // a.txt, and b.txt the second time
    EXPECT_TRUE(qx::ListedTemporaries().empty());
    if (commit)
      EXPECT_TRUE(out.Commit());
    else
      out.Abort();
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));  // committed the first time
  }
  std::string whole;
  ASSERT_TRUE(qx::ReadFileHead(dir.File("b.txt"), 64, &whole));
  EXPECT_EQ(whole, "whole");
  qx::FileReplacer missing;
  EXPECT_FALSE(missing.Open(dir.File("none/a.txt")));
  EXPECT_FALSE(missing.Open(dir.File("none/a.txt"), /*unnamed=*/true));
  EXPECT_TRUE(qx::ListedTemporaries().empty());

  std::vector<int> slots;
  const std::string folder = qx::MakeListedTempFolder(dir.File("t-XXXXXX"), {"x.bin"}, &slots);
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_TRUE(Listed(folder));
  EXPECT_TRUE(Listed(folder + "/x.bin"));
  qx::RemoveListedTemp(slots[1], folder + "/x.bin");
  qx::RemoveListedTemp(slots[0], folder, true);
  EXPECT_TRUE(qx::ListedTemporaries().empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Four threads replacing files without end, each making, committing and
// removing temporaries as fast as it can, ended by every signal that ends a
// process: each time the process ends by that signal, and the folder holds
// the replaced files and no temporary, whatever step the signal found a
// thread in.
TEST(Temporaries, NoSignalLeavesOneBehind) {
  qxtest::ScratchDir dir("temporaries-signals");
  const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGALRM, SIGXFSZ};
  for (int round = 0; round < 24; ++round) {
    const int signal = signals[round % 8];
    SCOPED_TRACE(std::string(strsignal(signal)) + ", round " + std::to_string(round));
    const std::string folder = dir.File(std::to_string(round));
    std::filesystem::create_directory(folder);
    qxtest::ChildProcess helper({QX_TEMPORARIES_HELPER, folder, "4"});
    ASSERT_GT(helper.Pid(), 0);
    ASSERT_EQ(helper.ReadLine(), "ready");
    ASSERT_TRUE(helper.Signal(signal));
    const int status = helper.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    for (const std::string& name : Names(folder)) EXPECT_EQ(name.find('.'), std::string::npos) << name;
  }
}
