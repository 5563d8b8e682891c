#include "tools/arj_tool.h"

int main(int argc, char** argv) { return reelhouse::tools::ArjMain(argc, argv); }
