#include "tools/command_interpreter.h"

int main(int argc, char** argv) { return reelhouse::tools::DoscmdMain(argc, argv); }
