#include "picture/capture/capture_run.h"

#include <functional>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace qx::picture {

namespace {

// Waits up to 1000 ms for the next decoded frame, looking every 100 ms
// whether the reader has delivered everything already.
GrabbedFrame* NextRunFrame(MovieCaptureReader& reader, const std::atomic<int32_t>& stop) {
  for (int step = 0; step < 10 && !stop.load(); ++step) {
    if (void* f = reader.Frames().Pop(100)) return static_cast<GrabbedFrame*>(f);
    if (reader.PlaybackDone() && reader.Frames().GetCount() == 0) {
      if (void* f = reader.Frames().Pop(0)) return static_cast<GrabbedFrame*>(f);
      return nullptr;
    }
  }
  return nullptr;
}

// take(pixels of a frame from the decoder, or null: the reader's current
// frame; number) copies or fetches the frame as it needs and handles it.
// Returns whether the count was reached while frames were still coming.
struct Selection {
  double t0 = 0;
  bool countReached = false;
  int32_t taken = 0;
};

Selection SelectFrames(MovieCaptureReader& reader, double rate, int32_t count, std::atomic<int32_t>& stop,
                       MovieRunHost& host, std::atomic<int32_t>* busy,
                       const std::function<bool(const GrabbedFrame*, int32_t)>& take) {
  Selection s;
  s.t0 = reader.CurrentTime();
  const double interval = 1.0 / rate;
  reader.DropQueued();
  reader.StartRun(s.t0);
  if (busy) busy->store(1);
  int32_t i = 1;
  // The last decoded frame is what the reader shows when no more come.
  GrabbedFrame* last = nullptr;
  while (!stop.load() && i <= count) {
    GrabbedFrame* f = NextRunFrame(reader, stop);
    if (f) {
      if (last) FreeGrabbedFrame(last);
      last = f;
      const double t = f->time;
      while (i <= count && !stop.load() && t + 0.01 >= s.t0 + (i - 1) * interval) {
        if (!take(f, i)) break;
        host.ShowPosition(static_cast<int64_t>(t * 1000));
        ++i;
      }
      if (i > count) s.countReached = true;
    } else {
      while (!stop.load() && i <= count) {
        if (!take(last, i)) break;
        ++i;
      }
      // A reader that shows no frame either has nothing more to give.
      if (i <= count) break;
    }
  }
  if (last) FreeGrabbedFrame(last);
  s.taken = i - 1;
  return s;
}

void FinishRun(MovieCaptureReader& reader, const Selection& s, MovieRunHost& host, std::atomic<int32_t>* busy,
               bool hold) {
  reader.StopRun();
  if (busy) busy->store(0);
  if (hold) host.HoldLastFrame();
  const int32_t startMs = static_cast<int32_t>(s.t0 * 1000);
  reader.Seek(startMs / 1000.0);
  reader.DropQueued();
  host.RunEnded(startMs);
}

// Fills dst with a frame from the decoder or, without one, the reader's current frame.
bool FillFrame(MovieCaptureReader& reader, const GrabbedFrame* f, uint8_t* dst) {
  if (f) return reader.CopyFrame(*f, dst);
  return reader.GetFrame(reinterpret_cast<uint32_t*>(dst)) != 0;
}

size_t FrameBytes(const MovieCaptureReader& reader) {
  return static_cast<size_t>(reader.Width()) * static_cast<size_t>(reader.Height()) * 4;
}

// One of the capture run's helper threads: it waits for its go event, takes
// the buffer being filled, acknowledges and then works on its own copy.
struct RunThread {
  qx::Event go{qx::kAutoReset};
  qx::Event ack{qx::kAutoReset};
  std::atomic<int32_t> stop{0};
  qx::Thread thread;
};

struct CaptureShared {
  MovieRunHost* host = nullptr;
  std::vector<uint8_t> buffers[2];
  std::atomic<int32_t> fill{0};
  RunThread preview, saver;
  MovieFrameSaver* fileSaver = nullptr;
  std::atomic<int32_t>* runStop = nullptr;
  std::atomic<int32_t> saved{0};
  std::atomic<bool> failed{false};
};

uint32_t PreviewMain(void* arg) {
  auto* c = static_cast<CaptureShared*>(arg);
  for (int32_t k = 1;; ++k) {
    c->preview.go.Wait(qx::kInfinite);
    if (c->preview.stop.load()) {
      c->preview.ack.Set();
      return 0;
    }
    const std::vector<uint8_t>& b = c->buffers[c->fill.load()];
    c->preview.ack.Set();
    c->host->DrawNumberedFrame(b.data(), k, kCaptureNumberBackground);
  }
}

uint32_t SaverMain(void* arg) {
  auto* c = static_cast<CaptureShared*>(arg);
  for (;;) {
    c->saver.go.Wait(qx::kInfinite);
    if (c->saver.stop.load()) {
      c->saver.ack.Set();
      return 0;
    }
    c->fileSaver->Take(c->buffers[c->fill.load()].data());
    c->saver.ack.Set();
    if (c->failed.load()) continue;
    const std::string path = c->host->NewTempFilePath() + "." + c->fileSaver->Extension();
    if (!c->fileSaver->Write(path)) {
      // Only written files become items; the first failure ends the run.
      c->failed.store(true);
      c->runStop->store(1);
      continue;
    }
    c->host->AddTempFile(path);
    c->saved.fetch_add(1);
  }
}

}  // namespace

MovieRunResult RunMovieConfirm(MovieCaptureReader& reader, double rate, int32_t count, std::atomic<int32_t>& stop,
                               MovieRunHost& host, std::atomic<int32_t>* busy) {
  MovieRunResult result;
  if (!reader.IsOpen() || rate <= 0 || count < 1) return result;
  std::vector<uint8_t> buffer(FrameBytes(reader));
  const Selection s = SelectFrames(reader, rate, count, stop, host, busy, [&](const GrabbedFrame* f, int32_t n) {
    if (!FillFrame(reader, f, buffer.data())) return false;
    host.DrawNumberedFrame(buffer.data(), n, kConfirmNumberBackground);
    return true;
  });
  result.taken = s.taken;
  FinishRun(reader, s, host, busy, s.countReached && !stop.load());
  return result;
}

MovieRunResult RunMovieCapture(MovieCaptureReader& reader, double rate, int32_t count,
                               const MovieSaveSettings& settings, std::atomic<int32_t>& stop, MovieRunHost& host,
                               std::atomic<int32_t>* busy) {
  MovieRunResult result;
  if (!reader.IsOpen() || rate <= 0 || count < 1) return result;
  MovieFrameSaver fileSaver(settings, reader.Width(), reader.Height());
  CaptureShared c;
  c.host = &host;
  c.fileSaver = &fileSaver;
  c.runStop = &stop;
  c.buffers[0].resize(FrameBytes(reader));
  c.buffers[1].resize(FrameBytes(reader));
  if (!c.preview.thread.Start(&PreviewMain, &c)) return result;
  if (!c.saver.thread.Start(&SaverMain, &c)) {
    c.preview.stop.store(1);
    c.preview.go.Set();
    c.preview.thread.Wait(qx::kInfinite);
    return result;
  }
  const Selection s = SelectFrames(reader, rate, count, stop, host, busy, [&](const GrabbedFrame* f, int32_t) {
    const int32_t b = c.fill.load();
    if (!FillFrame(reader, f, c.buffers[b].data())) return false;
    c.preview.go.Set();
    c.saver.go.Set();
    c.preview.ack.Wait(qx::kInfinite);
    c.saver.ack.Wait(qx::kInfinite);
    c.fill.store(1 - b);
    return true;
  });
  for (RunThread* t : {&c.preview, &c.saver}) {
    t->stop.store(1);
    t->go.Set();
  }
  for (RunThread* t : {&c.preview, &c.saver}) {
    t->ack.Wait(qx::kInfinite);
    t->thread.Wait(qx::kInfinite);
  }
  result.taken = s.taken;
  result.saved = c.saved.load();
  result.writeFailed = c.failed.load();
  FinishRun(reader, s, host, busy, false);
  return result;
}

}  // namespace qx::picture
