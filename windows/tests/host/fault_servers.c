/*
 * Opens TCP listeners on the loopback interface, on ports the system picks, and either never
 * answers them or serves a truncated HTTP answer from a background thread. Listen sets up Winsock
 * and the bound socket for both kinds; StartCuttingServer adds the thread that runs CuttingLoop.
 * StopFaultServer raises the stopping flag, joins that thread, closes the listener and ends with
 * WSACleanup to pair the WSAStartup.
 */
#include "fault_servers.h"

#include <string.h>

static BOOL Listen(FaultServer *server) {
    WSADATA data;
    /* Zeroing first leaves thread NULL and stopping 0, and listener is then marked invalid, so
       StopFaultServer closes nothing that was never opened. */
    memset(server, 0, sizeof *server);
    server->listener = INVALID_SOCKET;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return FALSE;
    server->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (server->listener == INVALID_SOCKET) return FALSE;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    /* Port 0, left by the memset, lets bind pick a free port; getsockname then reads which one it
       chose, and ntohs turns it into the host-order value stored in port. */
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(server->listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(server->listener, 16) != 0 ||
        getsockname(server->listener, (struct sockaddr *)&address, &length) != 0)
        return FALSE;
    server->port = ntohs(address.sin_port);
    return TRUE;
}

/* Never accepts: the system completes each connection into the backlog,
   and the request that follows is never read. */
BOOL StartFrozenServer(FaultServer *server) { return Listen(server); }

/* Reads a request's head, announces a body of 1000 bytes, sends ten and
   closes. */
static void Cut(SOCKET connection) {
    char request[4096];
    int have = 0;
    /* One byte is kept for the terminator, so strstr always sees a C string; the loop stops at the
       blank line ending the head, at end of stream, on error or when the buffer is full. */
    while (have < (int)sizeof request - 1) {
        int n = recv(connection, request + have, (int)sizeof request - 1 - have, 0);
        if (n <= 0) break;
        have += n;
        request[have] = '\0';
        if (strstr(request, "\r\n\r\n")) break;
    }
    /* Content-Length promises 1000 bytes, but only the ten bytes of {"Value":  follow, so the
       client sees the connection close partway through the body. */
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n"
                                 "Connection: close\r\n\r\n{\"Value\": ";
    send(connection, answer, (int)sizeof answer - 1, 0);
    closesocket(connection);
}

static DWORD WINAPI CuttingLoop(void *context) {
    FaultServer *server = context;
    while (!server->stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server->listener, &readable);
        struct timeval wait = {0, 100 * 1000};
        /* The 100 ms timeout lets the loop notice stopping within about a tenth of a second even
           when no client connects; Winsock ignores select's first argument. */
        if (select(0, &readable, NULL, NULL, &wait) <= 0) continue;
        SOCKET connection = accept(server->listener, NULL, NULL);
        if (connection != INVALID_SOCKET) Cut(connection);
    }
    return 0;
}

BOOL StartCuttingServer(FaultServer *server) {
    if (!Listen(server)) return FALSE;
    server->thread = CreateThread(NULL, 0, CuttingLoop, server, 0, NULL);
    return server->thread != NULL;
}

void StopFaultServer(FaultServer *server) {
    if (server->thread) {
        /* CuttingLoop checks this flag between selects, so the wait ends after the current select
           or the connection being served. */
        InterlockedExchange(&server->stopping, 1);
        WaitForSingleObject(server->thread, INFINITE);
        CloseHandle(server->thread);
        server->thread = NULL;
    }
    if (server->listener != INVALID_SOCKET) closesocket(server->listener);
    server->listener = INVALID_SOCKET;
    WSACleanup();
}
