// A module that loads but is no server: it exports nothing COM looks for.
extern "C" __attribute__((visibility("default"))) int ocomPlainModuleAnswer() { return 42; }
