#include "lib.hpp"

int main(int argc, char** argv) { return lumivane::run(argc, argv); }
