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

// Runs the command interpreter with the tail (" /C ...") and waits for it.
void RunCommand(std::string_view tail);

// DownloadDir followed by RequestedName: where the restored file lies.
[[nodiscard]] std::string ArchivePath();
// ".ZIP" for "A.ZIPX": the text from the first dot of the last name, cut to 4.
[[nodiscard]] std::string ArchiveExtension(std::string_view requestedName);

void EraseNullFile();
void ListZipMembers();
void ListArjMembers();
void DeleteZipMembers();
void DeleteArjMembers();

enum class Protocol : std::uint8_t { Zmodem, YmodemG, Ymodem, Xmodem };

// The protocol panel until a valid choice has been sent, then RunUpdate.
void ChooseProtocol();
void SendFile(Protocol protocol);
void RunUpdate();

}  // namespace reelhouse::door
