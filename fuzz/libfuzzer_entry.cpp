/*
** libfuzzer_entry.cpp — the libFuzzer entry of one fuzz program; FUZZ_TARGET names the body
** (fuzz_support.h) it runs. A broken invariant aborts, so libFuzzer keeps the input as a crash.
*/
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"

void fuzz_fail(const char *file, int line, const char *what) {
    fprintf(stderr, "fuzz invariant broken at %s:%d: %s\n", file, line, what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return FUZZ_TARGET(data, size); }
