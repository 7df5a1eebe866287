#include "services/prompts.h"

#include "codec/format.h"
#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "host/platform.h"
#include "services/console.h"

namespace qrb {

void discard_pending_input() { platform().discard_pending_input(); }

bool wait_for_key(bool discard_first) {
  if (discard_first) discard_pending_input();
  return platform().read_char() != -1;
}

Ending ask_yes() {
  discard_pending_input();
  if (to_upper_answer(platform().read_char()) != 'Y') return Ending::silent();
  return Ending();
}

Ending ask_quit(const std::string& question) {
  discard_pending_input();
  platform().write_console(question);
  int answer = platform().read_char();
  if (answer == -1 || to_upper_answer(answer) == 'Q') return Ending::with("Program ended.\n");
  return Ending();
}

namespace {

bool has_control_byte(const std::string& line) {
  for (char c : line)
    if (is_control_byte(c)) return true;
  return false;
}

}  // namespace

// The answer becomes the record's pathname, a 64-byte field: a longer answer
// would be cut into a directory the user never typed, and one with a NUL
// would be cut at it, so both are refused. No path holds control bytes.
Ending path_prompt(LogRecord* record) {
  for (;;) {
    say("Path => ");
    platform().flush_console();
    std::string line;
    if (!platform().read_line(&line) || line.empty()) return Ending::silent();
    if (line.size() >= sizeof(record->pathname)) {
      say("The path is too long: at most %d characters.\n",
          static_cast<int>(sizeof(record->pathname) - 1));
    } else if (has_control_byte(line)) {
      say("The path may not hold control characters.\n");
    } else {
      set_field(record->pathname, line);
      return Ending();
    }
  }
}

}  // namespace qrb
