// Ctrl-C. The first press asks a running exposure to end early (the image
// that the camera still delivers is saved); the second stops waiting for
// that image; after that Ctrl-C ends the program at once, as usual.
#pragma once

namespace host {

// Installs the handler for the life of the object; restores the previous one.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
};

// How often Ctrl-C was pressed since the scope began.
int InterruptCount();

}  // namespace host
