#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "codec/patch_apply.h"
#include "patch/patch_make.h"

// The texts of the progress lines (common/progress_line.h) of making and of
// applying a patch.
namespace qrb::tools {

// "HEAD: matching  42%", "HEAD: compressing"; `total` is the size of the
// new file.
std::function<std::string()> describe_making(std::string head, const MakeProgress* progress,
                                             std::uint64_t total);
// "HEAD: applying  42%", "HEAD: writing"; `total` is the size of the result.
std::function<std::string()> describe_applying(std::string head, const ApplyProgress* progress,
                                               std::uint64_t total);

}  // namespace qrb::tools
