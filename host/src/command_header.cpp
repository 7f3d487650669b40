// header: the values the host writes into every frame's FITS header that
// the camera cannot tell it, kept in the registry.
#include "commands.h"
#include "header_settings.h"

namespace host {

namespace {

void RunHeader(CommandContext &, const ParsedOptions &options) { StoreHeaderSettings(options); }

}  // namespace

const Command &HeaderCommand() {
    static const Command command{
        "header",
        "keep the telescope, site, observer, object and filter for the FITS headers",
        "[--object NAME] [--filter NAME] [--telescope NAME] [--focal-length MM]\n"
        "       [--pixel-size UM[,UM]] [--observer NAME] [--site-lat DEGREES] [--site-long DEGREES]",
        HeaderOptions(),
        "Stores the values given, for every later frame, and prints all the values\n"
        "stored. An empty value (--object \"\") removes it. expose and abort take the\n"
        "same options for one run, in place of the stored value. The pixel size is\n"
        "that of an unbinned pixel: the headers give it times the binning.",
        &RunHeader,
    };
    return command;
}

}  // namespace host
