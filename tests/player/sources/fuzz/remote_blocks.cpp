// A peer's replies to a movie's stream requests, one after another, through
// the library client's acceptance into the playback object's receive rings
// (a frame request and a sound request waiting, or none), then through the
// receivers' reading of those rings and the decoding of what they read. No
// network.
// Input: byte 0 picks the sound format; then records of u16 code (bit 15:
// no request waits for it), u32 length and that many bytes (cut at the end).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "engine/media/qxv/qxv_format.h"
#include "engine/queue/que.h"
#include "platform/byte_order.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_requests.h"
#include "player/sources/playback/media_hub.h"
#include "player/sources/playback/remote_blocks.h"

using namespace qx::player;

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

struct State {
  State() {
    video.Allocate(1 << 20);
    audio.Allocate(1 << 20);
    hub.InitDctDecoder(kWidth, kHeight);
  }
  CLibClient client;
  CRingBuffer video, audio;
  CMediaHub hub;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static State* st = new State;
  st->video.Reset();
  st->audio.Reset();
  PeerDesc peer;
  peer.address = qx::net::Ipv4(127, 0, 0, 2);
  peer.port = 4000;
  // Rates across the block lengths, mono and stereo, 8 and 16 bits.
  static constexpr uint32_t kRates[] = {1000, 8000, 22050, 44100, 48000, 96000, 192000};
  WaveFormatEx wf{};
  wf.nSamplesPerSec = kRates[data[0] % 7];
  wf.nChannels = static_cast<uint16_t>(1 + (data[0] >> 3 & 1));
  wf.wBitsPerSample = static_cast<uint16_t>(data[0] >> 4 & 1 ? 16 : 8);
  const int32_t transfer = RemoteTransferBytes(wf);
  const uint32_t frameRoom = uint32_t(kWidth) * kHeight * 4;
  std::vector<uint8_t> payload(frameRoom), pixels(frameRoom), pcm(static_cast<size_t>(transfer)), scratch;
  QxAdpcmState state = kQxAdpcmInitialState;
  size_t at = 1;
  while (size - at >= 6) {
    const uint16_t code = qx::Le16(data + at);
    const size_t length = std::min<size_t>(qx::Le32(data + at + 2), size - at - 6);
    at += 6;
    auto* e = new TransportEvent;
    e->number = code & 0x7FFF;
    e->peer = peer;
    e->payload.assign(data + at, data + at + length);
    e->hasPayload = length > 0;
    at += length;
    const bool video = e->number == MsgVideoFrame;
    const bool waiting = (code & 0x8000) == 0;
    if (waiting) {
      st->client.ExpectStreamBlock(peer, video, video ? frameRoom : uint32_t(transfer),
                                   video ? &st->video : &st->audio);
    }
    st->client.HandleEvent(e);
    st->client.TakeStreamResult(video);
    // The receivers take every whole block the rings hold.
    RemoteFrameBlock block;
    while (ReadRemoteFrameBlock(&st->video, &payload, &block, 0, 0) == 1)
      st->hub.DecodeDctFrame(block.key ? 1 : 0, payload.data(), block.bytes, pixels.data(),
                             QxvFourCC(block.timeMs & 1 ? 7 : 6));
    while (ReadRemoteSoundBlock(&st->audio, transfer, &state, pcm.data(), &scratch, 0, 0) == 1) {
    }
  }
  return 0;
}
