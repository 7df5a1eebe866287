#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The temporary files of durable writes. The installer and the companion
// tools name theirs in one form, ".qrbtmp." followed by 16 lower-case hex
// digits, and only a name of exactly that form is ever taken for a
// temporary file: a module or a user's file called ".qrbtmp", ".qrbtmpX" or
// ".qrbtmp.notes" is nobody's leftover.
//
// A writer holds a write lock (F_OFD_SETLK) on its temporary file for as
// long as the file exists, so one of that form that no process holds a lock
// on was left by a writer that was killed between naming it and renaming it
// over its target.
namespace qrb {

constexpr std::string_view temp_name_prefix = ".qrbtmp.";
constexpr std::size_t temp_name_digits = 16;

// A fresh name of the form; random, so that writers in one directory do not
// meet (they create with O_EXCL and try another on EEXIST).
std::string new_temp_name();
bool is_temp_name(std::string_view name);

// Takes the writer's lock on an open temporary file. Best effort: a host
// without such locks still writes.
void hold_temp_lock(int fd);

// Removes, in the directory open at `dir_fd`, every regular file whose name
// has the form and that no process holds a lock on.
void remove_stale_temporaries(int dir_fd);

}  // namespace qrb
