// The port library names each port's read thread "kvlrd-<handle>", and calls
// the receivers only there: a receiver learns its link from the thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// The handle of the port whose read thread this is, or 0.
inline int32_t readThreadPort() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || std::strncmp(name, "kvlrd-", 6) != 0) return 0;
  int64_t handle = 0;
  for (const char* c = name + 6; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return 0;
    handle = handle * 10 + (*c - '0');
  }
  return handle > 0 && handle <= INT32_MAX ? int32_t(handle) : 0;
}

inline bool onReadThreadOf(int32_t handle) { return handle > 0 && readThreadPort() == handle; }
