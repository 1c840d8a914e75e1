/*
 * Connects the creators to a document by giving each one a menu command and, for the text, picture
 * and voice creators, a state object that the document keeps between runs.
 */
#include "picture/create/creation_module.h"

#include "picture/core/view/command_states.h"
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

// Runs for one document, so each document gets its own state objects.
void RegisterWithDocument(CDreampaintboxDoc& doc) {
  // The handlers hold doc by reference and must not be called after it is gone.
  doc.RegisterCommand(cmd::kCreateIcon, [&doc] { RunIconCreator(doc); });
  doc.RegisterCommand(cmd::kCreateCursor, [&doc] { RunCursorCreator(doc); });
  doc.RegisterCommand(cmd::kCreateAniCursor, [&doc] { RunAniCursorCreator(doc); });
  doc.RegisterCommand(cmd::kCreateAniGif, [&doc] { RunAniGifCreator(doc); });
  doc.RegisterCommand(cmd::kCreateMovie, [&doc] { RunMovieCreator(doc); });
  // The creator's pages live with the document from the start.
  doc.Extensions().Adopt(std::make_unique<TextAnimeState>());
  // Registered after its state is adopted, so the command cannot run without it; the next two
  // pairs keep the same order.
  doc.RegisterCommand(cmd::kCreateTextAnime, [&doc] { RunTextAnimeCreator(doc); });
  doc.Extensions().Adopt(std::make_unique<PicAnimeState>());
  doc.RegisterCommand(cmd::kCreatePictureAnime, [&doc] { RunPicAnimeCreator(doc); });
  // The voice is made with the document.
  doc.Extensions().Adopt(std::make_unique<SpeechCreatorState>());
  doc.RegisterCommand(cmd::kCreateVoice, [&doc] { RunSpeechCreator(doc); });
}

}  // namespace

// Only hands over the function; no document is touched here.
void RegisterPictureCreation() {
  DocumentExtensions::Add(RegisterWithDocument);
}

}  // namespace qx::picture
