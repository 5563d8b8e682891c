#!/usr/bin/env bash
# The demo: builds the programs (installing the Debian packages it needs when
# run as root; otherwise prints the apt-get line and stops), makes a fresh
# demo board in ./demo-board (its catalogue made from its tapes with
# listedit IMPORT *) and calls the door on it as the caller ALICE
# would: the bridge runs the door as a remote session on a pseudo-terminal
# and relays this terminal to it; a ZMODEM download lands in ./downloads.
# At the end it shows ALICE's credit from the board's USERS.DAT.
#
#   demo/run.sh           the caller's side, with downloads
#   demo/run.sh --local   the door run locally on this terminal (the sysop's view,
#                         no transfers: COM1 is a pseudo-terminal of the bridge's)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_packages.sh cmake ninja-build g++ pkg-config libarchive-dev libzip-dev lrzsz arj zip

# A plain build of its own, so the sanitizer build of the tests is left alone.
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREELHOUSE_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc)"
bin=$PWD/build-demo/bin

# The board is drive C: of its own; the programs find the tapes and the
# command interpreter through these.
rm -rf demo-board
export REELHOUSE_DRIVES="C=$PWD/demo-board"
export REELHOUSE_TAPES="$PWD/demo-board/TAPES"
export COMSPEC="$bin/doscmd"
unset REELHOUSE_CONSOLE REELHOUSE_LINE REELHOUSE_FOSSIL REELHOUSE_DOSDIRS REELHOUSE_DIR_HANDOVER
"$bin/make_board" demo-board

if [[ ${1:-} == --local ]]; then
  # The door with /L on this terminal; COM1 is a pseudo-terminal of the
  # bridge's, so no serial port of this machine is opened and a transfer
  # chosen there is refused.
  exec "$bin/bridge" --local demo-board
fi

cat <<'EOF'

You are the caller ALICE. Pick a display mode (1), press D, type a file name
from the list (L shows it; try TESTFILE.ZIP), press D to download and 1 for
ZMODEM: the file arrives in ./downloads. Y at "Exit Reelhouse Y/N ?" ends the
call; Ctrl-] then q hangs up, Ctrl-] then b or x receives a YMODEM or XMODEM
send. Press Enter to call the board.
EOF
read -r _
status=0
"$bin/bridge" --downloads downloads demo-board || status=$?
echo
"$bin/make_board" --show-user demo-board
exit "$status"
