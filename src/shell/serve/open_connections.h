#pragma once

namespace oxd::serve {

// Ends every connection this process accepted on 127.0.0.1:`port`: both
// directions are shut, the descriptors stay open for their owners to close.
// A browser keeps idle connections and event streams open for as long as the
// server lets it; the HTTP library waits out their keep-alive time (30 s)
// before it lets a stopping server go. Shut, each one ends at once.
// Answers how many were shut.
int shut_open_connections(int port);

// Lets the queue of connections waiting on this process's listening socket
// on 127.0.0.1:`port` grow to the system's bound. The HTTP library listens
// with a queue of 5, fixed when the library was compiled; a page opening
// dozens of connections at once (tiles, an event stream, its calls) would
// find it full, and each connection over it waits out the system's connect
// retries (1 s, then 3 s, …). Linux takes a second listen() on a listening
// socket as its new queue length. Answers whether the socket was found.
bool widen_listen_queue(int port);

}  // namespace oxd::serve
