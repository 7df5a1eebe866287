#include "services/text_stream.h"

#include <algorithm>
#include <cstring>

#include "codec/result_codes.h"

namespace qrb {
namespace {

constexpr std::size_t chunk_size = 1 << 16;
// A writer hands the file a megabyte at a time: a log of a hundred thousand
// records is 63 MiB.
constexpr std::size_t write_chunk_bytes = 1 << 20;
constexpr char end_of_file_mark = 0x1A;

}  // namespace

TextReader::TextReader(std::unique_ptr<File> file)
    : file_(std::move(file)), buf_(chunk_size, '\0') {}

// Keeps at least one byte of look-ahead in the buffer until the end of the
// file, since a 0x0D may pair with the next 0x0A and a 0x1A counts as the end
// only when nothing follows it.
bool TextReader::fill() {
  if (eof_) return false;
  std::size_t have = end_ - pos_;
  base_ += pos_;
  std::memmove(buf_.data(), buf_.data() + pos_, have);
  pos_ = 0;
  end_ = have;
  std::size_t got = 0;
  int rc = file_->read(buf_.data() + have, buf_.size() - have, &got);
  end_ = have + got;
  if (rc != rc_ok) {
    result_ = rc;
    eof_ = true;
  } else if (got == 0) {
    eof_ = true;
  }
  return got > 0;
}

// Bytes up to the next 0x0D are content as stored and go over in one copy;
// the last buffered byte never does, so that the one-byte look-ahead holds
// and the file's final byte is judged on its own. A 0x1A anywhere before the
// last byte is content.
std::size_t TextReader::read(void* out, std::size_t n) {
  char* dst = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (end_ - pos_ < 2 && !eof_) {
      fill();
      continue;
    }
    if (pos_ >= end_) break;
    const char* start = buf_.data() + pos_;
    std::size_t limit = std::min(n - done, end_ - pos_ - 1);
    const void* cr = std::memchr(start, '\r', limit);
    std::size_t run = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : limit;
    if (run > 0) {
      std::memcpy(dst + done, start, run);
      done += run;
      pos_ += run;
      continue;
    }
    char c = *start;
    bool last = eof_ && pos_ + 1 == end_;
    if (c == end_of_file_mark && last) {
      ++pos_;
      break;
    }
    if (c == '\r' && pos_ + 1 < end_ && buf_[pos_ + 1] == '\n') {
      ++pos_;
      continue;
    }
    dst[done++] = c;
    ++pos_;
  }
  return done;
}

TextWriter::TextWriter(std::unique_ptr<File> file) : file_(std::move(file)) {}

void TextWriter::flush_buffer() {
  if (result_ == rc_ok && !buf_.empty()) result_ = file_->write(buf_.data(), buf_.size());
  buf_.clear();
}

// Spans without 0x0A go over with one copy each, and the buffer is written
// out once it holds write_chunk_bytes, so it stays small however much one
// call brings.
void TextWriter::write(const void* data, std::size_t n) {
  const char* at = static_cast<const char*>(data);
  const char* end = at + n;
  while (at < end && result_ == rc_ok) {
    std::size_t span = std::min<std::size_t>(static_cast<std::size_t>(end - at), write_chunk_bytes);
    const void* line_end = std::memchr(at, '\n', span);
    if (line_end != nullptr) span = static_cast<std::size_t>(static_cast<const char*>(line_end) - at);
    buf_.append(at, span);
    at += span;
    if (line_end != nullptr) {
      buf_.append("\r\n");
      ++at;
    }
    if (buf_.size() >= write_chunk_bytes) flush_buffer();
  }
}

void TextWriter::write_stored(const void* data, std::size_t n) {
  if (result_ != rc_ok) return;
  buf_.append(static_cast<const char*>(data), n);
  if (buf_.size() >= write_chunk_bytes) flush_buffer();
}

int TextWriter::commit() {
  flush_buffer();
  if (result_ != rc_ok) return result_;
  return file_->commit();
}

int open_text_read(const std::string& path, std::unique_ptr<TextReader>* reader) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc != rc_ok) return rc;
  *reader = std::make_unique<TextReader>(std::move(file));
  return rc_ok;
}

int open_text_replace(const std::string& path, std::unique_ptr<TextWriter>* writer) {
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc != rc_ok) return rc;
  *writer = std::make_unique<TextWriter>(std::move(file));
  return rc_ok;
}

}  // namespace qrb
