// A local TCP server that hands a file to every connection at a pace the
// test chooses: the bytes before `slowFrom` at once, the next `slowBytes` in
// small pieces spread over `slowSeconds`, then the rest at once, or, with
// `hold`, nothing more while the connection stays open (a reader that
// stalls). Readers open it as "tcp://127.0.0.1:<Port()>".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

// A movie for slow delivery (made with ffmpeg on first use): 60 pictures at
// 10 per second, 320x240 H.264 in Matroska, where picture 40 is a large key
// frame of noise at file offset bigAt, bigBytes long. Delivered slowly, it
// keeps a reader busy receiving for seconds while no picture comes out.
struct SlowMovie {
  std::string file;
  int64_t bigAt = 0, bigBytes = 0;
};
SlowMovie MakeSlowMovie();

class SlowServer {
 public:
  SlowServer(const std::string& file, int64_t slowFrom, int64_t slowBytes, double slowSeconds, bool hold = false);
  ~SlowServer();
  SlowServer(const SlowServer&) = delete;
  SlowServer& operator=(const SlowServer&) = delete;

  // 0 when the server could not start (or the file not be read).
  int Port() const { return port_; }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept();
  void Serve(int socket);

  std::vector<uint8_t> data_;
  int64_t slowFrom_, slowBytes_;
  double slowSeconds_;
  bool hold_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> servers_;  // touched by the acceptor only until it is joined
};

}  // namespace qxtest
