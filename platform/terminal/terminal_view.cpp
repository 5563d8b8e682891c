#include "platform/terminal/terminal_view.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace reelhouse::platform {

namespace {

// What puts a terminal back: colours, line wrap, cursor shown.
constexpr char kResetBytes[] = "\x1b[0m\x1b[?7h\x1b[?25h";

// Read by the signal path; written only outside it.
volatile std::sig_atomic_t gEmergencyFd = -1;
termios gEmergencyTermios{};
volatile std::sig_atomic_t gEmergencyHaveTermios = 0;

// Rows of cells are compared as bytes.
static_assert(std::has_unique_object_representations_v<Cell>);

// PC colours 0-7 to ANSI colour numbers.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) out.push_back(digits[--count]);
}

void AppendCursor(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendNumber(out, row);
  out.push_back(';');
  AppendNumber(out, column);
  out.push_back('H');
}

void AppendSgr(std::string& out, std::uint8_t attr) {
  const int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  AppendNumber(out, (attr & 0x08 ? 90 : 30) + kPcToAnsi[fg]);
  out.push_back(';');
  AppendNumber(out, 40 + kPcToAnsi[bg]);
  if (attr & 0x80) out += ";5";
  out.push_back('m');
}

// The UTF-8 of every code page 437 byte, worked out once.
const std::array<std::string, 256>& Glyphs() {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> g;
    for (int b = 0; b < 256; ++b)
      g[static_cast<std::size_t>(b)] = Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    return g;
  }();
  return glyphs;
}
}  // namespace

TerminalView::TerminalView(int fd, const CallerOutputTime* callerOutput)
    : fd_(fd), callerOutput_(callerOutput) {
  out_.reserve(64 * 1024);
}

TerminalView::~TerminalView() { Restore(); }

void TerminalView::Begin() {
  if (begun_) return;
  begun_ = true;
  if (isatty(fd_) && tcgetattr(fd_, &saved_) == 0) {
    haveTermios_ = true;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &raw);
    gEmergencyTermios = saved_;
    gEmergencyHaveTermios = 1;
  }
  gEmergencyFd = fd_;
}

void TerminalView::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    ++writes_;
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal has gone; the screen lives on in memory
    }
    done += static_cast<std::size_t>(n);
    bytes_ += static_cast<std::uint64_t>(n);
  }
}

std::string SmallNotice(int columns, int rows) {
  return "The local screen needs 80x25; this terminal is " + std::to_string(columns) + "x" +
         std::to_string(rows) + ".";
}

void FrameRenderer::SetTerminalSize(int columns, int rows) {
  if (columns <= 0 || rows <= 0 || (columns == columns_ && rows == rows_)) return;
  columns_ = columns;
  rows_ = rows;
  Forget();
}

void FrameRenderer::Render(const Screen& screen, std::string& out) {
  if (!Pending(screen)) return;
  // The part of the screen the terminal shows: a small one keeps its last
  // row for the notice.
  const int lastColumn = std::min(columns_, kScreenColumns);
  const int lastRow = TooSmall() ? std::min(rows_ - 1, kScreenRows) : kScreenRows;
  if (!haveFrame_) {
    // Wrap off, and the rest of a larger terminal cleared.
    out += "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
    terminalAttr_ = 0x07;
    if (TooSmall()) {
      AppendCursor(out, 1, rows_);
      out += "\x1b[0;7m";  // reverse video, whatever the screen's colours
      out += SmallNotice(columns_, rows_).substr(0, static_cast<std::size_t>(columns_));
      out += "\x1b[0m";
    }
  }
  const auto& glyphs = Glyphs();
  const std::size_t start = out.size();
  int atColumn = -1, atRow = -1;  // where the terminal's cursor stands, when known
  for (int row = 1; row <= lastRow; ++row) {
    // A row's cells lie side by side: a row that has not changed, most of
    // them between two keys, is passed over with one comparison.
    const std::size_t rowStart = static_cast<std::size_t>((row - 1) * kScreenColumns);
    if (haveFrame_ && std::memcmp(&screen.At(1, row), &frame_[rowStart],
                                  static_cast<std::size_t>(lastColumn) * sizeof(Cell)) == 0)
      continue;
    for (int column = 1; column <= lastColumn; ++column) {
      const Cell cell = screen.At(column, row);
      Cell& drawn = frame_[static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1))];
      if (haveFrame_ && drawn == cell) continue;
      if (out.size() == start) out += "\x1b[?25l";  // no cursor flicker while drawing
      if (column != atColumn || row != atRow) AppendCursor(out, column, row);
      if (cell.attr != terminalAttr_) {
        AppendSgr(out, cell.attr);
        terminalAttr_ = cell.attr;
      }
      out += glyphs[cell.ch];
      drawn = cell;
      // With wrap off the cursor stays on the last column.
      atColumn = column < columns_ ? column + 1 : -1;
      atRow = row;
    }
  }
  const bool cellsDrawn = out.size() != start;
  if (cellsDrawn || screen.CursorColumn() != cursorColumn_ || screen.CursorRow() != cursorRow_) {
    // A cursor past the part shown stays hidden rather than stand at the edge.
    const bool shown = screen.CursorColumn() <= lastColumn && screen.CursorRow() <= lastRow;
    if (shown) {
      AppendCursor(out, screen.CursorColumn(), screen.CursorRow());
      if (cellsDrawn || !cursorShown_) out += "\x1b[?25h";
    } else if (cursorShown_ || cellsDrawn) {
      out += "\x1b[?25l";
    }
    cursorShown_ = shown;
    cursorColumn_ = screen.CursorColumn();
    cursorRow_ = screen.CursorRow();
  }
  haveFrame_ = true;
  drawnVersion_ = screen.Version();
}

void TerminalView::CheckSize() {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  renderer_.SetTerminalSize(size.ws_col, size.ws_row);
  if (!renderer_.TooSmall()) {
    toldSmall_ = false;
    return;
  }
  if (toldSmall_) return;
  toldSmall_ = true;
  // The log, unless it is this very terminal: the frame's notice says it there.
  struct stat errStat {
  }, viewStat{};
  if (fstat(STDERR_FILENO, &errStat) == 0 && fstat(fd_, &viewStat) == 0 &&
      !(errStat.st_dev == viewStat.st_dev && errStat.st_ino == viewStat.st_ino))
    std::fprintf(stderr, "%s\n", SmallNotice(size.ws_col, size.ws_row).c_str());
}

void TerminalView::Draw(const Screen& screen) {
  if (restored_ || suspended_) return;
  // A terminal resized since is noticed at the next frame.
  CheckSize();
  if (!renderer_.Pending(screen)) return;
  Begin();
  out_.clear();
  renderer_.Render(screen, out_);
  pendingSince_.reset();
  if (!out_.empty()) {
    Send(out_);
    lastFrame_ = FrameClock::now();
    framed_ = true;
  }
}

void TerminalView::DrawFrame(const Screen& screen) {
  if (restored_ || suspended_ || !FramePending(screen)) return;
  const FrameClock::time_point now = FrameClock::now();
  if (!pendingSince_) pendingSince_ = now;
  if (framed_ && now - lastFrame_ < kFramePeriod) return;
  if (LeadLeftAt(now) > FrameClock::duration::zero()) return;
  Draw(screen);
}

TerminalView::FrameClock::duration TerminalView::LeadLeft(const Screen& screen) {
  if (restored_ || suspended_ || !FramePending(screen)) return {};
  const FrameClock::time_point now = FrameClock::now();
  if (!pendingSince_) pendingSince_ = now;
  return LeadLeftAt(now);
}

TerminalView::FrameClock::duration TerminalView::LeadLeftAt(FrameClock::time_point now) const {
  if (now - *pendingSince_ >= kFramePeriod) return {};
  const FrameClock::time_point leadEnds =
      (callerOutput_ != nullptr ? callerOutput_->Last() : FrameClock::time_point{}) + kCallerLead;
  return leadEnds > now ? leadEnds - now : FrameClock::duration{};
}

void TerminalView::Restore() {
  if (restored_) return;
  restored_ = true;
  if (!begun_) return;
  Send(kResetBytes);
  if (haveTermios_) tcsetattr(fd_, TCSANOW, &saved_);
  if (gEmergencyFd == fd_) {
    gEmergencyFd = -1;
    gEmergencyHaveTermios = 0;
  }
}

void TerminalView::Suspend() {
  if (!begun_ || restored_ || suspended_) return;
  suspended_ = true;
  Send(kResetBytes);
  if (haveTermios_) {
    termios raw{};
    if (tcgetattr(fd_, &raw) == 0) raw_ = raw;
    tcsetattr(fd_, TCSANOW, &saved_);
  }
}

void TerminalView::Resume() {
  if (!suspended_) return;
  suspended_ = false;
  if (haveTermios_) tcsetattr(fd_, TCSANOW, &raw_);
  renderer_.Forget();  // whatever the child wrote is on the terminal now
}

void EmergencyRestoreTerminal() noexcept {
  const int fd = gEmergencyFd;
  if (fd < 0) return;
  gEmergencyFd = -1;
  ssize_t ignored = write(fd, kResetBytes, sizeof kResetBytes - 1);
  (void)ignored;
  if (gEmergencyHaveTermios) tcsetattr(fd, TCSANOW, &gEmergencyTermios);
}

}  // namespace reelhouse::platform
