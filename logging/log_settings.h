#pragma once
// The stored settings of the log, in the order the log creates them. Only the
// log's own sources include this.

#include <string_view>

#include "foundation/qs_reg.h"

namespace brevora {

enum class LogSetting : int {
  LoggingEnabled,
  ErrorShowEnabled,
  LogLevel,
  LogPath,
  LogFileNameHeader,
  LogFileNameDateFormat,
  LogFileNameEnding,
  MinLogFiles,
  MinLogDays,
  MaxLogSpaceInKB,
  IntervalDaysCheckLog,
  AutoDeleteLogFiles,
  LogTimer,
  LogDebugError,
  ShowDebugError,
  LogInfoError,
  ShowInfoError,
  LogNormalError,
  ShowNormalError,
  LogBadError,
  ShowBadError,
  LogInternalError,
  ShowInternalError,
  LogCriticalError,
  ShowCriticalError,
  LogDeadlyError,
  ShowDeadlyError,
  LogDebug,
  LogInformation,
  LogUserAction,
  LogWarn,
  LogError,
  LogCallstack,
  StacksizeMax,
  StacksizeMin,
  StacksizeDel,
  StackRemoved,
  StackSearch,
  StackStep,
  UseIndention,
  Indention,
  DebugS,
  NextLogCheck,
  RollingMode,
  NoOfRollingFilesToKeep,
  // Read on first use only.
  LogPctFirstInfoSecs,
  LogPctSecondInfoMins,
  LogPctPercentage,
  LogPctDiffInfoSecs,
  LogPctLoglevel,
  Count
};

// The first setting that the constructor does not read.
inline constexpr LogSetting kFirstLazyLogSetting = LogSetting::LogPctFirstInfoSecs;

}  // namespace brevora
