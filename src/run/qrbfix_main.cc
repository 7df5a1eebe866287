#include "run/run_sequence.h"

int main(int argc, char** argv) { return qrb::run_installer(argc, argv); }
