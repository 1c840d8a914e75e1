// Helpers shared by the test executables: fixture paths, scratch folders and
// running outside tools (ffmpeg, ffprobe, sox) whose answers the tests compare.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxtest {

// Root of the source tree (fixtures live below tests/).
std::string SourceDir();
// Root of the build tree (scratch folders and test artefacts live below it).
std::string BuildDir();

// A fresh empty folder below the build tree, removed again by the destructor.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; returns its exit status and fills *out with its
// standard output (standard error is left to the test log).
int RunCommand(const std::string& command, std::string* out = nullptr);

// True when the named program is on PATH. Where QX_REQUIRE_TOOLS is set, a
// missing program also fails the running test.
bool HaveProgram(const std::string& name);

// The folder below which fixtures are made once and kept: $QX_FIXTURE_DIR
// where it is set (the test script gives the ThreadSanitizer pass the plain
// build's, whose tests made the same files already), else the build tree's
// scratch folder.
std::string FixtureDir();

// A fixture file made once by a shell recipe that writes the file named by
// $OUT, in the folder `folder` below FixtureDir(), which the test processes
// share (one makes it while the others wait). Returns its path; the file is
// missing when the recipe failed.
std::string MakeFixture(const std::string& folder, const std::string& name, const std::string& recipe);

// ffprobe's values of entries of the first video ("v..."), the first audio
// ("a...") stream or the container (""), e.g. Probe(file, "v:0",
// "stream=width,height") gives "160\n120", Probe(file, "v:0",
// "stream_side_data=rotation") the display rotation; "" for a stream or an
// entry the file lacks. One ffprobe run per file (with its packets counted:
// nb_read_packets), kept while the file's size and time are unchanged.
std::string Probe(const std::string& file, const std::string& stream, const std::string& entry);

// The beeps of 16-bit mono sound at 48 kHz (little-endian bytes): the
// times, in seconds, where a sample first passes 3000 after more than half a
// second below it.
std::vector<double> BeepTimes(const std::string& pcm);

// One picture of a movie as ffmpeg decodes it: the frame numbered `frame`
// (from 0, in the order shown) or, where `at` is given, the first picture
// ffmpeg shows after seeking the movie to that time ("-ss 1.500"), through
// `filter` where it is given (e.g. "scale=160:120"), written to `out` as PNG
// (rgb24) or, with raw set, as bare pixels of `pixelFormat`.
struct DecodedPicture {
  std::string movie;
  int frame = 0;
  std::string out;
  std::string filter;
  bool raw = false;
  std::string pixelFormat = "rgb24";
  std::string at;
};
// The picture numbered `frame`, and the first after seeking to `at`.
DecodedPicture PictureNumbered(const std::string& movie, int frame, const std::string& out,
                               const std::string& filter = "");
DecodedPicture PictureAt(const std::string& movie, const std::string& at, const std::string& out);
// Decodes all the pictures in one ffmpeg run: ffmpeg's start costs far more
// than decoding a small movie. Each picture opens its movie apart, so each
// is what a run of its own gives. True when ffmpeg succeeded; a picture a
// movie lacks is left unwritten.
bool DecodePictures(const std::vector<DecodedPicture>& pictures);

// True when QX_REQUIRE_TOOLS is set (the test script sets it): a test whose
// outside tool is missing then fails instead of skipping.
bool ToolsRequired();

// Runs fn in a child process whose files may not grow past limitBytes (a
// full disk without a full disk): SIGXFSZ is ignored there, so a write past
// the limit fails with EFBIG. True when the child ran fn and fn returned true.
bool InChildUnderFileSizeLimit(uint64_t limitBytes, const std::function<bool()>& fn);
// The same in this process, for work whose threads a child would not have
// (a fork keeps only the calling thread): the limit and SIGXFSZ's disposition
// are put back after fn. False when the limit could not be set.
bool UnderFileSizeLimit(uint64_t limitBytes, const std::function<void()>& fn);

// Special files a folder may hold beside its regular files, made in folder:
// a named pipe nobody writes to (an open for reading waits for a writer) and
// a socket, named <stem>_pipe<extension> and <stem>_socket<extension>.
// Returns their paths; a test fails when one cannot be made.
std::vector<std::string> MakeSpecialFiles(const std::string& folder, const std::string& stem,
                                          const std::string& extension);

// Runs fn on the calling thread while a watchdog waits for it: when fn has
// not returned after a generous while (240 s: a program started twice under
// the thread sanitizer on a busy machine can take well over a minute), the
// watchdog opens each pipe for writing and closes it again, once a second,
// so that a reader blocked on one goes on (its open returns, its read ends)
// and the test ends instead of hanging. True when fn returned before the
// watchdog had to step in.
bool ReturnsWithoutPipeWriter(const std::vector<std::string>& pipes, const std::function<void()>& fn);

}  // namespace qxtest

// Leaves the test when an outside tool it needs is missing: a skip on a
// developer's machine, a failure in CI (QX_REQUIRE_TOOLS).
#define QX_SKIP_WITHOUT_TOOL(what)                                        \
  do {                                                                    \
    if (qxtest::ToolsRequired()) {                                        \
      FAIL() << what << " missing; QX_REQUIRE_TOOLS asks for every tool"; \
    } else {                                                              \
      GTEST_SKIP() << what << " missing";                                 \
    }                                                                     \
  } while (0)
