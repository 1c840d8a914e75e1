#include "picture/create/creation_module.h"

#include "picture/create/ani_cursor_dialog.h"
#include "picture/create/ani_gif_dialog.h"
#include "picture/create/cursor_dialog.h"
#include "picture/create/icon_dialog.h"
#include "picture/create/movie_dialog.h"
#include "picture/create/pic_anime_dialog.h"
#include "picture/create/text_anime_dialog.h"
#include "picture/create/voice_dialog.h"
#include "picture/ui/document.h"

namespace qx::picture {

namespace {

constexpr int kIdIconCreator = 33022;
constexpr int kIdCursorCreator = 33023;
constexpr int kIdAniCursorCreator = 33024;
constexpr int kIdAniGifCreator = 33025;
constexpr int kIdMovieCreator = 33256;
constexpr int kIdPicAnimeCreator = 33344;
constexpr int kIdTextAnimeCreator = 33346;
constexpr int kIdSpeechCreator = 33337;

void RegisterWithDocument(CDreampaintboxDoc& doc) {
  doc.RegisterCommand(kIdIconCreator, [&doc] { RunIconCreator(doc); });
  doc.RegisterCommand(kIdCursorCreator, [&doc] { RunCursorCreator(doc); });
  doc.RegisterCommand(kIdAniCursorCreator, [&doc] { RunAniCursorCreator(doc); });
  doc.RegisterCommand(kIdAniGifCreator, [&doc] { RunAniGifCreator(doc); });
  doc.RegisterCommand(kIdMovieCreator, [&doc] { RunMovieCreator(doc); });
  // The creator's pages live with the document from the start.
  doc.Adopt(std::make_unique<TextAnimeState>());
  doc.RegisterCommand(kIdTextAnimeCreator, [&doc] { RunTextAnimeCreator(doc); });
  doc.Adopt(std::make_unique<PicAnimeState>());
  doc.RegisterCommand(kIdPicAnimeCreator, [&doc] { RunPicAnimeCreator(doc); });
  // The voice is made with the document.
  doc.Adopt(std::make_unique<SpeechCreatorState>());
  doc.RegisterCommand(kIdSpeechCreator, [&doc] { RunSpeechCreator(doc); });
}

}  // namespace

void RegisterPictureCreation() {
  CDreampaintboxDoc::AddExtension(RegisterWithDocument);
}

}  // namespace qx::picture
