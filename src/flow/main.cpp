#include "flow/run.h"

// The program takes no arguments.
int main() { return mosquen::runMosquen(); }
