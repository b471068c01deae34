/*
 * Passes the process arguments to lumivane::run and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return lumivane::run(argc, argv); }
