#include "purge/user_pass.h"

#include <string>

#include "datafile/data_files.h"
#include "purge/run_state.h"
#include "purge/user_decision.h"
#include "share/console.h"
#include "share/text_output.h"

namespace {

void count(UserAction action) {
  switch (action) {
    case UserAction::kAlreadyDeleted: ++runState.alreadyDeleted; break;
    case UserAction::kLockedOut: ++runState.lockedOut; break;
    case UserAction::kSkippedLower:
    case UserAction::kSkippedUpper: ++runState.skipped; break;
    case UserAction::kDelete:
    case UserAction::kUndelete:
      ++runState.realUsers;
      ++runState.newDeletions;
      break;
    case UserAction::kKeep:
    case UserAction::kNothingToUndelete: ++runState.realUsers; break;
  }
}

// What follows the progress line on the console, and the report line of a change.
void show(UserAction action, const USERSDATA& user) {
  const std::string_view name = fieldText(user.name);
  const std::string_view lastCall = fieldText(user.lastCall);
  switch (action) {
    case UserAction::kAlreadyDeleted: writeText(stdout, " -- ALREADY DELETED\n"); break;
    case UserAction::kLockedOut: writeText(stdout, " -- LOCKED OUT\n"); break;
    case UserAction::kSkippedLower: writeText(stdout, " -- SKIPPED LOWER"); break;
    case UserAction::kSkippedUpper: writeText(stdout, " -- SKIPPED UPPER"); break;
    case UserAction::kKeep: break;
    case UserAction::kNothingToUndelete: printText(stdout, " %20.20s", ""); break;
    case UserAction::kDelete:
      printText(stdout, " deleted (level %d), last call: %s\n", user.securityLevel,
                consoleText(lastCall).c_str());
      printText(runState.reportFile, " %.*s deleted (level %d), last call: %.*s\n",
                static_cast<int>(name.size()), name.data(), user.securityLevel,
                static_cast<int>(lastCall.size()), lastCall.data());
      break;
    case UserAction::kUndelete:
      writeText(stdout, " UNDELETED\n");
      printText(runState.reportFile, " %.*s UNDELETED\n", static_cast<int>(name.size()),
                name.data());
      break;
  }
  // The report is the record of what changed: each line reaches the file at once, so
  // that it holds a line for every written record even if the process is killed.
  if (changesRecord(action)) std::fflush(runState.reportFile);
}

}  // namespace

void userPass() {
  DATAFILE<USERSDATA>& users = usersDat.file;
  const PassSettings& settings = runState.settings;
  // The record number is wider than the BBS's 16 bits, so that a file of more than
  // 32,767 records is walked to its end instead of wrapping round to record 1.
  for (int32_t i = 1; i <= users.recordCount(); ++i) {
    // False when another node shrank the file meanwhile: the pass ends at the new end.
    if (!users.readRecord(i)) break;
    printText(stdout, "\r%d - %s", i, consoleText(fieldText(users.record.name)).c_str());

    UserAction action = decideUser(users.record, settings);
    if (changesRecord(action)) {
      // A node may have changed the record since it was read. Read it again and write it
      // back under one lock, deciding on what is in the file now, so that no node's
      // update is undone by writing back the older copy.
      const bool stillThere = users.updateRecord(i, [&action, &settings](USERSDATA& current) {
        action = decideUser(current, settings);
        applyAction(action, current);
        return changesRecord(action);
      });
      if (!stillThere) break;
    }
    count(action);
    show(action, users.record);
  }
}
