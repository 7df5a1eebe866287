# bash completion for qrbfix and its companion tools: their options, and the
# drive letters of the drive table ($QRB_DRIVES, or /etc/qrb/drives when it
# is not set). Installed once under each program's name, so that
# bash-completion loads it on the first use of any of them.

# The letters the drive table names, in upper case, as "C:".
_qrb_drive_letters() {
  local table=${QRB_DRIVES:-/etc/qrb/drives} line word rest
  [[ -f $table && -r $table ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    line=${line%%#*}
    read -r word rest <<<"$line"
    [[ $word == [A-Za-z]: ]] && printf '%s\n' "${word^^}"
  done <"$table"
}

# The host directory that the table maps drive $1 (a letter) to, relative
# ones taken from the table's own directory; nothing when it names none.
_qrb_drive_dir() {
  local table=${QRB_DRIVES:-/etc/qrb/drives} line word dir
  [[ -f $table && -r $table ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    read -r word dir <<<"$line"
    [[ ${word^^} == "${1^^}:" ]] || continue
    if [[ $dir == \"* ]]; then
      dir=${dir#\"}
      dir=${dir%%\"*}
    else
      dir=${dir%%[[:blank:]#]*}
    fi
    [[ $dir == /* ]] || dir=$(dirname -- "$table")/$dir
    printf '%s\n' "$dir"
    return 0
  done <"$table"
}

# The directories below a QRB path being typed, "B:\PA" or "B:/PA", as QRB
# paths spelled with the separator typed, each ending in it: a package is a
# directory of a drive. Letter case is folded, as the installer folds it.
_qrb_package_dirs() {
  local word=$1 sep rest host parent leaf entry name
  [[ $word == [A-Za-z]:* ]] || return 0
  rest=${word:2}
  if [[ $rest == *'\\'* ]]; then sep='\\'
  elif [[ $rest == *'\'* ]]; then sep='\'
  elif [[ $rest == */* ]]; then sep=/
  else return 0
  fi
  host=$(_qrb_drive_dir "${word:0:1}")
  [[ -n $host ]] || return 0
  local plain=${rest//"$sep"//}
  parent=${plain%/*}
  leaf=${plain##*/}
  local typed=${word%"${rest##*"$sep"}"}
  local restore
  restore=$(shopt -p nullglob)
  shopt -s nullglob
  for entry in "$host/$parent"/*; do
    [[ -d $entry ]] || continue
    name=${entry##*/}
    [[ ${name^^} == "${leaf^^}"* ]] && printf '%s\n' "$typed$name$sep"
  done
  eval "$restore"
}

# The packages that the installation log of drive $2 names, as "$1 status"
# lists them: the numbers a back-out takes.
_qrb_log_packages() {
  local line
  "$1" status "$2" 2>/dev/null | while IFS= read -r line; do
    [[ $line =~ ^Package\ ([0-9]+)$ ]] && printf '%s\n' "${BASH_REMATCH[1]}"
  done
}

# COMPREPLY: those of the candidates that begin with $cur (letter case
# folded for drives when $2 is "fold"), less the part of $cur that bash has
# already split off at a ':' or '=' of COMP_WORDBREAKS.
_qrb_reply() {
  local fold=$1 candidate head="" breaks=""
  shift
  [[ $COMP_WORDBREAKS == *:* ]] && breaks+=":"
  [[ $COMP_WORDBREAKS == *=* ]] && breaks+="="
  if [[ -n $breaks && $cur == *[$breaks]* ]]; then
    head=${cur%"${cur##*[$breaks]}"}
  fi
  for candidate in "$@"; do
    if [[ $fold == fold ]]; then
      [[ ${candidate^^} == "${cur^^}"* ]] || continue
    else
      [[ $candidate == "$cur"* ]] || continue
    fi
    COMPREPLY+=("${candidate:${#head}}")
  done
  # An option that takes its value after '=' or ':' waits for it.
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *[=:] ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}

# Files whose names begin with $1, each prefixed with $2.
_qrb_files() {
  local file
  while IFS= read -r file; do
    printf '%s\n' "$2$file"
  done < <(compgen -f -- "$1" | LC_ALL=C sort)
}

_qrb_complete() {
  # The words up to the cursor, split at blanks only, so that C: and
  # -f:X.DLL are single words whatever COMP_WORDBREAKS says.
  local line=${COMP_LINE:0:COMP_POINT} cur program
  local -a words
  read -ra words <<<"$line"
  [[ -z $line || $line == *[[:blank:]] ]] && words+=("")
  local cword=$((${#words[@]} - 1))
  cur=${words[cword]}
  program=${words[0]##*/}
  COMPREPLY=()
  local -a found=()
  case $program in
    qrbfix)
      [[ $cword -gt 1 && ${words[1]} == --* ]] && return 0
      [[ $cword -eq 1 && $cur == -* ]] && { _qrb_reply exact --help --version; return 0; }
      [[ $cword -le 3 ]] || return 0
      if [[ $cword -eq 1 && $cur == [A-Za-z]:?* ]]; then
        mapfile -t found < <(_qrb_package_dirs "$cur")
        _qrb_reply fold "${found[@]}"
        [[ ${#COMPREPLY[@]} -gt 0 ]] && compopt -o nospace 2>/dev/null
        return 0
      fi
      mapfile -t found < <(_qrb_drive_letters)
      _qrb_reply fold "${found[@]}"
      ;;
    qrbpatch)
      case $cur in
        -f:* | /f:* | -F:* | /F:*)
          mapfile -t found < <(_qrb_files "${cur:3}" "${cur:0:3}")
          _qrb_reply exact "${found[@]}"
          compopt -o filenames 2>/dev/null ;;
        -*) _qrb_reply exact -f: --help --version ;;
        /*)
          mapfile -t found < <(compgen -f -- "$cur")
          _qrb_reply fold /Q /NOP /NOSUBDIRSEARCH "${found[@]}" ;;
      esac
      ;;
    qrbdiff)
      [[ $cur == -* ]] &&
        _qrb_reply exact --format=qrb --format=bsdiff40 --threads= --quiet --help --version -f -t -q -h -V
      ;;
    atrkit)
      local count=0 i
      for ((i = 1; i < cword; i++)); do [[ ${words[i]} == -* ]] || count=$((count + 1)); done
      if [[ $count -eq 2 ]]; then
        _qrb_reply fold /S /J
      elif [[ $cur == -* ]]; then
        _qrb_reply exact --help --version
      fi
      ;;
    qrbadm)
      local -a args=()
      local i
      for ((i = 1; i < cword; i++)); do [[ ${words[i]} == -* ]] || args+=("${words[i]}"); done
      if [[ $cur == -* ]]; then
        _qrb_reply exact --json --non-interactive --dry-run --accept-size --keep-changed \
          --problems-only --since= --help --version -h -V
      elif [[ ${#args[@]} -eq 0 ]]; then
        _qrb_reply exact status plan verify install backout commit label history
      elif [[ (${args[0]} == backout || ${args[0]} == commit) && ${#args[@]} -eq 2 ]]; then
        mapfile -t found < <(_qrb_log_packages "${words[0]}" "${args[1]}")
        _qrb_reply exact "${found[@]}"
      elif [[ (${args[0]} == backout || ${args[0]} == commit) && ${#args[@]} -gt 2 ]]; then
        return 0
      elif [[ ( ${args[0]} == plan || ${args[0]} == install ) && ${#args[@]} -eq 1 &&
              $cur == [A-Za-z]:?* ]]; then
        mapfile -t found < <(_qrb_package_dirs "$cur")
        _qrb_reply fold "${found[@]}"
        [[ ${#COMPREPLY[@]} -gt 0 ]] && compopt -o nospace 2>/dev/null
      elif [[ ${#args[@]} -le 3 && ! ( ${args[0]} =~ ^(status|verify|history)$ && ${#args[@]} -gt 1 ) ||
              ${args[0]} == label ]]; then
        mapfile -t found < <(_qrb_drive_letters)
        _qrb_reply fold "${found[@]}"
      fi
      ;;
    qrbpack)
      [[ $cur == -* && $cur != --patch-tool=* ]] &&
        _qrb_reply exact --patch-tool= --show --check --diskette= --quiet --help --version -q -h -V
      ;;
  esac
  return 0
}

# Where nothing is offered, the file names of readline's own completion.
complete -o bashdefault -o default -F _qrb_complete qrbfix qrbpatch qrbdiff atrkit qrbpack qrbadm
