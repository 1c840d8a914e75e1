// The library server and a one-request client in processes of their own:
//   share_tool serve <folder> <ip> <port> [name=N] [community=C]
//     publishes the folder until SIGTERM or SIGINT (prints "serving <port>");
//   share_tool request <ip> <port> <code> [path=P] [arg=N] [hex=H] [out=F] [community=C]
//     says hello, sends one request (the path as UTF-16LE, then the bytes
//     of H) and prints "reply <code + 1> arg <n> bytes <len>" for its reply
//     (messages before it as "message <code> arg <n> bytes <len>"); the
//     payload goes to F. A request without path or bytes carries N as its
//     argument.
//   share_tool list <ip> <port> <remote folder> [bind=IP]
//     prints a line per item of the peer's folder: name, size, folder flag,
//     tab-separated;
//   share_tool get <ip> <port> <remote path> <local file> [bind=IP] [loss=P] [dup=P] [seed=N] [readat=1]
//     copies the peer's file in 1 MiB blocks through the library client
//     (readat=1: in 256 KB reads at their offsets that ask 2 MB ahead, as
//     the movie reader reads);
//   share_tool put <local file> <ip> <port> <remote path> [bind=IP] [loss=P] [dup=P] [seed=N]
//     writes the file to the peer the same way;
//   share_tool transcode <ip> <port> <remote path> <coding> <height code> <rate code> <blocks> <outdir>
//     plays the peer's movie through a media source with a transcoder
//     (528, 752, 560, 576, 592, then 624 and 608 each <blocks> times, 704)
//     and writes each frame decoded as <outdir>/frame-NNNN.png, a line
//     "<ms> <key> <bytes>" per block in <outdir>/blocks.txt and the sound
//     (QX-ADPCM decoded for codings 0 and 1) as <outdir>/sound.wav;
//   share_tool play <ip> <port> <remote path> <seconds> <outdir> [coding=C] [height=H] [rate=R] [qxv-too=1]
//     opens the peer's movie in a playback object as the player does (the
//     transcode settings as given), plays it on the real clock for the
//     seconds into a queue and a ring of its own and writes each frame it
//     receives as <outdir>/frame-NNNN.png, a line "<n> <position ms>" per
//     frame in <outdir>/frames.txt and the ring's sound as <outdir>/sound.wav;
//     prints "mode <m>";
//   share_tool wake <mac> [ip] [port]
//     sends the magic packet for aa:bb:cc:dd:ee:ff (by default to the
//     broadcast address, port 9).
// loss and dup are percentages of the datagrams the client sends that its
// hook drops or duplicates. Each exits 0 only when all of it went.
#include <signal.h>

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/picture_io/picture_io.h"
#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/qxv_format.h"
#include "platform/byte_order.h"
#include "platform/net/udp.h"
#include "platform/time.h"
#include "player/sources/library/lib_item.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/net/lib_server.h"
#include "player/sources/net/net_client.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/playback_source.h"
#include "player/sources/playback/presenter_frame.h"
#include "tests/player/sources/tool/tool_support.h"

using namespace qx::player;
using peertool::Option;

namespace {

// Returns the exit status of a bad command line, so that a command can end with "return Usage()".
// The text goes to stderr and leaves stdout to the results.
int Usage() {
  std::fprintf(
      stderr,
      "usage: share_tool serve <folder> <ip> <port> [name=N] [community=C]\n"
      "       share_tool request <ip> <port> <code> [path=P] [arg=N] [hex=H] [out=F] [community=C]\n"
      "       share_tool list <ip> <port> <remote folder> [bind=IP]\n"
      "       share_tool get <ip> <port> <remote path> <local file> [bind=IP] [loss=P] [dup=P] [seed=N] [readat=1]\n"
      "       share_tool put <local file> <ip> <port> <remote path> [bind=IP] [loss=P] [dup=P] [seed=N]\n"
      "       share_tool transcode <ip> <port> <remote path> <coding> <height code> <rate code> <blocks> <outdir>\n"
      "       share_tool play <ip> <port> <remote path> <seconds> <outdir> [coding=C] [height=H] [rate=R] "
      "[qxv-too=1]\n"
      "       share_tool wake <mac> [ip] [port]\n");
  return 2;
}

// Two digits make one byte: "0aff" appends 0x0a and 0xff. An odd length fails before anything is
// appended, while a bad pair further on fails with the earlier bytes already in out. Empty text
// succeeds and adds nothing.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (!end || *end) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

int Serve(int argc, char** argv) {
  if (argc < 5) return Usage();
  uint32_t ip = 0;
  if (!qx::net::ResolveIpv4(argv[3], &ip)) return Usage();
  const auto port = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
  std::string name = "QXVServer", community = "QXVPlayer";
  for (int i = 5; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "name", &v)) name = v;
    if (Option(argv[i], "community", &v)) community = v;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before server.Start because a new thread inherits the mask of its creator: otherwise a
  // server thread could take the signal's default action, which ends the process before Stop.
  // sigwait also needs the signals blocked to fetch them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  CLibServer server;
  server.SetBindAddress(ip);
  // A tool never puts the computer to sleep.
  server.SetSuspendHook([] {
    std::printf("suspend asked\n");
    std::fflush(stdout);
  });
  if (!server.Start(name, community, port, argv[2])) {
    std::fprintf(stderr, "share_tool: cannot publish %s on %s:%u\n", argv[2], argv[3], port);
    return 1;
  }
  // Flushed at once because stdout into a pipe is buffered and sigwait may last for hours; whoever
  // waits for this line to know that the server is up would wait as long.
  std::printf("serving %u\n", server.Port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  return 0;
}

// Sends one message and prints what comes back until the message numbered code + 1 arrives: a
// request 528 waits for 529. The exit status is 0 only when that reply came.
int Request(int argc, char** argv) {
  if (argc < 5) return Usage();
  uint32_t dest = 0;
  if (!qx::net::ResolveIpv4(argv[2], &dest)) return Usage();
  const auto port = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
  const auto code = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  std::string path, out, community = "QXVPlayer";
  // Keeps an empty "path=" apart from no path at all: the first still puts the encoding of an
  // empty path into the payload.
  bool hasPath = false;
  int32_t arg = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> extra;
  for (int i = 5; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "path", &v)) {
      path = v;
      hasPath = true;
    } else if (Option(argv[i], "arg", &v)) {
      // Base 0 takes hexadecimal and octal too: arg=0x10 is 16 and arg=010 is 8. The number is
      // sent only when the payload stays empty; beside a path or bytes it has no effect.
      arg = static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 0));
    } else if (Option(argv[i], "hex", &v)) {
      if (!ParseHex(v, &extra)) return Usage();
    } else if (Option(argv[i], "out", &v)) {
      out = v;
    } else if (Option(argv[i], "community", &v)) {
      community = v;
    } else {
      return Usage();
    }
  }
  if (hasPath) payload = EncodeWirePath(path);
  payload.insert(payload.end(), extra.begin(), extra.end());

  CQue events;
  CNetClient net;
  net.AddLocalPlayers("share_tool", "", community, 4);
  if (!net.Start(0, &events, 250, 10)) return 1;
  PeerDesc server;
  server.address = dest;
  server.port = port;
  if (!peertool::HelloUntilAnswered(net, events, community, &server, 20)) {
    std::fprintf(stderr, "share_tool: no answer from %s:%u\n", argv[2], port);
    net.Stop();
    return 1;
  }
  // From here on messages are addressed to player 0 of the server, whatever the hello left in the
  // descriptor.
  server.player = 0;
  // The fourth parameter has two meanings: with data it is the byte count, with null data it is
  // the number that the message carries.
  const bool sent = payload.empty()
                        ? net.SendAndWait(0, server, code, static_cast<uint32_t>(arg), nullptr, true)
                        : net.SendAndWait(0, server, code, static_cast<uint32_t>(payload.size()), payload.data(), true);
  int result = 1;
  // The reply has 30 s, counted from the end of the send. Pop waits 50 ms at a time so that the
  // deadline is looked at even when nothing arrives. A failed send skips the loop and ends in "no
  // reply".
  const uint64_t until = qx::ClockMs() + 30000;
  while (sent && qx::ClockMs() < until) {
    std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(events.Pop(50)));
    // Events numbered below 256 are dropped without a line, so a reply is recognised only for
    // request codes from 255 up.
    if (!e || e->number < 256) continue;
    const bool reply = e->number == static_cast<int32_t>(code + 1);
    // A message brings either a payload or a number; with a payload the number is printed as 0.
    std::printf("%s %d arg %d bytes %zu\n", reply ? "reply" : "message", e->number, e->hasPayload ? 0 : e->value,
                e->payload.size());
    if (!reply) continue;
    if (!out.empty()) {
      std::FILE* f = std::fopen(out.c_str(), "wb");
      if (f) {
        if (!e->payload.empty()) std::fwrite(e->payload.data(), 1, e->payload.size(), f);
        std::fclose(f);
      }
    }
    result = 0;
    break;
  }
  if (result != 0) std::fprintf(stderr, "share_tool: no reply\n");
  // The goodbye needs the transport still running, so it comes before Stop. The queue is emptied
  // last, since each event popped belongs to the caller and has to be deleted.
  net.SayGoodbye();
  net.Stop();
  while (void* e = events.Pop(0)) delete static_cast<TransportEvent*>(e);
  return result;
}

// A transport that has said hello to a server, asking one thing at a time.
struct RawPeer {
  // Declared before net so that it outlives it: members are destroyed in reverse order, and net
  // was started with a pointer to this queue.
  CQue events;
  CNetClient net;
  PeerDesc server;

  // Being the destructor, this covers each early return of Transcode, so none of them has to say
  // goodbye or free the leftover events itself.
  ~RawPeer() {
    net.SayGoodbye();
    net.Stop();
    while (void* e = events.Pop(0)) delete static_cast<TransportEvent*>(e);
  }
  // Fills in server, which Send and SendArg address, so those need a true result here first. False
  // means that the transport did not start or that no answer to the hello came.
  bool Open(uint32_t ip, uint16_t port) {
    net.AddLocalPlayers("share_tool", "", "QXVPlayer", 4);
    if (!net.Start(0, &events, 250, 10)) return false;
    server.address = ip;
    server.port = port;
    if (!peertool::HelloUntilAnswered(net, events, "QXVPlayer", &server, 20)) return false;
    server.player = 0;
    return true;
  }
  bool Send(uint32_t code, const std::vector<uint8_t>& payload) {
    return net.SendAndWait(0, server, code, static_cast<uint32_t>(payload.size()), payload.data(), true);
  }
  // For requests whose whole content is one number, such as a source key; the null data marks it
  // as such.
  bool SendArg(uint32_t code, uint32_t arg) { return net.SendAndWait(0, server, code, arg, nullptr, true); }
  // The next message of the code (others are dropped); null after 30 s.
  std::unique_ptr<TransportEvent> Wait(uint32_t code) {
    // A reply is matched by its code alone, so two requests of the same code must not be under way
    // together: the first answer would be taken for either. A message of another code is deleted
    // at the next turn and cannot be waited for later.
    const uint64_t until = qx::ClockMs() + 30000;
    while (qx::ClockMs() < until) {
      std::unique_ptr<TransportEvent> e(static_cast<TransportEvent*>(events.Pop(50)));
      if (e && e->number == static_cast<int32_t>(code)) return e;
    }
    return nullptr;
  }
};

// The 44-byte head of a 16-bit PCM file. The RIFF size counts what follows its own field, 36 bytes
// of head and the data. 44100 Hz in stereo gives 176400 bytes a second and 4 bytes a sample frame.
// The data size must be known, so callers collect all the sound first.
void AppendWavHead(std::vector<uint8_t>* v, uint32_t rate, uint16_t channels, uint32_t dataBytes) {
  auto tag = [&](const char* t) { v->insert(v->end(), t, t + 4); };
  tag("RIFF");
  qx::AppendLe32(v, 36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  qx::AppendLe32(v, 16);
  qx::AppendLe16(v, 1);
  qx::AppendLe16(v, channels);
  qx::AppendLe32(v, rate);
  qx::AppendLe32(v, rate * channels * 2);
  qx::AppendLe16(v, static_cast<uint16_t>(channels * 2));
  qx::AppendLe16(v, 16);
  tag("data");
  qx::AppendLe32(v, dataBytes);
}

// Drives the peer's media source message by message: the key from the open reply goes into each
// later request, and an answer is awaited before the next request is sent. A turn of the loop
// reads one video block and one sound block. A failure before the loop writes no file; one inside
// it still leaves the sound and the lines that had come.
int Transcode(int argc, char** argv) {
  if (argc < 10) return Usage();
  uint32_t ip = 0;
  if (!qx::net::ResolveIpv4(argv[2], &ip)) return Usage();
  const auto port = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
  const std::string path = argv[4];
  const auto coding = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const auto heightCode = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
  const auto rateCode = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10));
  const int blocks = std::atoi(argv[8]);
  const std::string outdir = argv[9];
  // atoi and strtoul give 0 for text that is no number, which refuses such a port. Zero blocks are
  // allowed and give an empty blocks.txt and a WAV of the head alone.
  if (blocks < 0 || port == 0) return Usage();
  RawPeer peer;
  if (!peer.Open(ip, port)) {
    std::fprintf(stderr, "share_tool: no answer from %s:%u\n", argv[2], port);
    return 1;
  }
  OpenSourceReply opened;
  std::unique_ptr<TransportEvent> e;
  // The order of the tests matters: e is null after a timeout, so it is checked before its payload
  // is read, and opened.result has a meaning only once Read has succeeded.
  if (!peer.Send(ReqOpenSource, EncodeWirePath(path)) || !(e = peer.Wait(ReqOpenSource + 1)) ||
      !opened.Read(e->payload.data(), e->payload.size()) || opened.result < 0) {
    std::fprintf(stderr, "share_tool: %s does not open\n", path.c_str());
    return 1;
  }
  const uint32_t key = opened.key;
  if (!peer.Send(ReqStartTranscode, WriteU32Fields({key, coding, heightCode, rateCode})) ||
      !(e = peer.Wait(ReqStartTranscode + 1)))
    return 1;
  // The answer to the start request, not the coding asked for, picks the FourCC that the decoder
  // gets with each frame.
  const uint32_t fourcc = QxvFourCC(e->value == 1 ? 6 : 7);
  WaveFormatEx wf{};
  int32_t tag = 0;
  BitmapInfoHeader bi{};
  uint32_t sourceFourcc = 0;
  if (!peer.SendArg(ReqGetAudioFormat, key) || !(e = peer.Wait(ReqGetAudioFormat + 1)) ||
      !ReadAudioFormatReply(e->payload.data(), e->payload.size(), &tag, &wf))
    return 1;
  if (!peer.SendArg(ReqGetVideoFormat, key) || !(e = peer.Wait(ReqGetVideoFormat + 1)) ||
      !ReadVideoFormatReply(e->payload.data(), e->payload.size(), &sourceFourcc, &bi))
    return 1;
  // A negative biHeight marks a top-down picture in a bitmap header; the decoder and the PNG need
  // only the number of lines.
  const int32_t w = bi.biWidth, h = std::abs(bi.biHeight);
  std::printf("video %d x %d\n", w, h);
  if (!peer.SendArg(ReqStartSource, key) || !peer.Wait(ReqStartSource + 1)) return 1;
  CMediaHub hub;
  if (w <= 0 || h <= 0 || !hub.InitDctDecoder(w, h)) return 1;
  std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
  // Only what is asked for: whether a sound block is then decoded is decided by the coded flag of
  // each answer.
  const bool coded = coding == 0 || coding == 1;
  // A tenth of a second of sound per block.
  const uint32_t channels = wf.nChannels == 1 ? 1 : 2;
  // At 44100 Hz this is 4410 sample frames of 4 bytes, 17640 bytes. Dividing first keeps the
  // result a multiple of 4: 22050 Hz gives 2205 * 4 = 8820. The lower bound still asks for one
  // sample frame when the rate is below 10.
  const uint32_t audioBytes = std::max<uint32_t>(4, wf.nSamplesPerSec / 10 * 4);
  std::vector<uint8_t> sound;
  std::string lines;
  // Set up once for the whole run, because the decoder carries its state from one block into the
  // next.
  QxAdpcmState state = kQxAdpcmInitialState;
  int result = 0;
  for (int i = 0; i < blocks; ++i) {
    if (!peer.Send(ReqReadVideoFrame, WriteU32Fields({key, kMaxMessageBytes})) || !(e = peer.Wait(MsgVideoFrame))) {
      result = 1;
      break;
    }
    VideoFrameMessage frame;
    if (e->hasPayload && frame.Read(e->payload.data(), e->payload.size())) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%04d.png", i);
      // A frame that does not decode or save makes the exit status 1 but does not end the loop, so
      // later blocks are still fetched and the line for this one is still written.
      if (!hub.DecodeDctFrame(frame.key ? 1 : 0, frame.data, frame.bytes, pixels.data(), fourcc) ||
          !qx::SavePng(outdir + name, qx::PixelsView{pixels.data(), w, h, false, w * 4}, qx::PngColor::kRgb))
        result = 1;
      lines += std::to_string(frame.timeMs) + " " + std::to_string(frame.key ? 1 : 0) + " " +
               std::to_string(frame.bytes) + "\n";
    } else {
      // An answer without a frame gets a line too, so that line i + 1 of blocks.txt stays block i.
      // No PNG is written for it, which leaves a gap in the picture numbers.
      lines += "- - 0\n";
    }
    if (!peer.Send(ReqReadAudio, WriteU32Fields({key, audioBytes, coded ? 1u : 0u})) ||
        !(e = peer.Wait(MsgAudioData))) {
      result = 1;
      break;
    }
    AudioDataMessage audio;
    if (e->hasPayload && audio.Read(e->payload.data(), e->payload.size())) {
      if (audio.coded) {
        std::vector<uint8_t> pcm(audio.bytes * 4 + 16);
        // Only the n bytes the decoder reports are kept. A negative n counts as 0, as it would put
        // the end of the range before its beginning.
        const int n = QxAdpcmDecodeBlock(&state, audio.data, static_cast<int>(audio.bytes), 2, pcm.data());
        sound.insert(sound.end(), pcm.begin(), pcm.begin() + std::max(n, 0));
      } else {
        sound.insert(sound.end(), audio.data, audio.data + audio.bytes);
      }
    }
  }
  // Sent after a broken loop as well. Waiting for the answer lets the server close the source
  // before the destructor of peer says goodbye; the answer itself is not looked at.
  peer.SendArg(ReqCloseSource, key);
  peer.Wait(ReqCloseSource + 1);
  std::vector<uint8_t> wav;
  AppendWavHead(&wav, wf.nSamplesPerSec, static_cast<uint16_t>(channels), static_cast<uint32_t>(sound.size()));
  wav.insert(wav.end(), sound.begin(), sound.end());
  std::FILE* f = std::fopen((outdir + "/sound.wav").c_str(), "wb");
  std::FILE* b = std::fopen((outdir + "/blocks.txt").c_str(), "wb");
  if (!f || !b || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size() ||
      std::fwrite(lines.data(), 1, lines.size(), b) != lines.size())
    result = 1;
  if (f) std::fclose(f);
  if (b) std::fclose(b);
  return result;
}

// The messages of the library client go to the terminal.
class ToolHost : public LibClientHost {
 public:
  void ShowMessage(const std::string& text) override { std::fprintf(stderr, "share_tool: %s\n", text.c_str()); }
  // Nothing in this tool runs worker commands, so they are dropped.
  void PostWorkerCommand(int32_t) override {}
};

// A library client connected to the server at ip:port, and the library path
// of its folder.
struct Mount {
  explicit Mount(uint64_t seed) : hook(seed) {}
  // hook and host stand before client so that they outlive it: the client is given pointers to
  // both, and members are destroyed in reverse order.
  qx::net::DatagramHook hook;
  ToolHost host;
  CLibClient client;
  std::string root;  // the library path of the server's published folder
  ~Mount() {
    // Taken out of the process first, so that library items no longer find the client while it
    // disconnects. This also runs when Connect gives up before the client was registered.
    SetProcessLibClient(nullptr);
    client.Disconnect();
  }
};

// Turns a percentage into the fraction the hook takes: "2.5" gives 0.025. Characters behind the
// number or a value outside 0 to 100 fail and leave out as it was.
bool Percent(const std::string& text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (!end || *end || v < 0 || v > 100) return false;
  *out = v / 100;
  return true;
}

// Options bind=, loss=, dup=, seed= (and readat= where asked) from
// argv[from] on; false for another.
bool MountOptions(int argc, char** argv, int from, uint32_t* bind, double* loss, double* dup, uint64_t* seed,
                  bool* readAt = nullptr) {
  for (int i = from; i < argc; ++i) {
    std::string v;
    // Only Get passes readAt. For List and Put it is null, so "readat=" falls through to the last
    // branch and is refused like an unknown option.
    if (readAt && Option(argv[i], "readat", &v)) {
      *readAt = v == "1";
    } else if (Option(argv[i], "bind", &v)) {
      if (!qx::net::ResolveIpv4(v, bind)) return false;
    } else if (Option(argv[i], "loss", &v)) {
      if (!Percent(v, loss)) return false;
    } else if (Option(argv[i], "dup", &v)) {
      if (!Percent(v, dup)) return false;
    } else if (Option(argv[i], "seed", &v)) {
      *seed = std::strtoull(v.c_str(), nullptr, 10);
    } else {
      return false;
    }
  }
  return true;
}

// Gives a mounted peer, or null for a bad address, a bad port or a server that does not answer.
// The Mount lives on the heap and must stay where it is, since the client and the process keep
// pointers into it. Callers declare it before their items, so that it is destroyed after them.
std::unique_ptr<Mount> Connect(const char* ipText, const char* portText, uint32_t bind, double loss, double dup,
                               uint64_t seed) {
  uint32_t ip = 0;
  if (!qx::net::ResolveIpv4(ipText, &ip)) return nullptr;
  char* end = nullptr;
  const unsigned long port = std::strtoul(portText, &end, 10);
  // The whole text must be a port number: "80x", "0" and "70000" are all refused.
  if (!end || *end || port == 0 || port > 65535) return nullptr;
  auto m = std::make_unique<Mount>(seed);
  m->hook.SetRates(loss, dup, 0);
  m->client.SetHost(&m->host);
  m->client.SetBindAddress(bind);
  m->client.SetHelloPort(static_cast<uint16_t>(port));
  m->client.SetTransportTiming(20, 250);
  // Without a rate the hook stays out of the way of the datagrams altogether.
  if (loss > 0 || dup > 0) m->client.SetDatagramHook(&m->hook);
  if (!m->client.Connect({ip}, "share_tool", "QXVPlayer") || !m->client.WaitForPeers(CLibClient::kLocalPlayers, 100)) {
    std::fprintf(stderr, "share_tool: no answer from %s:%lu\n", ipText, port);
    return nullptr;
  }
  // CLibItem is given no client, only a path, so the items of the commands reach the peer through
  // this registration. It has to happen before the first SetPath.
  SetProcessLibClient(&m->client);
  SetLibraryRootPath("/peers");
  PeerDesc server;
  m->client.FindServerAt(ip, &server);
  m->root = FormatPeerRootPath(server);
  return m;
}

// The library path of a path inside the peer's folder ("\" or "/" apart).
std::string LibraryPathOf(const Mount& m, std::string remote) {
  // "Movies\Clips\" becomes "/Movies/Clips" behind the root. An empty path or a lone separator
  // leaves the root itself, which is how the published folder is named.
  for (char& c : remote) {
    if (c == '\\') c = '/';
  }
  while (!remote.empty() && remote.back() == '/') remote.pop_back();
  if (!remote.empty() && remote.front() != '/') remote.insert(remote.begin(), '/');
  return m.root + remote;
}

int List(int argc, char** argv) {
  if (argc < 5) return Usage();
  uint32_t bind = 0;
  double loss = 0, dup = 0;
  uint64_t seed = 1;
  if (!MountOptions(argc, argv, 5, &bind, &loss, &dup, &seed)) return Usage();
  auto m = Connect(argv[2], argv[3], bind, loss, dup, seed);
  if (!m) return 1;
  CLibItem folder;
  // A file fails here just as a missing path does, since only a folder has children to list.
  if (!folder.SetPath(LibraryPathOf(*m, argv[4])) || !folder.isFolder) {
    std::fprintf(stderr, "share_tool: %s is no folder of the peer\n", argv[4]);
    return 1;
  }
  std::vector<std::unique_ptr<CLibItem>> items;
  folder.ListChildren(&items);
  for (const auto& item : items) {
    std::printf("%s\t%llu\t%d\n", item->GetFileName().c_str(), static_cast<unsigned long long>(item->size),
                item->isFolder);
  }
  return 0;
}

int Get(int argc, char** argv) {
  if (argc < 6) return Usage();
  uint32_t bind = 0;
  double loss = 0, dup = 0;
  uint64_t seed = 1;
  bool readAt = false;
  if (!MountOptions(argc, argv, 6, &bind, &loss, &dup, &seed, &readAt)) return Usage();
  auto m = Connect(argv[2], argv[3], bind, loss, dup, seed);
  if (!m) return 1;
  CLibItem item;
  if (!item.SetPath(LibraryPathOf(*m, argv[4])) || item.isFolder || !item.OpenRead()) {
    std::fprintf(stderr, "share_tool: cannot open %s on the peer\n", argv[4]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[5], "wb");
  if (!out) {
    std::fprintf(stderr, "share_tool: cannot write %s\n", argv[5]);
    return 1;
  }
  // The way of reading sets the block size: the client's own block for reads at an offset, 1 MiB
  // for plain reads in order.
  std::vector<uint8_t> block(readAt ? size_t(CLibClient::kBlockBytes) : 1u << 20);
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    // What is left of the file, at most a block. With blocks of 262144 bytes, a file of 600000 is
    // read at offsets 0, 262144 and 524288, the last time for 75712 bytes; then want is 0 and the
    // loop ends without another request.
    const int64_t want = std::min<int64_t>(int64_t(block.size()), int64_t(item.size - total));
    const int64_t got = !readAt    ? item.Read(block.data(), int64_t(block.size()))
                        : want > 0 ? item.ReadAt(int64_t(total), block.data(), want, true)
                                   : 0;
    if (got <= 0) break;
    // A failed write is noted but reading goes on, so total still tells how much the peer
    // delivered.
    if (std::fwrite(block.data(), 1, size_t(got), out) != size_t(got)) ok = false;
    total += uint64_t(got);
    // A short read is the end of the data. For reads at an offset it is measured against want,
    // because the last block is meant to be smaller than the buffer.
    if (got < (readAt ? want : int64_t(block.size()))) break;
  }
  // The calls stand left of "&& ok" so that both files are closed even after a failure. fclose
  // counts too, as buffered data may fail to reach the disk only then.
  ok = std::fclose(out) == 0 && ok;
  ok = item.Close() != 0 && ok;
  // In the loop a failed read looks just like the end of the file; the comparison with the size
  // tells them apart.
  if (total != item.size) ok = false;
  std::printf("got %llu bytes window %d resends %llu\n", static_cast<unsigned long long>(total),
              m->client.Transport().WindowMaxReached(),
              static_cast<unsigned long long>(m->client.Transport().Resends()));
  if (!ok) std::fprintf(stderr, "share_tool: the copy of %s is incomplete\n", argv[4]);
  return ok ? 0 : 1;
}

int Put(int argc, char** argv) {
  if (argc < 6) return Usage();
  uint32_t bind = 0;
  double loss = 0, dup = 0;
  uint64_t seed = 1;
  if (!MountOptions(argc, argv, 6, &bind, &loss, &dup, &seed)) return Usage();
  // Opened before connecting, so that a local file that cannot be read ends the command before
  // anything is created on the peer.
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) {
    std::fprintf(stderr, "share_tool: cannot read %s\n", argv[2]);
    return 1;
  }
  auto m = Connect(argv[3], argv[4], bind, loss, dup, seed);
  if (!m) {
    std::fclose(in);
    return 1;
  }
  CLibItem item;
  if (!item.SetPath(LibraryPathOf(*m, argv[5])) || !item.OpenWrite()) {
    std::fprintf(stderr, "share_tool: cannot write %s on the peer\n", argv[5]);
    std::fclose(in);
    return 1;
  }
  std::vector<uint8_t> block(1u << 20);
  bool ok = true;
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n > 0 && item.Write(block.data(), int64_t(n)) != int64_t(n)) {
      ok = false;
      break;
    }
    // fread gives less than a full block at the end of the file and on an error, and ferror tells
    // which. A file of exactly 2 MiB takes a third turn with n = 0, which writes nothing and ends
    // the loop.
    if (n < block.size()) {
      ok = ok && !std::ferror(in);
      break;
    }
  }
  std::fclose(in);
  // Close runs whatever happened before, and its own result counts: the copy is good only if the
  // closing succeeds as well.
  ok = item.Close() != 0 && ok;
  if (!ok) std::fprintf(stderr, "share_tool: the copy to %s is incomplete\n", argv[5]);
  return ok ? 0 : 1;
}

// The source fills a queue with frames and a ring with sound while this thread empties both about
// once a millisecond. Frames are saved as they come and handed back to the source; the sound is
// gathered in memory and written at the end, when its length is known.
int Play(int argc, char** argv) {
  if (argc < 7) return Usage();
  const double seconds = std::atof(argv[5]);
  const std::string outdir = argv[6];
  // Put as a negated range so that NaN, which atof can return, is refused too. Text that is no
  // number gives 0 and fails as well.
  if (!(seconds > 0 && seconds <= 3600)) return Usage();
  PeerPlayback::RemoteTranscode transcode;
  for (int i = 7; i < argc; ++i) {
    std::string v;
    if (Option(argv[i], "coding", &v)) {
      transcode.format = std::atoi(v.c_str());
    } else if (Option(argv[i], "height", &v)) {
      transcode.resolution = std::atoi(v.c_str());
    } else if (Option(argv[i], "rate", &v)) {
      transcode.frameRate = std::atoi(v.c_str());
    } else if (Option(argv[i], "qxv-too", &v)) {
      transcode.qxvToo = v == "1" ? 1 : 0;
    } else {
      return Usage();
    }
  }
  auto m = Connect(argv[2], argv[3], 0, 0, 0, 1);
  if (!m) return 1;
  CLibItem item;
  auto source = std::make_unique<CPlaybackSource>();
  // Must be in place before Open, so that the opening of the peer's movie can go by it.
  source->Peer().transcode = transcode;
  if (!item.SetPath(LibraryPathOf(*m, argv[4])) || source->Open(&item) != 0) {
    std::fprintf(stderr, "share_tool: %s does not open\n", argv[4]);
    return 1;
  }
  std::printf("mode %d\n", source->mode);
  std::fflush(stdout);
  CQue frames;
  CRingBuffer ring;
  // 176400 bytes are one second of 44100 Hz 16-bit stereo. block has the same size, so that
  // everything a full ring holds fits into one Read; change the two together.
  ring.Allocate(176400);
  ring.Reset();
  const int32_t w = source->videoFormat ? source->videoFormat->biWidth : 0;
  const int32_t h = source->videoFormat ? std::abs(source->videoFormat->biHeight) : 0;
  std::vector<uint8_t> sound, block(176400);
  std::string lines;
  int result = 0, n = 0;
  auto take = [&] {
    while (auto* f = static_cast<PresenterFrame*>(frames.Pop(0))) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%04d.png", n);
      if (!qx::SavePng(outdir + name, qx::PixelsView{f->pixels, w, h, false, w * 4}, qx::PngColor::kRgb)) result = 1;
      // The time is in seconds and is rounded to milliseconds: 1.5 gives 1500. n also names the
      // PNG, so a line and its picture carry the same number.
      lines += std::to_string(n) + " " + std::to_string(std::llround(f->time * 1000)) + "\n";
      ++n;
      // The last use of f: once pushed, the frame is the source's again and may be filled anew, so
      // its pixels must have been saved by now.
      source->freeFrames.Push(f);
    }
    const int32_t got = ring.Read(block.data(), ring.GetUsed(), 0);
    sound.insert(sound.end(), block.begin(), block.begin() + got);
  };
  source->Start(&frames, &ring);
  // Runs by the real clock from the start of playback, 2.5 seconds being 2500 ms. The short sleep
  // keeps the loop from spinning, yet empties the ring often enough that it does not fill up.
  for (const uint64_t start = qx::ClockMs(); qx::ClockMs() - start < uint64_t(seconds * 1000);) {
    take();
    qx::ClockSleep(1);
  }
  // Paused first, then emptied once more, to collect the frames and the sound that came after the
  // last turn of the loop.
  source->Pause();
  take();
  if (source->ended.load()) std::fprintf(stderr, "share_tool: the playback failed\n");
  // Frames still queued after the closing are freed instead of being handed back, since the source
  // will not fill them again.
  source->Close();
  while (auto* f = static_cast<PresenterFrame*>(frames.Pop(0))) FreePresenterFrame(f);
  // Copied while the source still exists, as the formats are reached through it and it is
  // destroyed just below. Without sound, 44100 Hz stereo stands in so that the WAV still gets a
  // valid head.
  const uint32_t rate = source->audioFormat ? source->audioFormat->nSamplesPerSec : 44100;
  const uint16_t channels = source->audioFormat ? source->audioFormat->nChannels : 2;
  source.reset();
  std::vector<uint8_t> wav;
  AppendWavHead(&wav, rate, channels, static_cast<uint32_t>(sound.size()));
  wav.insert(wav.end(), sound.begin(), sound.end());
  std::FILE* f = std::fopen((outdir + "/sound.wav").c_str(), "wb");
  std::FILE* t = std::fopen((outdir + "/frames.txt").c_str(), "wb");
  if (!f || !t || std::fwrite(wav.data(), 1, wav.size(), f) != wav.size() ||
      std::fwrite(lines.data(), 1, lines.size(), t) != lines.size())
    result = 1;
  if (f) std::fclose(f);
  if (t) std::fclose(t);
  return result;
}

// "aa:bb:cc:dd:ee:ff" (or with "-") as a u64, first byte most significant.
bool ParseMac(const std::string& text, uint64_t* out) {
  uint64_t v = 0;
  int digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':' || c == '-') {
      // Separators belong at indexes 2, 5, 8, 11 and 14 and digits everywhere else, so twelve
      // digits in a row fail at index 2.
      if (i % 3 != 2) return false;
      continue;
    }
    if (i % 3 == 2 || !std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Each digit moves the earlier ones up by four bits: "a5" becomes 0xa and then 0xa5. After
    // twelve digits the first byte stands in bits 40 to 47.
    v = v << 4 | uint64_t(std::strtoul(std::string(1, c).c_str(), nullptr, 16));
    ++digits;
  }
  *out = v;
  // The length refuses a separator behind the last byte, which the loop lets pass at index 17.
  return digits == 12 && text.size() == 17;
}

// Needs no Connect and no answer, as the computer to be woken cannot give one. Exit status 0
// therefore says that the packet was sent, not that anything woke up.
int Wake(int argc, char** argv) {
  if (argc < 3) return Usage();
  uint64_t mac = 0;
  if (!ParseMac(argv[2], &mac)) return Usage();
  CLibClient client;
  ToolHost host;
  client.SetHost(&host);
  if (argc > 3) {
    uint32_t ip = 0;
    if (!qx::net::ResolveIpv4(argv[3], &ip)) return Usage();
    char* end = nullptr;
    // The port is optional behind the address and is 9 when left out; one that is given must be a
    // whole number from 1 to 65535. Without an address SetWakeTarget is not called and the
    // client's own target stays.
    const unsigned long port = argc > 4 ? std::strtoul(argv[4], &end, 10) : 9;
    if ((argc > 4 && (!end || *end)) || port == 0 || port > 65535) return Usage();
    client.SetWakeTarget(ip, static_cast<uint16_t>(port));
  }
  return client.SendWakeOnLan(mac) ? 0 : 1;
}

}  // namespace

// Each command gets the whole argv, so its arguments begin at argv[2] and its smallest argc counts
// the program and the command: wake with only a MAC has argc 3.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "serve") == 0) return Serve(argc, argv);
  if (std::strcmp(argv[1], "request") == 0) return Request(argc, argv);
  if (std::strcmp(argv[1], "list") == 0) return List(argc, argv);
  if (std::strcmp(argv[1], "get") == 0) return Get(argc, argv);
  if (std::strcmp(argv[1], "put") == 0) return Put(argc, argv);
  if (std::strcmp(argv[1], "wake") == 0) return Wake(argc, argv);
  if (std::strcmp(argv[1], "transcode") == 0) return Transcode(argc, argv);
  if (std::strcmp(argv[1], "play") == 0) return Play(argc, argv);
  return Usage();
}
