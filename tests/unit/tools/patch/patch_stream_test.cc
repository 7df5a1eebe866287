#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/patch_apply.h"
#include "codec/patch_format.h"
#include "codec/sha256.h"
#include "patch/diff_scan.h"
#include "patch/patch_make.h"
#include "tool_test_support.h"

// Applying with the result handed on a stretch at a time, as qrbpatch
// writes it: the same result and the same refusals as applying into
// memory, the digest of what was handed on, and a stop at the first
// stretch the sink refuses.
namespace qrb::tools {
namespace {

const std::string data = QRB_TOOLS_TEST_DATA;

std::string make(const std::string& old_bytes, const std::string& new_bytes, PatchKind kind) {
  std::string patch, error;
  MemorySource source(new_bytes);
  MakeOptions options;
  options.kind = kind;
  EXPECT_TRUE(make_patch(old_bytes, source, options, &patch, &error)) << error;
  return patch;
}

// Keeps what it is given; refuses the stretch numbered refuse_at (from 1).
class KeptSink : public ResultSink {
 public:
  explicit KeptSink(int refuse_at = 0) : refuse_at_(refuse_at) {}
  bool take(std::string_view stretch) override {
    ++calls;
    if (calls == refuse_at_) return false;
    kept.append(stretch);
    return true;
  }
  std::string kept;
  int calls = 0;

 private:
  int refuse_at_;
};

struct Case {
  const char* name;
  std::string old_bytes, new_bytes, patch;
};

std::vector<Case> cases() {
  std::string base = random_bytes(300000, 41);
  std::string big = random_bytes(std::size_t{5} << 20, 42);
  std::string big_edited = edited(big, 200, 43);
  std::vector<Case> all = {
      {"empty result", base, "", make(base, "", PatchKind::qrb)},
      {"scattered edits", base, edited(base, 40, 44), make(base, edited(base, 40, 44), PatchKind::qrb)},
      {"from nothing", "", base, make("", base, PatchKind::qrb)},
      // Several stretches, the last one short.
      {"five megabytes", big, big_edited, make(big, big_edited, PatchKind::qrb)},
      {"bsdiff40", base, edited(base, 40, 45), make(base, edited(base, 40, 45), PatchKind::bsdiff40)},
      {"bsdiff40 large", big, big_edited, make(big, big_edited, PatchKind::bsdiff40)},
      // A patch of an earlier maker (format 2).
      {"format 2", read_host_file(data + "/v2-old.bin"), read_host_file(data + "/v2-new.bin"),
       read_host_file(data + "/v2.pat")},
  };
  return all;
}

TEST(PatchStreamTest, HandsOnTheWholeResultAndItsDigest) {
  for (const Case& c : cases()) {
    KeptSink sink;
    Sha256 digest{};
    StreamedApply with;
    with.result_sha256 = &digest;
    PatchOutcome outcome = apply_patch_streamed(c.old_bytes, c.patch, &sink, with);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.detail;
    EXPECT_TRUE(sink.kept == c.new_bytes) << c.name << ": " << sink.kept.size() << " bytes";
    EXPECT_EQ(digest, sha256_of(c.new_bytes)) << c.name;
    std::string whole;
    ASSERT_TRUE(apply_patch(c.old_bytes, c.patch, &whole).ok()) << c.name;
    EXPECT_TRUE(whole == sink.kept) << c.name;
  }
}

// Every refusal of applying into memory is made the same way streamed.
// Those found before the result is made hand on nothing; a result that
// fails its own check has been handed on, and the caller throws it away.
TEST(PatchStreamTest, RefusesAsApplyingIntoMemoryDoes) {
  std::string base = random_bytes(std::size_t{3} << 20, 46), changed = edited(base, 50, 47);
  std::string patch = make(base, changed, PatchKind::qrb);
  std::string wrong_digest = patch;
  wrong_digest[60] = static_cast<char>(wrong_digest[60] ^ 1);  // inside target_sha256
  std::string truncated = patch.substr(0, patch.size() - 5);
  std::string other = edited(base, 2, 48);
  struct Refusal {
    const char* name;
    std::string source, patch;
    PatchFault fault;
    bool handed_on;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"wrong module", other, patch, PatchFault::wrong_source, false},
           {"not a patch", base, "neither format", PatchFault::not_a_patch, false},
           {"truncated", base, truncated, PatchFault::damaged, false},
           {"result fails its digest", base, wrong_digest, PatchFault::damaged, true},
       }) {
    KeptSink sink;
    PatchOutcome outcome = apply_patch_streamed(r.source, r.patch, &sink);
    std::string whole;
    PatchOutcome in_memory = apply_patch(r.source, r.patch, &whole);
    EXPECT_EQ(outcome.fault, r.fault) << r.name;
    EXPECT_EQ(outcome.fault, in_memory.fault) << r.name;
    EXPECT_EQ(outcome.detail, in_memory.detail) << r.name;
    EXPECT_EQ(sink.calls != 0, r.handed_on) << r.name;
  }
  KeptSink sink;
  EXPECT_EQ(apply_patch_streamed(base, wrong_digest, &sink).detail,
            "damaged: the result is not the level this patch makes");
}

TEST(PatchStreamTest, StopsAtTheFirstRefusedStretch) {
  std::string base = random_bytes(std::size_t{4} << 20, 49), changed = edited(base, 30, 50);
  for (PatchKind kind : {PatchKind::qrb, PatchKind::bsdiff40}) {
    std::string patch = make(base, changed, kind);
    KeptSink sink(2);
    PatchOutcome outcome = apply_patch_streamed(base, patch, &sink);
    EXPECT_EQ(outcome.fault, PatchFault::not_taken);
    EXPECT_EQ(sink.calls, 2);
    EXPECT_TRUE(changed.compare(0, sink.kept.size(), sink.kept) == 0);
    EXPECT_LT(sink.kept.size(), changed.size());
  }
}

// A caller that hashed the module already hands its digest on, and the
// module's level is judged by that digest.
TEST(PatchStreamTest, JudgesTheModuleByTheDigestItIsGiven) {
  std::string base = random_bytes(200000, 51), changed = edited(base, 20, 52);
  std::string patch = make(base, changed, PatchKind::qrb);
  Sha256 right = sha256_of(base), wrong = sha256_of(changed);
  for (auto [given, fault] : {std::pair{&right, PatchFault::none}, {&wrong, PatchFault::wrong_source}}) {
    KeptSink sink;
    StreamedApply with;
    with.source_sha256 = given;
    EXPECT_EQ(apply_patch_streamed(base, patch, &sink, with).fault, fault);
    EXPECT_EQ(sink.kept == changed, fault == PatchFault::none);
  }
}

}  // namespace
}  // namespace qrb::tools
