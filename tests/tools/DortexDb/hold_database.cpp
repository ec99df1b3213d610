// Another program working on a database: opens it, says "open" on its
// output and keeps it open until its input ends.
//
//   hold_database <database>
//
// Exit 0 after closing; 1 with the failure on the error output.

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/db/Database.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  try {
    TIBDatabase db(argv[1]);
    db.Open();
    std::printf("open\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    db.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
