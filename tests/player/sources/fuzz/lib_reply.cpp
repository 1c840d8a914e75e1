// One reply from a peer into the library client's reply handling while a
// request waits for it (a prefetched block goes to the one open file), then
// through the parser the client reads that reply with. No network.
// Input: u16 little-endian code, then the payload (none: the reply carries
// argument 0).
#include <cstdint>
#include <vector>

#include "engine/media/audio/qx_adpcm.h"
#include "platform/byte_order.h"
#include "player/sources/library/thumb_image.h"
#include "player/sources/net/lib_client.h"
#include "player/sources/net/lib_requests.h"

using namespace qx::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static CLibClient* client = [] {
    auto* c = new CLibClient;
    PeerDesc peer;
    peer.address = qx::net::Ipv4(127, 0, 0, 2);
    peer.port = 4000;
    c->AddOpenFile(peer, 0, CLibClient::kReadBlocks);
    return c;
  }();
  PeerDesc peer;
  peer.address = qx::net::Ipv4(127, 0, 0, 2);
  peer.port = 4000;
  const uint32_t code = qx::Le16(data);
  auto* e = new TransportEvent;
  e->number = static_cast<int32_t>(code);
  e->peer = peer;
  e->payload.assign(data + 2, data + size);
  e->hasPayload = !e->payload.empty();
  e->value = e->hasPayload ? static_cast<int32_t>(e->payload.size()) : 0;
  client->ExpectReply(peer, (code - 1) & 0xFFFF, 1u << 20);
  client->HandleEvent(e);
  const CLibClient::Reply r = client->TakeReply();
  const std::vector<uint8_t>& p = r.payload;
  switch (code) {
    case ReqListFolder + 1: {
      std::vector<ListingEntry> entries;
      ReadAcceptedListing(p.data(), p.size(), &entries);
      break;
    }
    case ReqGetLinkInfo + 1: {
      LinkInfoReply info;
      ReadRemoteLinkInfo(p, &info);
      break;
    }
    case ReqGetFileInfo + 1: {
      FileInfoReply info;
      info.Read(p.data(), p.size());
      break;
    }
    case ReqTellFile + 1:
    case ReqGetMacAddress + 1: {
      uint64_t v;
      ReadU64(p.data(), p.size(), &v);
      break;
    }
    case ReqMakeThumbnail + 1: {
      ThumbHeader h;
      if (ParseThumbHeader(p.data(), p.size(), &h)) {
        CThumbImage t;
        t.FromCompressed(128, 128, p.data(), p.size());
      }
      break;
    }
    case ReqOpenSource + 1: {
      OpenSourceReply open;
      open.Read(p.data(), p.size());
      break;
    }
    case ReqGetAudioFormat + 1: {
      WaveFormatEx wf;
      int32_t tag;
      ReadAudioFormatReply(p.data(), p.size(), &tag, &wf);
      break;
    }
    case ReqGetVideoFormat + 1: {
      BitmapInfoHeader bi;
      uint32_t fourcc;
      ReadVideoFormatReply(p.data(), p.size(), &fourcc, &bi);
      break;
    }
    case MsgAudioData: {
      AudioDataMessage a;
      if (a.Read(p.data(), p.size()) && a.coded) {
        std::vector<uint8_t> pcm(a.bytes * 4 + 16);
        QxAdpcmState state;
        QxAdpcmDecodeBlock(&state, a.data, static_cast<int>(a.bytes), 2, pcm.data());
      }
      break;
    }
    case MsgVideoFrame: {
      VideoFrameMessage v;
      v.Read(p.data(), p.size());
      break;
    }
    default: break;
  }
  // The cache answers only for bytes it holds.
  std::vector<uint8_t> buf(4096);
  ReadCachedBlocks(client->CacheOf(0).get(), 0, int64_t(buf.size()), buf.data(), 0);
  return 0;
}
