#pragma once
// The console driver behind the DOS standard output: an ANSI and AVATAR/0+
// interpreter that draws the bytes a program writes onto the local screen.
//
// Both command sets are understood at once, as the AVATAR drivers did. The
// driver keeps its own attribute and ignores the screen's text window, as a
// DOS console driver does; the cursor is the screen's one cursor.
//
// ANSI: CUP (H, f) and cursor moves (A B C D) on the whole screen, clamped to
// it; SGR (m: 0, 1, 2, 5, 6, 7, 8, 22, 25, 30-37, 39, 40-47, 49); ED (J: 0, 1, 2;
// 2 also homes the cursor); EL (K: 0, 1, 2); save and restore the cursor (s, u,
// and ESC 7 / ESC 8). Other sequences are read and dropped.
//
// AVATAR/0+: ^L clears the current window in the current attribute and homes
// the cursor; ^Y c n repeats c n times; ^V then:
//   01 a      attribute a (blink bit dropped)      02        blink on
//   03..06    cursor up, down, left, right (stops at the window's edge)
//   07        clear to the end of the line          08 r c    cursor to row r, column c of the window
//   09        insert mode on (characters push the rest of the line right)
//   0A n t l b r / 0B n t l b r   scroll the area up / down n lines (0 clears it)
//   0C a r c  clear r rows by c columns at the cursor in attribute a
//   0D a ch r c  fill r rows by c columns at the cursor with ch in attribute a
//   0E        delete the character at the cursor
//   16 n a t l b r  define window n (1-255) with attribute a, rows t-b, columns l-r
//   17 n      select window n; window 0 is the whole screen and always exists
//   19 len pattern... n  repeat a pattern of len bytes n times
//   3D x      a driver-mode request: accepted and ignored
// Every ^V command but 09 ends insert mode.
//
// CR, LF, BS and BEL act; a tab moves on to the next column of eight with
// spaces; an ESC that starts no sequence is dropped; other control bytes are
// shown as their glyphs.
//
// Each window remembers its own cursor and attribute: selecting a window saves
// the one being left, so a program may draw in another window and come back to
// where it was. Text wraps and scrolls within the selected window; in window 0
// it scrolls the whole screen, also for ANSI text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/screen.h"

namespace reelhouse::platform {

class ConsoleDriver {
 public:
  explicit ConsoleDriver(Screen& screen);

  void Write(std::string_view bytes);
  // Back to the state after loading: window 0, attribute 07h, no open sequence.
  void Reset();

  [[nodiscard]] std::uint8_t Attr() const { return attr_; }
  [[nodiscard]] std::uint8_t SelectedWindow() const { return selected_; }
  [[nodiscard]] Rect CurrentRect() const { return windows_[selected_].rect; }

 private:
  enum class State { Text, Escape, Csi, Avatar, AvatarArgs, Repeat };
  struct AvatarWindow {
    bool defined = false;
    Rect rect{};
    std::uint8_t attr = 0x07;
    int column = 1, row = 1;  // saved while another window is selected
  };

  void TextByte(std::uint8_t byte);
  void PutChar(std::uint8_t byte);
  void CsiByte(std::uint8_t byte);
  void RunCsi(std::uint8_t final);
  void Sgr();
  void AvatarCommand(std::uint8_t command);
  void RunAvatar();
  void ScrollAvatarArea(bool up);
  void FillAvatarArea(bool withCharacter, int column, int row, const Rect& window);
  void DefineWindow();
  void SelectWindow(std::uint8_t number);
  void ClearWindow();
  // The cursor, brought inside the current window when it stands outside.
  void CursorInWindow(int& column, int& row) const;

  Screen& screen_;
  State state_ = State::Text;
  std::uint8_t attr_ = 0x07;
  bool insert_ = false;
  int savedColumn_ = 1, savedRow_ = 1;

  // ANSI parameters of the sequence being read.
  std::array<int, 16> params_{};
  int paramCount_ = 0;
  bool paramStarted_ = false;
  bool privateMarker_ = false;

  // AVATAR command being read and its argument bytes.
  std::uint8_t command_ = 0;
  std::string args_;
  std::size_t argsWanted_ = 0;

  std::array<AvatarWindow, 256> windows_{};
  std::uint8_t selected_ = 0;
};

}  // namespace reelhouse::platform
