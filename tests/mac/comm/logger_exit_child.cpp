// Logs through both shared loggers with file writing on, then ends at once:
// by exit() with "exit", else by returning from main.
#include <cstdlib>
#include <cstring>

#include "KVLLogger.h"
#include "KvlDataLogger.h"

int main(int argc, char** argv) {
  auto& comm = tarn::KVLLogger::shared();
  comm.setLogLevel(64);
  comm.setEnableLogFileWrite(true);
  auto& data = tarn::KvlDataLogger::shared();
  data.setLogLevel(4);
  data.setEnableLogFileWrite(true);
  comm.print(2, "child", 1, "comm one");
  data.print(4, "child", 2, "data one");
  comm.print(2, "child", 3, "comm two");
  data.print(4, "child", 4, "data two");
  if (argc > 1 && std::strcmp(argv[1], "exit") == 0) std::exit(0);
  return 0;
}
