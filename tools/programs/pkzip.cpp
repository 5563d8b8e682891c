#include "tools/zip_tools.h"

int main(int argc, char** argv) { return reelhouse::tools::PkzipMain(argc, argv); }
