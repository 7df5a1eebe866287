#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "codec/sha256.h"

// Applying a patch held in memory: a QRB patch (patch_format.h) or a
// BSDIFF40 file (bsdiff40.h). The decoders take any bytes: every count from
// a patch is checked against the source, the target and the stored streams
// before it is used, and nothing larger than the limits is allocated.
namespace qrb::tools {

enum class PatchFault {
  none,
  not_a_patch,   // neither format's magic
  damaged,       // truncated, altered, or a piece outside its module
  wrong_source,  // a QRB patch made for another module or level
  too_large,     // the result would exceed PatchLimits
  not_taken,     // the result's sink refused a stretch of it
};

struct PatchLimits {
  std::uint64_t max_target_bytes = std::uint64_t{1} << 30;
};

struct PatchOutcome {
  PatchFault fault = PatchFault::none;
  std::string detail;  // why, in a few words, for the tool's message
  bool ok() const { return fault == PatchFault::none; }
};

// The modules a patch joins. A BSDIFF40 file names neither: `checked` is
// false and only target_size is known.
struct PatchIdentity {
  bool checked = false;
  std::uint64_t source_size = 0;
  Sha256 source_sha256{};
  std::uint64_t target_size = 0;
  Sha256 target_sha256{};
};
PatchOutcome read_patch_identity(std::string_view patch, PatchIdentity* identity);

// What the patch tool is doing, for a progress display on another thread
// or on this one. apply_patch moves the stage from checking to applying (and
// to verifying for a QRB patch); the caller sets the later ones.
struct ApplyProgress {
  enum Stage { checking, applying, verifying, writing, done };
  std::atomic<int> stage{checking};
  std::atomic<std::uint64_t> made{0};  // bytes of the result made
  // When set, apply_patch calls it after each change of the two above, on
  // the thread that applies.
  std::function<void()> changed;
};

// Makes *target from `source` and `patch`. A QRB patch is applied only to
// the exact source it was made for, and its result is checked against the
// target's size and SHA-256. On failure *target holds nothing of use.
PatchOutcome apply_patch(std::string_view source, std::string_view patch, std::string* target,
                         const PatchLimits& limits = {}, ApplyProgress* progress = nullptr);

// Where a streamed result goes: each stretch in order, as soon as it is
// final. take returns false to stop the applying; apply_patch_streamed then
// ends with PatchFault::not_taken and the sink's own reason is the caller's.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual bool take(std::string_view stretch) = 0;
};

// Makes the result as apply_patch does, but hands it to `sink` a stretch
// at a time, each stretch hashed just before it is handed on, so that the
// result's digest costs no pass of its own. The sink has had the whole
// result only when the outcome is ok: a QRB patch's result is checked
// against its SHA-256 after the last stretch, and whatever the sink made
// of the stretches must be thrown away on any fault. *result_sha256, when
// given, gets the digest of all the stretches (what a BSDIFF40 file's
// caller checks). A caller that has hashed the source already passes its
// digest as source_sha256, and the source is not hashed again.
struct StreamedApply {
  const Sha256* source_sha256 = nullptr;
  Sha256* result_sha256 = nullptr;
};
PatchOutcome apply_patch_streamed(std::string_view source, std::string_view patch, ResultSink* sink,
                                  const StreamedApply& with = {}, const PatchLimits& limits = {},
                                  ApplyProgress* progress = nullptr);

}  // namespace qrb::tools
