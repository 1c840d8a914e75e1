// The program's document on the window side: its questions are the
// interface layer's message boxes, and the program's close finishes the
// document's queued writes before the temporary folder goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picture/ui/app.h"
#include "picture/ui/document.h"
#include "tests/picture/core/document_test_env.h"
#include "tests/support/test_support.h"
#include "tests/ui/support/program_harness.h"
#include "ui/prompt.h"

namespace qx::picture {
namespace {

class SelectionViewFrame : public NullViewFrame {
 public:
  std::vector<int32_t> Selection() const override { return selection; }
  std::vector<int32_t> selection;
};

std::vector<qxui::PromptRecord> MessageBoxes(const qxui::PromptScript& script) {
  std::vector<qxui::PromptRecord> boxes;
  for (const qxui::PromptRecord& r : script.Records())
    if (r.kind == qxui::PromptKind::MessageBox) boxes.push_back(r);
  return boxes;
}

// The program's host asks with a Yes/No message box and takes its answer.
TEST(PictureDocumentWindows, TheSelectionQuestionIsAYesNoMessageBox) {
  qxtest::ScratchDir dir("doc_ui_selection");
  TestEnvironment env(dir.path());
  CDreampaintboxDoc doc(&env);
  SelectionViewFrame vf;
  doc.Core().SetViewFrame(&vf);
  for (int i = 0; i < 3; ++i) doc.Core().List().AppendItem("/p/" + std::to_string(i), 0);
  doc.Core().currentItem = 1;
  qxui::PromptScript script;
  vf.selection = {1, 2};
  script.AnswerMessageBox(qxui::kIdYes);
  script.AnswerMessageBox(qxui::kIdNo);
  EXPECT_EQ(doc.Core().AskApplyToSelection(), 1);
  EXPECT_EQ(doc.Core().AskApplyToSelection(), 0);
  const auto boxes = MessageBoxes(script);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, kApplyToSelectionText);
  EXPECT_EQ(boxes[0].flags & 0xF, qxui::kMbYesNo);
  doc.Core().SetViewFrame(nullptr);
}

// The program closed in process with three writes still queued: the
// document's end carries them out (the one outside the temporary folder is
// there, whole), and the temporary folder is gone afterwards.
TEST(PictureDocument, ClosingTheProgramFinishesQueuedWritesAndLeavesNoTempFolder) {
  qxuitest::ProgramHarness h("picture");
  ASSERT_TRUE(h.Start(std::make_unique<CDreampaintboxApp>()));
  auto& app = h.App<CDreampaintboxApp>();
  auto* doc = dynamic_cast<CDreampaintboxDoc*>(app.ActiveDocument());
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->Core().Undo().RawStore().Lazy()) << "lazy writes are on by default";
  const std::string temp = app.GetTempFolder();
  ASSERT_TRUE(std::filesystem::is_directory(temp));
  doc->Core().Undo().RawStore().HoldWriter(true);
  const PictureRecord p = Filled(64, 64, 3);
  DocumentEnvironment& env = doc->Core().Environment();
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(doc->Core().Undo().WriteRawFile(env.SpillFile(env.NewTempNumber()), p.pixels(), 64, 64), 1);
  const std::string witness = h.HomeFile("witness.raw");
  ASSERT_EQ(doc->Core().Undo().WriteRawFile(witness, p.pixels(), 64, 64), 1);
  EXPECT_EQ(doc->Core().Undo().RawStore().QueuedJobs(), 3);
  EXPECT_EQ(h.Close(), 0);
  EXPECT_EQ(std::filesystem::file_size(witness), 64u * 64 * 4);
  EXPECT_FALSE(std::filesystem::exists(temp));
}

}  // namespace
}  // namespace qx::picture
