// Settings of jemalloc for the daemon, read by the allocator before the
// first allocation (a MALLOC_CONF variable still overrides them).
// narenas:1: one arena for all threads instead of four per processor. The
// daemon idles most of its life between short bursts of work on few threads
// at a time, and every further arena keeps pages and metadata of its own
// resident. The download and hashing benchmarks run no slower with it.
// The thread caches stay: without them signing and sealing slow down by a
// tenth to a quarter.
extern "C" {
extern const char *malloc_conf;
const char *malloc_conf = "narenas:1";
}
