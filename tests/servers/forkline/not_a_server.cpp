// A module that loads but is no server: it has no DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int forklineTestPlainModule() { return 1; }
