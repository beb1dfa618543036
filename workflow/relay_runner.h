#pragma once
// What runs the relay's rules: Start begins a run and returns at once (or
// after the run, for a runner of one worker); WaitForOne waits until one of
// the runs in hand has ended. The relay decides which rule runs when (see
// RelayPool); a runner only runs them.

#include <functional>
#include <string>

#include "workflow/workflow_run.h"

namespace brevora {

struct RelayRunEnd {
  std::string rule;
  WorkflowRunResult result;
  // False when the run ended with an error of its own (an exception, a
  // worker that died): the rule's moment stays due.
  bool ended = true;
};

class RelayRunner {
 public:
  virtual ~RelayRunner() = default;
  // Begins a run of the rule; false when it could not begin (said in the
  // log; the moment stays due).
  virtual bool Start(const std::string& rule) = 0;
  // Waits until one run in hand has ended and says which and how. Once
  // stopRequested answers true, every run in hand is asked to stop after
  // its mail in hand. Only called while a run is in hand.
  virtual RelayRunEnd WaitForOne(const std::function<bool()>& stopRequested) = 0;
};

}  // namespace brevora
