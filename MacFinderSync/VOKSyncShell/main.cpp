// The container application only carries the Finder extension in its bundle;
// installing it is what makes the extension known. It has nothing to do when
// launched, so it ends at once, silently, without starting an event loop,
// whatever it is given: it is an application, not a tool, and has no help
// or version to print.
int main() { return 0; }
