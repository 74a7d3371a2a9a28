#!/usr/bin/env bash
# Every text of the window's sources has a finished Chinese translation: lupdate reads the
# sources into a copy of the .ts file, which must then hold no unfinished message.
set -euo pipefail
lupdate=$1
window=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$window/translations/lumoclient_zh_CN.ts" "$work/check.ts"
"$lupdate" -silent -no-obsolete -locations none "$window"/*.cpp "$window"/*.h -ts "$work/check.ts"
if grep -q 'type="unfinished"' "$work/check.ts"; then
  echo "texts without a translation in lumoclient_zh_CN.ts (run the lumo_window_lupdate target, then translate):"
  grep -B2 'type="unfinished"' "$work/check.ts" | grep '<source>' || true
  exit 1
fi
echo "every text is translated"
