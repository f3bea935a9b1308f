# Argument checks shared by the project's shell tools and test drivers,
# sourced by them before they touch any file. The sourcing script sets
# `usage` (one line, "usage: ...") and may set `help` (what follows the
# usage line for --help).

# usage_error <message>: the message and the usage line on standard error,
# exit code 2.
usage_error() {
  echo "$(basename "$0"): $*" >&2
  echo "$usage" >&2
  exit 2
}

# show_help: the usage line and the help on standard output, exit code 0.
show_help() {
  echo "$usage"
  [ -z "${help:-}" ] || echo "$help"
  exit 0
}

# check_arguments <least> <most> "$@": --help or -h prints the usage and the
# help and ends the script with exit code 0; an option it does not know, or
# fewer than <least> or more than <most> arguments, is a usage error. For
# scripts whose arguments are all names of files, folders or numbers.
check_arguments() {
  local least=$1 most=$2 argument
  shift 2
  for argument in "$@"; do
    case $argument in
      -h | --help) show_help ;;
      -*) usage_error "unknown option $argument" ;;
    esac
  done
  [ $# -ge "$least" ] || usage_error "missing arguments"
  [ $# -le "$most" ] || usage_error "too many arguments"
}

# given_folder <variable> <what> <path> [file it must hold]: sets the
# variable to the absolute path of a folder that must exist; a usage error
# otherwise.
given_folder() {
  [ -n "$3" ] && [ -d "$3" ] || usage_error "$2 '$3' is not a folder"
  [ -z "${4:-}" ] || [ -f "$3/$4" ] || usage_error "$2 $3 holds no $4"
  printf -v "$1" %s "$(cd "$3" && pwd)"
}

# work_folder <variable> <path>: sets the variable to the absolute path of a
# folder the script may fill and empty, made when missing: never the root
# or an empty path, and only in a folder that exists, so that a mistyped
# path makes no tree of folders.
work_folder() {
  [ -n "$2" ] || usage_error "the work folder is an empty path"
  [ -d "$2" ] || [ -d "$(dirname "$2")" ] ||
    usage_error "work folder $2: $(dirname "$2") is not a folder"
  mkdir -p "$2" || usage_error "cannot make the work folder $2"
  printf -v "$1" %s "$(cd "$2" && pwd)"
  [ "${!1}" != / ] || usage_error "the work folder cannot be the root"
}

# sourced_only <how to use it> "$@": for files of shared shell code, which
# do nothing when run as programs. Called at their top; a run ends with the
# usage line, exit code 0 for --help and 2 otherwise.
sourced_only() {
  [ "${BASH_SOURCE[1]}" = "$0" ] || return 0
  case ${2:-} in
    -h | --help)
      echo "usage: $1"
      exit 0
      ;;
  esac
  echo "usage: $1" >&2
  exit 2
}
sourced_only "source tools/arguments.sh (argument checks for a tool)" "$@"
