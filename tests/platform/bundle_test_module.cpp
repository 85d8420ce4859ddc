// The code of the test bundles: an entry point to look up and a count of how often this copy
// of the module was loaded.

namespace {
int load_count = 0;
struct count_load {
    count_load() { ++load_count; }
} counter;
}  // namespace

extern "C" __attribute__((visibility("default"))) int ruvo_test_bundle_answer() {
    return 42;
}
extern "C" __attribute__((visibility("default"))) int ruvo_test_bundle_load_count() {
    return load_count;
}
