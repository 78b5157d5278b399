#include "purge/ceiling_look.h"

#include "datafile/data_files.h"
#include "datafile/record_walk.h"
#include "program/diagnostics.h"
#include "purge/exit_codes.h"
#include "purge/pass_lines.h"

CeilingLook lookBeforeThePass(const PassSettings& settings, const KeepList* keepList) {
  DATAFILE<USERSDATA>& users = usersDat.file;
  CeilingLook look;
  // A long wait for a record that a node holds is noted as the pass notes its own.
  PassLines waitNotes;
  walkRecords(users, [&](int32_t i) {
    // A run's user file is open for writing too; the look still takes shared locks, so
    // that it keeps no node from reading.
    const bool read = writesData(users.access) ? users.lookAtRecord(i) : users.readRecord(i);
    if (read) look.see(i, users.record, settings, keepList && keepList->keeps(i, users.record));
    return read;
  });
  return look;
}

std::optional<int> endOverCeiling(const Ceiling& ceiling, const CeilingLook& look, const PassSettings& settings) {
  if (!overCeiling(ceiling, look)) return std::nullopt;
  tell(overCeilingText(ceiling, look, settings.deleteMode()));
  return kExitOverCeiling;
}
