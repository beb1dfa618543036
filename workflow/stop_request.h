#pragma once
// A request to stop the workflow run after the mail in hand: the command line
// sets it on SIGINT/SIGTERM, and a run checks it before it takes the next mail.
// Setting it is async-signal-safe.

namespace brevora {

void RequestStop();
bool StopRequested();
// For a new run in the same process (the window, tests).
void ClearStopRequest();

}  // namespace brevora
