#pragma once
// ACE's own log lines ("ACE init.", the codec's "--encode call:[...]", ACE's reports about
// its reactor and threads) belong in the trace file with the library's other diagnostics, not
// on the terminal of whatever program hosts the library. This back end takes every record of
// the process's ACE log and writes it through the trace facility.
#include <ace/Log_Msg_Backend.h>

namespace cm {

class AceTraceBackend final : public ACE_Log_Msg_Backend {
 public:
  // Any thread, any number of times: makes this back end the process's ACE log target, and
  // the only one (ACE's standard-error output is switched off), for every thread there is
  // and will be. `program` is the name ACE keeps for its records.
  static void routeProcessLog(const char* program);

  int open(const ACE_TCHAR* loggerKey) override;
  int reset() override;
  int close() override;
  // Any thread, under ACE's log lock. Debug and information records are traced at level 5,
  // warnings at 3, errors and worse at 2; the record's line end is dropped.
  ssize_t log(ACE_Log_Record& record) override;
};

}  // namespace cm
