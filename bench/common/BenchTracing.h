#pragma once
// Tracing for benchmarks of the protocol: only failures are written unless LUMO_BENCH_TRACE
// names another threshold (DEBUG is the shipped one, and with it the rolling file is what
// limits the rate). Returns a scratch folder that holds the log.
#include <ace/Log_Msg.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "OrvTrace.h"

namespace bench_support {

inline std::string configureTracing() {
  const char* threshold = std::getenv("LUMO_BENCH_TRACE");
  char pattern[] = "/tmp/lumo-bench-XXXXXX";
  std::string folder = mkdtemp(pattern);
  std::ofstream(folder + "/log.properties")
      << "log4j.logger.lumo_cm=" << (threshold ? threshold : "WARN") << ",lumo_cm\n"
      << "log4j.additivity.lumo_cm=false\n"
      << "log4j.appender.lumo_cm=org.apache.log4j.RollingFileAppender\n"
      << "log4j.appender.lumo_cm.File=" << folder << "/lumo_pcclient.log\n"
      << "log4j.appender.lumo_cm.MaxFileSize=5MB\n"
      << "log4j.appender.lumo_cm.MaxBackupIndex=5\n"
      << "log4j.appender.lumo_cm.layout=org.apache.log4j.PatternLayout\n"
      << "log4j.appender.lumo_cm.layout.ConversionPattern=%d [%-5p] %m%n\n";
  logModuleInitByConfigFile((folder + "/log.properties").c_str(), "lumo_cm");
  // The protocol's debug lines to ACE's log go with the trace threshold.
  if (!threshold) ACE_LOG_MSG->priority_mask(LM_INFO | LM_NOTICE | LM_WARNING | LM_ERROR, ACE_Log_Msg::PROCESS);
  return folder;
}

}  // namespace bench_support
