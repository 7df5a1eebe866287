/*
 * Builds closures that a display can call repeatedly for one line of status text, each reading
 * live progress counters and giving a percentage only in the stage that counts bytes.
 */
#include "patch/patch_progress.h"

#include <cstdio>

namespace qrb::tools {
namespace {

std::string share(const char* stage, std::uint64_t part, std::uint64_t total) {
  char text[32];
  // Division rounds down, so 999 of 1000 shows 99%; an empty total shows 100% instead of dividing
  // by zero.
  std::uint64_t percent = total == 0 ? 100 : (part >= total ? 100 : 100 * part / total);
  std::snprintf(text, sizeof text, "%s %3u%%", stage, static_cast<unsigned>(percent));
  return text;
}

}  // namespace

std::function<std::string()> describe_making(std::string head, const MakeProgress* progress,
                                             std::uint64_t total) {
  // Only the pointer is captured, so the progress object must outlive the returned function.
  return [head = std::move(head), progress, total] {
    static const char* const names[] = {"reading", "indexing", "matching", "compressing", "done"};
    // Read once, so the test and the lookup agree while another thread advances the stage.
    int stage = progress->stage;
    if (stage == MakeProgress::matching) return head + ": " + share("matching", progress->scanned, total);
    return head + ": " + names[stage];
  };
}

std::function<std::string()> describe_applying(std::string head, const ApplyProgress* progress,
                                               std::uint64_t total) {
  return [head = std::move(head), progress, total] {
    // Indexed by stage value, so the order here must follow the enum's.
    static const char* const names[] = {"checking the module", "applying", "checking the result", "writing",
                                        "done"};
    int stage = progress->stage;
    if (stage == ApplyProgress::applying) return head + ": " + share("applying", progress->made, total);
    return head + ": " + names[stage];
  };
}

}  // namespace qrb::tools
