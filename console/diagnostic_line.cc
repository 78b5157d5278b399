/*
 * Hands each line to the hook's current writer, dropping it while null.
 */
#include "console/diagnostic_line.h"

DiagnosticWriter diagnosticLineHook = nullptr;

void tellDiagnostic(std::string_view line) {
  if (diagnosticLineHook) diagnosticLineHook(line);
}
