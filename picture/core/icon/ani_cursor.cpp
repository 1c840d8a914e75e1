/*
 * Reads an animated cursor by walking its RIFF chunks into a header, step arrays and a table of
 * cursor frames, and writes the same parts back in a fixed order. The header chunk sizes the
 * arrays and the frame slots, so rates, sequence and frames find their places only after it. Frame
 * contents are left to CIconFile, which decodes and encodes each "icon" chunk. The setters change
 * image 0 of a frame in place, and saving builds the whole file in memory before the target is
 * opened.
 */
#include "picture/core/icon/ani_cursor.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/file.h"

namespace qx::picture {

namespace {

void PutId(std::vector<uint8_t>* v, const char* id) {
  v->insert(v->end(), id, id + 4);
}

void PatchLe32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
  StoreLe32(v->data() + at, x);
}

bool Is(const uint8_t* p, const char* id) {
  return std::memcmp(p, id, 4) == 0;
}

// Largest animated cursor read.
constexpr size_t kMaxAniFileSize = 256 * 1024 * 1024;

}  // namespace

// The header keeps its values. With header.steps above 0, SaveToMemory gives nothing after this
// until the step arrays are filled again.
void CAniCursor::Clear() {
  frameTable.clear();
  frameCount = 0;
  decodedFrames = 0;
  sequence.clear();
  rates.clear();
  stepCount = 0;
}

void CAniCursor::Load(const std::string& path) {
  std::string bytes;
  // One byte more than the limit is asked for, so a file that is too large shows itself instead of
  // being read cut short.
  if (!ReadFileHead(path, kMaxAniFileSize + 1, &bytes) || bytes.size() > kMaxAniFileSize) return;
  LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void CAniCursor::LoadFromMemory(const uint8_t* data, size_t size) {
  if (!data || size < 12 || !Is(data, "RIFF") || !Is(data + 8, "ACON")) return;
  bool haveHeader = false;
  size_t pos = 12;
  // pos never passes size, so the unsigned difference cannot wrap. The size stored in the RIFF
  // header is not used; the bytes at hand set the end.
  while (size - pos >= 8) {
    const uint8_t* id = data + pos;
    const uint32_t chunk = Le32(data + pos + 4);
    pos += 8;
    const size_t left = size - pos;
    if (Is(id, "LIST")) {
      // The list's chunks follow its type.
      if (left < 4) return;
      // Only the list's type is stepped over, not its contents, so the chunks inside are walked by
      // this same loop as if they stood at the top level.
      pos += 4;
      continue;
    }
    if (chunk > left) return;
    const uint8_t* body = data + pos;
    // Only the first header counts; a later one is skipped like an unknown chunk, so it cannot
    // resize arrays that are already filled.
    if (Is(id, "anih") && !haveHeader) {
      if (chunk < sizeof(AniHeader)) return;
      AniHeader h;
      std::memcpy(&h, body, sizeof h);
      // A step takes 4 bytes of "rate" or "seq ", a frame 8 of its chunk.
      if (h.steps > left / 4 || h.frames > left / 8) return;
      haveHeader = true;
      header = h;
      stepCount = static_cast<int32_t>(h.steps);
      sequence.resize(h.steps);
      // Until a "seq " chunk replaces it, step s shows frame s, and each step lasts the header's
      // display rate.
      for (uint32_t s = 0; s < h.steps; ++s) sequence[s] = s;
      rates.assign(h.steps, h.displayRate);
      frameTable.clear();
      frameTable.resize(h.frames);
      frameCount = 0;
      decodedFrames = 0;
    } else if (Is(id, "rate") || Is(id, "seq ")) {
      // The chunk must hold exactly one value per step. The product is taken in 64 bits so that a
      // large step count cannot wrap round to a matching size.
      if (!haveHeader || chunk != 4 * uint64_t(stepCount)) return;
      std::vector<uint32_t>& out = Is(id, "rate") ? rates : sequence;
      for (int32_t s = 0; s < stepCount; ++s) out[size_t(s)] = Le32(body + 4 * size_t(s));
    } else if (Is(id, "icon")) {
      if (frameCount < static_cast<int32_t>(frameTable.size())) {
        auto frame = std::make_unique<CIconFile>();
        frame->LoadFromMemory(body, chunk);
        // The images are tested, not the load result: a cursor with one bad and one good entry
        // reports failure but still has an image to show.
        if (frame->images.empty()) {
          frame->kind = kCursorKind;
          frame->AddImage(32, 32, 32, std::vector<uint32_t>(32 * 32, 0).data(), nullptr);
        } else {
          ++decodedFrames;
        }
        frameTable[size_t(frameCount++)] = std::move(frame);
      }
    }
    // Every chunk ends on an even offset.
    pos += chunk;
    if (chunk % 2 && pos < size) ++pos;
  }
}

// Free slots past frameCount are cut first, so the new frame's index equals the old count: with 5
// slots and 3 frames read, it becomes index 3. Its depth of 0 cannot be encoded, so SetFrameDepth
// must be called before saving. The header is not updated here.
int32_t CAniCursor::AddFrame() {
  auto frame = std::make_unique<CIconFile>();
  frame->kind = kCursorKind;
  frame->AddImage(32, 32, 0, nullptr, nullptr);
  frameTable.resize(size_t(frameCount));
  frameTable.push_back(std::move(frame));
  return frameCount++;
}

IconImage* CAniCursor::FrameImage(int32_t i) {
  if (i < 0 || i >= frameCount || size_t(i) >= frameTable.size() || !frameTable[size_t(i)] ||
      frameTable[size_t(i)]->images.empty())
    return nullptr;
  return &frameTable[size_t(i)]->images[0];
}

void CAniCursor::SetFrameDepth(int32_t i, int32_t depth) {
  if (IconImage* img = FrameImage(i)) img->depth = depth;
}

void CAniCursor::SetFrameHotspot(int32_t i, int32_t x, int32_t y) {
  if (IconImage* img = FrameImage(i)) {
    img->hotspotX = x;
    img->hotspotY = y;
  }
}

// The map must hold one byte for each pixel of the image, as that many are read from it.
void CAniCursor::SetFrameXorMap(int32_t i, const uint8_t* map) {
  IconImage* img = FrameImage(i);
  if (img && map) img->xorMap.assign(map, map + img->pixels.size());
}

void CAniCursor::SetFramePixels(int32_t i, const uint32_t* pixels) {
  IconImage* img = FrameImage(i);
  if (img && pixels) std::copy(pixels, pixels + img->pixels.size(), img->pixels.begin());
}

std::vector<uint8_t> CAniCursor::SaveToMemory() const {
  const uint32_t steps = header.steps;
  if (rates.size() < steps || sequence.size() < steps || size_t(frameCount) > frameTable.size()) return {};
  std::vector<uint8_t> out;
  PutId(&out, "RIFF");
  AppendLe32(&out, 0);
  PutId(&out, "ACON");
  PutId(&out, "anih");
  AppendLe32(&out, sizeof(AniHeader));
  const uint8_t* h = reinterpret_cast<const uint8_t*>(&header);
  out.insert(out.end(), h, h + sizeof(AniHeader));
  PutId(&out, "rate");
  AppendLe32(&out, 4 * steps);
  for (uint32_t s = 0; s < steps; ++s) AppendLe32(&out, rates[s]);
  PutId(&out, "seq ");
  AppendLe32(&out, 4 * steps);
  for (uint32_t s = 0; s < steps; ++s) AppendLe32(&out, sequence[s]);
  // This is the offset of the list's size field, 4 bytes past its id. Both this size and the one
  // at offset 4 are written as 0 and patched once the length is known. One step and no frames make
  // 92 bytes, giving a RIFF size of 84 and a list size of 4, the "fram" type alone.
  const size_t listSize = out.size() + 4;
  PutId(&out, "LIST");
  AppendLe32(&out, 0);
  PutId(&out, "fram");
  for (int32_t i = 0; i < frameCount; ++i) {
    if (!frameTable[size_t(i)]) return {};
    const std::vector<uint8_t> block = frameTable[size_t(i)]->WriteToMemory();
    if (block.empty()) return {};
    PutId(&out, "icon");
    AppendLe32(&out, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    // The pad byte is left out of the chunk's own size but counts in the list and RIFF sizes.
    if (block.size() % 2) out.push_back(0);  // chunks end on an even offset
  }
  if (out.size() > UINT32_MAX) return {};
  PatchLe32(&out, 4, static_cast<uint32_t>(out.size() - 8));
  PatchLe32(&out, listSize, static_cast<uint32_t>(out.size() - (listSize + 4)));
  return out;
}

int32_t CAniCursor::Save(const std::string& path) const {
  // The bytes are complete before the path is opened, so a frame that cannot be encoded never
  // touches the file.
  const std::vector<uint8_t> bytes = SaveToMemory();
  if (bytes.empty()) return -1;
  FileReplacer file;
  if (!file.Open(path)) return -1;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.File()) != bytes.size() || !file.Commit()) return -1;
  return 0;
}

bool IsAniFile(const std::string& path) {
  std::string head;
  if (!ReadFileHead(path, 12, &head) || head.size() < 12) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(head.data());
  return Is(p, "RIFF") && Is(p + 8, "ACON");
}

}  // namespace qx::picture
