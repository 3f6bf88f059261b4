#pragma once

namespace vrex {

/// The whole program: registers the windows, creates the main window, runs the message loop until
/// the main window has been closed, destroys the windows. Command-line arguments are ignored;
/// the result is the process's exit code, always 0.
int runProgram(const char* programPath);

/// Makes the classes of the four window units known to the form reader, in the order of the units.
void initializeUnits();

/// Registers the four windows for automatic creation, the account dialog first.
void registerAutoCreateForms();

/// Puts the program's globals back to their values at process start: the window references,
/// the settings and the scheduler's counters, the launcher's switches. The windows must be gone
/// (their application object destroyed); the tests start each program afresh with it.
void resetProgramState();

} // namespace vrex
