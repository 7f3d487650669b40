// header: the values the host writes into every frame's FITS header that
// the camera cannot tell it, kept in the registry.
#include "commands.h"
#include "header_settings.h"

namespace host {

namespace {

void RunHeader(CommandContext &context, const ParsedOptions &options) { StoreHeaderSettings(context.slot, options); }

}  // namespace

const Command &HeaderCommand() {
    static const Command command = [] {
        Command header{
            "header",
            "keep the telescope, site, observer, object and filter for the FITS headers",
            "[--object NAME] [--filter NAME] [--telescope NAME] [--focal-length MM]\n"
            "       [--pixel-size UM[,UM]] [--observer NAME] [--site-lat DEGREES] [--site-long DEGREES]",
            HeaderOptions(),
            "Stores the values given, for every later frame, and prints all the values\n"
            "stored. The telescope, focal length and pixel size are kept for each camera\n"
            "(the slot's driver, and its device where its profile names one), so that\n"
            "they are never written into another camera's frames; the others are kept\n"
            "for all cameras. An empty value (--object \"\") removes it. expose and abort\n"
            "take the same options for one run, in place of the stored value. The pixel\n"
            "size is that of an unbinned pixel: the headers give it times the binning.",
            &RunHeader,
        };
        // It only stores values: a night's run on the slot may go on meanwhile.
        header.holdsSlot = false;
        return header;
    }();
    return command;
}

}  // namespace host
