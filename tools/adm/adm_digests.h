#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "codec/module_digests.h"
#include "codec/sha256.h"

// The digest files that the installer keeps for each package it installed
// (\QRB\INSTALL\PAK<pak_num>.SHA, a copy of the package's MODULE.SHA), and
// the contents of files measured against them.
namespace qrb::adm {

struct FileContent {
  std::uint64_t size = 0;
  tools::Sha256 sha256{};
};

// Reads the whole file through the platform: its size and SHA-256.
int read_content(const std::string& path, FileContent* content);

class DigestFiles {
 public:
  explicit DigestFiles(const std::string& drive) : drive_(drive) {}
  // The digests of `module` in the kept file of `pak_num`; nullptr when the
  // package's digests are not kept, cannot be decoded, or omit it.
  const tools::ModuleDigest* find(std::int32_t pak_num, const std::string& module);

 private:
  std::string drive_;
  std::map<std::int32_t, std::pair<bool, tools::ModuleDigests>> files_;
};

}  // namespace qrb::adm
