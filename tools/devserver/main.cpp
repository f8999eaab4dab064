// quillnook-devserver --data-dir DIR [--port N] [--ui DIR] [--keychain=secret-service]
#include <cstdio>

#include "app/startup.h"
#include "devserver.h"

int main(int argc, char** argv) {
  qn::configure_process_allocator();
  auto parsed = qn::devserver::parse_options(argc, argv);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr,
                 "quillnook-devserver: %s\nusage: quillnook-devserver --data-dir DIR [--port N] "
                 "[--ui DIR] [--keychain=secret-service]\n",
                 error->c_str());
    return 2;
  }
  return qn::devserver::run(std::get<qn::devserver::Options>(parsed));
}
