/* A sale from C: the total on the customer display, then the receipt.
 *
 * Both devices sit behind one hub. The receipt printer is opened through
 * libTarnControllerDevices (its block starts at id 10). The display (ids 110
 * to 119) has no library of its own: any controller library opens it with
 * openServiceById(key, 110, ...). One library keeps one controller per
 * interface and address, so the display comes from a second library,
 * libTarnControllerMSR (the same base controller). Each library is loaded with
 * dlopen, as every library exports the same sixteen names.
 *
 * The bytes are the devices' own commands, sent with directIO: the receipt
 * in one transaction, whose end waits for the printer's answer to GS I 1.
 * That answer also reaches the printer's data callback. To try it by hand:
 *
 *   tarn-emulator --device receipt,display --attach 10,110 --show
 *   tarn-example-display-receipt 127.0.0.1:<port shown by the emulator>
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "tarn/core/TarnControllerExports.h"

#ifndef TARN_SDK_LIBDIR
#define TARN_SDK_LIBDIR "" /* the dynamic loader's search path */
#endif
#ifndef TARN_SONAME_SUFFIX
#define TARN_SONAME_SUFFIX ".so.3" /* the kit's major version */
#endif

struct controller_library {
  int32_t (*selectInterface)(int32_t, const char16_t*);
  int32_t (*openService)(int32_t);
  int32_t (*openServiceById)(int32_t, int32_t, int32_t);
  int32_t (*closeService)(int32_t, int32_t);
  int32_t (*directIO)(int32_t, const uint8_t*, int32_t);
  int32_t (*setTransaction)(int32_t, int32_t);
  int32_t (*setDataEvent)(int32_t, DataEventCallback);
  int32_t (*setOutputCompletedEvent)(int32_t, OutputCompletedEventCallback);
};

static int load(struct controller_library* lib, const char* name) {
  char path[4096];
  const char* dir = TARN_SDK_LIBDIR;
  snprintf(path, sizeof path, "%s%slib%s" TARN_SONAME_SUFFIX, dir, dir[0] != '\0' ? "/" : "", name);
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 0;
  }
  struct {
    void** slot;
    const char* name;
  } wanted[] = {
      {(void**)&lib->selectInterface, "selectInterface"},
      {(void**)&lib->openService, "openService"},
      {(void**)&lib->openServiceById, "openServiceById"},
      {(void**)&lib->closeService, "closeService"},
      {(void**)&lib->directIO, "directIO"},
      {(void**)&lib->setTransaction, "setTransaction"},
      {(void**)&lib->setDataEvent, "setDataEvent"},
      {(void**)&lib->setOutputCompletedEvent, "setOutputCompletedEvent"},
  };
  for (size_t i = 0; i < sizeof wanted / sizeof wanted[0]; ++i) {
    *wanted[i].slot = dlsym(handle, wanted[i].name);
    if (*wanted[i].slot == NULL) {
      fprintf(stderr, "%s not found in %s\n", wanted[i].name, path);
      return 0;
    }
  }
  return 1;
}

/* The callbacks carry no key: each of these serves the printer alone. The data
 * callback runs on the port library's reading thread and only hands over. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t arrived = PTHREAD_COND_INITIALIZER;
static char16_t received[64];
static int have_data;
static int completed;

static void on_printer_data(const char16_t* text) {
  pthread_mutex_lock(&lock);
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < sizeof received / sizeof received[0]; ++n) received[n] = text[n];
  received[n] = 0;
  have_data = 1;
  pthread_cond_signal(&arrived);
  pthread_mutex_unlock(&lock);
}

/* Runs inside setTransaction(key, 0), on the caller's thread. */
static void on_output_completed(void) { completed = 1; }

static int wait_for_data(int seconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&lock);
  int rc = 0;
  while (!have_data && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&arrived, &lock, &deadline);
  const int got = have_data;
  pthread_mutex_unlock(&lock);
  return got;
}

static int send_bytes(struct controller_library* lib, int32_t key, const char* what, const void* bytes, size_t length) {
  const int32_t rc = lib->directIO(key, (const uint8_t*)bytes, (int32_t)length);
  printf("%-28s %s\n", what, rc == TARN_RESULT_SUCCESS ? "ok" : "failed");
  return rc == TARN_RESULT_SUCCESS;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s HOST:PORT\n  HOST:PORT  the hub, e.g. the address tarn-emulator prints\n", argv[0]);
    return 2;
  }
  char16_t address[128];
  size_t n = 0;
  for (; argv[1][n] != '\0' && n + 1 < sizeof address / sizeof address[0]; ++n) address[n] = (unsigned char)argv[1][n];
  address[n] = 0;

  struct controller_library printer, display;
  if (!load(&printer, "TarnControllerDevices") || !load(&display, "TarnControllerMSR")) return 1;
  const int32_t printerKey = printer.selectInterface(TARN_INTERFACE_WIRED, address);
  const int32_t displayKey = display.selectInterface(TARN_INTERFACE_WIRED, address);
  int32_t rc = printer.openService(printerKey);
  if (rc != TARN_RESULT_SUCCESS) {
    fprintf(stderr, "printer: openService gave %d\n", (int)rc);
    return 1;
  }
  rc = display.openServiceById(displayKey, 110, 3000);
  if (rc != TARN_RESULT_SUCCESS) {
    fprintf(stderr, "display: openServiceById gave %d\n", (int)rc);
    printer.closeService(printerKey, 0);
    return 1;
  }
  /* After the open: one set before it would receive nothing. */
  printer.setDataEvent(printerKey, on_printer_data);
  printer.setOutputCompletedEvent(printerKey, on_output_completed);

  /* Display: FF clears it, the text shows at the cursor, US $ x y moves it. */
  static const char total[] =
      "\x0c"
      "Coffee          4.50"
      "\x1f$\x01\x02"
      "TOTAL           4.50";
  int ok = send_bytes(&display, displayKey, "display: total", total, sizeof total - 1);

  /* Receipt: ESC @ resets, text lines end in LF, GS w / GS h / GS H set the
   * bar width (dots), height (dots) and digits ('2' below) of the GS k that
   * follows (67: EAN-13), GS V 65 n feeds on to the cutter and cuts. */
  static const char receipt[] =
      "\x1b@"
      "Cafe du Lac\n"
      "Coffee          4.50\n"
      "TOTAL           4.50\n"
      "\x1dw\x02\x1dh\x50\x1dH2\x1dk\x43\x0d"
      "4006381333931"
      "\x1dV\x41\x03";
  printer.setTransaction(printerKey, 1);
  ok &= send_bytes(&printer, printerKey, "receipt: queued", receipt, sizeof receipt - 1);
  /* Writes the receipt, asks GS I 1 and waits (up to 6 s) for the answer. */
  rc = printer.setTransaction(printerKey, 0);
  printf("%-28s %s\n", "receipt: transaction ended", rc == TARN_RESULT_SUCCESS ? "ok" : "failed");
  ok &= rc == TARN_RESULT_SUCCESS;
  printf("output completed callback:   %s\n", completed ? "called" : "not called");
  ok &= completed;

  /* The answer to GS I 1 (one byte) comes as text through Windows-1252. */
  if (wait_for_data(60)) { /* the data come at once; a busy machine may be slow */
    printf("printer data callback:");
    for (size_t i = 0; received[i] != 0; ++i) printf(" U+%04X", (unsigned)received[i]);
    printf("\n");
  } else {
    printf("printer data callback:       nothing\n");
    ok = 0;
  }

  printer.setDataEvent(printerKey, NULL);
  display.closeService(displayKey, 0);
  printer.closeService(printerKey, 0);
  /* No dlclose needed, as the program ends here. A program that goes on may
   * dlclose a library once its keys are closed and no call into it runs. */
  return ok ? 0 : 1;
}
