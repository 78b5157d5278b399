#include "list/driver.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "list/jobs.h"
#include "list/options.h"
#include "program/diagnostics.h"
#include "program/driver_frame.h"
#include "program/program_start.h"
#include "purge/rules/command_line.h"
#include "text/whole_number.h"

namespace {

int badCommandLine(const std::string& why) {
  tell(why);
  tell(std::string("Try '") + programName() + " --help' for more information.");
  return kListBadCommandLine;
}

// The arguments of --preview, read exactly as Quintarr reads its own.
std::optional<PassSettings> previewSettings(std::span<const std::string_view> numbers) {
  std::optional<PassSettings> settings = readArguments(numbers);
  if (settings && !argumentsAccepted(*settings)) settings.reset();
  return settings;
}

// --ages LOWER UPPER, both or neither: the window, or the exit status of a bad one.
int agesOf(std::span<const std::string_view> numbers, const KeepChoice& keep) {
  if (numbers.size() != 0 && numbers.size() != 2)
    return badCommandLine("--ages takes LOWER and UPPER, both or neither");
  int16_t lower = PassSettings::kDefaultLower, upper = PassSettings::kDefaultUpper;
  if (numbers.size() == 2) {
    for (const std::string& line : {badNumberLine("LOWER", numbers[0]), badNumberLine("UPPER", numbers[1])})
      if (!line.empty()) return badCommandLine(line);
    lower = *argumentValue(numbers[0]);
    upper = *argumentValue(numbers[1]);
    for (const std::string_view word : numbers)
      if (const std::string note = lowBitsNote(word); !note.empty()) tell(note);
  }
  if (lower > upper) return badCommandLine("LOWER must not be greater than UPPER");
  return tabulateAges(lower, upper, keep);
}

// --due N [DAYS [LOWER UPPER]]: N a whole number of days from 1 to 32767, and the
// numbers of a delete pass, read and told as the preview's.
int dueOf(const ListCommand& command, const char* programPath) {
  const std::string_view word = command.dueDays;
  const std::optional<int32_t> days = wholeNumber(word);
  if (!isWholeNumber(word)) {
    const std::optional<int32_t> leading = leadingDigitsValue(word);
    return badCommandLine(notWholeNumberLine("--due", word, leading ? std::optional<int64_t>(*leading) : std::nullopt));
  }
  if (!days || *days < 1 || *days > INT16_MAX)
    return badCommandLine("--due takes a number of days from 1 to " + std::to_string(INT16_MAX) + ", not \"" +
                          std::string(word) + "\"" + dosLineEndHint(word));
  const std::optional<PassSettings> settings = previewSettings(command.numbers);
  if (!settings) {
    tellAsItStands(usageText((std::string(programPath) + " --due " + std::to_string(*days)).c_str()));
    const std::string why = badArgumentsLine(command.numbers);
    if (!why.empty()) tell(why);
    return kListBadCommandLine;
  }
  for (const std::string& note : argumentNotes(command.numbers)) tell(note);
  if (!settings->deleteMode())
    return badCommandLine("--due is for a delete pass: DAYS 0 undeletes, and nobody becomes due");
  return listDue(*settings, static_cast<int16_t>(*days), command.json, command.keep);
}

}  // namespace

int runList(int argc, char** argv) {
  startProgram(kQuintarrList);
  const char* programPath = argc > 0 ? argv[0] : programName();
  const ListCommand command = parseListCommand(argc, argv);
  if (!command.error.empty()) return badCommandLine(command.error);
  // The command line is settled before the BBS is looked for, so a bad one touches no
  // file.
  switch (command.mode) {
    case ListMode::kHelp: return showAndEnd(listHelpText());
    case ListMode::kVersion: return showAndEnd(versionLine(programName()) + "\n");
    case ListMode::kListing: return listUsers(command.json);
    case ListMode::kPreview: {
      const std::optional<PassSettings> settings = previewSettings(command.numbers);
      if (!settings) {
        // Quintarr's own usage text, which names the command to give.
        tellAsItStands(usageText((std::string(programPath) + " --preview").c_str()));
        const std::string why = badArgumentsLine(command.numbers);
        if (!why.empty()) tell(why);
        return kListBadCommandLine;
      }
      for (const std::string& note : argumentNotes(command.numbers)) tell(note);
      return previewRun(*settings, command.json, command.keep, command.most);
    }
    case ListMode::kAges: return agesOf(command.numbers, command.keep);
    case ListMode::kDue: return dueOf(command, programPath);
  }
  return kListBadCommandLine;
}
