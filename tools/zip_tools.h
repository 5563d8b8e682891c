#pragma once
// The zip archiver pair, as far as the door uses them:
//   PKUNZIP -@<list> <archive>   writes the member names, one a line (CR LF),
//                                into the list file; without -@ they go to
//                                the standard output
//   PKZIP -D <archive> <pattern...>  deletes the members matching the DOS
//                                wildcard patterns, in any case
// Exit codes: 0 done, 1 bad arguments, 2 archive not found, 3 not a readable
// zip archive, 4 the list or the archive could not be written, 12 nothing
// matched.

#include <string>
#include <vector>

namespace reelhouse::tools {

inline constexpr int kZipOk = 0;
inline constexpr int kZipBadArguments = 1;
inline constexpr int kZipNotFound = 2;
inline constexpr int kZipBadArchive = 3;
inline constexpr int kZipWriteFailed = 4;
inline constexpr int kZipNothingMatched = 12;

int PkunzipMain(int argc, char** argv);
int PkzipMain(int argc, char** argv);

}  // namespace reelhouse::tools
