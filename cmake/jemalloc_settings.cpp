// jemalloc's settings for the programs that link it, read by jemalloc when
// it starts (MALLOC_CONF in the environment still overrides them).
//
// By default freed pages stay in the process for ten seconds before they
// go back to the system, so a parse's peak memory is the sum of its stages'
// largest moments rather than the largest of them.  A second hands back
// what a finished stage freed before the next stage peaks, and the parse
// itself hands everything back where a stage cannot reuse what was freed.
// A tenth of a second had the allocator hand pages back a few at a time,
// hundreds of times a parse, for no lower peak and an eighth more CPU
// time; returning pages at once costs several times the system time.  The
// lazily purged ("muzzy") state is skipped: its pages still count as the
// process's own until the system takes them.
//
// A background thread of jemalloc's hands the pages back.  Otherwise the
// thread that happens to allocate does it in the middle of its work, a few
// pages a call, each call stopping every core the parse runs on to forget
// those pages; on eight cores the whole parse took about an eighth longer,
// for 1 to 3 MiB less at its peak.
//
// One arena serves every thread.  An arena keeps the pages freed in it for
// its own threads, so the threads a parse starts beside its stages (the
// report writers, the readers started ahead) each kept the high-water mark
// of their own work besides the parse's; the per-thread caches still take
// the small allocations off the shared arena, and a parse takes no longer.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:1,background_thread:true";
}
