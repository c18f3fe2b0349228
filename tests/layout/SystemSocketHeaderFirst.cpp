// Must not compile: a system socket header before the socket stand-in's. The test that
// compiles it expects the stand-in's own #error, not a puzzle deep inside its constants.
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/winsock/WinSock.h"
