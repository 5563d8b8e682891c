// make_board: writes a small board for trying the door out: reelhous.ctl and
// a FILELIST.DAT of a dozen taped files, each with three description lines.
//
//   make_board FOLDER
//
// The folder is made when it does not exist; the two files are written anew.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/control_file.h"
#include "common/file_list_record.h"
#include "common/program_end.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace {

using reelhouse::CheckIo;
using reelhouse::FileListRecord;

struct DemoEntry {
  const char* name;
  const char* volume;
  const char* lines[3];
};

// Record 0 stays blank: the catalogue editor keeps it spare.
constexpr DemoEntry kEntries[] = {
    {"TESTFILE.ZIP",
     "001",
     {"The file the help panel names.", "A small archive of text files.", "Packed with PKZIP 2.04g."}},
    {"QEDIT30.ZIP",
     "001",
     {"Quick text editor, version 3.0.", "Macros, windows, column blocks.", "Shareware."}},
    {"PKZ204G.EXE", "001", {"Archiver, version 2.04g.", "Self-extracting: run it in an", "empty directory."}},
    {"ARJ241.EXE", "002", {"ARJ archiver, version 2.41.", "Self-extracting distribution.", "Docs included."}},
    {"DSZ0920.ZIP",
     "002",
     {"Zmodem protocol driver.", "Also Ymodem-G, Ymodem, Xmodem.", "For DOS doors and terminals."}},
    {"TETRIS.ZIP", "002", {"Falling blocks game.", "EGA and VGA, keyboard only.", "Freeware."}},
    {"STARTREK.ARJ", "003", {"Text adventure among the stars.", "Save and restore any time.", "Needs 256K."}},
    {"NODELIST.ZIP",
     "003",
     {"Network node list, week 47.", "Raw list, compile it first.", "About 400K unpacked."}},
    {"BBSLIST.TXT", "003", {"Boards in the local area code.", "Updated every month.", "Plain text."}},
    {"VGAPAINT.ZIP", "004", {"Paint program for VGA 320x200.", "Mouse needed.", "Saves PCX and GIF."}},
    {"CHESS.ARJ", "004", {"Chess against the computer.", "Twelve levels of play.", "Opening book included."}},
    {"ANSIART.ZIP",
     "005",
     {"A pack of ANSI screens.", "Logoffs, menus and bulletins.", "View them in ANSI colour."}},
};

void WriteFile(const std::string& dosName, const std::string& bytes, std::string_view place) {
  reelhouse::platform::DosFile file;
  CheckIo(file.Create(dosName, reelhouse::platform::kModeWriteExclusive), place);
  CheckIo(file.Write(bytes.data(), bytes.size()), place);
  CheckIo(file.Close(), place);
}

std::string Catalogue() {
  std::string out;
  reelhouse::FileListBytes bytes{};
  reelhouse::EncodeFileListRecord(FileListRecord{}, bytes);
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const DemoEntry& entry : kEntries) {
    FileListRecord record;
    record.FileName = entry.name;
    record.Volume = entry.volume;
    record.Description1 = entry.lines[0];
    record.Description2 = entry.lines[1];
    record.Description3 = entry.lines[2];
    bytes.fill(0);
    reelhouse::EncodeFileListRecord(record, bytes);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return out;
}

// The ten lines; the home and user-data lines name the board folder itself.
std::string ControlLines(const std::string& home) {
  std::string homeSlash = home;
  if (!homeSlash.empty() && homeSlash.back() != '\\' && homeSlash.back() != '/') homeSlash += '\\';
  const std::string lines[10] = {
      "",                        // the catalogue lies in the home folder
      homeSlash + "DOWNLOAD\\",  // restored files land here
      "",                        // TAPE from the command search path
      "",                        // dsz likewise
      "1",                       // dsz's port
      "",                        // unused
      homeSlash + "USERS.DAT",   // the board's user file
      homeSlash + "DOOR.SYS",    // the drop file naming the caller
      home,                      // the door's home
      home,                      // where USERS.DAT lies
  };
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

int MakeBoard(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_board FOLDER\n");
    return 1;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder / "DOWNLOAD", error);
  const std::string home = reelhouse::platform::DosPathOfHost(folder.lexically_normal().string());

  WriteFile((folder / "reelhous.ctl").string(), ControlLines(home), "WriteControlFile");
  WriteFile((folder / "FILELIST.DAT").string(), Catalogue(), "WriteCatalogue");
  std::printf("Demo board in %s: reelhous.ctl and FILELIST.DAT with %zu entries.\n", folder.string().c_str(),
              sizeof kEntries / sizeof kEntries[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return reelhouse::RunProgram([&] { return MakeBoard(argc, argv); });
}
