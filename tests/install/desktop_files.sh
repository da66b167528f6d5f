#!/usr/bin/env bash
# The files that tie the program into a desktop, checked by the tools that read them:
# the AppStream catalogue entry, the desktop entry and the manual page; and the entry
# and the catalogue agree on what the program opens.
#   desktop_files.sh METAINFO DESKTOP_FILE MAN_PAGE APP_ID
set -uo pipefail
metainfo=$1 desktop=$2 manpage=$3 app_id=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
bad() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

appstreamcli validate --no-net "$metainfo" >$out/appstream 2>&1 ||
  bad "appstreamcli validate: $(cat $out/appstream)"
desktop-file-validate "$desktop" >$out/desktop 2>&1 || bad "desktop-file-validate: $(cat $out/desktop)"
[[ -s $out/desktop ]] && bad "desktop-file-validate: $(cat $out/desktop)"
# groff's warnings (a bad macro, a line it cannot fill) go to standard error.
MANWIDTH=80 man --warnings -l "$manpage" 2>$out/man >/dev/null || bad "man cannot render $manpage"
[[ -s $out/man ]] && bad "the manual page has warnings: $(cat $out/man)"

id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
[[ $id == "$app_id" ]] || bad "the catalogue names $id, the program is $app_id"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[[ $launchable == "$(basename "$desktop")" ]] || bad "the catalogue launches $launchable, the entry is $(basename "$desktop")"
opens=";$(sed -n 's/^MimeType=//p' "$desktop")"
for type in $(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo"); do
  [[ $opens == *";$type;"* ]] || bad "the catalogue lists $type, which the desktop entry does not open"
done

((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "desktop files: valid"
