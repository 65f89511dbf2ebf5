#pragma once
// The end of the process. Every way out goes through EndProcess, which first runs
// the clean-ups registered by the platform services (terminal modes restored,
// a running driver ended, curses closed). The production build links
// end_process.cpp; the tests link a version that throws ProgramEnded instead.

namespace kestrel {

[[noreturn]] void EndProcess(int code);

// Registers a clean-up that EndProcess runs, last registered first.
void AtEndProcess(void (*cleanup)());

// Runs and forgets every registered clean-up (EndProcess calls it; so do tests).
void RunEndProcessCleanups();

}  // namespace kestrel
