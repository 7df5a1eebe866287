#pragma once

#include <cstdint>
#include <string>

// The form of the small work files of the installer's own that qrbadm
// keeps in \QRB\INSTALL (the back-out's work file, the commit mark): four
// bytes that name the file's kind and a package number, 32-bit
// little-endian, nothing else.
namespace qrb {

enum class TaggedNumberRead { none, read, damaged };

// none when the file is not there; damaged when it cannot be read or is
// not eight bytes that begin with `tag`; read with *number set otherwise.
TaggedNumberRead read_tagged_number(const std::string& path, const char (&tag)[4],
                                    std::int32_t* number);

// Replaces the file durably: 0 or the result code of the write.
int write_tagged_number(const std::string& path, const char (&tag)[4], std::int32_t number);

}  // namespace qrb
