// Runs work on a worker thread under a modal CDlgProgress1 (dialog 177) with
// the dialog's protocol: the worker waits for the ready event, reports
// through the dialog, and the run ends by the stop flag and WM_CLOSE.
//
// Every job under the progress dialog runs here, and each holds the program
// open while it runs (qxui::Application::HoldOpen): a close of the main
// window by any route (its close box, the window manager, a script, the end
// of the session) asks the job to stop as the stop button does, waits until
// its worker has ended, and only then closes the program. So nothing the
// worker uses goes away under it, and what it writes is finished or left as
// its own stop leaves it.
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

// The same with a dialog the caller made (another template, a caption, the
// message set).
bool RunUnderProgress(CDlgProgress1& dialog, const std::function<void(CDlgProgress1&)>& body,
                      const std::function<void(CDlgProgress1&)>& end = {});
