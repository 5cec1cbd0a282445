// An image with the faults the image checks exist to catch, linked on purpose against the rules:
// a static constructor, thread-local data, and (through its link options) stripped relocations,
// the wrong subsystem, 512-byte sections and a writable code section.
extern "C" unsigned _tls_index = 0;  // what the runtime would define for thread-local access

int Compute();
int gDynamic = Compute();        // runs only through a static constructor
thread_local int tCounter = 41;  // thread-local storage

int Compute() { return tCounter + 1; }

extern "C" int FaultyEntry(void*, void*) { return gDynamic; }
