/*
 * Ties the program's screen and keyboard to a terminal, which is attached when the keyboard or a
 * drawing is first asked for, unless that was done before. REELHOUSE_CONSOLE chooses the terminal;
 * otherwise standard output's is used if allowed. With no terminal there is no view, and drawing,
 * suspending and restoring do nothing.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/crash_restore.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_view.h"

namespace reelhouse::platform {

namespace {
// Until a terminal is attached, the keyboard has nothing to give.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyAvailable() override { return false; }
  BiosKey PeekKey() override { return {}; }
  BiosKey ReadKey() override { return {}; }
};

bool gDefaultAllowed = true;

void RestoreAtExit() { LocalConsole().Restore(); }
}  // namespace

// Takes effect only before the first attach, and only when REELHOUSE_CONSOLE is unset or empty.
void SetConsoleDefaultAllowed(bool allowed) { gDefaultAllowed = allowed; }

void EmergencyRestoreConsole() noexcept { EmergencyRestoreTerminal(); }

Console::Console() : keyboard_(std::make_unique<NoKeyboard>()) {}

Console::~Console() {
  Restore();
  if (ownsFd_) close(fd_);
}

void Console::WriteStdout(std::string_view bytes) { driver_.Write(bytes); }

Keyboard& Console::keyboard() {
  if (!attachDone_) Attach();
  return *keyboard_;
}

void Console::SetKeyboard(std::unique_ptr<Keyboard> keyboard) {
  keyboard_ = std::move(keyboard);
  // Keeps a later AttachTerminal from replacing this keyboard with the terminal's own.
  keyboardChosen_ = true;
}

void Console::Present() {
  if (!attachDone_) Attach();
  if (view_) view_->Draw(screen_);
}

void Console::PresentFrame() {
  if (!attachDone_) Attach();
  if (view_) view_->DrawFrame(screen_);
}

void Console::Attach() {
  if (attachDone_) return;
  // Set before anything can fail, so a terminal that cannot be opened is reported once and not
  // tried again at each drawing.
  attachDone_ = true;
  const char* setting = std::getenv("REELHOUSE_CONSOLE");
  if (setting != nullptr && *setting != '\0') {
    if (std::strcmp(setting, "none") == 0) return;
    const int fd = open(setting, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "REELHOUSE_CONSOLE: cannot open %s: %s; the local screen is not shown\n", setting,
                   std::strerror(errno));
      return;
    }
    AttachTerminal(fd, true);
    return;
  }
  if (!gDefaultAllowed || !isatty(STDOUT_FILENO)) return;
  // A descriptor of our own on the same terminal, for reading as well.
  const char* name = ttyname(STDOUT_FILENO);
  const int fd = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    AttachTerminal(fd, true);
  } else {
    // Standard output is borrowed here, so it is marked as not owned and the destructor leaves it
    // open.
    AttachTerminal(STDOUT_FILENO, false);
  }
}

void Console::AttachTerminal(int fd, bool owned) {
  attachDone_ = true;
  // The old view puts its terminal back while its descriptor is still open; only then may the
  // descriptor be closed.
  Restore();
  if (ownsFd_) close(fd_);
  fd_ = fd;
  ownsFd_ = owned;
  view_ = std::make_unique<TerminalView>(fd);
  view_->Begin();
  if (!keyboardChosen_) keyboard_ = std::make_unique<TerminalKeyboard>(fd);
  // The program's own console is put back however the program ends; asking
  // for it first makes sure it is still there when the handler runs.
  if (this == &LocalConsole()) {
    // A static local registers the handler once, however many terminals are attached in turn.
    static const bool registered = std::atexit(RestoreAtExit) == 0;
    (void)registered;
    InstallCrashRestore();
  }
}

void Console::Restore() {
  if (view_) view_->Restore();
}

void Console::SuspendTerminal() {
  if (view_) view_->Suspend();
}

void Console::ResumeTerminal() {
  if (!view_) return;
  view_->Resume();
  // Draws the screen's present contents, including what was written to it while the terminal was
  // suspended.
  view_->Draw(screen_);
}

Console& LocalConsole() {
  static Console console;
  return console;
}

}  // namespace reelhouse::platform
