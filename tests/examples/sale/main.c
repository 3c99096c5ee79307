/* A sale from C, written from the README: the scanner and the receipt printer
 * behind the emulated hub, each library loaded with dlopen by its full path
 * (TARN_LIBDIR, given when the program is built). It waits for a scanned
 * code, prints a receipt in one transaction, and then tells whether the
 * printer took the job: only the printer's answer in the data callback says
 * so, since the transaction's end answers 0 either way.
 *
 *   sale HOST:PORT
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "tarn/core/TarnControllerExports.h"

#ifndef TARN_LIBDIR
#error "build with -DTARN_LIBDIR=\"$(pkg-config --variable=libdir tarn-sdk)\""
#endif

struct library {
  void* handle;
  int32_t (*selectInterface)(int32_t, const char16_t*);
  int32_t (*openService)(int32_t);
  int32_t (*closeService)(int32_t, int32_t);
  int32_t (*directIO)(int32_t, const uint8_t*, int32_t);
  int32_t (*setTransaction)(int32_t, int32_t);
  int32_t (*setDataEvent)(int32_t, DataEventCallback);
  int32_t (*setOutputCompletedEvent)(int32_t, OutputCompletedEventCallback);
};

static int load(struct library* lib, const char* file) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", TARN_LIBDIR, file);
  lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib->handle == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 0;
  }
  void** slots[] = {(void**)&lib->selectInterface,        (void**)&lib->openService,
                    (void**)&lib->closeService,           (void**)&lib->directIO,
                    (void**)&lib->setTransaction,         (void**)&lib->setDataEvent,
                    (void**)&lib->setOutputCompletedEvent};
  const char* names[] = {"selectInterface", "openService",  "closeService",           "directIO",
                         "setTransaction",  "setDataEvent", "setOutputCompletedEvent"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    *slots[i] = dlsym(lib->handle, names[i]);
    if (*slots[i] == NULL) {
      fprintf(stderr, "%s: no %s\n", path, names[i]);
      return 0;
    }
  }
  return 1;
}

/* The callbacks run on the library's threads: they only note what came. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static char scanned[64];
static int printer_answers, outputs_completed;

static void on_scan(const char16_t* text) {
  pthread_mutex_lock(&lock);
  if (scanned[0] == '\0') {
    size_t n = 0;
    for (; text[n] != 0 && n + 1 < sizeof scanned; ++n) scanned[n] = text[n] < 0x80 ? (char)text[n] : '?';
    scanned[n] = '\0';
  }
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

/* The printer's answer to the end of a transaction: one U+201A each. */
static void on_printer_data(const char16_t* text) {
  pthread_mutex_lock(&lock);
  for (; *text != 0; ++text)
    if (*text == 0x201A) ++printer_answers;
  pthread_cond_broadcast(&changed);
  pthread_mutex_unlock(&lock);
}

static void on_output_completed(void) {
  pthread_mutex_lock(&lock);
  ++outputs_completed;
  pthread_mutex_unlock(&lock);
}

static int have_scan(void) { return scanned[0] != '\0'; }
static int have_answer(void) { return printer_answers > 0; }

/* Waits until `done` (read under the lock) holds, at most `seconds`;
 * answers whether it came. */
static int await_until(int (*done)(void), int seconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&lock);
  while (!done() && pthread_cond_timedwait(&changed, &lock, &deadline) != ETIMEDOUT) {
  }
  const int came = done();
  pthread_mutex_unlock(&lock);
  return came;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s HOST:PORT\n", argv[0]);
    return 2;
  }
  char16_t address[128];
  size_t n = 0;
  for (; argv[1][n] != '\0' && n + 1 < sizeof address / sizeof address[0]; ++n) address[n] = (unsigned char)argv[1][n];
  address[n] = 0;

  struct library scanner, printer;
  if (!load(&scanner, "libTarnControllerScanner.so.3") || !load(&printer, "libTarnControllerDevices.so.3")) return 1;
  const int32_t scannerKey = scanner.selectInterface(TARN_INTERFACE_WIRED, address);
  const int32_t printerKey = printer.selectInterface(TARN_INTERFACE_WIRED, address);
  int32_t rc = scanner.openService(scannerKey);
  if (rc != TARN_RESULT_SUCCESS) {
    printf("scanner: openService %d\n", (int)rc);
    return 1;
  }
  rc = printer.openService(printerKey);
  if (rc != TARN_RESULT_SUCCESS) {
    printf("printer: openService %d\n", (int)rc);
    return 1;
  }
  /* After the open: only an open controller's port takes the data callback. */
  scanner.setDataEvent(scannerKey, on_scan);
  printer.setDataEvent(printerKey, on_printer_data);
  printer.setOutputCompletedEvent(printerKey, on_output_completed);

  printf("waiting for a scan\n");
  fflush(stdout);
  if (!await_until(have_scan, 60)) {
    printf("no scan came\n");
    return 1;
  }
  printf("scanned: %s\n", scanned);

  char receipt[256];
  const int length = snprintf(receipt, sizeof receipt, "\x1b@Item %s\n1 x 2.50\n\x1d\x56\x41\x03", scanned);
  rc = printer.setTransaction(printerKey, 1);
  if (rc == TARN_RESULT_SUCCESS) rc = printer.directIO(printerKey, (const uint8_t*)receipt, length);
  if (rc == TARN_RESULT_SUCCESS) rc = printer.setTransaction(printerKey, 0);
  pthread_mutex_lock(&lock);
  const int completed = outputs_completed;
  pthread_mutex_unlock(&lock);
  printf("receipt: setTransaction end %d, output completed %d\n", (int)rc, completed);

  /* 0 and the callback come whether or not the printer answered: its answer
   * in the data callback is what tells. */
  const int answered = rc == TARN_RESULT_SUCCESS && await_until(have_answer, 30);
  printf(answered ? "sale completed: the printer took the receipt\n"
                  : "sale not completed: the printer never answered\n");

  scanner.closeService(scannerKey, 0);
  printer.closeService(printerKey, 0);
  return answered && completed == 1 ? 0 : 1;
}
