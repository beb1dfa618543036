#pragma once
// A change to one manager's rule file that loses nothing another writer
// saved: under the file's lock the file is read again, the change is made to
// the rules as they are now, and the file is saved. The relay stores its
// "LastInformMail" this way, and "brevora rules" makes its edit again this
// way when its own copy turns out to be older than the file.

#include <functional>
#include <string>

#include "config/instance.h"

namespace brevora {

class TInstanceMgr;

// Makes the change in the rules read afresh from the manager's rule file;
// answers an empty text when it is made, else why it cannot be (then nothing
// is saved).
using RuleFileChange = std::function<std::string(TInstances& fresh)>;

// The outcome of the save as TInstances::SaveToXML gives it for the file
// (Failed, with the reason, when the file cannot be locked or read again or
// the change cannot be made). A writer that ignores the lock and saves
// between the read and the write is met by reading and changing once more.
TRuleFileSave UpdateRuleFile(const TInstanceMgr& mgr, const RuleFileChange& change);

}  // namespace brevora
