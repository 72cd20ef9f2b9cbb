#include "shell/run.h"

int main(int argc, char** argv) { return vistelo::run(argc, argv); }
