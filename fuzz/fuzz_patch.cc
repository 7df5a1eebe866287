// Patch files as PATCH.EXE meets them: a QRB patch or a BSDIFF40 file from
// a package, applied to a module. A QRB patch names the module it expects by
// size and digest, which no fuzzer finds by chance, so the input's header is
// pointed at the fixed module first and the decoder behind it is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/patch_apply.h"
#include "codec/patch_format.h"
#include "codec/sha256.h"

namespace {

const std::string& module() {
  static const std::string bytes = [] {
    std::string out;
    for (int i = 0; i < 4096; ++i) out.push_back(static_cast<char>((i * 37 + i / 97) & 0xFF));
    return out;
  }();
  return bytes;
}

void aim_at_module(std::string* patch) {
  if (patch->size() < qrb::tools::patch_header_size || !qrb::tools::is_qrb_patch(*patch)) return;
  std::uint32_t size = static_cast<std::uint32_t>(module().size());
  std::memcpy(patch->data() + 12, &size, 4);
  qrb::tools::Sha256 digest = qrb::tools::sha256_of(module());
  std::memcpy(patch->data() + 16, digest.data(), digest.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string patch(reinterpret_cast<const char*>(data), size);
  aim_at_module(&patch);
  qrb::tools::PatchLimits limits;
  limits.max_target_bytes = 1 << 20;
  std::string target;
  qrb::tools::PatchOutcome outcome = qrb::tools::apply_patch(module(), patch, &target, limits);
  qrb::tools::PatchIdentity identity;
  qrb::tools::PatchOutcome read = qrb::tools::read_patch_identity(patch, &identity);
  if (outcome.ok()) {
    if (target.size() > limits.max_target_bytes) std::abort();
    if (!read.ok() || identity.target_size != target.size()) std::abort();
    if (identity.checked && qrb::tools::sha256_of(target) != identity.target_sha256) std::abort();
  } else if (outcome.detail.empty()) {
    std::abort();
  }
  return 0;
}
