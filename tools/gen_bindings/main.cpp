// quillnook-gen-bindings [OUTPUT]: writes the typed command client (to stdout without OUTPUT).
#include <cstdio>
#include <fstream>
#include <iostream>

#include "bindings_writer.h"

int main(int argc, char** argv) {
  std::string text = qn::tools::generate_bindings();
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "quillnook-gen-bindings: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
