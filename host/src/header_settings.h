// What the host writes into a frame's header that it cannot learn from the
// plug-in: object, filter, telescope, focal length, pixel size, observer
// and site. Each is kept in the registry (the `header` command): the
// telescope, focal length and pixel size for each camera (a value given for
// one camera is never written into another's frames), the others once for
// all. Any may be given for one run by the option of the same name.
#pragma once

#include <vector>

#include "command_line.h"
#include "fits_writer.h"

namespace host {

// The options, for `header` and for the commands that take frames.
const std::vector<OptionSpec> &HeaderOptions();

// The stored values, each replaced by its option when given, into header.
// Throws UsageError for a value that is not what its option takes.
void FillHeader(int slot, const ParsedOptions &options, FitsHeader &header);

// `header`: stores the values given (an empty one removes it) and prints
// every value now stored, the camera values those of the slot's camera.
void StoreHeaderSettings(int slot, const ParsedOptions &options);

}  // namespace host
