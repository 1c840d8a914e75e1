// Temporary files and folders that a signal must not leave behind.
//
// While a temporary exists it is listed in a fixed table of the process. A
// program that asks for it (RemoveTemporariesOnSignals) has every signal that
// would end it remove what the table lists, then end it as the signal would
// have. A temporary is made and listed, and renamed or removed and delisted,
// each in one step that no signal handler sees halfway: the step runs with
// every signal blocked on its thread, and a handler running on another thread
// meanwhile waits for it to finish; a step that would begin once a handler
// has started waits for the process to end instead. So there is no moment at
// which a temporary exists and the table does not name it.
//
// Better still is a temporary without a name (O_TMPFILE) that is named only
// once whole (LinkUnnamedTemp): nothing is left even when the process is
// killed outright or ends while the run is still finishing its output.
//
// The table holds kTemporarySlots entries of paths up to the system's path
// limit; a temporary made while it is full is made all the same, unlisted
// (slot -1), and its owner still removes it as before.
#pragma once

#include <string>
#include <vector>

namespace qx {

inline constexpr int kTemporarySlots = 64;

// A new empty file named path + ".XXXXXX" (close-on-exec, mode 0600), open
// for reading and writing, listed. The descriptor, or -1 with errno set;
// *temp gets its name and *slot its entry (-1: not listed).
int MakeListedTempFile(const std::string& path, std::string* temp, int* slot);
// A new folder from a mkdtemp pattern (ending in "XXXXXX"), listed, and
// with it the files named in `inside` (names within the folder, made later
// by the caller), so that a signal removes them and then the folder. The
// folder's path, or empty with errno set; slots[0] is the folder's entry,
// slots[1 + i] that of inside[i].
std::string MakeListedTempFolder(const std::string& pattern, const std::vector<std::string>& inside,
                                 std::vector<int>* slots);
// Gives a file without a name (made with O_TMPFILE, open as fd) the name
// target, replacing what is there, in one step that no signal handler sees
// halfway: no name of it is left when this fails (false, errno set).
bool LinkUnnamedTemp(int fd, const std::string& target);
// Renames a listed temporary over target and delists it in one step; false
// (errno set) keeps it listed.
bool RenameListedTemp(int slot, const std::string& temp, const std::string& target);
// Removes a listed temporary file (unlink) or folder (rmdir, which must be
// empty) and delists it in one step; errno is kept.
void RemoveListedTemp(int slot, const std::string& path, bool folder = false);

// From now on every signal that would end the process (SIGHUP, SIGINT,
// SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
// SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS)
// first removes the listed temporaries (files, then folders), then ends it
// as it would have. A signal the process ignores stays ignored, and one it
// already handles itself stays its own (the converter turns SIGINT and
// SIGTERM into the end of its run, which closes its output).
void RemoveTemporariesOnSignals();

// The paths listed now (for tests, while no other thread makes or removes
// temporaries).
std::vector<std::string> ListedTemporaries();

}  // namespace qx
