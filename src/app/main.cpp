// Entry point of the quorvane executable.
#include "app/startup.h"

int main(int argc, char** argv) { return quorvane::app::run(argc, argv); }
