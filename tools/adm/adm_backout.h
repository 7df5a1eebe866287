#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/installer_files.h"

// Backing one installed package out of a target: every module it changed
// gets the level that stood before it back from its safeguard copy, and
// its records leave LOGU001.QRB.
//
// The back-out's work file \QRB\INSTALL\LOGU001.BOT (8 bytes: "QBOT", then
// the package number, 32-bit little-endian) stands, durably, from before
// the first module changes until the log no longer names the package. A
// back-out that was interrupted is finished by running it again: a module
// that already holds the level before the package is left as it is, and a
// log that no longer names the package only leaves the work file to go.
//
// A copy on a diskette is asked for by the volume name that the log keeps
// with it, and taken only from a medium of that label. It is copied to
// \QRB\INSTALL\BACKOUT on the target and proved there, before anything of
// the package changes: each diskette is asked for once, every copy is
// proved before the first module changes, and an interrupted back-out
// finds its copies there again instead of asking for the diskettes anew.
namespace qrb::adm {

struct BackoutModule {
  std::string name;
  std::string path;    // the module on the target
  std::string source;  // the safeguard copy it comes back from
  std::string staged;  // where a copy from a diskette was brought; empty for others
  std::string flow;    // "first_fix" (from \ARCHIVE) or "refix" (from \BACKUP)
  std::string proof;   // how the copy was proved to be the level before
  bool already = false;  // it held that level already (a resumed back-out)
  std::string diskette;  // the volume that source lies on, when it must be asked for
  // Where the module's own bytes are kept before it goes back: set for a
  // module changed after the install, with --keep-changed.
  std::string kept;
};

// What the administrator allows a back-out beyond what it can prove.
struct BackoutChoices {
  // A first fix whose package's digests are not kept: its base size from
  // the log is taken for the base level, for this run.
  bool accept_size = false;
  // A module that is neither its package's level nor the level before
  // (changed after the install): its bytes are kept in a file of their own
  // and it is backed out; without this, it refuses the back-out.
  bool keep_changed = false;
};

constexpr const char* kept_modules_dir = kept_modules_name;  // in \QRB\INSTALL

// A diskette that the back-out asks for: its volume name and the drive.
struct BackoutDiskette {
  std::string volume;
  std::string drive;
  // How many diskettes of that label it may ask for: the installer labels
  // every diskette of a package alike, and each holds one copy at least.
  std::size_t at_most = 1;
};

// How the back-out reaches the user when a diskette is needed.
struct BackoutConsole {
  bool interactive = true;  // false: a needed diskette refuses the back-out
  std::function<void(const std::string& text)> say;  // a prompt or a remark, flushed
};

// done, refused (nothing changed) or failed (a step failed; run the same
// command again); of a dry run ready or refused.
enum class BackoutResult { done, ready, refused, failed };

// Its word in the JSON and the history: "done", "ready", "refused", "failed".
const char* backout_result_word(BackoutResult result);

struct Backout {
  BackoutResult outcome = BackoutResult::refused;
  std::int32_t pak_num = 0;
  std::vector<std::string> reasons;       // why it was refused or failed
  std::vector<std::int32_t> later;        // packages to back out first, newest first
  std::vector<BackoutModule> modules;
  bool resumed = false;  // an interrupted back-out of this package was finished
  // The diskettes it needed and was not allowed to ask for ("1001VOL in A:").
  std::vector<std::string> diskettes_not_asked;
  // A change note whose change the log records, which the back-out deletes.
  std::string stale_note;
  // Of a dry run: the diskettes the back-out would ask for, in that order.
  std::vector<BackoutDiskette> diskettes;
};

Backout run_backout(const std::string& drive, std::int32_t pak_num, const BackoutConsole& console,
                    const BackoutChoices& choices = {});

// The dry run of run_backout: the same judgement, under the same lock,
// ending before the first change. Nothing is written, copied or deleted,
// and no diskette is asked for: the diskettes the back-out would ask for
// are listed instead, and their copies are not proved (they are proved
// once they are in the drive). "ready" when the back-out would go ahead,
// "refused" with the reasons it would give otherwise. Without interactive
// a needed diskette refuses it, as it refuses the back-out.
Backout preview_backout(const std::string& drive, std::int32_t pak_num, bool interactive,
                        const BackoutChoices& choices = {});

}  // namespace qrb::adm
