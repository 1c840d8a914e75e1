// What the export benchmarks share: an item of 1920x1080 at 30 fps with
// sound, and a job host that notes the end and any message.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "cutter/core/cut_list.h"
#include "cutter/export/export_job.h"

namespace qx::cutter::bench {

inline CutItemInfo HdItem(const std::string& path, int kind, double seconds) {
  CutItemInfo i;
  i.path = path;
  i.kind = kind;
  i.sourceEnd = i.sourceLength = seconds;
  i.frameDuration = 1.0 / 30;
  i.width = 1920;
  i.height = 1080;
  i.streams = kStreamVideo | kStreamAudio;
  return i;
}

class EndWatch : public JobHost {
 public:
  void JobStarted() override {}
  void JobEnded() override { ended = true; }
  void ShowJobMessage(const std::string& text) override {
    std::fprintf(stderr, "job: %s\n", text.c_str());
    failed = true;
  }
  std::atomic<bool> ended{false}, failed{false};
};

}  // namespace qx::cutter::bench
