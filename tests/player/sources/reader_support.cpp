#include "tests/player/sources/reader_support.h"

#include <cstring>
#include <sstream>

#include "player/sources/playback/presenter_frame.h"
#include "tests/support/test_support.h"

namespace playertest {

OpenReader::OpenReader(const std::string& path) {
  item.SetPath(path);
  reader.frameQueue = &free;
  result = reader.Open(&item);
}

OpenReader::~OpenReader() {
  reader.Close();
  qx::player::FreeQueuedFrames(&free);
}

int32_t ReaderPictures::At(int32_t i) {
  picture.resize(size_t(reader->Width()) * reader->Height() * 4);
  reader->nextFrame = i;
  return reader->DecodeCurrentFrame(picture.data(), 1);
}

std::string FfmpegSource() {
  if (!qxtest::HaveProgram("ffmpeg")) return std::string();
  return qxtest::MakeFixture(
      "player", "source-709.mkv",
      "ffmpeg -v error -y -f lavfi -i 'testsrc2=s=320x180:r=30000/1001,format=yuv420p' "
      "-f lavfi -i 'sine=f=440:r=44100' -t 0.7 -c:v libx264 -colorspace bt709 -color_primaries bt709 "
      "-color_trc bt709 -c:a aac -ac 2 -f matroska \"$OUT\"");
}

bool ConvertWithQxvConv(const std::string& source, const std::vector<std::string>& codecs, int keyRatio, int bits,
                        const std::string& folder) {
  const std::string tool = QXVCONV_PROGRAM;
  std::string command = "failed=0; ";
  for (const std::string& codec : codecs) {
    command += "('" + tool + "' -y -i '" + source + "' -vcodec " + codec + " -vk " + std::to_string(keyRatio) +
               " -as " + std::to_string(bits) + " '" + folder + "/" + codec + ".qxv' > /dev/null || exit 1) & ";
  }
  command += "for job in $(jobs -p); do wait $job || failed=1; done; exit $failed";
  return qxtest::RunCommand(command) == 0;
}

std::vector<ProbedPacket> ProbeChunkPackets(const std::string& path) {
  std::string out;
  qxtest::RunCommand("ffprobe -v error -show_entries packet=stream_index,pos,size,flags -of csv=p=0 '" + path + "'",
                     &out);
  std::vector<ProbedPacket> packets;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // stream_index,size,pos,flags
    ProbedPacket p{};
    char flags[8] = {};
    int stream = 0;
    long long size = 0, pos = 0;
    if (sscanf(line.c_str(), "%d,%lld,%lld,%7s", &stream, &size, &pos, flags) < 3) continue;
    p.stream = stream;
    p.size = size;
    p.pos = pos;
    p.key = strchr(flags, 'K') != nullptr;
    packets.push_back(p);
  }
  return packets;
}

}  // namespace playertest
