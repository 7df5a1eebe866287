/*
 * Lets tests script a platform: they set files, input and result codes in public fields and read
 * the outcome back from the same object. The constructor installs the object as the current
 * platform, so code under test need not be handed it. Code that ends the program runs in a forked
 * child, which sends its console transcript back through a pipe.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "codec/result_codes.h"
#include "host/platform.h"

// An in-memory platform for unit tests of the layers above it. Paths are
// plain keys (no drive resolution); files have content only. It keeps the
// console transcript and takes scripted answers, read as from a pipe.
namespace qrb::testing {

class FakePlatform : public Platform {
 public:
  std::map<std::string, std::string> files;
  std::string output;
  std::string input;
  std::size_t input_pos = 0;
  bool last_was_newline = true;
  std::uint64_t free_bytes = 0;
  int free_space_result = rc_ok;
  int replace_result = rc_ok;    // returned by the next commit of open_replace
  int drive_result = rc_ok;      // set_default_drive
  int lock_result = rc_ok;       // lock_install_directory
  bool drive_opens = true;
  int drive_query_result = rc_ok;
  int drive_fixed = 1;
  unsigned char last_label[13] = {};
  std::map<std::string, int> open_test_results;

  FakePlatform() { set_platform(this); }
  // Leaves no platform set, even if another fake was installed since, so two should not be alive
  // at once.
  ~FakePlatform() override { set_platform(nullptr); }

  // Works on its own copy of the content; the owner's map changes only at a commit. The owner is a
  // plain pointer and must outlive a file that is to be committed.
  class MemFile : public File {
   public:
    MemFile(FakePlatform* owner, std::string path, std::string content, bool writer)
        : owner_(owner), path_(std::move(path)), data_(std::move(content)), writer_(writer) {}
    // At the end it still reports success, with *got = 0; ten bytes read eight at a time give 8, 2
    // and 0.
    int read(void* buf, std::size_t n, std::size_t* got) override {
      *got = std::min(n, data_.size() - pos_);
      std::memcpy(buf, data_.data() + pos_, *got);
      pos_ += *got;
      return rc_ok;
    }
    int write(const void* buf, std::size_t n) override {
      data_.append(static_cast<const char*>(buf), n);
      return rc_ok;
    }
    int size(std::uint64_t* bytes) override {
      *bytes = data_.size();
      return rc_ok;
    }
    int commit() override {
      if (!writer_) return rc_invalid_handle;
      // A scripted failure comes before the store, so the old content survives; the code stays in
      // force until the test resets it.
      if (owner_->replace_result != rc_ok) return owner_->replace_result;
      owner_->files[path_] = data_;
      return rc_ok;
    }

   private:
    FakePlatform* owner_;
    std::string path_;
    std::string data_;
    std::size_t pos_ = 0;
    bool writer_;
  };

  int set_default_drive(int) override { return drive_result; }
  int set_current_directory(const std::string&) override { return rc_ok; }
  int create_directory(const std::string&) override { return rc_ok; }
  int lock_install_directory(const std::string&, std::unique_ptr<Lock>* lock) override {
    if (lock_result == rc_ok) *lock = std::make_unique<Lock>();
    return lock_result;
  }
  int open_test(const std::string& path) override {
    auto it = open_test_results.find(path);
    if (it != open_test_results.end()) return it->second;
    return files.count(path) ? rc_ok : rc_file_not_found;
  }
  int open_read(const std::string& path, std::unique_ptr<File>* file) override {
    auto it = files.find(path);
    if (it == files.end()) return rc_file_not_found;
    *file = std::make_unique<MemFile>(this, path, it->second, false);
    return rc_ok;
  }
  int open_replace(const std::string& path, std::unique_ptr<File>* file) override {
    *file = std::make_unique<MemFile>(this, path, std::string(), true);
    return rc_ok;
  }
  int copy_file(const std::string& from, const std::string& to) override {
    auto it = files.find(from);
    if (it == files.end()) return rc_file_not_found;
    files[to] = it->second;
    return rc_ok;
  }
  int delete_file(const std::string& path) override {
    return files.erase(path) ? rc_ok : rc_file_not_found;
  }
  // Paths are keys: an entry is a file of that key, and two paths are one
  // entry when they are one key.
  int has_entry(const std::string& path, bool* named) override {
    *named = files.count(path) != 0;
    return rc_ok;
  }
  int same_entry(const std::string& a, const std::string& b, bool* same) override {
    *same = a == b;
    return rc_ok;
  }
  int query_drive_kind(char, bool* opened, int* fixed) override {
    *opened = drive_opens;
    if (!drive_opens) return rc_ok;
    *fixed = drive_fixed;
    return drive_query_result;
  }
  int free_space(int, std::uint64_t* bytes) override {
    *bytes = free_bytes;
    return free_space_result;
  }
  int set_volume_label(int, const unsigned char (&record)[13]) override {
    std::memcpy(last_label, record, sizeof record);
    return rc_ok;
  }
  int run_command(const std::string&) override { return 0; }
  void write_console(std::string_view text) override { output.append(text); }
  void flush_console() override {
    // Outside a forked child end_fd is -1 and the transcript stays in output for the test. In the
    // child a write may take only part of the text, hence the loop, and clearing keeps a second
    // flush from sending it again.
    if (end_fd < 0) return;
    std::size_t done = 0;
    while (done < output.size()) {
      ssize_t n = ::write(end_fd, output.data() + done, output.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    output.clear();
  }
  int end_fd = -1;  // where a forked child sends its transcript
  int read_char() override {
    if (input_pos >= input.size()) return -1;
    char c = input[input_pos++];
    last_was_newline = c == '\n';
    // Without the cast a byte of 0xFF could come out as -1, the mark for the end of input.
    return static_cast<unsigned char>(c);
  }
  // The newline is used up but not returned, and a last line without one still counts: "a\nb"
  // gives "a", then "b", then false.
  bool read_line(std::string* line) override {
    if (input_pos >= input.size()) return false;
    std::size_t end = input.find('\n', input_pos);
    if (end == std::string::npos) end = input.size();
    *line = input.substr(input_pos, end - input_pos);
    input_pos = std::min(end + 1, input.size());
    last_was_newline = true;
    return true;
  }
  // Once 'y' has been read from "yes\nn", this drops "es\n" and the next read gets 'n'. Right
  // after a newline, or before the first read, it drops nothing, so the next answer is kept.
  void discard_pending_input() override {
    if (last_was_newline) return;
    std::size_t end = input.find('\n', input_pos);
    input_pos = end == std::string::npos ? input.size() : end + 1;
    last_was_newline = true;
  }
};

// How a piece of code that is expected to end the program ended: it runs in
// a child process, whose transcript comes back here.
struct Ending {
  bool ended = false;  // exited through end_program (status 0)
  std::string output;
};

// The child works on a copy of the fake, so its changes to files and fields are lost and only the
// transcript comes back. Text already in output before the call is part of that copy.
inline Ending run_until_end(FakePlatform* fake, const std::function<void()>& code) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    fake->end_fd = fds[1];
    code();
    fake->flush_console();
    ::_exit(99);  // returned instead of ending
  }
  ::close(fds[1]);
  Ending ending;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) ending.output.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The pipe is read to its end before the wait, as a child with more text than the pipe holds
  // would block on writing and not exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, or one whose code returned and left status 99, counts as not
  // ended.
  ending.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ending;
}

}  // namespace qrb::testing
