/*
 * Silences two logs: ACE's through its process-wide priority mask, and the lumo_fuzz logger
 * through a temporary properties file that is written, loaded and deleted again.
 */
#include "QuietTracing.h"

#include <ace/Log_Msg.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "OrvTrace.h"

namespace fuzzing {

namespace {

void configureLogger() {
  char path[] = "/tmp/lumo-fuzz-log-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  const std::string properties =
      "log4j.logger.lumo_fuzz=OFF, nowhere\n"
      "log4j.additivity.lumo_fuzz=false\n"
      "log4j.appender.nowhere=org.apache.log4j.FileAppender\n"
      "log4j.appender.nowhere.File=/dev/null\n"
      "log4j.appender.nowhere.layout=org.apache.log4j.SimpleLayout\n";
  const bool written = write(fd, properties.data(), properties.size()) == static_cast<ssize_t>(properties.size());
  close(fd);
  // A short write skips the load, so a cut-off configuration is not parsed; the file is removed
  // either way.
  if (written) logModuleInitByConfigFile(path, "lumo_fuzz");
  unlink(path);
}

}  // namespace

void quietTracing() {
  ACE_LOG_MSG->priority_mask(LM_ERROR, ACE_Log_Msg::PROCESS);
  configureLogger();
}

}  // namespace fuzzing
