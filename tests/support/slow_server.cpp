/*
 * Makes a test movie with one oversized packet and sends a file over loopback TCP with a chosen
 * byte range slowed down. The constructor loads the file and starts an accepting thread, which
 * gives each connection a thread of its own. Each of those sends the file from its first byte,
 * without reading a request, and watches stop_ so that the destructor can join it.
 */
#include "tests/support/slow_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/test_support.h"

namespace qxtest {

namespace {

constexpr double kPieceSeconds = 0.05;

bool SendAll(int socket, const uint8_t* data, int64_t bytes) {
  while (bytes > 0) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = send(socket, data, static_cast<size_t>(bytes), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    bytes -= n;
  }
  return true;
}

}  // namespace

SlowMovie MakeSlowMovie() {
  SlowMovie m;
  m.file = MakeFixture("slow-movie-1", "slow.mkv",
                       "ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=gray:s=320x240:r=10:d=6 -vf "
                       "\"geq=lum='if(eq(N,40),random(1)*255,128)':cb=128:cr=128\" "
                       "-c:v libx264 -qp 8 -g 1000 -bf 0 -f matroska \"$OUT\"");
  std::string out;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 '" + m.file + "'", &out);
  std::istringstream in(out);
  int n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (n != 40) continue;
    m.bigBytes = std::atoll(line.c_str());  // ffprobe writes size, then pos
    m.bigAt = std::atoll(line.substr(line.find(',') + 1).c_str());
  }
  return m;
}

SlowServer::SlowServer(const std::string& file, int64_t slowFrom, int64_t slowBytes, double slowSeconds, bool hold)
    : slowFrom_(slowFrom), slowBytes_(slowBytes), slowSeconds_(slowSeconds), hold_(hold) {
  std::ifstream in(file, std::ios::binary);
  data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (data_.empty()) return;
  // Keeps the range inside the file: with 1000 bytes, a start of 900 and a length of 300 become
  // 900 and 100.
  slowFrom_ = std::clamp<int64_t>(slowFrom_, 0, static_cast<int64_t>(data_.size()));
  slowBytes_ = std::clamp<int64_t>(slowBytes_, 0, static_cast<int64_t>(data_.size()) - slowFrom_);
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left 0 for the system to pick a free one, and getsockname reads it back.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

SlowServer::~SlowServer() {
  stop_ = true;
  // The acceptor is joined first because it appends to servers_ and polls listener_.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : servers_) t.join();
  if (listener_ >= 0) close(listener_);
}

void SlowServer::Accept() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int s = accept(listener_, nullptr, nullptr);
    if (s >= 0) servers_.emplace_back([this, s] { Serve(s); });
  }
}

void SlowServer::Serve(int socket) {
  const uint8_t* d = data_.data();
  bool ok = SendAll(socket, d, slowFrom_);
  // For 1 s and 1000 bytes: 20 pieces, a step of 51, the last one 31 bytes. The added 1 keeps the
  // step above zero when there are fewer bytes than pieces.
  const int64_t pieces = std::max<int64_t>(1, static_cast<int64_t>(slowSeconds_ / kPieceSeconds));
  const int64_t piece = slowBytes_ / pieces + 1;
  for (int64_t at = 0; ok && !stop_ && at < slowBytes_; at += piece) {
    ok = SendAll(socket, d + slowFrom_ + at, std::min(piece, slowBytes_ - at));
    std::this_thread::sleep_for(std::chrono::duration<double>(kPieceSeconds));
  }
  const int64_t rest = slowFrom_ + slowBytes_;
  // With hold_ the connection stays open and the rest is not sent, so the client sees a stall
  // rather than an end.
  if (ok && hold_) {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } else if (ok && !stop_) {
    SendAll(socket, d + rest, static_cast<int64_t>(data_.size()) - rest);
  }
  close(socket);
}

}  // namespace qxtest
