// The least a C++ program costs to start and end: the baseline of the
// host commands' benchmark.
int main() { return 0; }
