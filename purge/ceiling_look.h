#pragma once

// The look before the pass of a run with a ceiling (--most): every record of the user
// file read as a reader reads it, under a shared lock and changing nothing, and decided
// as the pass would decide on it now. The dry run looks the same way.

#include <optional>

#include "purge/rules/ceiling.h"
#include "purge/rules/keep_list.h"
#include "purge/rules/settings.h"

// What the look saw. The users that `keepList` keeps (none without one) never count
// toward the ceiling. The user file must be open (startDataLayer); its record is left
// holding the last record read, which the pass reads anew.
CeilingLook lookBeforeThePass(const PassSettings& settings, const KeepList* keepList);

// The look of a run given `ceiling`, and the end of a run that it stops: over the
// ceiling, the line on standard error and the exit status; nothing when the pass may go
// on, which then changes only the users that `look` counted.
std::optional<int> endOverCeiling(const Ceiling& ceiling, const CeilingLook& look, const PassSettings& settings);
