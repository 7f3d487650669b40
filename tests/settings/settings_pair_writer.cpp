// The settings kill test's child: stores a driver and its colour flag for the
// imager slot over and over, as the settings command does (driver first,
// then the flag), and prints each step's number once the pair is stored.
//   settings_pair_writer <first>
// Step i stores the driver pairDriver(i) with the flag pairColor(i).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings_store.h"
#include "settings_pair.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_pair_writer <first>\n");
        return 2;
    }
    for (long i = std::atol(argv[1]);; ++i) {
        std::optional<settings::CPluginSettings> store = settings::CPluginSettings::OpenForChange();
        if (!store) return 1;
        store->WriteDriver(0, settings_test::pairDriver(i));
        store->WriteColor(0, settings_test::pairColor(i));
        if (!store->Commit()) return 1;
        // One write(2) per acknowledgement, so a kill never leaves half of one.
        const std::string line = std::to_string(i) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
}
