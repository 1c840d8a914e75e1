/*
 * Turns the frame at the current position into a still picture and delivers it to the clipboard or
 * to an image file. Both routes go through BuildStillPicture, which fetches the composed pixels
 * from the view and stretches them to the configured aspect ratio. The clipboard route then packs
 * them with StillDib, while the file route first settles format and path in dialogs and builds the
 * picture only when SaveStillPicture runs. RegisterStillCommands ties both routes to the
 * document's command tables.
 */
#include "cutter/ui/still_commands.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/picture_io/picture_io.h"
#include "cutter/ui/cutter_app.h"
#include "cutter/ui/cutter_doc.h"
#include "cutter/ui/cutter_view.h"
#include "cutter/ui/export_commands.h"
#include "cutter/ui/select_dialog.h"
#include "engine/pixel/colour.h"
#include "engine/pixel/scale.h"
#include "platform/file.h"
#include "ui/clipboard.h"
#include "ui/prompt.h"

namespace qx::cutter {

namespace {

struct StillOutput {
  const char* entry;
  const char* extension;
  const char* filter;
};
// The order must match StillFormat, because the index chosen in the dialog is passed on unchanged
// as the format of SaveStillPicture.
constexpr StillOutput kStillOutputs[] = {
    {"jpg形式", "jpg", "JPEGファイル (*.jpg)|*.jpg|"},
    {"png形式", "png", "PNGファイル (*.png)|*.png|"},
    {"bmp形式", "bmp", "BMPファイル (*.bmp)|*.bmp|"},
};
constexpr int kStillOutputCount = static_cast<int>(sizeof kStillOutputs / sizeof kStillOutputs[0]);
// The JPEG quality when the saver is given no parameters.
constexpr int32_t kStillJpegQuality = 75;

// Low byte first whatever the host's byte order: 40 is stored as 28 00 00 00 in hexadecimal.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The picture of the current position with the aspect ratio applied.
bool BuildStillPicture(CQXVEditDoc& doc, StillPicture* out) {
  CQXVEditView* view = doc.View();
  CQXVEditApp* app = TheCutterApp();
  if (!view || !app) return false;
  StillPicture p;
  if (!view->CurrentPicture(&p.pixels, &p.width, &p.height)) return false;
  const CutterConfig& c = app->settings.config;
  if (c.aspectOn) {
    // Only the width follows the ratio; the height stays. A picture 480 high at 4:3 becomes 640
    // wide.
    const int32_t w = AspectWidth(p.height, c.aspectWidth.Get(), c.aspectHeight.Get());
    std::vector<uint32_t> resized(static_cast<size_t>(w) * static_cast<size_t>(p.height));
    ResizeRgb32Rows(reinterpret_cast<const uint8_t*>(p.pixels.data()), p.width, p.height,
                    reinterpret_cast<uint8_t*>(resized.data()), w, p.height);
    p.pixels.swap(resized);
    p.width = w;
  }
  *out = std::move(p);
  return true;
}

void RunClipboardCommand(CQXVEditDoc& doc) {
  StillPicture picture;
  if (!BuildStillPicture(doc, &picture)) return;
  switch (qxui::PutClipboardDib(StillDib(picture))) {
    case qxui::kClipboardOk: break;
    case qxui::kClipboardCannotOpen: qxui::MessageBox(qxui::kClipboardOpenFailedText); break;
    default: qxui::MessageBox(qxui::kClipboardWriteFailedText); break;
  }
}

void RunFileCommand(CQXVEditDoc& doc) {
  CQXVEditView* view = doc.View();
  if (!view) return;
  DlgSelect dlg(&view->VideoWindow());
  dlg.caption = kStillFileCaption;
  dlg.prompt = kChooseFormatText;
  for (const StillOutput& o : kStillOutputs) dlg.entries.push_back(o.entry);
  // The range check guards the index into kStillOutputs on the next line.
  if (dlg.DoModal() != qxui::kIdOk || dlg.selected < 0 || dlg.selected >= kStillOutputCount) return;
  const StillOutput& out = kStillOutputs[dlg.selected];
  std::string path = qxui::ChooseSaveFile(kNewPictureName, out.filter,
                                          SaveChooserStart(view->Session().List(), kNewPictureName), out.extension);
  if (path.empty()) return;
  // Adding the extension can name a file the chooser was never asked about, so the overwrite
  // question is put here for the new name.
  const std::string withExtension = WithExtension(path, out.extension);
  if (withExtension != path) {
    path = withExtension;
    // Opening the file is the test for its existence. It is closed before the question so that no
    // handle is held when the save writes to it.
    if (std::FILE* f = qx::OpenRegularFileStream(path)) {
      std::fclose(f);
      if (qxui::MessageBox(kOverwriteText, qxui::kMbYesNo | qxui::kMbIconWarning) != qxui::kIdYes) return;
    }
  }
  if (!doc.SaveStillPicture(path, dlg.selected)) qxui::MessageBox(kWriteFailedText);
}

}  // namespace

bool StillCommandEnabled(const CutList& list) {
  if (list.Empty() || list.current < 0 || list.current >= list.Count()) return false;
  return (list.At(list.current).streams & kStreamVideo) != 0;
}

int32_t AspectWidth(int32_t h, double horizontal, double vertical) {
  // The negated comparisons also catch NaN, which would slip through a plain "<= 0" test.
  if (!(vertical > 0) || !(horizontal > 0)) return 1;
  const double w = std::trunc(static_cast<double>(h) * horizontal / vertical);
  if (!(w >= 1)) return 1;
  // The limit is applied before the cast, since converting a double outside the int32_t range is
  // undefined. A height of 1080 at 100:1 gives 108000 and is held at 65535.
  return w > 65535 ? 65535 : static_cast<int32_t>(w);
}

std::vector<uint8_t> StillDib(const StillPicture& p) {
  // Rows of 3-byte pixels are rounded up to a multiple of 4: a width of 5 needs 15 bytes and takes
  // 16.
  const size_t stride = (static_cast<size_t>(p.width) * 3 + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> dib(40 + stride * static_cast<size_t>(p.height), 0);
  PutLe32(&dib[0], 40);
  PutLe32(&dib[4], static_cast<uint32_t>(p.width));
  // A positive height declares the rows bottom-up, which is how StillPicture already holds them,
  // so no flip is needed.
  PutLe32(&dib[8], static_cast<uint32_t>(p.height));
  dib[12] = 1;   // planes
  dib[14] = 24;  // bits per pixel; compression BI_RGB (0)
  PackRgb32ToRgb24(reinterpret_cast<const uint8_t*>(p.pixels.data()), p.width, p.height, dib.data() + 40);
  return dib;
}

bool CQXVEditDoc::SaveStillPicture(const std::string& path, int format) {
  StillPicture p;
  if (!BuildStillPicture(*this, &p)) return false;
  PixelsView view;
  view.pixels = reinterpret_cast<const uint8_t*>(p.pixels.data());
  view.width = p.width;
  view.height = p.height;
  view.bottomUp = true;
  int32_t r = 0;
  switch (format) {
    case kStillPng: r = SavePng(path, view, PngColor::kRgb); break;
    case kStillBmp: r = SaveBmp(path, view, BmpOptions{}); break;
    // Every format value other than PNG and BMP ends up as JPEG.
    default: r = SaveJpeg(path, view, kStillJpegQuality); break;
  }
  return r == 1;
}

void RegisterStillCommands(CQXVEditDoc& doc) {
  CQXVEditDoc* d = &doc;
  doc.OnCommand(kCmdStillClipboard, [d] { RunClipboardCommand(*d); });
  doc.OnCommand(kCmdStillFile, [d] { RunFileCommand(*d); });
  for (int id : {kCmdStillClipboard, kCmdStillFile})
    doc.OnUpdate(id,
                 [d](qxui::CmdUI& ui) { ui.Enable(d->View() && StillCommandEnabled(d->View()->Session().List())); });
}

}  // namespace qx::cutter
