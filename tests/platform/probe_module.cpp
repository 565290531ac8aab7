// A module with one export whose value names the build it came from.
extern "C" __attribute__((visibility("default"))) int probeAnswer() { return PROBE_ANSWER; }
