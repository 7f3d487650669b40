// The Windows tests' registries (fresh_registry.cpp), beside
// fake::UseFreshRegistry from test_environment.h.
#pragma once

namespace fake {

// Ends the redirection and deletes every key this program's tests used.
void FreeTestRegistries();

}  // namespace fake
