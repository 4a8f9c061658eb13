// What a poller reports of a descriptor, and what it is asked to watch for:
// the events of net's event loops and socket watches, in net's face.
#ifndef TARQUEN_NET_POLL_EVENTS_H
#define TARQUEN_NET_POLL_EVENTS_H

enum : unsigned {
    kTqReadable = 1,  // data, an orderly close or an error is waiting
    kTqWritable = 2,  // there is room to send
    kTqHangup = 4,    // the connection is gone (reported whether asked or not)
};

#endif
