// The dialog fit check: every DialogTemplate that a module registers
// (QXUI_DIALOG_TEMPLATE) is realised offscreen and must fit its texts with
// no overlaps the template does not have (qxui::CheckDialogFit). ctest runs
// it at 96 and at 144 DPI; each dialog's picture goes to
// build/test-artifacts/dialog-fit/.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <map>
#include <set>

#include "tests/ui/support/ui_test.h"
#include "ui/dialog.h"

namespace {

TEST(DialogFit, EveryRegisteredTemplateFitsItsTextsAtThisDpi) {
  const std::vector<qxui::RegisteredTemplate> all = qxui::RegisteredDialogTemplates();
  ASSERT_FALSE(all.empty());
  const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
  // Programs number their dialogs each on their own, so an id may come
  // twice from two programs; one template registered twice is a fault.
  std::set<const qxui::DialogTemplate*> seen;
  std::map<int, int> perId;
  for (const qxui::RegisteredTemplate& reg : all) {
    const qxui::DialogTemplate& t = reg.get();
    SCOPED_TRACE(std::string(reg.file) + ": dialog " + std::to_string(t.id));
    EXPECT_TRUE(seen.insert(&t).second) << "dialog " << t.id << " is registered twice";
    qxui::Dialog d(t);
    ASSERT_TRUE(d.Create());
    for (const std::string& fault : qxui::CheckDialogFit(d)) ADD_FAILURE() << fault;
    const int other = perId[t.id]++;
    const std::string name = std::to_string(t.id) + (other ? "_" + std::to_string(other + 1) : std::string());
    d.SaveScreenshot(qxuitest::ArtifactPath("dialog-fit", name + "_" + std::to_string(dpi) + "dpi.png"));
    d.DestroyWindow();
  }
  RecordProperty("templates", static_cast<int>(all.size()));
  std::printf("checked %zu dialog templates at %d DPI\n", all.size(), dpi);
}

}  // namespace
