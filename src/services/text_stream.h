#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/text_mode.h"
#include "host/platform.h"

// Text-mode streams over the platform's files (codec/text_mode.h).
namespace qrb {

class TextReader {
 public:
  explicit TextReader(std::unique_ptr<File> file);
  // Reads up to `n` content bytes; fewer only at the end of the content or
  // after a read error (see failed()).
  std::size_t read(void* buf, std::size_t n);
  bool failed() const { return result_ != 0; }
  // Bytes stored in the file, before translation: a bound on its content.
  int stored_size(std::uint64_t* bytes) { return file_->size(bytes); }
  int result() const { return result_; }
  // Stored bytes taken so far: where the next content byte lies in the file.
  std::uint64_t stored_position() const { return base_ + pos_; }

 private:
  bool fill();
  std::unique_ptr<File> file_;
  std::string buf_;  // stored bytes [pos_, end_) not yet read
  std::uint64_t base_ = 0;  // stored bytes before buf_
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  int result_ = 0;
};

class TextWriter {
 public:
  explicit TextWriter(std::unique_ptr<File> file);
  // Translates and buffers; the first failure is kept and later writes do
  // nothing.
  void write(const void* buf, std::size_t n);
  // Writes bytes that are already in their stored form, untranslated.
  void write_stored(const void* buf, std::size_t n);
  // Writes what is buffered and commits the file: the result of the first
  // failure, or 0 when the new content is in place.
  int commit();

 private:
  void flush_buffer();
  std::unique_ptr<File> file_;
  std::string buf_;
  int result_ = 0;
};

// Opens `path` on the platform for text reading; the result code of the open.
int open_text_read(const std::string& path, std::unique_ptr<TextReader>* reader);
// Opens a replacement of `path` for text writing (platform open_replace).
int open_text_replace(const std::string& path, std::unique_ptr<TextWriter>* writer);

}  // namespace qrb
