// A file that could not be written. The text is the system's reason ("No
// space left on device"); whoever knows which file it was names it.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

class WriteFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace host
