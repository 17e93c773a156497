/*
 * Opens a TLS connection with nats.c and sends single requests over it, waiting for each reply.
 * Both functions carry one status through their steps, so the first failure skips the rest and is
 * what the caller gets. A connection from bare_connect must exist before bare_request can use it.
 */
#include "bare_nats_request.h"

#include <stdio.h>

enum {
    kMaxPingsOut = 5,
    kPingIntervalMs = 20000,
    kConnectTimeoutMs = 20000,
};

natsStatus bare_connect(natsConnection **connection, const char *url, const char *name, const char *ca,
                        const char *expected_hostname, const char *certificate, const char *key)
{
    natsOptions *options = NULL;
    natsStatus status = natsOptions_Create(&options);
    const char *servers[] = {url};
    /* Without reconnects, a lost connection stays closed and later requests on it fail. */
    if (status == NATS_OK)
        status = natsOptions_SetAllowReconnect(options, false);
    if (status == NATS_OK)
        status = natsOptions_SetName(options, name);
    if (status == NATS_OK)
        status = natsOptions_SetNoRandomize(options, true);
    if (status == NATS_OK)
        status = natsOptions_SetServers(options, servers, 1);
    if (status == NATS_OK)
        status = natsOptions_SetCATrustedCertificates(options, ca);
    /* The server's certificate is checked against this name, which may differ from the host in the
       url. */
    if (status == NATS_OK)
        status = natsOptions_SetExpectedHostname(options, expected_hostname);
    if (status == NATS_OK)
        status = natsOptions_SetSecure(options, true);
    if (status == NATS_OK)
        status = natsOptions_SetMaxPingsOut(options, kMaxPingsOut);
    if (status == NATS_OK)
        status = natsOptions_SetPingInterval(options, kPingIntervalMs);
    if (status == NATS_OK)
        status = natsOptions_SetTimeout(options, kConnectTimeoutMs);
    if (status == NATS_OK)
        status = natsOptions_SetCertificatesChain(options, certificate, key);
    if (status == NATS_OK)
        status = natsConnection_Connect(connection, options);
    /* The connection keeps its own clone of the options, so they are freed on success and failure
       alike. */
    natsOptions_Destroy(options);
    return status;
}

natsStatus bare_request(natsConnection *connection, const char *subject, const char *data, int length,
                        int64_t timeout_ms, int *reply_length)
{
    static int prepared = 0;
    char number[16];
    natsMsg *request = NULL;
    natsMsg *reply = NULL;
    natsStatus status = natsMsg_Create(&request, subject, NULL, data, length);
    /* The count starts at 1 and rises even when creating the message failed. */
    snprintf(number, sizeof number, "%d", ++prepared);
    if (status == NATS_OK)
        status = natsMsgHeader_Set(request, "Vttest-Prepared", number);
    if (status == NATS_OK)
        status = natsConnection_RequestMsg(&reply, connection, request, timeout_ms);
    /* On failure there is no reply to free and reply_length keeps its old value. */
    if (status == NATS_OK) {
        *reply_length = natsMsg_GetDataLength(reply);
        natsMsg_Destroy(reply);
    }
    natsMsg_Destroy(request);
    return status;
}
