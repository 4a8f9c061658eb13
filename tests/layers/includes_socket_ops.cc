// Compiled with the listener's or the automation object's include roots,
// this must fail: the socket layer is net's alone; the layers above reach
// sockets through net's face.
#include "net/socket_ops.h"
