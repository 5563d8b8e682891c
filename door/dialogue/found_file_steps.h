#pragma once
// The steps of the found-file dialogue and of the transfer: every outside
// program goes through RunCommand, with the tails written out in full here.

#include <cstdint>
#include <string>
#include <string_view>

namespace reelhouse::door {

// A command's standard output goes into a real file named NULL in the current
// directory (not the null device), which EraseNullFile removes again.
inline constexpr std::string_view kOutputRedirect = "> NULL";
// The scratch file of an archive listing, in the current directory.
inline constexpr std::string_view kListFileName = "intrlist";
// The restore names its file through two environment variables.
inline constexpr std::string_view kRestoreArgument = "+filenam+ +restorepath+";

// Runs the command interpreter with the tail (" /C ...") and waits for it;
// gives the interpreter's exit code, which is the command's.
int RunCommand(std::string_view tail);

// DownloadDir followed by RequestedName: where the restored file lies.
[[nodiscard]] std::string ArchivePath();
// ".ZIP" for "A.ZIPX": the text from the first dot of the last name, cut to 4.
[[nodiscard]] std::string ArchiveExtension(std::string_view requestedName);

void EraseNullFile();
void ListZipMembers();
void ListArjMembers();
// The deletion loop; true when at least one deletion ran.
bool DeleteZipMembers();
bool DeleteArjMembers();

enum class Protocol : std::uint8_t { Zmodem, YmodemG, Ymodem, Xmodem };

// The protocol panel until a valid choice has been sent; then RunUpdate when
// the transfer succeeded, or one line to the caller when it did not.
void ChooseProtocol();
// Runs the transfer; true when the driver reports the whole file received.
[[nodiscard]] bool SendFile(Protocol protocol);
void RunUpdate();

}  // namespace reelhouse::door
