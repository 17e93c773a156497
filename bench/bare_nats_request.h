/* The request loop of the bus benchmark on the bare nats.c library: the
 * same connection options, message and header as the daemon's controller
 * with the identity-transform payload handler, without the controller. */
#ifndef VTCLD_BENCH_BARE_NATS_REQUEST_H
#define VTCLD_BENCH_BARE_NATS_REQUEST_H

#include <nats/nats.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Texts are PEM; the connection is the caller's to destroy. */
natsStatus bare_connect(natsConnection **connection, const char *url, const char *name, const char *ca,
                        const char *expected_hostname, const char *certificate, const char *key);

/* One request with one header; the reply's length goes to reply_length. */
natsStatus bare_request(natsConnection *connection, const char *subject, const char *data, int length,
                        int64_t timeout_ms, int *reply_length);

#ifdef __cplusplus
}
#endif

#endif
