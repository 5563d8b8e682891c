/*
 * Holds the environment variables in one constant table and renders the rows that belong to a
 * program's help text. Settings hands out a view of the whole table, while SettingsHelp walks it
 * in order, picks rows by their page bits and passes names and defaults through Plain. Nothing
 * here reads the environment or changes shared state, so the two calls depend on no order.
 */
#include "common/settings.h"

#include <array>

namespace reelhouse {

namespace {

constexpr std::uint8_t kDoorAndTools = kPageDoor | kPageTools;
// Leaves out kPageView: the mask is 1 + 2 + 4 + 16 = 23, so help for page 8 alone skips these
// rows.
constexpr std::uint8_t kEveryProgram = kPageDoor | kPageListEdit | kPageUpdate | kPageTools;

// Row order is the order of the help output. The array's length is deduced from the rows, so
// adding one needs no count changed. Backquotes belong only in name and value, because meaning is
// printed as it stands.
constexpr std::array kSettings = {
    Setting{"REELHOUSE_DRIVES", "REELHOUSE_DRIVES", "`C=/`",
            "drive map: the host folder behind each DOS drive, e.g. C=/srv/bbs,D=/mnt/tapes", kEveryProgram,
            true},
    Setting{"REELHOUSE_CONSOLE", "REELHOUSE_CONSOLE",
            "standard output, when it is a terminal and not the caller's line",
            "the sysop's terminal: a terminal device, or none", kPageDoor | kPageListEdit, true},
    Setting{"REELHOUSE_VIEW", "REELHOUSE_VIEW", "unset: no view",
            "a socket (or a folder for <node>.view) offering the local screen to reelview",
            kPageDoor | kPageView, true},
    Setting{"REELHOUSE_TICK_HZ", "REELHOUSE_TICK_HZ", "`18.2` (1193182/65536 Hz)",
            "the timer tick's rate; tests run it faster (at most 10000)", kPageDoor, true},
    Setting{"REELHOUSE_COM1`…`REELHOUSE_COM8", "REELHOUSE_COM", "`/dev/ttyS0`…`/dev/ttyS7`",
            "the device behind COM1-COM8: a serial port or a pseudo-terminal", kDoorAndTools, true},
    Setting{"REELHOUSE_UART_<4 hex digits>", "REELHOUSE_UART_", "none",
            "the device behind another base address given with /I (REELHOUSE_UART_02E8)", kPageDoor, true},
    Setting{"REELHOUSE_FOSSIL", "REELHOUSE_FOSSIL", "unset: no FOSSIL driver",
            "a FOSSIL line: fd:N (telnet), fd:N:raw, tcp:HOST:PORT, stdio, or a tty device", kPageDoor, true},
    Setting{"REELHOUSE_DOOR32_SOCKET", "REELHOUSE_DOOR32_SOCKET", "`telnet`",
            "how a DOOR32.SYS socket is spoken: telnet, or raw (the board did the telnet)", kPageDoor, true},
    Setting{"REELHOUSE_BBSDEV_SOCKET", "REELHOUSE_BBSDEV_SOCKET", "`telnet`",
            "how a BBSDEV.DRP socket is spoken: telnet, or raw", kPageDoor, true},
    Setting{"REELHOUSE_CALLER_CHARSET", "REELHOUSE_CALLER_CHARSET", "`cp437`",
            "the caller's character set: cp437, utf8, or auto (asks the caller's terminal)", kPageDoor, true},
    Setting{"REELHOUSE_TAPES", "REELHOUSE_TAPES", "none (the tape program says so and ends with code 3)",
            "the tape library: a folder of tar volumes, or a file, FIFO or tape device",
            kPageDoor | kPageListEdit | kPageTools, true},
    Setting{"REELHOUSE_TRANSFER_IDLE", "REELHOUSE_TRANSFER_IDLE", "`60`",
            "seconds a transfer may pass nothing either way before dsz cancels it (a quarter of it once the "
            "receiver has all that was sent and answers nothing)",
            kDoorAndTools, true},
    Setting{"REELHOUSE_TRANSFER_LIMIT", "REELHOUSE_TRANSFER_LIMIT",
            "set by the door: the caller's time left in seconds",
            "the most a whole transfer may take; set by the door, not the sysop", kDoorAndTools, true},
    Setting{"REELHOUSE_DSZ_ESCAPE", "REELHOUSE_DSZ_ESCAPE", "unset",
            "1: the ZMODEM sender escapes every control character (sz -e)", kDoorAndTools, true},
    Setting{"COMSPEC", "COMSPEC", "none",
            "the command interpreter that starts every outside program (doscmd)", kPageDoor, true},
    Setting{"DRLLOG", "DRLLOG", "unset",
            "where the log of abnormal ends goes: a folder (DRL.LOG in it) or a file", kPageDoor, true},
    Setting{"REELHOUSE_DOSDIRS", "REELHOUSE_DOSDIRS", "",
            "passed to a child: the current drive and each drive's directory", kEveryProgram, false},
    Setting{"REELHOUSE_DIR_HANDOVER", "REELHOUSE_DIR_HANDOVER", "",
            "passed to a child: the file it reports its final directory into", kEveryProgram, false},
    Setting{"REELHOUSE_LINE", "REELHOUSE_LINE", "",
            "passed to a transfer program: the caller's FOSSIL line (fd:N:telnet, fd:N:raw, stdio:raw)",
            kDoorAndTools, false},
    Setting{
        "REELHOUSE_LINE_PENDING", "REELHOUSE_LINE_PENDING", "",
        "passed to a transfer program: a pipe (fd:N) of the caller's bytes the door took and did not read",
        kDoorAndTools, false},
};

// The README's Markdown as plain text: `…` marks dropped.
std::string Plain(std::string_view text) {
  std::string plain;
  // Dropping single bytes leaves the UTF-8 "…" whole, since no byte of a multi-byte character
  // equals a backquote: "REELHOUSE_COM1`…`REELHOUSE_COM8" becomes "REELHOUSE_COM1…REELHOUSE_COM8".
  for (const char c : text)
    if (c != '`') plain.push_back(c);
  return plain;
}

}  // namespace

// The span refers to a table with static storage, so a caller may keep it.
std::span<const Setting> Settings() { return kSettings; }

std::string SettingsHelp(std::uint8_t page) {
  std::string text = "Environment:\n";
  for (const Setting& setting : kSettings) {
    // One shared bit is enough: REELHOUSE_VIEW has 1 | 8 = 9, so page 8 lists it and page 2 does
    // not. Rows with bySysop false are listed too.
    if ((setting.pages & page) == 0) continue;
    text += "  " + Plain(setting.name);
    // The rows passed to children have no default, and for them the whole parenthesis is left out.
    if (!setting.value.empty()) text += "  (default: " + Plain(setting.value) + ")";
    text += "\n      ";
    text += setting.meaning;
    text += "\n";
  }
  return text;
}

}  // namespace reelhouse
