#include "platform/terminal/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/caller_output.h"
#include "platform/host/crash_restore.h"
#include "platform/pc/dos_services.h"
#include "platform/pc/in_force.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_view.h"
#include "platform/terminal/view_socket.h"

namespace reelhouse::platform {

namespace {

// The view being offered, for a crash to remove its socket.
ViewServer* volatile gOfferedView = nullptr;

void UnlinkViewAtCrash() noexcept {
  if (ViewServer* server = gOfferedView) server->Unlink();
}

void RestoreAtExit() {
  LocalConsole().Restore();
  LocalConsole().CloseView();
}

Keyboard& LocalConsoleKeyboard() { return LocalConsole().keyboard(); }

void KeepFramesBehind(MonotonicClock::time_point at) { LocalConsole().callerOutput().Note(at); }

// The machine's keyboard is the console's, made on first use; the caller's
// output is the console's to keep its view behind; and a crash puts the
// sysop's terminal back before anything else.
[[maybe_unused]] const bool registered =
    (SetLocalKeyboardSource(&LocalConsoleKeyboard), SetCallerOutputObserver(&KeepFramesBehind),
     SetCrashRestoreFirst(&EmergencyRestoreConsole), true);
}  // namespace

void SetConsoleDefaultAllowed(bool allowed) { LocalConsole().SetDefaultAllowed(allowed); }

void EmergencyRestoreConsole() noexcept { EmergencyRestoreTerminal(); }

Console::Console() : keyboard_(std::make_unique<NoKeyboard>()) {}

Console::~Console() {
  Restore();
  CloseView();
  if (ownsFd_) close(fd_);
}

void Console::Write(std::string_view text) {
  if (capture_ != nullptr) {
    capture_->all.append(text);
    capture_->direct.append(text);
  }
  screen_.Write(text);
}

void Console::WriteStdout(std::string_view bytes) {
  if (capture_ != nullptr) {
    capture_->all.append(bytes);
    capture_->stdoutBytes.append(bytes);
  }
  driver_.Write(bytes);
}

ConsoleCapture::ConsoleCapture(Console& console) : console_(console), previous_(console.capture_) {
  console.capture_ = this;
}

ConsoleCapture::~ConsoleCapture() { console_.capture_ = previous_; }

void ConsoleCapture::Clear() {
  all.clear();
  direct.clear();
  stdoutBytes.clear();
}

Keyboard& Console::keyboard() {
  if (!attachDone_) Attach();
  return *keyboard_;
}

void Console::SetKeyboard(std::unique_ptr<Keyboard> keyboard) {
  keyboard_ = std::move(keyboard);
  keyboardChosen_ = true;
}

void Console::Present() {
  if (!attachDone_) Attach();
  if (view_) {
    // The caller's last bytes pass on first. Input that comes meanwhile is
    // answered first too: the change then waits for the next look, a frame
    // period at most.
    const auto lead = view_->LeadLeft(screen_);
    if (lead <= TerminalView::FrameClock::duration::zero() || !InputWithin(keyboard(), lead))
      view_->Draw(screen_);
  }
  if (viewServer_) viewServer_->Serve(screen_);
}

void Console::PresentFrame() {
  if (!attachDone_) Attach();
  if (view_) view_->DrawFrame(screen_);
  if (viewServer_) viewServer_->ServeFrame(screen_);
}

void Console::Attach() {
  if (attachDone_) return;
  attachDone_ = true;
  ChooseTerminal();
  OfferView();
}

void Console::OfferView() {
  const char* setting = std::getenv("REELHOUSE_VIEW");
  if (this != &LocalConsole() || setting == nullptr || *setting == '\0' || viewServer_) return;
  // A node's view is named after its home, the folder the program started in.
  char here[4096];
  const std::string home = getcwd(here, sizeof here) != nullptr ? here : "";
  auto server = std::make_unique<ViewServer>(ViewSocketPath(setting, home));
  if (!server->Listening()) return;
  viewServer_ = std::move(server);
  gOfferedView = viewServer_.get();
  static const bool registered = std::atexit(RestoreAtExit) == 0;
  (void)registered;
  InstallCrashRestore();
  static const bool crashStep = (AddCrashStep(&UnlinkViewAtCrash), true);
  (void)crashStep;
  if (!keyboardChosen_)
    keyboard_ = std::make_unique<ViewKeyboard>(std::move(keyboard_), *viewServer_, screen_);
  SetIdleDescriptors(IdleSource::Keyboard, viewServer_->WaitDescriptors());
}

void Console::CloseView() {
  if (!viewServer_) return;
  gOfferedView = nullptr;
  if (keyboardChosen_ == false) keyboard_ = std::make_unique<NoKeyboard>();
  SetIdleDescriptors(IdleSource::Keyboard, {});
  viewServer_.reset();
}

void Console::ChooseTerminal() {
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
  if (!defaultAllowed_ || !isatty(STDOUT_FILENO)) return;
  // A descriptor of our own on the same terminal, for reading as well.
  const char* name = ttyname(STDOUT_FILENO);
  const int fd = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (fd >= 0) {
    AttachTerminal(fd, true);
  } else {
    AttachTerminal(STDOUT_FILENO, false);
  }
}

void Console::AttachTerminal(int fd, bool owned) {
  attachDone_ = true;
  Restore();
  if (ownsFd_) close(fd_);
  fd_ = fd;
  ownsFd_ = owned;
  view_ = std::make_unique<TerminalView>(fd, &callerOutput_);
  view_->Begin();
  if (!keyboardChosen_) keyboard_ = std::make_unique<TerminalKeyboard>(fd);
  // The program's own console is put back however the program ends; asking
  // for it first makes sure it is still there when the handler runs.
  if (this == &LocalConsole()) {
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
  view_->Draw(screen_);
}

// The console the functions reach: the program's own is never destroyed, as
// the keyboard and the line's threads may still reach it while static
// objects go; RestoreAtExit, registered when it attached a terminal or
// offered a view, puts those back.
using ConsoleInForce = InForce<Console>;

Console& LocalConsole() { return ConsoleInForce::Current(); }

ScopedConsole::ScopedConsole()
    : console_(std::make_unique<Console>()), previous_(ConsoleInForce::Replace(console_.get())) {}

ScopedConsole::~ScopedConsole() { (void)ConsoleInForce::Replace(previous_); }

}  // namespace reelhouse::platform
