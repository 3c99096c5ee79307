/* Two controller libraries in one program, from C.
 *
 * Every controller library exports the same sixteen functions. On Linux a
 * program that links two of them gets every call bound to the first one, so
 * this program loads each library with dlopen and keeps its functions in a
 * table of its own.
 *
 * It opens a barcode scanner (libTarnControllerScanner) and a receipt printer
 * (libTarnControllerDevices) behind one hub, prints a line on the printer and
 * waits for a barcode in the data callback. To try it by hand:
 *
 *   tarn-emulator --device receipt,display --attach 10,40,110 --push 40 --show
 *   tarn-example-two-libraries 127.0.0.1:<port shown by the emulator>
 *
 * then type a barcode into the emulator; it arrives as the scanner's data, and
 * the emulator shows what the printer read.
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tarn/core/TarnControllerExports.h"

#ifndef TARN_SDK_LIBDIR
#define TARN_SDK_LIBDIR "" /* the dynamic loader's search path */
#endif
#ifndef TARN_SONAME_SUFFIX
#define TARN_SONAME_SUFFIX ".so.3" /* the kit's major version */
#endif

/* The functions this program calls, from one library. */
struct controller_library {
  void* handle;
  int32_t (*selectInterface)(int32_t, const char16_t*);
  int32_t (*openService)(int32_t);
  int32_t (*closeService)(int32_t, int32_t);
  int32_t (*getDeviceId)(int32_t);
  int32_t (*directIO)(int32_t, const uint8_t*, int32_t);
  int32_t (*setDataEvent)(int32_t, DataEventCallback);
};

static void* find(void* handle, const char* name, int* missing) {
  void* fn = dlsym(handle, name);
  if (fn == NULL) {
    fprintf(stderr, "%s not found: %s\n", name, dlerror());
    *missing = 1;
  }
  return fn;
}

static int load(struct controller_library* lib, const char* name) {
  char path[4096];
  const char* dir = TARN_SDK_LIBDIR;
  snprintf(path, sizeof path, "%s%slib%s" TARN_SONAME_SUFFIX, dir, dir[0] != '\0' ? "/" : "", name);
  /* RTLD_LOCAL keeps this library's names out of the global scope. */
  lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib->handle == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 0;
  }
  int missing = 0;
  /* The cast through a data pointer is how POSIX hands out functions. */
  *(void**)&lib->selectInterface = find(lib->handle, "selectInterface", &missing);
  *(void**)&lib->openService = find(lib->handle, "openService", &missing);
  *(void**)&lib->closeService = find(lib->handle, "closeService", &missing);
  *(void**)&lib->getDeviceId = find(lib->handle, "getDeviceId", &missing);
  *(void**)&lib->directIO = find(lib->handle, "directIO", &missing);
  *(void**)&lib->setDataEvent = find(lib->handle, "setDataEvent", &missing);
  return !missing;
}

/* The data callback runs on the port library's read thread: it only copies the
 * text and wakes the main thread. */
static pthread_mutex_t data_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t data_arrived = PTHREAD_COND_INITIALIZER;
static char barcode[256];
static int have_barcode;

static void on_data(const char16_t* text) {
  pthread_mutex_lock(&data_lock);
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < sizeof barcode; ++n) barcode[n] = text[n] < 0x80 ? (char)text[n] : '?';
  barcode[n] = '\0';
  have_barcode = 1;
  pthread_cond_signal(&data_arrived);
  pthread_mutex_unlock(&data_lock);
}

static int wait_for_barcode(int seconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&data_lock);
  int rc = 0;
  while (!have_barcode && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&data_arrived, &data_lock, &deadline);
  const int got = have_barcode;
  pthread_mutex_unlock(&data_lock);
  return got;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: %s HOST:PORT [SECONDS]\n"
            "  HOST:PORT  the hub, e.g. the address tarn-emulator prints\n"
            "  SECONDS    how long to wait for a barcode (default 30)\n",
            argv[0]);
    return 2;
  }
  const int seconds = argc > 2 ? atoi(argv[2]) : 30;
  char16_t address[128];
  size_t n = 0;
  for (; argv[1][n] != '\0' && n + 1 < sizeof address / sizeof address[0]; ++n) address[n] = (unsigned char)argv[1][n];
  address[n] = 0;

  struct controller_library scanner, printer;
  if (!load(&scanner, "TarnControllerScanner") || !load(&printer, "TarnControllerDevices")) return 1;

  /* Each library has its own controllers and keys: both keys are 1. */
  const int32_t scannerKey = scanner.selectInterface(TARN_INTERFACE_WIRED, address);
  const int32_t printerKey = printer.selectInterface(TARN_INTERFACE_WIRED, address);
  int32_t rc = scanner.openService(scannerKey);
  if (rc != TARN_RESULT_SUCCESS) {
    fprintf(stderr, "scanner: openService gave %d\n", (int)rc);
    return 1;
  }
  rc = printer.openService(printerKey);
  if (rc != TARN_RESULT_SUCCESS) {
    fprintf(stderr, "printer: openService gave %d\n", (int)rc);
    scanner.closeService(scannerKey, 0);
    return 1;
  }
  printf("scanner open at hub device id %d, printer at id %d\n", (int)scanner.getDeviceId(scannerKey),
         (int)printer.getDeviceId(printerKey));

  /* The data callback is set after the open: only an open port registers it. */
  scanner.setDataEvent(scannerKey, on_data);

  static const char line[] = "\x1b@Hello from C\n";
  rc = printer.directIO(printerKey, (const uint8_t*)line, (int32_t)strlen(line));
  printf("printed one line: %s\n", rc == TARN_RESULT_SUCCESS ? "ok" : "failed");

  printf("waiting up to %d s for a barcode from the scanner\n", seconds);
  fflush(stdout);
  const int got = wait_for_barcode(seconds);
  if (got)
    printf("data callback: \"%s\"\n", barcode);
  else
    printf("no barcode arrived\n");

  scanner.setDataEvent(scannerKey, NULL);
  scanner.closeService(scannerKey, 0);
  printer.closeService(printerKey, 0);
  /* No dlclose needed, as the program ends here. A program that goes on may
   * dlclose a library once its keys are closed and no call into it runs. */
  return got && rc == TARN_RESULT_SUCCESS ? 0 : 1;
}
