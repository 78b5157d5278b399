# Sourced by the scripts in tools/ as their first step, with their arguments:
#   . "$(dirname "$0")/help_and_version.sh" "$@"
# answers a first argument of --help (or -h, or the DOS /?) with the script's header comment and
# --version with "NAME (Quintarr) VERSION", and exits 0, before the script does any
# work. The version is the one project() gives in CMakeLists.txt.
case "${1-}" in
  --help|-h|'/?')
    # The comment block under the #! line, without its "# ".
    sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
    exit 0 ;;
  --version)
    sed -n "s/^project(Quintarr VERSION \([0-9.]*\).*/$(basename "$0") (Quintarr) \1/p" \
      "$(dirname "$0")/../CMakeLists.txt"
    exit 0 ;;
esac
