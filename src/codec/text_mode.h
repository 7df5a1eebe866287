#pragma once

#include <string>
#include <string_view>

// Text-mode storage. On disk every content byte 0x0A is stored as 0x0D 0x0A;
// reading turns the pair back into 0x0A, keeps any other 0x0D, and a 0x1A
// that is the file's last byte ends the content. The binary record files
// (module.log, LOGU001.QRB, LOGU001.BAK) pass through this translation.
namespace qrb {

std::string text_encode(std::string_view content);
std::string text_decode(std::string_view stored);

}  // namespace qrb
