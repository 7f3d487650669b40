// An empty program that loads the shared libraries every host command
// loads before its main runs (the C++ runtime and SQLite), and uses one
// symbol of each so that the linker keeps them: the floor of a host
// process, apart from the host's own libraries and work.
#include <sqlite3.h>

#include <string>

int main(int argc, char **argv) {
    const std::string name(argv[0]);
    return argc > 99 ? static_cast<int>(name.size()) + sqlite3_libversion_number() : 0;
}
