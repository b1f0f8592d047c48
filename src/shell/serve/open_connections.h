#pragma once

namespace oxd::serve {

// Ends every connection this process accepted on 127.0.0.1:`port`: both
// directions are shut, the descriptors stay open for their owners to close.
// A browser keeps idle connections and event streams open for as long as the
// server lets it; the HTTP library waits out their keep-alive time (30 s)
// before it lets a stopping server go. Shut, each one ends at once.
// Answers how many were shut.
int shut_open_connections(int port);

}  // namespace oxd::serve
