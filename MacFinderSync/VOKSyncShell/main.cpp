// The container application only carries the Finder extension in its bundle;
// installing it is what makes the extension known. It has nothing to do when
// launched, so it ends at once, silently, without starting an event loop.
int main() { return 0; }
