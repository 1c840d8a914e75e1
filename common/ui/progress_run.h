// Runs work on a worker thread under a modal CDlgProgress1 (dialog 177) with
// the dialog's protocol: the worker waits for the ready event, reports
// through the dialog, and the run ends by the stop flag and WM_CLOSE.
#pragma once

#include <functional>
#include <string>

#include "common/ui/progress_dlg.h"

// Shows the dialog with text, runs body(dialog) on a worker and returns when
// both ended. False when the worker could not start (body did not run).
// end, when given, runs on the worker after body in place of the usual end
// (stop flag, WM_CLOSE) and must see that the dialog is closed.
bool RunUnderProgress(qxui::Window* parent, const std::string& text, const std::function<void(CDlgProgress1&)>& body,
                      const std::function<void(CDlgProgress1&)>& end = {});
