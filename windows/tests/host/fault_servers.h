/* HTTP servers on this machine's loopback that fail as a broken Alpaca
   server does, for the driver's handling of a network that fails: one that
   takes connections and never answers (a frozen server), and one that
   starts each answer and closes the connection in the middle of it (a
   server killed while it answers). */
#pragma once

#include <winsock2.h>
#include <windows.h>

typedef struct {
    SOCKET listener;
    int port;
    HANDLE thread;          /* the cutting server's; NULL for the frozen one */
    volatile LONG stopping;
} FaultServer;

/* Each returns FALSE when no loopback socket could be opened. */
BOOL StartFrozenServer(FaultServer *server);
BOOL StartCuttingServer(FaultServer *server);
void StopFaultServer(FaultServer *server);
