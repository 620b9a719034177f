#!/usr/bin/env bash
# The first command of README's quick start, as a newcomer runs it: clones
# this repository's HEAD into a scratch directory and runs the command there
# (scripts/demo.sh), with nothing reused from this working tree. Passes when
# the command succeeds and the demo's five files are written.
#
# Usage: scripts/quickstart.sh
# Environment: JOBS (default: nproc).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The command as README states it, first in its quick-start block.
command=$(awk '/^## Quick start/ { in_section = 1 } in_section && /^```sh/ { getline; print; exit }' \
              "$ROOT/README.md" | sed 's/ *#.*$//')
if [[ -z $command ]]; then
    echo "quickstart: no command found in README's quick start"
    exit 1
fi
git clone --quiet --no-hardlinks "$ROOT" "$work/clone"
echo "quickstart: running '$command' in a fresh clone of $(git -C "$ROOT" rev-parse --short HEAD)"
t0=$(date +%s)
(cd "$work/clone" && bash -c "$command") </dev/null
for f in demo-input.wav demo-headphone.wav demo-speaker.wav response-headphone.png response-speaker.png; do
    if [[ ! -s $work/clone/demo-out/$f ]]; then
        echo "quickstart: demo-out/$f was not written"
        exit 1
    fi
done
echo "quickstart: passed in $(($(date +%s) - t0)) s"
