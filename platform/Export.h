#pragma once
// Marks a function that the executables linking the library export with C linkage and an
// undecorated name (the heap and lifecycle families).
#if defined(_WIN32)
#define QAR_EXPORT extern "C" __declspec(dllexport)
#else
#define QAR_EXPORT extern "C" __attribute__((visibility("default")))
#endif
