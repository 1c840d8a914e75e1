/*
 * Gives the tests outside programs, shared files and process limits. Shell work goes through
 * RunCommand: MakeFixture runs recipes with it, ProbeFile runs ffprobe, and DecodePictures builds
 * one ffmpeg command line. Probe answers from ProbeFile's parsed output, cached in this process
 * under a mutex, while MakeFixture shares its results between processes through the file system
 * and a lock file. Other helpers lower the file size limit around a callback, or free a callback
 * that is stuck opening a pipe.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace qxtest {

std::string SourceDir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  return s ? s : QX_DEFAULT_SOURCE_DIR;
}

std::string BuildDir() {
  const char* s = std::getenv("QX_BUILD_DIR");
  return s ? s : QX_DEFAULT_BUILD_DIR;
}

ScratchDir::ScratchDir(const std::string& tag) {
  std::random_device rd;
  const std::filesystem::path root = std::filesystem::path(BuildDir()) / "scratch";
  for (;;) {
    auto p = root / (tag + "-" + std::to_string(rd()));
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    // False for a name that exists already, so success means this object created the folder; a
    // taken name draws another number.
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
}

std::string FixtureDir() {
  const char* s = std::getenv("QX_FIXTURE_DIR");
  // An empty variable counts as unset here, unlike in SourceDir and BuildDir.
  return s && *s ? s : BuildDir() + "/scratch";
}

std::string MakeFixture(const std::string& folder, const std::string& name, const std::string& recipe) {
  const std::string dir = FixtureDir() + "/" + folder;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = dir + "/" + name;
  // An empty file is what an interrupted older build left: made again.
  const auto made = [&path] {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0 && access(path.c_str(), R_OK) == 0;
  };
  // Needs no lock: the final name receives a finished file by rename, so a reader cannot see one
  // half written.
  if (made()) return path;
  // One lock file per folder, so different fixtures of the same folder are also made one after
  // another.
  const int lock = open((dir + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
  flock(lock, LOCK_EX);
  // Asked again under the lock, since another process may have made the file while this one
  // waited.
  if (!made()) {
    // In the same folder, so the rename stays on one file system and replaces an empty leftover in
    // one step. The name ends in .part, so a recipe's tool cannot tell the format from the
    // extension.
    const std::string temp = path + ".part";
    if (RunCommand("OUT='" + temp + "'; " + recipe + " >/dev/null 2>&1") == 0) std::rename(temp.c_str(), path.c_str());
  }
  flock(lock, LOCK_UN);
  close(lock);
  return path;
}

ScratchDir::~ScratchDir() {
  // The overload with an error code keeps the destructor from throwing; a folder that cannot be
  // removed stays.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Drained even without `out`, or a talkative command would block on a full pipe. Output is
  // appended to what *out already holds.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  int st = pclose(p);
  // A command ended by a signal has no exit status and gives -1, as a failed popen does.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

namespace {

// What one ffprobe run says of a file: the entries of each stream (with the
// packets counted) and of the container, kept while the file is unchanged.
struct ProbeData {
  // Indexed by ffprobe's stream number; a number it skipped leaves an empty map.
  std::vector<std::map<std::string, std::string>> streams;
  std::map<std::string, std::string> format;
};

ProbeData ProbeFile(const std::string& file) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::string, ProbeData>> cache;
  struct stat st;
  // Stays empty when stat fails, so a missing file's answer is kept until the file appears and
  // gets a real stamp.
  std::string stamp;
  if (stat(file.c_str(), &st) == 0)
    stamp =
        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  // Held through the ffprobe run, so threads asking for the same file wait for one run instead of
  // starting their own.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(file);
  if (it != cache.end() && it->second.first == stamp) return it->second.second;
  ProbeData data;
  std::string out;
  RunCommand("ffprobe -v error -count_packets -show_entries stream:format:format_tags -of flat " + ShellQuote(file),
             &out);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so a value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key.rfind("streams.stream.", 0) == 0) {
      // 15 is the length of "streams.stream."; "streams.stream.1.codec_type" gives stream 1 and
      // field "codec_type".
      const size_t dot = key.find('.', 15);
      if (dot == std::string::npos) continue;
      const size_t n = std::strtoul(key.c_str() + 15, nullptr, 10);
      // Keeps an odd index from growing the vector without bound.
      if (n > 64) continue;
      if (data.streams.size() <= n) data.streams.resize(n + 1);
      data.streams[n][key.substr(dot + 1)] = value;
    } else if (key.rfind("format.tags.", 0) == 0) {
      data.format["tags." + key.substr(12)] = value;
    } else if (key.rfind("format.", 0) == 0) {
      data.format[key.substr(7)] = value;
    }
  }
  return (cache[file] = {stamp, data}).second;
}

}  // namespace

std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
  const ProbeData data = ProbeFile(file);
  const std::map<std::string, std::string>* fields = &data.format;
  std::string prefix;
  if (!stream.empty()) {
    // Just the first letter counts: "v:0" and "v:1" both mean the first video stream.
    const std::string type = stream[0] == 'v' ? "video" : "audio";
    fields = nullptr;
    for (const auto& s : data.streams)
      if (s.count("codec_type") && s.at("codec_type") == type) {
        fields = &s;
        break;
      }
    if (!fields) return "";
  } else if (entry.rfind("format_tags=", 0) == 0) {
    prefix = "tags.";
  }
  // Side data are listed as side_data_list.side_data.<n>.<name>.
  const bool sideData = entry.rfind("stream_side_data=", 0) == 0;
  std::string result;
  // Without '=' find gives npos, and npos + 1 wraps to 0, so the whole entry is read as names.
  std::istringstream names(entry.substr(entry.find('=') + 1));
  bool first = true;
  for (std::string name; std::getline(names, name, ',');) {
    // A name not found stays empty but keeps its line, so the answers match the names by position.
    std::string value;
    if (sideData) {
      // Matches by ending, whatever the number: "rotation" finds
      // "side_data_list.side_data.0.rotation". The dot in the comparison rules out longer names
      // with the same ending.
      for (const auto& [key, v] : *fields)
        if (key.rfind("side_data_list.side_data.", 0) == 0 && key.size() > name.size() &&
            key.compare(key.size() - name.size() - 1, std::string::npos, "." + name) == 0) {
          value = v;
          break;
        }
    } else {
      auto it = fields->find(prefix + name);
      if (it != fields->end()) value = it->second;
    }
    if (!first) result += "\n";
    first = false;
    result += value;
  }
  return result;
}

std::vector<double> BeepTimes(const std::string& pcm) {
  std::vector<double> beeps;
  const size_t count = pcm.size() / 2;
  long last = -1;
  for (size_t i = 0; i < count; ++i) {
    // The bytes go through uint8_t so that a negative char does not spread its sign over the high
    // byte; the int16_t cast then restores the sample's own sign.
    const int v = static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | static_cast<uint8_t>(pcm[2 * i + 1]) << 8);
    if (std::abs(v) <= 3000) continue;
    // Measured from the last loud sample, not the beep's start: loud samples 48000 to 52800 and
    // then 96000 give beeps at 1.0 and 2.0 s.
    if (last < 0 || long(i) - last > 24000) beeps.push_back(double(i) / 48000);
    last = long(i);
  }
  return beeps;
}

DecodedPicture PictureNumbered(const std::string& movie, int frame, const std::string& out, const std::string& filter) {
  DecodedPicture p;
  p.movie = movie;
  p.frame = frame;
  p.out = out;
  p.filter = filter;
  return p;
}

DecodedPicture PictureAt(const std::string& movie, const std::string& at, const std::string& out) {
  DecodedPicture p;
  p.movie = movie;
  p.at = at;
  p.out = out;
  return p;
}

bool DecodePictures(const std::vector<DecodedPicture>& pictures) {
  if (pictures.empty()) return true;
  std::string inputs, graph, outputs;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const DecodedPicture& p = pictures[i];
    const std::string n = std::to_string(i);
    // Before its -i, so the seek applies to this input alone.
    if (!p.at.empty()) inputs += " -ss " + ShellQuote(p.at);
    inputs += " -i " + ShellQuote(p.movie);
    if (!graph.empty()) graph += ";";
    graph += "[" + n + ":v:0]";
    // The comma is escaped because a bare one would end the filter: picture 5 of the first movie
    // becomes [0:v:0]select=eq(n\,5)[p0].
    std::string chain = p.at.empty() ? "select=eq(n\\," + std::to_string(p.frame) + ")" : "";
    if (!p.filter.empty()) chain += (chain.empty() ? "" : ",") + p.filter;
    // A chain needs at least one filter; "null" passes the picture through unchanged.
    graph += (chain.empty() ? "null" : chain) + "[p" + n + "]";
    outputs += " -map '[p" + n + "]' -frames:v 1 -pix_fmt " + (p.raw ? p.pixelFormat : std::string("rgb24")) +
               (p.raw ? " -f rawvideo " : " -f image2 -c:v png ") + ShellQuote(p.out);
  }
  return RunCommand("ffmpeg -nostdin -y -loglevel error" + inputs + " -filter_complex " + ShellQuote(graph) +
                    outputs) == 0;
}

bool HaveProgram(const std::string& name) {
  // The name reaches the shell unquoted, so it must be a plain word.
  const bool have = RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
  // A test that leaves out a check when its tool is missing would pass
  // silently; where every tool is required, asking for a missing one fails.
  if (!have && ToolsRequired()) ADD_FAILURE() << name << " is missing; QX_REQUIRE_TOOLS asks for every tool";
  return have;
}

bool ToolsRequired() {
  const char* s = std::getenv("QX_REQUIRE_TOOLS");
  return s && *s && std::string(s) != "0";
}

bool InChildUnderFileSizeLimit(uint64_t limitBytes, const std::function<bool()>& fn) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The signal's default action would kill the child at the limit before fn could see the write
    // fail.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(limitBytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written twice. Just the status goes back: what fn changes in memory is
    // lost to the parent.
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool UnderFileSizeLimit(uint64_t limitBytes, const std::function<void()>& fn) {
  struct rlimit old;
  if (getrlimit(RLIMIT_FSIZE, &old) != 0) return false;
  struct rlimit limit = old;
  // The hard limit stays as it was, so the soft one can be raised again after fn.
  limit.rlim_cur = rlim_t(limitBytes);
  // Ignored before the limit drops and restored after it rises, so no thread meets the limit with
  // the old disposition in force.
  const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    signal(SIGXFSZ, oldSignal);
    return false;
  }
  fn();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  return true;
}

std::vector<std::string> MakeSpecialFiles(const std::string& folder, const std::string& stem,
                                          const std::string& extension) {
  std::vector<std::string> made;
  const std::string pipe = folder + "/" + stem + "_pipe" + extension;
  EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;
  made.push_back(pipe);
  const std::string socketPath = folder + "/" + stem + "_socket" + extension;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path too long for sun_path, with its closing zero, is left out, and the list then holds just
  // the pipe.
  if (socketPath.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << socketPath;
    close(fd);  // the socket file stays
    made.push_back(socketPath);
  }
  return made;
}

bool ReturnsWithoutPipeWriter(const std::vector<std::string>& pipes, const std::function<void()>& fn) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false, stepped = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(240), [&] { return done; })) return;
    stepped = true;
    while (!done) {
      for (const std::string& p : pipes) {
        // With O_NONBLOCK this fails at once when nobody has the pipe open for reading; otherwise
        // it lets the blocked open return, and the close gives the reader its end of file.
        const int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
      }
      // Gives up the mutex while waiting, so the calling thread can set `done`. The round repeats
      // because fn may open further pipes.
      changed.wait_for(lock, std::chrono::seconds(1), [&] { return done; });
    }
  });
  fn();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, or the notification could fall between the watchdog's check and its
    // wait and be lost.
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  // Read without the lock, as the watchdog has been joined.
  return !stepped;
}

}  // namespace qxtest
