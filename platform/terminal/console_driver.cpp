/*
 * Turns a stream of text, ANSI escape sequences and AVATAR commands into characters, colours and
 * cursor moves on a Screen. Write feeds each byte to a state machine: plain text goes through
 * TextByte to PutChar, while sequences are gathered in params_ or args_ and run by RunCsi or
 * RunAvatar once complete. The state lives in members, so a sequence may be split across calls to
 * Write. Both command sets share the screen's cursor and attr_, but ANSI moves range over the
 * whole screen while text and most AVATAR commands keep to the selected window.
 */
#include "platform/terminal/console_driver.h"

#include <algorithm>

namespace reelhouse::platform {

namespace {
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAvatarLead = 0x16;    // ^V
constexpr std::uint8_t kAvatarRepeat = 0x19;  // ^Y
constexpr std::uint8_t kFormFeed = 0x0C;      // ^L
constexpr std::uint8_t kTab = 0x09;
constexpr Rect kWholeScreen{};

// ANSI colour numbers 0-7 to PC colours.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Argument bytes after ^V and the command byte; -1 for an unknown command.
int AvatarArgCount(std::uint8_t command) {
  switch (command) {
    case 0x01:
    case 0x17:
    // 3Dh has no effect in RunAvatar, yet its argument must be counted here or that byte would be
    // printed as text.
    case 0x3D:
      return 1;
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x09:
    case 0x0E:
      return 0;
    case 0x08:
      return 2;
    case 0x0C:
      return 3;
    case 0x0D:
      return 4;
    case 0x0A:
    case 0x0B:
      return 5;
    case 0x16:
      return 6;
    case 0x19:
      return 1;  // the pattern length; the pattern and count follow
    default:
      return -1;
  }
}

// Edges are 1-based and inclusive, so a single cell fits, while an edge of 0 or a left edge beyond
// the right one does not.
bool Fits(const Rect& r) {
  return r.left >= 1 && r.top >= 1 && r.right <= kScreenColumns && r.bottom <= kScreenRows &&
         r.left <= r.right && r.top <= r.bottom;
}

Rect Clip(Rect r, const Rect& bounds) {
  r.left = std::max(r.left, bounds.left);
  r.top = std::max(r.top, bounds.top);
  r.right = std::min(r.right, bounds.right);
  r.bottom = std::min(r.bottom, bounds.bottom);
  return r;
}
}  // namespace

ConsoleDriver::ConsoleDriver(Screen& screen) : screen_(screen) { Reset(); }

// Leaves the screen's contents and cursor alone. Window 0 must be defined and selected here,
// because text output takes its bounds from windows_[selected_] before any window command has
// arrived.
void ConsoleDriver::Reset() {
  state_ = State::Text;
  attr_ = 0x07;
  insert_ = false;
  savedColumn_ = savedRow_ = 1;
  paramCount_ = 0;
  args_.clear();
  for (auto& w : windows_) w = AvatarWindow{};
  windows_[0].defined = true;
  windows_[0].rect = kWholeScreen;
  selected_ = 0;
}

void ConsoleDriver::Write(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::Text:
        TextByte(byte);
        break;
      case State::Escape:
        if (byte == '[') {
          state_ = State::Csi;
          // Slots are zeroed so that a parameter left out reads as 0, which RunCsi's param() turns
          // into the command's default.
          params_.fill(0);
          paramCount_ = 0;
          paramStarted_ = false;
          privateMarker_ = false;
        } else if (byte == '7' || byte == '8') {
          state_ = State::Text;
          // ESC 7 and ESC 8 share the save and restore of ESC[s and ESC[u. Neither reads params_,
          // so stale parameters from an earlier sequence do no harm.
          RunCsi(byte == '7' ? 's' : 'u');
        } else if (byte != kEsc) {
          // A lone ESC is dropped; what follows it is ordinary output.
          state_ = State::Text;
          // TextByte may start a new sequence itself, so state_ is set before it is called. A
          // second ESC does not come this way: it keeps the Escape state, and ESC ESC [ still
          // opens a sequence.
          TextByte(byte);
        }
        break;
      case State::Csi:
        CsiByte(byte);
        break;
      case State::Avatar:
        AvatarCommand(byte);
        break;
      case State::AvatarArgs:
      case State::Repeat:
        args_.push_back(static_cast<char>(byte));
        // ^V^Y is first given one wanted argument, the pattern length. When that arrives the total
        // is raised before the check below, or the command would run without its pattern. Length 3
        // gives 1 + 3 + 1 = 5 bytes: length, pattern, count.
        if (state_ == State::AvatarArgs && command_ == 0x19 && args_.size() == 1)
          argsWanted_ = 1 + static_cast<std::uint8_t>(args_[0]) + 1;
        if (args_.size() >= argsWanted_) {
          // Which command this was has to be remembered before state_ is overwritten.
          const bool repeat = state_ == State::Repeat;
          state_ = State::Text;
          if (repeat) {
            const auto ch = static_cast<std::uint8_t>(args_[0]);
            // The casts keep counts above 127 from turning negative where char is signed. The
            // character goes straight to PutChar, so a repeated ESC or ^V starts no sequence; a
            // count of 0 prints nothing.
            for (int n = static_cast<std::uint8_t>(args_[1]); n > 0; --n) PutChar(ch);
          } else {
            RunAvatar();
          }
        }
        break;
    }
  }
}

void ConsoleDriver::TextByte(std::uint8_t byte) {
  switch (byte) {
    case kEsc:
      state_ = State::Escape;
      return;
    case kAvatarLead:
      state_ = State::Avatar;
      return;
    case kAvatarRepeat:
      state_ = State::Repeat;
      args_.clear();
      argsWanted_ = 2;
      return;
    case kFormFeed:
      ClearWindow();
      return;
    case kTab: {
      // The DOS console expands a tab to spaces up to the next column of eight.
      const Rect& rect = windows_[selected_].rect;
      // The tab stops are counted from the window's left edge, not the screen's. At offset 10 the
      // stop is 16 and six spaces are written; in a window 20 wide, offset 17 would give 24 but is
      // cut to 20, so three are. The spaces overwrite what was there.
      int column = screen_.CursorColumn(), row = screen_.CursorRow();
      CursorInWindow(column, row);
      const int offset = column - rect.left;
      const int stop = std::min(rect.right - rect.left + 1, (offset / 8 + 1) * 8);
      for (int n = offset; n < stop; ++n) PutChar(' ');
      return;
    }
    default:
      PutChar(byte);
      return;
  }
}

// ANSI moves can leave the cursor outside the selected window; such a position is replaced by the
// window's top left corner. Only the caller's variables change, not the screen's cursor.
void ConsoleDriver::CursorInWindow(int& column, int& row) const {
  const Rect& rect = windows_[selected_].rect;
  if (column < rect.left || column > rect.right || row < rect.top || row > rect.bottom) {
    column = rect.left;
    row = rect.top;
  }
}

void ConsoleDriver::PutChar(std::uint8_t byte) {
  const Rect& rect = windows_[selected_].rect;
  if (insert_ && byte >= 0x20) {
    int column = screen_.CursorColumn(), row = screen_.CursorRow();
    CursorInWindow(column, row);
    // Insert mode opens a gap by copying from the right edge back to the cursor, so no cell is
    // overwritten before it has been copied. The window's last cell on the row is lost. Control
    // bytes below 20h shift nothing.
    for (int c = rect.right; c > column; --c) screen_.Put(c, row, screen_.At(c - 1, row));
    screen_.SetCursorAbsolute(column, row);
  }
  screen_.WriteByteIn(rect, byte, attr_);
}

void ConsoleDriver::CsiByte(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (paramCount_ == 0) paramCount_ = 1;
    int& p = params_[static_cast<std::size_t>(paramCount_ - 1)];
    // The cap keeps a long run of digits from overflowing the int, and leaves room for the
    // additions in RunCsi.
    p = std::min(p * 10 + (byte - '0'), 9999);
    paramStarted_ = true;
  } else if (byte == ';') {
    if (paramCount_ == 0) paramCount_ = 1;
    // The count stops at the array's size, which keeps the index used for digits in range.
    if (paramCount_ < static_cast<int>(params_.size())) ++paramCount_;
  } else if (byte >= 0x3C && byte <= 0x3F) {
    privateMarker_ = true;
  } else if (byte >= 0x20 && byte <= 0x2F) {
    // intermediate bytes: read and forgotten
  } else if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::Text;
    // A sequence with a marker such as the ? in ESC[?25h is read to its final byte, so none of it
    // is printed, but is not run.
    if (!privateMarker_) RunCsi(byte);
  } else {
    // A control byte breaks the sequence off and acts as itself.
    state_ = State::Text;
    // Bytes from 7Fh up also end here. The state is already Text because TextByte may change it
    // again, as when an ESC starts the next sequence.
    TextByte(byte);
  }
}

void ConsoleDriver::RunCsi(std::uint8_t final) {
  // A zero counts as left out, so ESC[0A moves up one row just as ESC[A does.
  auto param = [&](int i, int fallback) {
    const int v = i < paramCount_ ? params_[static_cast<std::size_t>(i)] : 0;
    return v == 0 ? fallback : v;
  };
  const int column = screen_.CursorColumn();
  const int row = screen_.CursorRow();
  auto moveTo = [&](int c, int r) {
    screen_.SetCursorAbsolute(std::clamp(c, 1, kScreenColumns), std::clamp(r, 1, kScreenRows));
  };
  switch (final) {
    case 'H':
    case 'f':
      // The row comes first in the sequence: ESC[5;10H is row 5, column 10.
      moveTo(param(1, 1), param(0, 1));
      break;
    case 'A':
      moveTo(column, row - param(0, 1));
      break;
    case 'B':
      moveTo(column, row + param(0, 1));
      break;
    case 'C':
      moveTo(column + param(0, 1), row);
      break;
    case 'D':
      moveTo(column - param(0, 1), row);
      break;
    case 'm':
      Sgr();
      break;
    case 'J': {
      const Cell blank{' ', attr_};
      const int mode = paramCount_ > 0 ? params_[0] : 0;
      if (mode == 2) {
        screen_.Fill(kWholeScreen, blank);
        screen_.SetCursorAbsolute(1, 1);
      } else if (mode == 0) {
        // The erase runs from the cursor to the end of its row, then over the full rows below,
        // which exist only when this is not the last row.
        screen_.Fill(Rect{column, row, kScreenColumns, row}, blank);
        if (row < kScreenRows) screen_.Fill(Rect{1, row + 1, kScreenColumns, kScreenRows}, blank);
      } else if (mode == 1) {
        if (row > 1) screen_.Fill(Rect{1, 1, kScreenColumns, row - 1}, blank);
        screen_.Fill(Rect{1, row, column, row}, blank);
      }
      break;
    }
    case 'K': {
      const Cell blank{' ', attr_};
      const int mode = paramCount_ > 0 ? params_[0] : 0;
      if (mode == 0) screen_.Fill(Rect{column, row, kScreenColumns, row}, blank);
      if (mode == 1) screen_.Fill(Rect{1, row, column, row}, blank);
      if (mode == 2) screen_.Fill(Rect{1, row, kScreenColumns, row}, blank);
      break;
    }
    case 's':
      savedColumn_ = column;
      savedRow_ = row;
      break;
    case 'u':
      // There is one saved position. Without an earlier save it is column 1, row 1, as Reset left
      // it.
      screen_.SetCursorAbsolute(savedColumn_, savedRow_);
      break;
    default:
      break;
  }
}

void ConsoleDriver::Sgr() {
  const int count = std::max(paramCount_, 1);  // ESC[m is ESC[0m
  for (int i = 0; i < count; ++i) {
    const int p = params_[static_cast<std::size_t>(i)];
    // The PC attribute holds the foreground in bits 0-2, bright in bit 3, the background in bits
    // 4-6 and blink in bit 7. Codes apply in order, each to the result of the one before: from
    // 07h, 1;33 gives 0Fh and then 0Eh. Unlisted codes change nothing.
    auto a = static_cast<unsigned>(attr_);
    if (p == 0) {
      a = 0x07;
    } else if (p == 1) {
      a |= 0x08;
    } else if (p == 2 || p == 22) {
      a &= ~0x08u;
    } else if (p == 5 || p == 6) {
      a |= 0x80;
    } else if (p == 25) {
      a &= ~0x80u;
    } else if (p == 7) {
      // Reverse swaps the two colours in place while bright and blink stay: 1Fh becomes 79h. No
      // flag is kept, so a second 7 swaps them back.
      a = (a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07);
    } else if (p == 8) {
      a = (a & 0xF0) | ((a >> 4) & 0x07);
    } else if (p >= 30 && p <= 37) {
      a = (a & 0xF8) | kAnsiToPc[p - 30];
    } else if (p == 39) {
      a = (a & 0xF8) | 0x07;
    } else if (p >= 40 && p <= 47) {
      a = (a & 0x8F) | (kAnsiToPc[p - 40] << 4);
    } else if (p == 49) {
      a &= 0x8F;
    }
    attr_ = static_cast<std::uint8_t>(a);
  }
}

void ConsoleDriver::AvatarCommand(std::uint8_t command) {
  const int count = AvatarArgCount(command);
  if (count < 0) {
    state_ = State::Text;  // an unknown command is dropped with its lead-in
    return;
  }
  command_ = command;
  args_.clear();
  argsWanted_ = static_cast<std::size_t>(count);
  if (count == 0) {
    // With no arguments to wait for, the command must run now, as no later byte would set it off.
    state_ = State::Text;
    RunAvatar();
  } else {
    state_ = State::AvatarArgs;
  }
}

void ConsoleDriver::RunAvatar() {
  auto arg = [&](std::size_t i) { return static_cast<std::uint8_t>(args_[i]); };
  if (command_ != 0x09) insert_ = false;
  const Rect rect = windows_[selected_].rect;
  int column = screen_.CursorColumn(), row = screen_.CursorRow();
  CursorInWindow(column, row);
  switch (command_) {
    case 0x01:
      // Masking bit 7 means that setting a colour also turns blink off; ^V^B turns it on again.
      attr_ = arg(0) & 0x7F;
      break;
    case 0x02:
      attr_ |= 0x80;
      break;
    case 0x03:
      screen_.SetCursorAbsolute(column, std::max(row - 1, rect.top));
      break;
    case 0x04:
      screen_.SetCursorAbsolute(column, std::min(row + 1, rect.bottom));
      break;
    case 0x05:
      screen_.SetCursorAbsolute(std::max(column - 1, rect.left), row);
      break;
    case 0x06:
      screen_.SetCursorAbsolute(std::min(column + 1, rect.right), row);
      break;
    case 0x07:
      screen_.Fill(Rect{column, row, rect.right, row}, Cell{' ', attr_});
      screen_.SetCursorAbsolute(column, row);
      break;
    case 0x08: {
      // Row and column are relative to the window and start at 1: with its corner at column 11,
      // row 5, arguments 2 and 3 give row 6, column 13.
      const int r = rect.top + arg(0) - 1;
      const int c = rect.left + arg(1) - 1;
      // A position outside the window is ignored.
      if (arg(0) >= 1 && arg(1) >= 1 && r <= rect.bottom && c <= rect.right) screen_.SetCursorAbsolute(c, r);
      break;
    }
    case 0x09:
      insert_ = true;
      break;
    case 0x0A:
    case 0x0B:
      ScrollAvatarArea(command_ == 0x0A);
      break;
    case 0x0C:
    case 0x0D:
      FillAvatarArea(command_ == 0x0D, column, row, rect);
      break;
    case 0x0E:
      // Deletes the character at the cursor by pulling the rest of the row left, within the
      // window, and blanks the last cell.
      for (int c = column; c < rect.right; ++c) screen_.Put(c, row, screen_.At(c + 1, row));
      screen_.Put(rect.right, row, Cell{' ', attr_});
      break;
    case 0x16:
      DefineWindow();
      break;
    case 0x17:
      SelectWindow(arg(0));
      break;
    case 0x19: {
      const std::string pattern = args_.substr(1, arg(0));
      // The count is the last byte, after the pattern: 2, a, b, 3 prints ababab.
      for (int n = arg(args_.size() - 1); n > 0; --n)
        for (char c : pattern) PutChar(static_cast<std::uint8_t>(c));
      break;
    }
    default:  // 3Dh: nothing to do here
      break;
  }
}

// ^V^J / ^V^K: scroll an area up or down by the given lines (0: all of it),
// blanking with the current attribute; an area off the screen is ignored.
void ConsoleDriver::ScrollAvatarArea(bool up) {
  auto arg = [&](std::size_t i) { return static_cast<std::uint8_t>(args_[i]); };
  // The arguments are lines, top, left, bottom, right, whereas Rect takes left before top. They
  // are screen coordinates, not relative to the selected window.
  const Rect area{arg(2), arg(1), arg(4), arg(3)};
  if (!Fits(area)) return;
  const int height = area.bottom - area.top + 1;
  const int lines = arg(0) == 0 ? height : std::min<int>(arg(0), height);
  for (int n = 0; n < lines; ++n) {
    if (up) {
      screen_.ScrollUp(area, attr_);
    } else {
      // Rows are copied from the bottom upwards, so each is read before it is overwritten.
      for (int r = area.bottom; r > area.top; --r)
        for (int c = area.left; c <= area.right; ++c) screen_.Put(c, r, screen_.At(c, r - 1));
      screen_.Fill(Rect{area.left, area.top, area.right, area.top}, Cell{' ', attr_});
    }
  }
}

// ^V^L / ^V^M: set the attribute and clear (or fill with a character) the
// rows and columns from the cursor, within the window; the cursor stays.
void ConsoleDriver::FillAvatarArea(bool withCharacter, int column, int row, const Rect& window) {
  auto arg = [&](std::size_t i) { return static_cast<std::uint8_t>(args_[i]); };
  attr_ = arg(0) & 0x7F;
  const std::uint8_t ch = withCharacter ? arg(1) : ' ';
  // ^V^M has the fill character in second place, which moves rows and columns one argument along.
  const int rows = arg(withCharacter ? 2 : 1), columns = arg(withCharacter ? 3 : 2);
  // A zero size fills nothing, though the attribute above has already taken effect.
  if (rows > 0 && columns > 0)
    screen_.Fill(Clip(Rect{column, row, column + columns - 1, row + rows - 1}, window), Cell{ch, attr_});
  screen_.SetCursorAbsolute(column, row);
}

// ^V^V: define a window. Window 0 is the screen itself; a window that does
// not fit is ignored.
void ConsoleDriver::DefineWindow() {
  auto arg = [&](std::size_t i) { return static_cast<std::uint8_t>(args_[i]); };
  const std::uint8_t number = arg(0);
  const Rect area{arg(3), arg(2), arg(5), arg(4)};
  // Window 0 has to stay the full screen, so an attempt to redefine it is dropped.
  if (number == 0 || !Fits(area)) return;
  AvatarWindow& w = windows_[number];
  w.defined = true;
  w.rect = area;
  w.attr = arg(1);
  w.column = area.left;
  w.row = area.top;
  // SelectWindow ignores the window already in use, so a new definition of it has to take effect
  // here.
  if (number == selected_) {
    attr_ = w.attr;
    screen_.SetCursorAbsolute(w.column, w.row);
  }
}

void ConsoleDriver::SelectWindow(std::uint8_t number) {
  if (!windows_[number].defined || number == selected_) return;
  // The colour and cursor are stored with the window being left, so that output resumes there when
  // it is selected again.
  AvatarWindow& leaving = windows_[selected_];
  leaving.attr = attr_;
  leaving.column = screen_.CursorColumn();
  leaving.row = screen_.CursorRow();
  selected_ = number;
  const AvatarWindow& w = windows_[number];
  attr_ = w.attr;
  screen_.SetCursorAbsolute(w.column, w.row);
}

void ConsoleDriver::ClearWindow() {
  const Rect& rect = windows_[selected_].rect;
  screen_.Fill(rect, Cell{' ', attr_});
  screen_.SetCursorAbsolute(rect.left, rect.top);
}

}  // namespace reelhouse::platform
