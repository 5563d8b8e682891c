#include "tools/tape_library.h"

int main(int argc, char** argv) { return reelhouse::tools::TapeMain(argc, argv); }
