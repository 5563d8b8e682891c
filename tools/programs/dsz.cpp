#include "tools/dsz.h"

int main(int argc, char** argv) { return reelhouse::tools::DszMain(argc, argv); }
