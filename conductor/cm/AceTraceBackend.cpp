#include "AceTraceBackend.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Priority.h>
#include <ace/Log_Record.h>
#include <cstring>
#include <mutex>

#include "Trace.h"

namespace cm {

namespace {

int traceLevelOf(unsigned long priority) {
  switch (priority) {
    case LM_WARNING: return 3;
    case LM_ERROR:
    case LM_CRITICAL:
    case LM_ALERT:
    case LM_EMERGENCY: return 2;
    default: return 5;
  }
}

}  // namespace

void AceTraceBackend::routeProcessLog(const char* program) {
  // ACE keeps the back end for the whole process and never deletes it.
  static AceTraceBackend* const backend = new AceTraceBackend();
  static std::once_flag installed;
  std::call_once(installed, [] { ACE_Log_Msg::msg_backend(backend); });
  // The output flags are shared by every thread's log; opening with CUSTOM alone clears
  // STDERR for all of them.
  ACE_Log_Msg::instance()->open(program, ACE_Log_Msg::CUSTOM);
}

int AceTraceBackend::open(const ACE_TCHAR*) { return 0; }

int AceTraceBackend::reset() { return 0; }

int AceTraceBackend::close() { return 0; }

ssize_t AceTraceBackend::log(ACE_Log_Record& record) {
  const ACE_TCHAR* text = record.msg_data();
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  const int shown = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
  CM_TRACE(traceLevelOf(record.type()), "%.*s", shown, text);
  return static_cast<ssize_t>(length);
}

}  // namespace cm
