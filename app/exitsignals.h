// The signals that end a program from outside (SIGTERM at logout or from
// kill, SIGINT from Ctrl+C, SIGHUP when the terminal goes) are taken like
// File > Exit: the handler only writes the signal's number into a pipe, and
// the window layer reads it there and runs the exit in the message loop.
//
// A second signal while the first one has not led to an exit yet (the
// exit waits for a long operation, or its steps hang) ends the program at
// once, with the signal's default action. SIGINT and SIGHUP that were
// ignored when the program started (a background job, nohup) stay ignored.
#pragma once

// Installs the handlers and the pipe. True when SIGTERM at least is
// handled; calling it again does nothing.
bool InstallExitSignals();
// Puts the default actions back and closes the pipe.
void RemoveExitSignals();
// The pipe's read end (non-blocking), for a notifier; -1 when not installed.
int ExitSignalFd();
// Empties the pipe: the number of the last signal that arrived, 0 for none.
int TakeExitSignal();
// The exit that a signal asked for did not happen (a window refused to
// close): the program runs on, and the next signal asks again.
void ExitSignalRefused();
